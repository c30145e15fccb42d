#include "features/providers/provider.h"

namespace sorvanta::providers {

std::expected<void, std::string> validate_api_key_and_model(const std::string& api_key, const std::string& model) {
    if (api_key.empty()) return std::unexpected(std::string("API key is required"));
    if (model.empty()) return std::unexpected(std::string("Model is required"));
    return {};
}

}  // namespace sorvanta::providers
