/*
 * Resolves the home, data and settings paths from the environment and the password database.
 * settings_path builds on data_dir, which falls back to home_dir, and each passes the first error
 * up unchanged.
 */
#include "features/paths/paths.h"

#include "platform/utf8.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace sorvanta::paths {
namespace {

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup is retried, up to 1
    // MiB. Any other failure stops at once with found still null.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // An entry without a usable home directory counts as not found.
    if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string(kHomeDirError));
}

std::expected<std::filesystem::path, std::string> data_dir() {
    if (const char* dir = std::getenv("SORVANTA_DATA_DIR"); dir != nullptr && *dir != '\0' && platform::is_valid_utf8(dir))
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
