/*
 * Turns the transcribe command's file argument into an audio input. A regular file is used by its
 * path, while standard input is read whole, given a format from the flag or from its leading
 * bytes, and written to a named temporary file. A StdinSource bundles how standard input is read
 * and whether it is a terminal, so read_transcribe_input can run over sources other than
 * descriptor 0. The temporary file moves into the returned input and lasts as long as that input
 * does.
 */
#include "cli/transcribe_input.h"

#include "platform/utf8.h"

#include "platform/ids.h"
#include "platform/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace sorvanta::cli {
namespace {

// Prefix of each temporary stdin file name; is_stdin_temp_name checks names of the shape built
// from it.
constexpr std::string_view kStdinTempPrefix = "sorvanta_cli_stdin_";

// True when `what` appears at `offset`; the size check comes first, so an offset past the end
// yields false instead of reaching substr.
bool at(std::string_view b, size_t offset, std::string_view what) {
    return b.size() >= offset + what.size() && b.substr(offset, what.size()) == what;
}

}  // namespace

// Reads descriptor 0 in 64 KiB chunks until end of file and retries reads interrupted by a signal.
// Any other failure becomes the strerror text with the errno number appended.
StdinSource process_stdin() {
    return {
        [] () -> std::expected<std::string, std::string> {
            std::string data;
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    int err = errno;
                    return std::unexpected(std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")");
                }
                if (n == 0) return data;
                data.append(buf, static_cast<size_t>(n));
            }
        },
        [] { return ::isatty(0) == 1; },
    };
}

// Lowercased text after the last dot of the file name, e.g. "Talk.MP3" gives "mp3" and "a.tar.gz"
// gives "gz". A name with only a leading dot (".wav"), no dot, or a non-UTF-8 suffix gives
// nothing, while a trailing dot ("notes.") gives an empty string.
std::optional<std::string> path_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!platform::is_valid_utf8(ext)) return std::nullopt;
    return platform::ascii_lower(ext);
}

// The checks are ordered: 12-byte container headers come before the two-byte frame checks, and for
// 12 bytes or more, ftyp at offset 4 wins over the EBML mark.
std::optional<std::string> detect_stdin_format(std::string_view b) {
    const size_t n = b.size();
    const std::string_view ebml("\x1a\x45\xdf\xa3", 4);
    if (n >= 12 && (at(b, 0, "RIFF") || at(b, 0, "RF64") || at(b, 0, "BW64")) && at(b, 8, "WAVE")) return "wav";
    if (n >= 3 && at(b, 0, "ID3")) return "mp3";
    if (n >= 4 && at(b, 0, "fLaC")) return "flac";
    // An Ogg stream counts as opus only when OpusHead appears in its first 128 bytes; otherwise it
    // is plain ogg.
    if (n >= 4 && at(b, 0, "OggS")) {
        return b.substr(0, std::min<size_t>(n, 128)).find("OpusHead") != std::string_view::npos ? "opus" : "ogg";
    }
    // Inputs of 4 to 11 bytes can still be recognised as webm from the mark alone; longer ones
    // reach the same test inside the next block.
    if (n >= 4 && n < 12 && at(b, 0, ebml)) return "webm";
    if (n >= 12) {
        if (at(b, 4, "ftyp")) return "m4a";
        if (at(b, 0, ebml)) return "webm";
        if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return "aiff";
    }
    if (n >= 2 && static_cast<unsigned char>(b[0]) == 0xff) {
        auto second = static_cast<unsigned char>(b[1]);
        // The aac test runs first because every second byte it accepts is also 0xe0 or above and
        // would otherwise be taken as mp3.
        if ((second & 0xf6) == 0xf0) return "aac";
        if (second >= 0xe0) return "mp3";
    }
    return std::nullopt;
}

