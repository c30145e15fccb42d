// The decoders in their order, after a WAV that needs no decoding has been
// read as it is: the FFmpeg libraries, libopus for an Opus track they missed
// or cut short, then the ffmpeg program. The decoders
// themselves live in in_process_decoder.cpp and ffmpeg_program.cpp, the
// checks of the input in audio_input.cpp.
#include "features/audio/audio_file.h"
#include "features/audio/audio_file_parts.h"

#include "platform/heap.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <algorithm>
#include <array>

namespace sorvanta::audio {
namespace {

constexpr const char* kLog = detail::kDecodeLog;

// The containers that may hold an Opus track, compared after lower-casing; only these get the
// libopus stage when the FFmpeg libraries fail or come up short.
constexpr std::array<std::string_view, 5> kOpusExtensions = {"ogg", "mkv", "opus", "weba", "webm"};

}  // namespace

// Each kind maps to a fixed English prefix; the final return is reached only when `kind` holds a
// value outside the enum.
std::string AudioFileError::display() const {
    switch (kind) {
        case Kind::UnsupportedFormat: return "Unsupported audio format: " + message;
        case Kind::Io: return "I/O error: " + message;
        case Kind::Decode: return "Failed to decode audio: " + message;
        case Kind::NoAudioTrack: return "No audio track found in file";
        case Kind::NoSamples: return "Audio file contains no samples";
    }
    return message;
}

// For example, a Decode error "bad header" with input "a.mp3" gives "Failed to decode audio:
// a.mp3: bad header". Using `message` for Decode keeps the prefix from appearing twice.
std::string AudioFileError::decode_failure(std::optional<std::string_view> input) const {
    std::string text = "Failed to decode audio: ";
    if (input) text.append(*input).append(": ");
    return text + (kind == Kind::Decode ? message : display());
}

namespace detail {

void reserve_decoded(std::vector<int16_t>& samples, std::size_t count) {
    samples.reserve(count);
    // The hint covers the whole capacity, which may exceed `count`.
    platform::prefer_huge_pages(samples.data(), samples.capacity() * sizeof(int16_t));
}

DecodedAudio finish_decoded(std::vector<int16_t> samples) {
    DecodedAudio out;
    // For example, 48000 samples give 48000 / 16000 = 3.0 s.
    out.duration_s = static_cast<double>(samples.size()) / kTargetRate;
    out.samples = std::move(samples);
    return out;
}

std::optional<double> probe_container_duration(const std::string& path) {
    // The ffprobe program is run only when the linked demuxers give no duration.
    if (auto seconds = probe_with_demuxer(path)) return seconds;
    return probe_with_ffprobe(path);
}

}  // namespace detail

AudioResult<DecodedAudio> decode_audio_file(const std::string& path) {
    const std::string extension = detail::path_extension(path);
    if (!is_supported_audio_extension(extension))
        return std::unexpected(AudioFileError::unsupported_format(platform::to_utf8_lossy(extension)));
    // Refused before any decoder opens the path, so a pipe or device never reaches them.
    if (auto err = detail::check_regular_file(path)) return std::unexpected(*err);

    // Lower-cased so "WAV" takes this road too; a WAV that read_plain_wav turns down falls through
    // to the decoders.
    if (platform::ascii_lower(extension) == "wav") {
        if (auto plain = detail::read_plain_wav(path)) {
            SV_LOG_DEBUG(kLog, "Read 16 kHz mono 16-bit WAV without decoding samples={} duration_s={}", plain->samples.size(),
                         plain->duration_s);
            return std::move(*plain);
        }
    }

    // Probed first so that a decode which ends early can be caught below.
    const auto container_duration = detail::probe_container_duration(path);
    auto decoded = detail::decode_with_demuxer(path, extension);
    if (decoded) {
        // For example, 60.0 s stated and 58.5 s decoded leaves 1.5 s missing, which triggers a
        // fallback, while 59.2 s is accepted. With no stated duration, any success is kept.
        if (container_duration && *container_duration - decoded->duration_s > 1.0) {
            SV_LOG_INFO(kLog, "FFmpeg decode came up short: decoded {:.1f}s, container says {:.1f}s ({:.1f}s missing). Trying native fallback...",
                        decoded->duration_s, *container_duration, *container_duration - decoded->duration_s);
        } else {
            return decoded;
        }
    } else {
        SV_LOG_INFO(kLog, "FFmpeg decode failed for {}: {}. Trying Opus fallback...", path, decoded.error().display());
    }
    decoded = {};  // a short decode is dropped even if the later stages fail too

    const auto lower = platform::ascii_lower(extension);
    if (std::find(kOpusExtensions.begin(), kOpusExtensions.end(), lower) != kOpusExtensions.end()) {
        auto opus = detail::decode_opus_native(path, extension);
        if (opus) return opus;
        SV_LOG_INFO(kLog, "Native Opus decode could not decode {}: {}. Trying native fallback...", path, opus.error().display());
    }
    // The last stage, whose error is what the caller sees; find_ffmpeg searches again on each
    // call.
    return detail::decode_with_ffmpeg(path, find_ffmpeg());
}

std::expected<DecodedAudio, std::string> decode_audio_file_blocking(const std::string& path,
                                                                    std::optional<std::string_view> input) {
    auto decoded = platform::await_job(platform::run_blocking([path] { return decode_audio_file(path); }),
                                       "background task failed");
    // The outer failure means the background job itself broke; its text is passed on unchanged.
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The inner failure is a decode error, turned into the user-facing text with the input's name.
    if (!*decoded) return std::unexpected(decoded->error().decode_failure(input));
    return std::move(**decoded);
}

}  // namespace sorvanta::audio
