/*
 * Checks how a transcription error turns into user-facing and debug text, which errors count as an
 * expired session, and how an offline-fallback result is marked with the error that caused it.
 * Each case builds an error through one of its named constructors and compares the exact strings
 * or flags the code gives back.
 */
#include "features/transcription/types.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription {
namespace {

using E = TranscriptionError;

// Debug text escapes embedded quotes while display text keeps them raw, so `bad "x"` shows as `bad
// \"x\"` only in debug. Negative counts such as -1 and -2 are printed unchanged.
TEST(TranscriptionError, DisplayAndDebugTexts) {
    struct Case {
        E error;
        std::string display, debug;
    };
    const std::vector<Case> cases = {
        {E::network(""), "Network error: ", "NetworkError(\"\")"},
        {E::api(503, "busy"), "API error (503): busy", "ApiError { status: 503, message: \"busy\" }"},
        {E::invalid_audio("bad \"x\""), "Invalid audio: bad \"x\"", "InvalidAudio(\"bad \\\"x\\\"\")"},
        {E::not_configured(), "Transcription provider not configured", "ProviderNotConfigured"},
        {E::not_implemented("meta"), "Provider 'meta' not yet implemented", "NotImplemented(\"meta\")"},
        {E::file_read("gone"), "File read error: gone", "FileReadError(\"gone\")"},
        {E::configuration("Session expired"), "Configuration error: Session expired", "ConfigurationError(\"Session expired\")"},
        {E::usage_limit(10000, 10250, "basic"),
         "Cloud transcription allowance reached (10250/10000 words on basic plan). Upgrade your plan or use a local model.",
         "UsageLimitExceeded { limit: 10000, used: 10250, tier: \"basic\" }"},
        {E::usage_limit(-1, -2, "x"), "Cloud transcription allowance reached (-2/-1 words on x plan). Upgrade your plan or use a local model.",
         "UsageLimitExceeded { limit: -1, used: -2, tier: \"x\" }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        // A copy must produce the same display text as the error it was copied from.
        E copy = c.error;
        EXPECT_EQ(copy.display(), c.display);
    }
}

// Only configuration errors whose message starts with one of the two phrases count as expired. The
// phrase in the middle of a message does not count, and neither does an API error with the same
// text.
TEST(TranscriptionError, SessionExpiryIsAPrefixTestOnConfigurationErrors) {
    EXPECT_TRUE(E::configuration("Please sign in to continue").is_session_expired());
    EXPECT_TRUE(E::configuration("Session expired, sign in again").is_session_expired());
    EXPECT_FALSE(E::configuration("Your session: Session expired").is_session_expired());
    EXPECT_FALSE(E::api(401, "Session expired").is_session_expired());
}

TEST(OfflineFallback, MarksReasonAndFlags) {
    struct Case {
        TranscriptionProviderId primary;
        E error;
        bool session_expired, usage_limit;
    };
    // The session-expired flag is set only when the primary is SorvantaCloud. Groq with the same
    // configuration error leaves both flags false.
    for (const auto& c : std::vector<Case>{{TranscriptionProviderId::Groq, E::configuration("Session expired"), false, false},
                                           {TranscriptionProviderId::SorvantaCloud, E::configuration("Session expired"), true, false},
                                           {TranscriptionProviderId::SorvantaCloud, E::usage_limit(1, 2, "free"), false, true},
                                           {TranscriptionProviderId::Groq, E::network("down"), false, false}}) {
        // Every field is preset so the test can show that only the fallback fields change. The
        // preset reason "old" is replaced by the error's display text.
        TranscriptionResult r;
        r.text = "hello";
        r.provider = "local";
        r.model = "whisper_base";
        r.fallback_reason = "old";
        r.segments = std::vector<TranscriptionSegment>{};
        r.duration_s = 2.5;
        mark_offline_fallback(r, c.primary, c.error);
        EXPECT_EQ(r.fallback_reason, c.error.display());
        EXPECT_EQ(r.session_expired_fallback, c.session_expired);
        EXPECT_EQ(r.usage_limit_fallback, c.usage_limit);
        EXPECT_EQ(r.text, "hello");
        EXPECT_EQ(r.provider, "local");
        EXPECT_EQ(r.model, "whisper_base");
        ASSERT_TRUE(r.segments.has_value());  // an empty list stays an empty list, not none
        EXPECT_TRUE(r.segments->empty());
        EXPECT_EQ(r.duration_s, 2.5);
    }
}

}  // namespace
}  // namespace sorvanta::transcription