// Accepts the prefix, a 36-character UUID, a dot and at least one ASCII letter or digit, e.g. the
// prefix followed by a UUID and ".mp3".
bool is_stdin_temp_name(std::string_view name) {
    constexpr std::size_t kUuid = 36;
    if (!name.starts_with(kStdinTempPrefix)) return false;
    name.remove_prefix(kStdinTempPrefix.size());
    if (name.size() < kUuid + 2 || name[kUuid] != '.' || !platform::is_uuid(name.substr(0, kUuid))) return false;
    for (char c : name.substr(kUuid + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::expected<TranscribeInput, std::string> read_transcribe_input(const std::optional<std::string>& file,
                                                                  const std::optional<std::string>& stdin_format,
                                                                  const std::function<bool(std::string_view)>& is_supported,
                                                                  const StdinSource& stdin_source) {
    // No file, "-" and "-/" all mean standard input.
    bool from_stdin = !file || std::filesystem::path(*file) == "-" || std::filesystem::path(*file) == "-/";
    if (!from_stdin) {
        std::filesystem::path path(*file);
        struct stat st {};
        // Any stat failure, not only a missing entry, is reported as not found.
        if (::stat(path.c_str(), &st) != 0) return std::unexpected("File not found: " + path.string());
        // A named pipe or a device would be drained or read for ever by the
        // decoder's several opens; piped audio comes through standard input.
        if (!S_ISREG(st.st_mode))
            return std::unexpected("Not a regular file: " + path.string() +
                                   " (pipe audio into standard input instead, with '-' as the file)");
        TranscribeInput input;
        input.path = path;
        // Shown and stored as text: bytes of a name that are not UTF-8 become U+FFFD.
        input.display_name = platform::to_utf8_lossy(path.string());
        input.extension = path_extension(path);
        return input;
    }
    // A terminal on standard input is refused before any read, so the command does not wait for
    // typed input.
    if (stdin_source.is_terminal())
        return std::unexpected(std::string(
            "No audio file provided and stdin is not piped. Pass a file path, use '-' with a pipe, or pipe audio into "
            "sorvanta-cli transcribe."));
    auto data = stdin_source.read_all();
    if (!data) return std::unexpected("Failed to read audio from stdin: " + data.error());
    // An empty pipe is an error rather than an empty temporary file.
    if (data->empty()) return std::unexpected(std::string("No audio data received on stdin"));

    std::string format;
    if (stdin_format) {
        // Trims ASCII blanks, drops leading dots and lowercases, so " .MP3" becomes "mp3"; a value
        // of only dots becomes empty and is left to is_supported. The error quotes the flag as
        // given.
        std::string normalised(platform::trim_ascii(*stdin_format));
        size_t dots = normalised.find_first_not_of('.');
        normalised = dots == std::string::npos ? "" : normalised.substr(dots);
        normalised = platform::ascii_lower(normalised);
        if (!is_supported(normalised))
            return std::unexpected("Unsupported stdin format: " + *stdin_format +
                                   ". Use one of the supported audio extensions, such as mp3, wav, m4a, ogg, flac, or webm.");
        format = normalised;
    } else {
        // Detection runs only without the flag, so an explicit format overrides the data's leading
        // bytes.
        auto detected = detect_stdin_format(*data);
        if (!detected)
            return std::unexpected(std::string(
                "Could not detect stdin audio format. Retry with --stdin-format <format>, for example --stdin-format mp3."));
        format = *detected;
    }

    // A fresh v4 UUID gives each run its own name, and the format becomes the extension.
    auto path = platform::temp_dir() / (std::string(kStdinTempPrefix) + platform::new_uuid_v4() + "." + format);
    auto temp = platform::TempFile::create_named(path);
    if (!temp) return std::unexpected("Failed to write stdin audio to " + path.string() + ": " + temp.error());
    // A partly written file is removed (the TempFile goes out of scope) before the failure is reported.
    if (auto w = temp->write(*data); !w) return std::unexpected("Failed to write stdin audio to " + path.string() + ": " + w.error());
    // The file is closed but still owned by the TempFile, which moves into the input below.
    temp->close();
    TranscribeInput input;
    input.path = path;
    input.display_name = "stdin";
    input.extension = format;
    input.temp_file = std::move(*temp);
    return input;
}

}  // namespace sorvanta::cli
