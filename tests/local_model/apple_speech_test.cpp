/*
 * Tests the Apple Speech provider in a build without Apple Speech, where every validate() call
 * shown returns an error and transcription checks the audio before it fails. The `provider` helper
 * builds a provider whose preparation callback returns the request's audio bytes, or a file-read
 * error when there are none. Transcription then reads the WAV, checks its format, and only a
 * well-formed 16 kHz mono 16-bit file reaches the recognition error.
 */
#include "features/local_model/apple_speech.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

namespace sorvanta::local_model {
namespace {

using providers::TranscriptionError;
using providers::TranscriptionRequest;

// Copies each char into a byte vector, so WAV data built as a std::string can be set as request
// audio.
std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The preparation step hands the request's bytes on as they are.
AppleSpeechProvider provider(std::string language = "en-US") {
    return AppleSpeechProvider(std::move(language), [](const TranscriptionRequest& r)
                                   -> std::expected<std::vector<unsigned char>, TranscriptionError> {
        // A request without audio_data fails here as an unreadable file would; the last
        // transcription row expects this text after "File read error: ".
        if (!r.audio_data) return std::unexpected(TranscriptionError::file_read("No such file or directory (os error 2)"));
        return *r.audio_data;
    });
}

// The header keeps the 16 kHz mono settings from wav_bytes, so only the 16-bit PCM check can
// reject this file.
std::string float_wav() {
    std::string w = sorvanta::test::wav_bytes({0, 0}, 16000, 1);
    w[20] = 3;   // format tag: IEEE float
    w[34] = 32;  // bits per sample
    return w;
}

TEST(AppleSpeech, ValidationNeverSucceedsHere) {
    EXPECT_EQ(provider(" \t\xE3\x80\x80").validate().error(), "Apple Speech language is required");
    EXPECT_EQ(provider("").validate().error(), "Apple Speech language is required");
    // A well-formed language passes the language check and reaches the build refusal, so the
    // language is checked first.
    EXPECT_EQ(provider("de-DE").validate().error(), "Apple Speech is available in the macOS build of Sorvanta.");
    auto p = provider();
    EXPECT_EQ(p.id(), providers::TranscriptionProviderId::AppleSpeech);
    // Diarization is not offered: with_diarization returns no provider.
    EXPECT_EQ(p.with_diarization(true), nullptr);
}

TEST(AppleSpeech, TranscriptionChecksTheAudioThenFailsAtRecognition) {
    struct Row {
        std::optional<std::string> audio;
        std::string error;
    };
    // The rows run from a valid 16 kHz mono tone that reaches recognition, through a wrong rate
    // and channel count, a float format and a non-RIFF file, down to no audio at all.
    const std::vector<Row> rows = {
        {sorvanta::test::wav_bytes(sorvanta::test::sine(440, 0.5), 16000, 1),
         "Configuration error: Apple Speech is not available in this build."},
        {sorvanta::test::wav_bytes(std::vector<int16_t>(8, 0), 44100, 2),
         "Invalid audio: Apple Speech expected mono 16 kHz audio, got 2 channels at 44100 Hz"},
        {float_wav(), "Invalid audio: Apple Speech expected 16-bit PCM audio"},
        {std::string("not a wav at all"), "File read error: Failed to read Apple Speech WAV: no RIFF tag found"},
        {std::nullopt, "File read error: No such file or directory (os error 2)"},
    };
    for (const auto& row : rows) {
        TranscriptionRequest request;
        if (row.audio) request.audio_data = bytes(*row.audio);
        auto p = provider();
        auto out = p.transcribe(request);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().display(), row.error);
    }
}

}  // namespace
}  // namespace sorvanta::local_model
