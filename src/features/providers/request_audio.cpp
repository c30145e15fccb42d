/*
 * Turns a request's audio into the WAV bytes a provider uploads, and provides two readers that
 * turn WAV into samples for engines. prepare takes bytes moved out of the request, bytes copied
 * from it, or the file at audio_path read on the blocking pool. Non-WAV input is decoded to WAV;
 * input that came as bytes first goes to a temporary file whose extension comes from the request's
 * hints. The level is then normalized, silence is appended, and each stage's time is logged. The
 * two public entry points share prepare and differ only in whether the request keeps its bytes.
 */
#include "features/providers/request_audio.h"

#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/wav.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/text.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace sorvanta::providers {
namespace {

// The log target these lines always had.
constexpr const char* kLog = "sorvanta::audio::audio";

// Whole milliseconds on the steady clock, so a change of the wall clock does not skew the logged
// timings.
uint64_t ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// Both ".MP3" and "..mp3" become "mp3".
std::string strip_leading_dots_lower(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    return platform::ascii_lower(s);
}

}  // namespace

namespace detail {

// Matching is exact and case-sensitive, with no parameters allowed, so "audio/MPEG" or "audio/ogg;
// codecs=opus" yields nullopt.
std::optional<std::string> extension_for_mime(std::string_view mime) {
    struct Entry {
        std::string_view mime, ext;
    };
    static constexpr Entry table[] = {
        {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},   {"audio/mp4", "m4a"},  {"audio/m4a", "m4a"}, {"audio/x-m4a", "m4a"},
        {"audio/aac", "aac"},  {"audio/flac", "flac"}, {"audio/ogg", "ogg"},  {"audio/opus", "opus"},
        {"audio/webm", "webm"}, {"audio/wav", "wav"},  {"audio/x-wav", "wav"},
    };
    for (const auto& e : table)
        if (e.mime == mime) return std::string(e.ext);
    return std::nullopt;
}

// An accepted hint wins even over the path's extension. An empty hint passes both checks and
// yields "" rather than falling through to the next source.
std::optional<std::string> decode_extension(const TranscriptionRequest& request) {
    // The hint becomes part of a file name: one that could leave the
    // temporary folder or cut the name short is ignored.
    if (request.file_extension && request.file_extension->find('/') == std::string::npos &&
        request.file_extension->find('\0') == std::string::npos)
        return strip_leading_dots_lower(*request.file_extension);
    // The path's extension is consulted only when there is no accepted hint. The MIME type comes
    // last, and an unlisted type gives nullopt.
    if (auto ext = audio::detail::path_extension(request.audio_path); !ext.empty()) return strip_leading_dots_lower(ext);
    if (request.mime_type) return extension_for_mime(*request.mime_type);
    return std::nullopt;
}

}  // namespace detail

// Runs on the calling thread; prepare calls it inside a blocking job. The two messages tell apart
// a failed decode into samples and a failed WAV write.
std::expected<audio::Bytes, TranscriptionError> decode_non_wav_blocking(const std::string& path) {
    auto decoded = audio::decode_audio_file(path);
    if (!decoded)
        return std::unexpected(TranscriptionError::invalid_audio("Failed to decode non-WAV audio: " + decoded.error().display()));
    auto wav = audio::write_wav_bytes(decoded->samples);
    if (!wav) return std::unexpected(TranscriptionError::invalid_audio("Failed to re-encode as WAV: " + wav.error().display()));
    return std::move(*wav);
}

