// The last decoder: the `ffmpeg` program, found beside the executable or on
// the system, run on the file with the same protocol and container limits as
// the linked demuxers; and its `ffprobe` for the container's duration.
#include "features/audio/audio_file.h"
#include "features/audio/audio_file_parts.h"

#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace sorvanta::audio {
namespace {

constexpr const char* kLog = detail::kDecodeLog;

// What the user sees when a file's contents are a format the decoders may
// not read (a playlist, a list of other files, an image).
constexpr const char* kNotMediaText = "Unable to decode this file: its contents are not a supported audio or media format";

// The first line of ffmpeg's error output that says something, as one line:
// FFmpeg's "[demuxer @ 0x...] " tags and the input's own path (which may be
// a temporary file the user never saw) are removed.
std::string first_message_line(std::string_view text, std::string_view input) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(platform::trim_ascii(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        for (;;) {
            if (!line.starts_with('[')) break;
            auto close = line.find("] ");
            if (close == std::string::npos || line.find(" @ ") > close) break;
            line = std::string(platform::trim_ascii(std::string_view(line).substr(close + 2)));
        }
        if (!input.empty() && line.starts_with(input) && std::string_view(line).substr(input.size()).starts_with(": "))
            line = std::string(platform::trim_ascii(std::string_view(line).substr(input.size() + 2)));
        if (!line.empty()) return line;
    }
    return {};
}

}  // namespace

namespace detail {

std::string ffprobe_path_for(std::string ffmpeg_path) {
    const std::string from = "ffmpeg", to = "ffprobe";
    std::size_t pos = 0;
    while ((pos = ffmpeg_path.find(from, pos)) != std::string::npos) {
        ffmpeg_path.replace(pos, from.size(), to);
        pos += to.size();
    }
    return ffmpeg_path;
}

FfmpegSearch default_ffmpeg_search() {
    FfmpegSearch search;
    if (auto exe = platform::current_exe()) search.exe_dir = exe->parent_path();
    search.fixed_paths = {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/opt/homebrew/bin/ffmpeg"};
    return search;
}

std::optional<std::string> find_ffmpeg_in(const FfmpegSearch& search) {
    if (search.exe_dir) {
        for (const char* rel : {"../lib/Sorvanta/ffmpeg", "ffmpeg", "ffmpeg-x86_64-unknown-linux-gnu"}) {
            auto candidate = *search.exe_dir / rel;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                auto text = candidate.string();
                if (!platform::is_valid_utf8(text)) return std::nullopt;
                return text;
            }
        }
    }
    for (const auto& fixed : search.fixed_paths) {
        struct stat st {};
        if (::lstat(fixed.c_str(), &st) == 0) return fixed;
    }
    platform::ProcessOptions options;
    options.capture_stderr = false;
    if (auto which = platform::run_process(search.which_program, {"ffmpeg"}, options); which && which->exit_code == 0) {
        auto text = std::string(platform::trim_ascii(platform::to_utf8_lossy(which->stdout_text)));
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

std::optional<double> probe_with_ffprobe(const std::string& path) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    auto probe = platform::run_process(ffprobe_path_for(*ffmpeg),
                                       {"-v", "quiet", "-protocol_whitelist", "file", "-format_whitelist", kFormatWhitelist,
                                        "-show_entries", "format=duration", "-of", "csv=p=0", ec ? path : absolute.string()});
    if (!probe || probe->exit_code != 0) return std::nullopt;
    auto text = std::string(platform::trim_ascii(platform::to_utf8_lossy(probe->stdout_text)));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
    SV_LOG_DEBUG(kLog, "Probed audio duration via ffprobe duration={}", value);
    return value;
}

AudioResult<DecodedAudio> decode_with_ffmpeg(const std::string& path, const std::optional<std::string>& ffmpeg) {
    if (!ffmpeg)
        return std::unexpected(AudioFileError::decode(
            "Unable to decode this file. The bundled audio decoder is missing. Reinstalling Sorvanta should restore it."));
    SV_LOG_DEBUG(kLog, "Decoding audio file with ffmpeg path={}", path);
    // An absolute path keeps the child from reading the name as a protocol
    // ("concat:", "data:", ...).
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    const std::string input = ec ? path : absolute.string();
    // The same protocol and container limits as the linked demuxers.
    auto run = platform::run_process(*ffmpeg, {"-protocol_whitelist", "file", "-format_whitelist", kFormatWhitelist, "-i", input, "-vn", "-ac", "1", "-ar", "16000", "-f", "s16le", "-acodec",
                                               "pcm_s16le", "-hide_banner", "-loglevel", "error", "pipe:1"});
    if (!run) return std::unexpected(AudioFileError::decode("Failed to run ffmpeg: " + run.error()));
    if (run->exit_code != 0) {
        const std::string text = platform::to_utf8_lossy(run->stderr_text);
        if (text.find("Format not on whitelist") != std::string::npos)
            return std::unexpected(AudioFileError::decode(kNotMediaText));
        return std::unexpected(AudioFileError::decode("ffmpeg failed: " + first_message_line(text, input)));
    }
    if (run->stdout_text.empty())
        return std::unexpected(AudioFileError::decode("ffmpeg produced no audio output. The file may not contain an audio track."));
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(run->stdout_text.data()),
                                               run->stdout_text.size());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(platform::get_le16(bytes, 2 * i));
    auto decoded = finish_decoded(std::move(samples));
    SV_LOG_INFO(kLog, "Audio file decoded with ffmpeg samples={} duration_s={}", decoded.samples.size(), decoded.duration_s);
    return decoded;
}

}  // namespace detail

std::optional<std::string> find_ffmpeg() { return detail::find_ffmpeg_in(detail::default_ffmpeg_search()); }

}  // namespace sorvanta::audio
