/*
 * Keeps the apple_speech provider's interface on a platform without Apple's recognizer. transcribe
 * prepares the request's audio as WAV bytes, decodes and checks them on a blocking worker with
 * read_apple_speech_wav, and only then reaches a recognition step that always fails with a
 * configuration error. validate fails for every language.
 */
#include "features/local_model/apple_speech.h"

#include "features/audio/wav.h"
#include "platform/utf8.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <optional>

namespace sorvanta::local_model {
namespace {

using providers::TranscriptionError;

}  // namespace

std::expected<std::vector<int16_t>, TranscriptionError> read_apple_speech_wav(const std::vector<unsigned char>& wav) {
    auto parsed = audio::parse_wav(wav);
    if (!parsed) return std::unexpected(TranscriptionError::file_read("Failed to read Apple Speech WAV: " + parsed.error()));
    const auto& format = parsed->format;
    // Layout is checked before sample format, so stereo 8-bit audio is reported for its channels;
    // format tag 1 is integer PCM.
    if (format.channels != 1 || format.sample_rate != 16000)
        return std::unexpected(TranscriptionError::invalid_audio(fmt::format(
            "Apple Speech expected mono 16 kHz audio, got {} channels at {} Hz", format.channels, format.sample_rate)));
    if (format.format_tag != 1 || format.bits_per_sample != 16)
        return std::unexpected(TranscriptionError::invalid_audio("Apple Speech expected 16-bit PCM audio"));
    auto samples = audio::read_wav_i16(*parsed);
    if (!samples) return std::unexpected(TranscriptionError::file_read(std::move(samples.error())));
    return std::move(*samples);
}

AppleSpeechProvider::AppleSpeechProvider(std::string language, AudioPreparer prepare)
    : language_(std::move(language)), prepare_(std::move(prepare)) {}

std::expected<void, std::string> AppleSpeechProvider::validate() const {
    // Trimming serves only the blank test, and the stored language keeps its spaces; a blank
    // language is reported before the platform message.
    if (platform::trim_white_space(language_).empty()) return std::unexpected(std::string("Apple Speech language is required"));
    return std::unexpected(std::string("Apple Speech is available in the macOS build of Sorvanta."));
}

providers::TranscriptionOutcome AppleSpeechProvider::transcribe(providers::TranscriptionRequest request) {
    auto wav = prepare_(request);
    if (!wav) return std::unexpected(std::move(wav.error()));

    // The result is nested: the outer error is the job itself failing ("Task panicked"), mapped to
    // FileReadError, and the inner one is read_apple_speech_wav's own error, passed through
    // unchanged.
    auto reading = platform::await_job(
        platform::run_blocking([wav = std::move(*wav)] { return read_apple_speech_wav(wav); }), "Task panicked");
    if (!reading) return std::unexpected(TranscriptionError::file_read(reading.error()));
    auto samples = std::move(*reading);
    if (!samples) return std::unexpected(std::move(samples.error()));

    // The recognition itself: not part of this platform's build.
    auto recognition = platform::run_blocking(
        [language = language_, samples = std::move(*samples)]() -> providers::TranscriptionOutcome {
            (void)language;
            (void)samples;
            return std::unexpected(TranscriptionError::configuration("Apple Speech is not available in this build."));
        });
    auto recognised = platform::await_job(std::move(recognition), "Apple Speech task failed");
    // A failed recognition job becomes an API error with 0 and the job's text; a job that runs
    // returns its own outcome, here always the configuration error.
    if (!recognised) return std::unexpected(TranscriptionError::api(0, recognised.error()));
    return std::move(*recognised);
}

}  // namespace sorvanta::local_model
