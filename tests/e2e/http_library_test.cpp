// libcurl is opened on a command's first HTTP request, not at start-up: a
// libcurl that cannot be loaded leaves every other command working and makes
// a request fail with the loader's reason, as an unreachable service would.
#include "support/cloud_cli.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;

// The C library's own file: a shared object that surely exists and is not
// libcurl.
fs::path c_library_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&::strerror), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

class HttpLibraryCli : public test::CloudCliTest {
protected:
    HttpLibraryCli() : CloudCliTest("SORVANTA_ENDPOINT_MISTRAL", "SORVANTA_MISTRAL_API_KEY") {}

    // Runs with a folder searched first for libcurl.so.4 holding `make`'s file.
    test::RunOptions with_libcurl_replaced(void (*make)(const fs::path& file)) {
        const fs::path dir = env_.root() / "libs";
        fs::create_directories(dir);
        make(dir / "libcurl.so.4");
        test::RunOptions options;
        options.env["LD_LIBRARY_PATH"] = dir.string();
        options.env["SORVANTA_LOG"] = std::nullopt;
        return options;
    }
};

TEST_F(HttpLibraryCli, AnUnloadableLibcurlFailsOnlyTheRequest) {
    struct Case {
        const char* label;
        void (*make)(const fs::path& file);
        const char* reason;
    };
    const Case cases[] = {
        {"not a shared object", [](const fs::path& file) { test::write_file(file, "not a library\n"); },
         "cannot open libcurl.so.4: "},
        {"another library", [](const fs::path& file) { fs::create_symlink(c_library_path(), file); },
         "libcurl.so.4 does not export curl_global_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(env_.root() / "libs");
        auto options = with_libcurl_replaced(c.make);

        auto version = test::run_cli({"--version"}, options);
        EXPECT_EQ(version.exit_code, 0) << version;
        EXPECT_EQ(version.out, "sorvanta-cli 0.63.0\n");

        auto r = transcribe({"--provider", "mistral", "--api-key", "k"}, options);
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.out, "");
        const std::string url = service_.server().base_url() + "/v1/audio/transcriptions";
        EXPECT_NE(r.err.find("Error: Network error: error sending request for url (" + url + "): " + c.reason),
                  std::string::npos)
            << r;
        EXPECT_TRUE(service_.requests().empty());
    }
}

}  // namespace
}  // namespace sorvanta