namespace {

// The preparation; `taken` holds the request's bytes when they were moved
// out of it rather than copied.
std::expected<audio::Bytes, TranscriptionError> prepare(const TranscriptionRequest& request, std::optional<audio::Bytes> taken) {
    const auto t_start = std::chrono::steady_clock::now();

    audio::Bytes bytes;
    // Computed before taken is moved from. It records that the audio did not come from audio_path,
    // so a non-WAV decode must go through a temporary file.
    const bool has_data = taken.has_value() || request.audio_data.has_value();
    if (taken) {
        bytes = std::move(*taken);
    } else if (request.audio_data) {
        // A copy, which leaves the request intact; this is the prepare_audio_for_provider path.
        bytes = *request.audio_data;
    } else {
        // The path is captured by value, so the job holds no reference into the request. The outer
        // result is the job's and the inner one is the read's.
        auto read = platform::await_job(platform::run_blocking([path = request.audio_path] { return platform::read_file(path); }),
                                        "background task failed");
        // The failure's own text is not shown here.
        if (!read) return std::unexpected(TranscriptionError::file_read("background task failed"));
        if (!*read) return std::unexpected(TranscriptionError::file_read(read->error()));
        bytes.assign((*read)->begin(), (*read)->end());
    }
    const uint64_t source_read_ms = ms_since(t_start);

    std::optional<uint64_t> decode_ms;
    // Only non-WAV bytes are decoded. WAV goes straight to normalizing and leaves decode_ms empty,
    // so the log prints "none".
    if (!platform::is_wav(bytes)) {
        const auto t_decode = std::chrono::steady_clock::now();
        std::optional<platform::TempFile> temp;
        std::string decode_path = request.audio_path;
        // Bytes from the request are written to a temporary file, and the request fails when no
        // extension can be found. Audio that came from a path is decoded from that path directly.
        if (has_data) {
            auto ext = detail::decode_extension(request);
            if (!ext)
                return std::unexpected(TranscriptionError::invalid_audio(
                    "Failed to decode non-WAV audio bytes: missing file extension or MIME type hint"));
            // The process id plus nanosecond wall-clock time give requests in this process or
            // others different names. A count at or before the epoch becomes 0.
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
            const auto name = "sorvanta-transcription-" + std::to_string(::getpid()) + "-" + std::to_string(nanos > 0 ? nanos : 0) + "." + *ext;
            // Created exclusively (0600, never following a link); removed
            // when `temp` goes, on every path.
            auto created = platform::TempFile::create_named(platform::temp_dir() / name);
            if (!created) return std::unexpected(TranscriptionError::file_read("Failed to write temp audio for decoding: " + created.error()));
            if (auto w = created->write(std::span<const unsigned char>(bytes)); !w)
                return std::unexpected(TranscriptionError::file_read("Failed to write temp audio for decoding: " + w.error()));
            // Closed before the decode job opens it by path. Keeping the object in temp holds off
            // its removal until decoding ends.
            created->close();
            decode_path = created->path().string();
            temp = std::move(*created);
        }
        auto decoded = platform::await_job(platform::run_blocking([decode_path] { return decode_non_wav_blocking(decode_path); }),
                                           "Decode task failed");
        // Removed as soon as decoding returns, before any result is checked, because the decoded
        // WAV is already in memory.
        temp.reset();
        // A failed job becomes a FileReadError with the job's text. A failed decode passes through
        // unchanged as InvalidAudio.
        if (!decoded) return std::unexpected(TranscriptionError::file_read(decoded.error()));
        if (!*decoded) return std::unexpected(decoded->error());
        bytes = std::move(**decoded);
        decode_ms = ms_since(t_decode);
    }

    const auto t_normalize = std::chrono::steady_clock::now();
    // Both steps work in place on WAV bytes, whichever path produced them.
    audio::normalize_level(bytes);
    const uint64_t normalize_ms = ms_since(t_normalize);
    const auto t_pad = std::chrono::steady_clock::now();
    audio::append_silence(bytes);
    const uint64_t pad_ms = ms_since(t_pad);

    // output_kb rounds down, so 1500 bytes logs as 1.
    SV_LOG_INFO(kLog,
                "Transcription audio preprocessing complete source_read_ms={} decode_ms={} normalize_ms={} pad_ms={} total_ms={} "
                "output_kb={}",
                source_read_ms, decode_ms ? std::to_string(*decode_ms) : std::string("none"), normalize_ms, pad_ms,
                ms_since(t_start), bytes.size() / 1024);
    return bytes;
}

}  // namespace

std::expected<audio::Bytes, TranscriptionError> prepare_audio_for_provider(const TranscriptionRequest& request) {
    return prepare(request, std::nullopt);
}

std::expected<audio::Bytes, TranscriptionError> take_audio_for_provider(TranscriptionRequest& request) {
    std::optional<audio::Bytes> taken;
    if (request.audio_data) {
        // Resetting after the move leaves audio_data as nullopt instead of a moved-from vector, so
        // the request visibly carries no audio.
        taken = std::move(*request.audio_data);
        request.audio_data.reset();
    }
    // Passing taken makes prepare use these bytes and never read audio_path.
    return prepare(request, std::move(taken));
}

std::expected<std::vector<float>, TranscriptionError> read_wav_for_provider_blocking(std::span<const unsigned char> wav) {
    auto mixed = audio::read_wav_mixed_down(wav);
    if (!mixed) return std::unexpected(TranscriptionError::file_read("Failed to read WAV: " + mixed.error()));
    std::vector<float> samples = std::move(mixed->samples);
    const audio::FloatSamples& f = *mixed;
    // Samples already at 16 kHz are returned without resampling.
    if (f.sample_rate == 16000) return samples;

    SV_LOG_DEBUG(kLog, "Resampling from {}Hz to 16000Hz", f.sample_rate);
    const std::size_t n = samples.size();
    // Empty input is returned as it is, which also keeps n - 1 below from wrapping.
    if (n == 0) return samples;
    const double ratio = 16000.0 / static_cast<double>(f.sample_rate);
    // The multiplication is done in 64 bits before dividing, and the length rounds down. For
    // example, 44100 samples at 44100 Hz give 16000.
    const auto out_len = static_cast<std::size_t>(static_cast<uint64_t>(n) * 16000 / f.sample_rate);
    std::vector<float> out(out_len);
    for (std::size_t i = 0; i < out_len; ++i) {
        // Output sample i maps to source position i / ratio and blends its two neighbours. From
        // 8000 Hz the ratio is 2, so i = 3 gives p = 1.5: half samples[1] plus half samples[2].
        // Clamping k and next to n - 1 repeats the last sample at the end.
        const double p = static_cast<double>(i) / ratio;
        const auto k = std::min(static_cast<std::size_t>(p), n - 1);
        const double frac = p - static_cast<double>(k);
        const std::size_t next = std::min(k + 1, n - 1);
        out[i] = static_cast<float>((1.0 - frac) * samples[k] + frac * samples[next]);
    }
    return out;
}

std::expected<audio::Bytes, TranscriptionError> read_wav_samples_task(audio::Bytes wav) {
    // The bytes are moved into the job, which owns them. A read failure comes back as the job's
    // value, not as a job failure.
    auto job = platform::run_blocking([wav = std::move(wav)]() -> std::expected<audio::Bytes, TranscriptionError> {
        auto mixed = audio::read_wav_mixed_down(wav);
        if (!mixed) return std::unexpected(TranscriptionError::file_read("Failed to read WAV: " + mixed.error()));
        return audio::pcm16_at_24k(mixed->samples, mixed->sample_rate);
    });
    auto joined = platform::await_job(std::move(job), "Task panicked");
    // A failure of the job itself becomes a FileReadError carrying the text await_job builds from
    // the label.
    if (!joined) return std::unexpected(TranscriptionError::file_read(std::move(joined.error())));
    return std::move(*joined);
}

}  // namespace sorvanta::providers
