#include "features/paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace sorvanta::paths {
namespace {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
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
