/*
 * Resolves the address of every service. Each Service indexes a constant table row that holds its
 * id text and three addresses, and a transcription provider's production address comes from
 * provider_id. In both cases the id text, upper-cased with "-" turned into "_", names an
 * environment variable whose non-empty value replaces the production address. The two
 * OpenAI-compatible bases add a fixed path to the resolved address, so a replacement moves them as
 * well.
 */
#include "features/providers/endpoint.h"

#include <cctype>
#include <cstdlib>

namespace sorvanta::providers {
namespace {

struct ServiceRow {
    std::string_view id;
    ServiceAddresses addresses;
};

constexpr ServiceRow kServices[] = {
    {"account", {"http://localhost:6560", "https://api.staging.sorvanta.com", "https://api.sorvanta.com"}},
    {"website", {"http://localhost:6550", "https://staging.sorvanta.com", "https://sorvanta.com"}},
    {"anthropic", {"https://api.anthropic.com", "https://api.anthropic.com", "https://api.anthropic.com"}},
    {"openrouter", {"https://openrouter.ai", "https://openrouter.ai", "https://openrouter.ai"}},
};
// row() indexes the table by enumerator value, so rows must follow the enumeration's order. This
// check only catches a row count that does not match.
static_assert(std::size(kServices) == static_cast<std::size_t>(Service::openrouter) + 1);

const ServiceRow& row(Service service) { return kServices[static_cast<size_t>(service)]; }

std::optional<std::string> replacement(std::string_view id) {
    std::string name = "SORVANTA_ENDPOINT_";
    // The id "openai" gives SORVANTA_ENDPOINT_OPENAI. Each byte goes through unsigned char because
    // std::toupper on a negative char is undefined.
    for (char c : id) name.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (const char* v = std::getenv(name.c_str()); v != nullptr && *v != '\0') return std::string(v);
    return std::nullopt;
}

std::string endpoint(std::string_view id, std::string_view production) {
    return replacement(id).value_or(std::string(production));
}

}  // namespace

ServiceAddresses service_addresses(Service service) { return row(service).addresses; }

std::string endpoint(TranscriptionProviderId id) { return endpoint(as_str(id), production_base_url(id)); }

std::string endpoint(Service service) { return endpoint(row(service).id, row(service).addresses.production); }

std::optional<std::string> endpoint_replacement(Service service) { return replacement(row(service).id); }

std::string openai_base_url() { return endpoint(TranscriptionProviderId::OpenAi) + "/v1"; }
std::string groq_default_base_url() { return endpoint(TranscriptionProviderId::Groq) + "/openai/v1"; }

}  // namespace sorvanta::providers
