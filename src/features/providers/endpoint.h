#pragma once
// Where the services are. Every address comes from here: the production
// value of a service, unless the environment variable SORVANTA_ENDPOINT_<ID>
// (the id in upper case, "-" as "_"), set and not empty, replaces it, so
// that a test or a proxy can point a client at another host. Nothing else
// in the program reads those variables.
#include "features/providers/provider_id.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::providers {

// The services besides transcription: the product's own account service and
// website, and the language-model services that no transcription provider
// shares an address with.
enum class Service : uint8_t { account, website, anthropic, openrouter };

// The three instances of a product service (one address for all three for a
// service of another maker).
struct ServiceAddresses {
    std::string_view local;       // "http://localhost:6560"
    std::string_view staging;
    std::string_view production;
};
ServiceAddresses service_addresses(Service service);

// The base address of a transcription service ("" while none is known).
std::string endpoint(TranscriptionProviderId id);
// The production address of a service, or its replacement
// (SORVANTA_ENDPOINT_ACCOUNT, _WEBSITE, _ANTHROPIC, _OPENROUTER).
std::string endpoint(Service service);
// The replacement alone, when one is set: it applies to every instance of
// the service (local, staging and production alike).
std::optional<std::string> endpoint_replacement(Service service);

// The OpenAI-compatible interfaces below those addresses: OpenAI's
// ("{openai}/v1") and Groq's standard one ("{groq}/openai/v1"), which a
// saved "baseUrl" replaces. The transcription clients and the language-model
// records both start from these.
std::string openai_base_url();
std::string groq_default_base_url();
// The upload path below an OpenAI-compatible base address.
inline constexpr std::string_view kAudioTranscriptionsPath = "/audio/transcriptions";

}  // namespace sorvanta::providers
