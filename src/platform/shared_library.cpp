/*
 * Wraps the dynamic loader: open binds every symbol at load time and reports failure with the file
 * and the loader's message. A moved-from or kept-open handle holds null, so the destructor skips
 * dlclose and symbol reports the name as not exported.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>
#include <utility>

namespace sorvanta::platform {
namespace {

// dlerror gives null when no error was recorded since its last call, hence the fixed fallback
// text.
std::string dl_error_text() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& file) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(fmt::format("cannot open {}: {}", file, dl_error_text()));
    return SharedLibrary(handle, file);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), file_(std::move(other.file_)) {}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
    void* found = handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
    if (found == nullptr) return std::unexpected(fmt::format("{} does not export {}", file_, name));
    return found;
}

}  // namespace sorvanta::platform
