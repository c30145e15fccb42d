/*
 * Pins the user-facing and debug text of every transcription error kind. It also checks how
 * session expiry and usage limits are detected and recorded when falling back to offline
 * transcription. The remaining tests fix provider identifier strings and aliases, per-provider
 * upload limits, the common key and model validation, and how cloud model names are classified and
 * resolved.
 */
#include "features/transcription/cloud_model.h"
#include "features/transcription/provider.h"
#include "features/transcription/types.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription {
namespace {

using E = TranscriptionError;

// The debug form escapes quotes inside strings, so a"b is shown as "a\"b". Usage limits are
// displayed as used/limit, here 10250/10000.
TEST(TranscriptionError, DisplayAndDebugForms) {
    struct Case { E error; std::string display, debug; };
    const Case cases[] = {
        {E::network(""), "Network error: ", "NetworkError(\"\")"},
        {E::api(503, "busy"), "API error (503): busy", "ApiError { status: 503, message: \"busy\" }"},
        {E::invalid_audio("x"), "Invalid audio: x", "InvalidAudio(\"x\")"},
        {E::not_configured(), "Transcription provider not configured", "ProviderNotConfigured"},
        {E::not_implemented("meta"), "Provider 'meta' not yet implemented", "NotImplemented(\"meta\")"},
        {E::file_read("gone"), "File read error: gone", "FileReadError(\"gone\")"},
        {E::configuration("a\"b"), "Configuration error: a\"b", "ConfigurationError(\"a\\\"b\")"},
        {E::usage_limit(10000, 10250, "basic"),
         "Cloud transcription allowance reached (10250/10000 words on basic plan). Upgrade your plan or use a local model.",
         "UsageLimitExceeded { limit: 10000, used: 10250, tier: \"basic\" }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(TranscriptionError, SessionExpiryAndFallbackMarks) {
    // Expiry is recognised only on configuration errors whose message is one of these phrases. A
    // longer message that merely contains one is not recognised, and neither is a network error
    // with the same text.
    EXPECT_TRUE(E::configuration("Please sign in to continue").is_session_expired());
    EXPECT_TRUE(E::configuration("Session expired").is_session_expired());
    EXPECT_FALSE(E::configuration("Your session: Session expired").is_session_expired());
    EXPECT_FALSE(E::network("Session expired").is_session_expired());

    // Falling back from Groq overwrites the old fallback reason with the error's display text. It
    // does not flag session expiry, even for an expiry message.
    TranscriptionResult from_groq{.text = "t", .provider = "local", .fallback_reason = "old"};
    mark_offline_fallback(from_groq, TranscriptionProviderId::Groq, E::configuration("Session expired"));
    EXPECT_EQ(from_groq.fallback_reason, "Configuration error: Session expired");
    EXPECT_FALSE(from_groq.session_expired_fallback);

    TranscriptionResult from_cloud{.text = "t"};
    // Falling back from the cloud service sets the flag matching the error kind, and the
    // transcribed text is left untouched.
    mark_offline_fallback(from_cloud, TranscriptionProviderId::SorvantaCloud, E::configuration("Session expired"));
    EXPECT_TRUE(from_cloud.session_expired_fallback);
    mark_offline_fallback(from_cloud, TranscriptionProviderId::SorvantaCloud, E::usage_limit(1, 2, "free"));
    EXPECT_TRUE(from_cloud.usage_limit_fallback);
    EXPECT_EQ(from_cloud.text, "t");

    // Equality tells an absent segment list apart from an empty one.
    TranscriptionResult none{}, empty{.segments = std::vector<TranscriptionSegment>{}};
    EXPECT_NE(none, empty);
}

TEST(ProviderIds, TextsAliasesAndLimits) {
    EXPECT_EQ(as_str(TranscriptionProviderId::SorvantaCloud), "sorvanta_cloud");
    EXPECT_EQ(as_str(TranscriptionProviderId::AzureSpeech), "azure_speech");
    // Every identifier round-trips through its text. Parsing is exact: case and surrounding spaces
    // are not forgiven, though the legacy alias local_whisper still maps to Local.
    for (auto id : kAllProviderIds) EXPECT_EQ(provider_id_from_str(as_str(id)), id);
    EXPECT_EQ(provider_id_from_str("local_whisper"), TranscriptionProviderId::Local);
    EXPECT_EQ(provider_id_from_str("Groq"), std::nullopt);
    EXPECT_EQ(provider_id_from_str(" groq"), std::nullopt);
    // Providers without an upload limit report nullopt, not zero.
    EXPECT_EQ(upload_limit_bytes(TranscriptionProviderId::Sarvam), 232000u);
    EXPECT_EQ(upload_limit_bytes(TranscriptionProviderId::Mistral), std::nullopt);
}

TEST(ProviderValidation, CommonCheck) {
    // The key is checked before the model, and a key of only spaces is accepted as given.
    EXPECT_EQ(validate_api_key_and_model("", "").error(), "API key is required");
    EXPECT_EQ(validate_api_key_and_model("k", "").error(), "Model is required");
    EXPECT_TRUE(validate_api_key_and_model("  ", "m"));
}

TEST(CloudModels, ClassifyAndResolve) {
    // Classification needs the exact lowercase name, with no leading space.
    EXPECT_EQ(classify_cloud_model("sorvanta-cloud-batch"), CloudModelFamily::Batch);
    EXPECT_EQ(classify_cloud_model("Sorvanta-Cloud-Batch"), CloudModelFamily::Other);
    EXPECT_EQ(classify_cloud_model(" sorvanta-cloud-batch"), CloudModelFamily::Other);
    // Known legacy names map to current cloud models, an empty name maps to the default, and
    // unknown names pass through unchanged.
    EXPECT_EQ(resolve_cloud_model("nova-3"), "sorvanta-cloud-default-v2");
    EXPECT_EQ(resolve_cloud_model("groq-whisper-large-v3-turbo-legacy"), "sorvanta-cloud-batch");
    EXPECT_EQ(resolve_cloud_model(""), "sorvanta-cloud-default-v2");
    EXPECT_EQ(resolve_cloud_model("my-model"), "my-model");
    // Resolving is idempotent, so resolving an already-resolved name changes nothing.
    for (auto id : {"nova-3", "sorvanta-cloud-batch", "x"})
        EXPECT_EQ(resolve_cloud_model(resolve_cloud_model(id)), resolve_cloud_model(id));
    EXPECT_EQ(classify_cloud_model(resolve_cloud_model("nova-3")), CloudModelFamily::Default);
}

}  // namespace
}  // namespace sorvanta::transcription
