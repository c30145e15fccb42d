/*
 * Checks how a base address is chosen: a non-empty SORVANTA_ENDPOINT_<NAME> variable overrides the
 * built-in production address, while an unset or empty one falls back to it. Each ScopedEnv
 * restores its variable when its block ends, so the cases do not leak into one another. The same
 * lookup serves transcription providers and Sorvanta services, whose local and staging addresses
 * are fixed and read no variable.
 */
#include "features/providers/endpoint.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace sorvanta::providers {
namespace {

TEST(Endpoint, ProductionUnlessTheEnvironmentNamesAnotherHost) {
    {
        test::ScopedEnv unset("SORVANTA_ENDPOINT_OPENAI", std::nullopt);
        EXPECT_EQ(endpoint(TranscriptionProviderId::OpenAi), "https://api.openai.com");
    }
    {
        test::ScopedEnv empty("SORVANTA_ENDPOINT_GROQ", "");
        EXPECT_EQ(endpoint(TranscriptionProviderId::Groq), "https://api.groq.com");
    }
    {
        test::ScopedEnv set("SORVANTA_ENDPOINT_AZURE_SPEECH", "http://127.0.0.1:9");
        EXPECT_EQ(endpoint(TranscriptionProviderId::AzureSpeech), "http://127.0.0.1:9");
    }
    {
        test::ScopedEnv unset("SORVANTA_ENDPOINT_ACCOUNT", std::nullopt);
        EXPECT_EQ(endpoint(Service::account), "https://api.sorvanta.com");
        test::ScopedEnv set("SORVANTA_ENDPOINT_WEBSITE", "http://127.0.0.1:6550");
        EXPECT_EQ(endpoint(Service::website), "http://127.0.0.1:6550");
    }
    EXPECT_EQ(service_addresses(Service::account).local, "http://localhost:6560");
    EXPECT_EQ(service_addresses(Service::website).staging, "https://staging.sorvanta.com");
}

}  // namespace
}  // namespace sorvanta::providers
