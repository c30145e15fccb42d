/*
 * Pins the user-facing display text and the debug text of each TranscriptionError kind, and how an
 * error marks a result produced by a local fallback. Display shortens long API messages, while
 * debug keeps every message whole and escapes quotes. mark_offline_fallback stores the error's
 * display text as the fallback reason. It sets the session-expiry flag when the failed provider is
 * SorvantaCloud but not when it is Groq.
 */
#include "features/providers/result.h"

#include <gtest/gtest.h>

namespace sorvanta::providers {
namespace {

using E = TranscriptionError;

TEST(TranscriptionError, DisplayAndDebugForms) {
    struct Case { E error; std::string display, debug; };
    // A 301-character API message displays as its first 300 characters plus an ellipsis. A
    // status-0 message starting "Local model inference failed: " displays whole even at 430
    // characters. The usage-limit text shows used/limit.
    const Case cases[] = {
        {E::network(""), "Network error: ", "NetworkError(\"\")"},
        {E::api(503, "busy"), "API error (503): busy", "ApiError { status: 503, message: \"busy\" }"},
        {E::api(502, std::string(301, 'x')), "API error (502): " + std::string(300, 'x') + "\u2026",
         "ApiError { status: 502, message: \"" + std::string(301, 'x') + "\" }"},
        {E::api(0, "Local model inference failed: " + std::string(400, 'y')),
         "API error (0): Local model inference failed: " + std::string(400, 'y'),
         "ApiError { status: 0, message: \"Local model inference failed: " + std::string(400, 'y') + "\" }"},
        {E::invalid_audio("x"), "Invalid audio: x", "InvalidAudio(\"x\")"},
        {E::not_configured(), "Transcription provider not configured", "ProviderNotConfigured"},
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
    // Only configuration errors count, and the phrase must open the message: "Your session:
    // Session expired" does not qualify.
    EXPECT_TRUE(E::configuration("Please sign in to continue").is_session_expired());
    EXPECT_TRUE(E::configuration("Session expired").is_session_expired());
    EXPECT_FALSE(E::configuration("Your session: Session expired").is_session_expired());
    EXPECT_FALSE(E::network("Session expired").is_session_expired());

    TranscriptionResult from_groq{.text = "t", .provider = "local", .fallback_reason = "old"};
    // For Groq the earlier reason "old" is overwritten, and the session flag stays unset even for
    // an expired-session error.
    mark_offline_fallback(from_groq, TranscriptionProviderId::Groq, E::configuration("Session expired"));
    EXPECT_EQ(from_groq.fallback_reason, "Configuration error: Session expired");
    EXPECT_FALSE(from_groq.session_expired_fallback);

    TranscriptionResult from_cloud{.text = "t"};
    mark_offline_fallback(from_cloud, TranscriptionProviderId::SorvantaCloud, E::configuration("Session expired"));
    EXPECT_TRUE(from_cloud.session_expired_fallback);
    // A usage-limit error sets its own flag and leaves the transcribed text alone.
    mark_offline_fallback(from_cloud, TranscriptionProviderId::SorvantaCloud, E::usage_limit(1, 2, "free"));
    EXPECT_TRUE(from_cloud.usage_limit_fallback);
    EXPECT_EQ(from_cloud.text, "t");

    TranscriptionResult none{}, empty{.segments = std::vector<TranscriptionSegment>{}};
    // An absent segment list and an empty one compare unequal.
    EXPECT_NE(none, empty);
}

}  // namespace
}  // namespace sorvanta::providers
