// What every client of this change does with bad input before anything is
// sent: an invalid media type is InvalidAudio, a key that would break its
// header line is refused as a network failure naming the header only.
#include "features/transcription/cloud/common.h"

#include "features/transcription/cloud/cartesia.h"
#include "features/transcription/cloud/cloudflare.h"
#include "features/transcription/cloud/deepgram.h"
#include "features/transcription/cloud/elevenlabs.h"
#include "support/cloud_stand_in.h"
#include "support/wav_request.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;

// Pairs the environment variable that redirects a client's endpoint with a factory that builds
// that client from a given key.
struct Client {
    const char* variable;
    std::function<providers::ProviderPtr(const std::string& key)> make;
};

// Cloudflare appears twice, once with a Nova model, which sends raw WAV, and once with a Whisper
// model, which sends JSON, so both ways of sending are checked.
const Client kClients[] = {
    {"SORVANTA_ENDPOINT_DEEPGRAM",
     [](const std::string& key) {
         return std::make_shared<DeepgramProvider>(key, "nova-3", std::nullopt, true, platform::http::build_http_client());
     }},
    {"SORVANTA_ENDPOINT_CLOUDFLARE",
     [](const std::string& key) {
         return std::make_shared<CloudflareProvider>(key, "acc1", "@cf/deepgram/nova-3", std::nullopt,
                                                     platform::http::build_http_client());
     }},
    {"SORVANTA_ENDPOINT_CLOUDFLARE",
     [](const std::string& key) {
         return std::make_shared<CloudflareProvider>(key, "acc1", "@cf/openai/whisper-large-v3-turbo", std::nullopt,
                                                     platform::http::build_http_client());
     }},
    {"SORVANTA_ENDPOINT_CARTESIA",
     [](const std::string& key) {
         return std::make_shared<CartesiaProvider>(key, "ink-whisper", "ink-2", std::nullopt, false,
                                                   platform::http::build_http_client());
     }},
    {"SORVANTA_ENDPOINT_ELEVENLABS",
     [](const std::string& key) {
         return std::make_shared<ElevenLabsProvider>(key, "scribe_v2", std::nullopt, false, true,
                                                     platform::http::build_http_client());
     }},
};

// For each client, a media type containing a space is rejected as `InvalidAudio` before any
// request goes out. Each key that would break its header line is rejected as a `NetworkError`, and
// again nothing is sent.
TEST(CloudClients, RefuseBadInputBeforeSending) {
    for (const auto& client : kClients) {
        auto bad_type = test::wav_request(0.1, 8000);
        bad_type.mime_type = "audio wav";
        // The scripted answer `{200, "{}"}` only lets the exchange run; with nothing sent it is
        // never used.
        auto refused = test::round_trip(client.variable, {200, "{}"}, [&] { return client.make("k"); }, std::move(bad_type));
        ASSERT_FALSE(refused.outcome) << client.variable;
        EXPECT_TRUE(refused.outcome.error().is<TranscriptionError::InvalidAudio>()) << refused.outcome.error().display();
        EXPECT_TRUE(refused.seen.empty()) << client.variable;

        // `std::string("k\0z", 3)` keeps the NUL because the length is given; built from the
        // literal alone, the string would stop at the NUL.
        for (const std::string& key : {std::string("k\r\nX-Injected: 1"), std::string("k\n"), std::string("k\0z", 3)}) {
            auto e = test::round_trip(client.variable, {200, "{}"}, [&] { return client.make(key); }, test::wav_request(0.1, 8000));
            ASSERT_FALSE(e.outcome) << client.variable;
            EXPECT_TRUE(e.seen.empty()) << client.variable;
            const auto* network = e.outcome.error().as<TranscriptionError::NetworkError>();
            ASSERT_NE(network, nullptr) << e.outcome.error().display();
            // The error message must not echo the key's text, neither the injected line nor the
            // newline.
            EXPECT_EQ(network->message.find("X-Injected"), std::string::npos) << network->message;
            EXPECT_EQ(network->message.find("k\n"), std::string::npos) << network->message;
            // Which header is named depends on the client: `xi-api-key` for ElevenLabs and
            // `Authorization` for the others.
            const bool names_header = network->message.find("Authorization") != std::string::npos ||
                                      network->message.find("xi-api-key") != std::string::npos;
            EXPECT_TRUE(names_header) << network->message;
        }
    }
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
