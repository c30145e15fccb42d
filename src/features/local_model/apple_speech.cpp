#include "features/local_model/apple_speech.h"

#include "features/settings/text_util.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <optional>

namespace sorvanta::local_model {
namespace {

using transcription::TranscriptionError;

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// What the header says about the samples, and where they are.
struct WavLayout {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits = 0;
    bool is_float = false;
    size_t data_offset = 0;
    size_t data_size = 0;
};

// Reads a RIFF WAVE header; the error is the reader's own text.
std::expected<WavLayout, std::string> read_wav_header(const std::vector<unsigned char>& wav) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0) return std::unexpected(std::string("no RIFF tag found"));
    if (std::memcmp(wav.data() + 8, "WAVE", 4) != 0) return std::unexpected(std::string("no WAVE tag found"));
    std::optional<WavLayout> layout;
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        const unsigned char* chunk = wav.data() + at;
        const size_t size = le32(chunk + 4);
        const size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || body + 16 > wav.size()) return std::unexpected(std::string("invalid fmt chunk size"));
            const unsigned char* f = wav.data() + body;
            uint16_t format = le16(f);
            WavLayout l;
            l.channels = le16(f + 2);
            l.sample_rate = le32(f + 4);
            l.bits = le16(f + 14);
            if (format == 0xFFFE && size >= 40 && body + 40 <= wav.size()) format = le16(f + 24);
            if (format == 3) l.is_float = true;
            else if (format != 1) return std::unexpected(fmt::format("unsupported format tag {}", format));
            if (l.channels == 0) return std::unexpected(std::string("invalid number of channels"));
            layout = l;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!layout) return std::unexpected(std::string("missing fmt chunk"));
            layout->data_offset = body;
            layout->data_size = size;  // samples past the end of the bytes fail to read
            return *layout;
        }
        at = body + size + (size & 1);
    }
    return std::unexpected(std::string("no data chunk found"));
}

}  // namespace

std::expected<std::vector<int16_t>, TranscriptionError> read_apple_speech_wav(const std::vector<unsigned char>& wav) {
    auto layout = read_wav_header(wav);
    if (!layout) return std::unexpected(TranscriptionError::file_read("Failed to read Apple Speech WAV: " + layout.error()));
    if (layout->channels != 1 || layout->sample_rate != 16000)
        return std::unexpected(TranscriptionError::invalid_audio(fmt::format(
            "Apple Speech expected mono 16 kHz audio, got {} channels at {} Hz", layout->channels, layout->sample_rate)));
    if (layout->is_float || layout->bits != 16)
        return std::unexpected(TranscriptionError::invalid_audio("Apple Speech expected 16-bit PCM audio"));
    std::vector<int16_t> samples;
    samples.reserve(std::min(layout->data_size, wav.size() - layout->data_offset) / 2);
    for (size_t i = 0; i < layout->data_size; i += 2) {
        const size_t at = layout->data_offset + i;
        if (i + 2 > layout->data_size || at + 2 > wav.size())
            return std::unexpected(TranscriptionError::file_read("Failed to read enough bytes."));
        samples.push_back(static_cast<int16_t>(le16(wav.data() + at)));
    }
    return samples;
}

AppleSpeechProvider::AppleSpeechProvider(std::string language, AudioPreparer prepare)
    : language_(std::move(language)), prepare_(std::move(prepare)) {}

std::expected<void, std::string> AppleSpeechProvider::validate() const {
    if (settings::trim_unicode(language_).empty()) return std::unexpected(std::string("Apple Speech language is required"));
    return std::unexpected(std::string("Apple Speech is available in the macOS build of Sorvanta."));
}

transcription::TranscriptionOutcome AppleSpeechProvider::transcribe(transcription::TranscriptionRequest request) {
    auto wav = prepare_(request);
    if (!wav) return std::unexpected(std::move(wav.error()));

    auto reading = platform::run_blocking([wav = std::move(*wav)] { return read_apple_speech_wav(wav); });
    std::expected<std::vector<int16_t>, TranscriptionError> samples = std::vector<int16_t>{};
    try {
        samples = reading.get();
    } catch (...) {
        return std::unexpected(
            TranscriptionError::file_read(fmt::format("Task panicked: {}", exception_text(std::current_exception()))));
    }
    if (!samples) return std::unexpected(std::move(samples.error()));

    // The recognition itself: not part of this platform's build.
    auto recognition = platform::run_blocking(
        [language = language_, samples = std::move(*samples)]() -> transcription::TranscriptionOutcome {
            (void)language;
            (void)samples;
            return std::unexpected(TranscriptionError::configuration("Apple Speech is not available in this build."));
        });
    try {
        return recognition.get();
    } catch (...) {
        return std::unexpected(
            TranscriptionError::api(0, fmt::format("Apple Speech task failed: {}", exception_text(std::current_exception()))));
    }
}

}  // namespace sorvanta::local_model
