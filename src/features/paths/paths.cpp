#include "features/paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace sorvanta::paths {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// A value that is not valid UTF-8 counts as unset.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c == 0xE0) n = 3, lo = 0xA0;
        else if (c == 0xED) n = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) n = 3;
        else if (c == 0xF0) n = 4, lo = 0x90;
        else if (c == 0xF4) n = 4, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) n = 4;
        else return false;
        if (i + n > s.size()) return false;
        auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (size_t k = 2; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string(kHomeDirError));
}

std::expected<std::filesystem::path, std::string> data_dir() {
    if (const char* dir = std::getenv("SORVANTA_DATA_DIR"); dir != nullptr && *dir != '\0' && valid_utf8(dir))
        return std::filesystem::path(dir);
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".sorvanta";
}

std::expected<std::filesystem::path, std::string> settings_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "settings.json";
}

}  // namespace sorvanta::paths
