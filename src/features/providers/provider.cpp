/*
 * Holds the shared checks behind the cloud clients' validate(). Each check reports only the first
 * problem it finds, in a fixed order: API key, then model, then base address.
 */
#include "features/providers/provider.h"

namespace sorvanta::providers {

std::expected<void, std::string> validate_api_key_and_model(const std::string& api_key, const std::string& model) {
    if (api_key.empty()) return std::unexpected(std::string("API key is required"));
    if (model.empty()) return std::unexpected(std::string("Model is required"));
    return {};
}

std::expected<void, std::string> validate_base_url(const std::string& api_key, const std::string& model,
                                                   const std::string& base_url) {
    // Key and model are checked first, so an empty key is the error reported even when the base
    // address is empty too.
    if (auto r = validate_api_key_and_model(api_key, model); !r) return r;
    if (base_url.empty()) return std::unexpected(std::string("Base URL is required"));
    return {};
}

}  // namespace sorvanta::providers
