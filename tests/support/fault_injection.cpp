// rename(2) and renameat2(2) wrapped for the tests: defined here, they take the place of
// the C library's function for the whole test process (the C++ library's
// std::filesystem::rename included), and forwards to the real one unless a
// failure was asked for.
#include "support/fault_injection.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace {

std::mutex g_mutex;
int g_remaining = 0;
int g_failed = 0;
int g_errno = 0;
std::string g_needle;

bool should_fail(const char* destination) {
    std::lock_guard lock(g_mutex);
    if (g_remaining <= 0 || std::string(destination).find(g_needle) == std::string::npos) return false;
    --g_remaining;
    ++g_failed;
    return true;
}

using RenameFn = int (*)(const char*, const char*);
using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned);

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    if (should_fail(to)) {
        errno = g_errno;
        return -1;
    }
    static auto real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    if (should_fail(to)) {
        errno = g_errno;
        return -1;
    }
    static auto real = reinterpret_cast<RenameAt2Fn>(::dlsym(RTLD_NEXT, "renameat2"));
    return real(from_dir, from, to_dir, to, flags);
}

namespace sorvanta::test {

void fail_renames(int count, std::string needle, int error) {
    std::lock_guard lock(g_mutex);
    g_remaining = count;
    g_failed = 0;
    g_needle = std::move(needle);
    g_errno = error;
}

int failed_renames() {
    std::lock_guard lock(g_mutex);
    return g_failed;
}

void stop_failing_renames() {
    std::lock_guard lock(g_mutex);
    g_remaining = 0;
}

}  // namespace sorvanta::test
