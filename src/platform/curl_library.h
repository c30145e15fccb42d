#pragma once
// libcurl, opened on the first HTTP request instead of being linked into the
// executable: with its TLS, Kerberos, LDAP, SSH and compression libraries it
// maps about thirty shared objects, and a command that never goes on the
// network should not pay for them at start-up. Every libcurl function the
// HTTP client calls is listed once below and looked up by name; the types
// and constants still come from the header the program was built with.
//
// The compile-time argument checks of <curl/curl.h> are macros that call the
// linked functions by name, so they are switched off here; include this
// header, never <curl/curl.h> directly.
//
// Thread-safe; the library stays open for the life of the process once
// opened. A library or function that cannot be found is an error value, never
// a crash and never a start-up failure: each request then fails with it.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <expected>
#include <string>

namespace sorvanta::platform::http {

// X(function) for every libcurl function the HTTP client calls.
#define SORVANTA_CURL_FUNCTIONS(X) \
    X(curl_global_init)            \
    X(curl_easy_init)              \
    X(curl_easy_setopt)            \
    X(curl_easy_perform)           \
    X(curl_easy_getinfo)           \
    X(curl_easy_cleanup)           \
    X(curl_easy_strerror)          \
    X(curl_share_init)             \
    X(curl_share_setopt)           \
    X(curl_share_cleanup)          \
    X(curl_slist_append)           \
    X(curl_slist_free_all)         \
    X(curl_mime_init)              \
    X(curl_mime_addpart)           \
    X(curl_mime_name)              \
    X(curl_mime_data_cb)           \
    X(curl_mime_filename)          \
    X(curl_mime_type)              \
    X(curl_mime_free)

struct CurlLibrary {
#define SORVANTA_CURL_MEMBER(function) decltype(&::function) function = nullptr;
    SORVANTA_CURL_FUNCTIONS(SORVANTA_CURL_MEMBER)
#undef SORVANTA_CURL_MEMBER
};

// The major version of the library's interface the program is built for.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// Opens `file` and looks up every listed function. On failure the library
// is closed again and the text names the file and the loader's message or
// the function that is missing.
std::expected<CurlLibrary, std::string> open_curl_library(const std::string& file);

// The process's library, opened from kCurlLibraryFile and initialised
// (curl_global_init) on the first call. A failure is remembered: the
// library is not searched for again.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace sorvanta::platform::http
