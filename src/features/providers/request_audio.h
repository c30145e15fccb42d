#pragma once
// The audio of a request as the providers take it: whatever a request
// carries (bytes in any supported format, or only a file path) becomes one
// WAV file in memory, quiet recordings are raised to a fixed peak and 200 ms
// of silence is appended. Also the reader that turns such a WAV into float
// samples at 16 kHz for the local engines.
#include "features/audio/wav.h"
#include "features/providers/provider.h"
#include "features/providers/result.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::providers {

// WAV bytes for the request's audio, or a FileReadError / InvalidAudio.
// Blocks the calling thread; reading and decoding run on the blocking pool.
std::expected<audio::Bytes, TranscriptionError> prepare_audio_for_provider(const TranscriptionRequest& request);
// The same, moving the request's bytes instead of copying them: the request
// carries no audio afterwards, and a WAV is touched up in place.
std::expected<audio::Bytes, TranscriptionError> take_audio_for_provider(TranscriptionRequest& request);

// Mono float samples at 16 kHz from WAV bytes (two channels averaged, other
// rates resampled linearly). Errors are FileReadError "Failed to read WAV: {}".
std::expected<std::vector<float>, TranscriptionError> read_wav_for_provider_blocking(std::span<const unsigned char> wav);

// Raw mono 16-bit little-endian PCM at 24 kHz from WAV bytes (two channels
// mixed down, other rates interpolated linearly), converted on the blocking
// pool. Errors are FileReadError "Failed to read WAV: {}", or "Task
// panicked: {}" when the job itself failed.
std::expected<audio::Bytes, TranscriptionError> read_wav_samples_task(audio::Bytes wav);

// Decodes any supported file into in-memory WAV bytes for a provider. Errors
// are InvalidAudio: "Failed to decode non-WAV audio: {}" or "Failed to
// re-encode as WAV: {}".
std::expected<audio::Bytes, TranscriptionError> decode_non_wav_blocking(const std::string& path);

namespace detail {

// The extension a MIME type stands for ("audio/mpeg" -> "mp3"), exact match.
std::optional<std::string> extension_for_mime(std::string_view mime);
// The extension for bytes that are not WAV: the file-name hint, else the
// path's extension (leading dots removed, lower-cased), else the MIME type.
// A hint holding '/' or NUL counts as no hint.
std::optional<std::string> decode_extension(const TranscriptionRequest& request);

}  // namespace detail

}  // namespace sorvanta::providers
