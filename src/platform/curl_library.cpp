#include "platform/curl_library.h"

#include "platform/shared_library.h"

#include <fmt/format.h>

namespace sorvanta::platform::http {
namespace {

std::expected<CurlLibrary, std::string> open_and_initialise() {
    auto library = open_curl_library(kCurlLibraryFile);
    if (!library) return library;
    // Once per process, before any other libcurl call and before a second
    // thread can use the library: the initialisation itself is not
    // thread-safe.
    CURLcode rc = library->curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        return std::unexpected(fmt::format("cannot initialise {}: {}", kCurlLibraryFile, library->curl_easy_strerror(rc)));
    return library;
}

}  // namespace

std::expected<CurlLibrary, std::string> open_curl_library(const std::string& file) {
    auto opened = SharedLibrary::open(file);
    if (!opened) return std::unexpected(std::move(opened.error()));
    CurlLibrary library;
    std::string missing;
#define SORVANTA_CURL_LOOKUP(function) opened->look_up(#function, library.function, missing);
    SORVANTA_CURL_FUNCTIONS(SORVANTA_CURL_LOOKUP)
#undef SORVANTA_CURL_LOOKUP
    if (!missing.empty()) return std::unexpected(std::move(missing));
    // Connections, TLS state and the global initialisation live inside the
    // library: once in use it stays mapped until the process ends.
    opened->keep_open();
    return library;
}

std::expected<const CurlLibrary*, std::string> curl_library() {
    // A function-local static is initialised exactly once, with concurrent
    // first callers waiting for it.
    static const std::expected<CurlLibrary, std::string> opened = open_and_initialise();
    if (!opened) return std::unexpected(opened.error());
    return &*opened;
}

}  // namespace sorvanta::platform::http
