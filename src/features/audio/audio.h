#pragma once
// Audio preparation for providers: whatever a request carries (bytes in any
// supported format, or only a file path) becomes one WAV file in memory,
// quiet recordings are raised to a fixed peak and 200 ms of silence is
// appended. Also the reader that turns such a WAV into float samples at
// 16 kHz for the local engines.
#include "features/audio/audio_encode.h"
#include "features/transcription/provider.h"
#include "features/transcription/types.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::audio {

// WAV bytes for the request's audio, or a FileReadError / InvalidAudio.
// Blocks the calling thread; reading and decoding run on the blocking pool.
std::expected<Bytes, transcription::TranscriptionError> prepare_audio_for_provider(const transcription::TranscriptionRequest& request);

// Mono float samples at 16 kHz from WAV bytes (two channels averaged, other
// rates resampled linearly). Errors are FileReadError "Failed to read WAV: {}".
std::expected<std::vector<float>, transcription::TranscriptionError> read_wav_for_provider_blocking(std::span<const unsigned char> wav);

namespace detail {

struct WavFormat {
    uint16_t format_tag = 1;  // 1 integer PCM, 3 IEEE float (extensible files resolved to these)
    uint16_t channels = 1;
    uint32_t sample_rate = 16000;
    uint16_t bits_per_sample = 16;
};
struct ParsedWav {
    WavFormat format;
    std::span<const unsigned char> data;
};
// Finds the format and data chunks of a RIFF WAVE file.
std::expected<ParsedWav, std::string> parse_wav(std::span<const unsigned char> bytes);
// The samples as signed 16-bit values: only 8- and 16-bit integer PCM qualify.
std::expected<std::vector<int16_t>, std::string> read_wav_i16(const ParsedWav& wav);
// A WAV of the given format (8- or 16-bit integer PCM) holding `samples`.
std::expected<Bytes, std::string> write_wav_i16(const WavFormat& format, std::span<const int16_t> samples);

// Raises a peak between 100 and 22999 to 23000; any failure keeps the bytes.
void normalize_level(Bytes& wav);
// Appends 200 ms of silence; any failure keeps the bytes.
void append_silence(Bytes& wav);

// The extension a MIME type stands for ("audio/mpeg" -> "mp3"), exact match.
std::optional<std::string> extension_for_mime(std::string_view mime);
// The extension for bytes that are not WAV: the file-name hint, else the
// path's extension (leading dots removed, lower-cased), else the MIME type.
// A hint holding '/' or NUL counts as no hint.
std::optional<std::string> decode_extension(const transcription::TranscriptionRequest& request);

}  // namespace detail

}  // namespace sorvanta::audio
