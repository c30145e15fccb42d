// The checks on the input before any decoder sees it: the accepted
// extensions, the extension of a path, and whether the file can be read.
#include "features/audio/audio_file.h"
#include "features/audio/audio_file_parts.h"

#include "platform/text.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace sorvanta::audio {
namespace {

constexpr std::array<std::string_view, 24> kSupportedExtensions = {
    "wav", "aif", "aiff", "caf", "wma", "amr", "3gp", "mp4", "mov", "webm", "mkv", "avi",
    "wmv", "mts", "m2ts", "mpeg", "mpg", "mp3", "m4a", "aac", "flac", "ogg", "opus", "weba",
};

}  // namespace

bool is_supported_audio_extension(std::string_view extension) {
    auto lower = platform::ascii_lower(extension);
    return std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), lower) != kSupportedExtensions.end();
}

namespace detail {

std::string os_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

std::optional<AudioFileError> check_readable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AudioFileError::io(os_error(errno));
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int err = errno;
    ::close(fd);
    if (rc != 0) return AudioFileError::io(os_error(err));
    if (S_ISDIR(st.st_mode)) return AudioFileError::io(os_error(EISDIR));
    return std::nullopt;
}

// Opens a file with FFmpeg's demuxers. The name is always read as a local

std::optional<AudioFileError> check_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AudioFileError::io(os_error(errno));
    if (!S_ISREG(st.st_mode)) return AudioFileError::io(path + " is not a regular file");
    return std::nullopt;
}

std::string path_extension(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    // Only the extension's own bytes matter: a name that is not UTF-8 (a
    // file from another system) still has its ".wav"; an extension that is
    // not UTF-8 counts as none.
    const std::string_view extension = name.substr(dot + 1);
    if (!platform::is_valid_utf8(extension)) return {};
    return std::string(extension);
}

}  // namespace detail

}  // namespace sorvanta::audio
