#include "platform/curl_library.h"

#include <gtest/gtest.h>

namespace sorvanta::platform::http {
namespace {

TEST(CurlLibrary, DefaultFileProvidesEveryFunction) {
    auto library = open_curl_library(kCurlLibraryFile);
    ASSERT_TRUE(library.has_value()) << library.error();
#define SORVANTA_EXPECT_FOUND(function) EXPECT_NE(library->function, nullptr) << #function;
    SORVANTA_CURL_FUNCTIONS(SORVANTA_EXPECT_FOUND)
#undef SORVANTA_EXPECT_FOUND
    // The looked-up functions are the real ones.
    EXPECT_STREQ(library->curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");

    auto process_wide = curl_library();
    ASSERT_TRUE(process_wide.has_value()) << process_wide.error();
    EXPECT_EQ((*process_wide)->curl_easy_strerror, library->curl_easy_strerror);
    // Initialised: a handle can be made and set up through the variadic
    // entry points.
    CURL* handle = (*process_wide)->curl_easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ((*process_wide)->curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    long status = -1;
    EXPECT_EQ((*process_wide)->curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 0);
    (*process_wide)->curl_easy_cleanup(handle);
}

// A library that is not there, or one that is not libcurl: an error naming
// the file and the loader's reason or the missing function, no crash.
TEST(CurlLibrary, MissingLibraryOrFunctionIsNamed) {
    auto absent = open_curl_library("libsorvanta-absent-curl.so.4");
    ASSERT_FALSE(absent.has_value());
    EXPECT_TRUE(absent.error().starts_with("cannot open libsorvanta-absent-curl.so.4: ")) << absent.error();
    EXPECT_NE(absent.error().find("No such file or directory"), std::string::npos) << absent.error();

    auto other = open_curl_library("libc.so.6");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "libc.so.6 does not export curl_global_init");
}

}  // namespace
}  // namespace sorvanta::platform::http
