#include "support/test_env.h"

#include <filesystem>
#include <string>

namespace sorvanta {
namespace {

TEST(Version, PrintsNameAndVersion) {
    test::ScopedDataDir env;
    for (const char* flag : {"-v", "--version"}) {
        auto r = test::run_cli({flag});
        EXPECT_EQ(r.exit_code, 0) << flag << "\n" << r;
        EXPECT_EQ(r.out, "sorvanta-cli 0.63.0\n") << flag;
    }
}

// Commands that never decode, go on the network or run Whisper on Vulkan
// must not map the FFmpeg libraries, libcurl (and the TLS, Kerberos, LDAP,
// SSH and compression libraries it pulls in) or the Vulkan loader: the
// dynamic loader's own listing of what the executable pulls in at start-up
// names none of them.
TEST(Version, StartUpMapsNoDecoderHttpOrVulkanLibraries) {
    test::ScopedDataDir env;
    test::RunOptions options;
    options.env["LD_TRACE_LOADED_OBJECTS"] = "1";
    auto r = test::run_cli({"--version"}, options);
    ASSERT_EQ(r.exit_code, 0) << r;
    ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswresample", "libvulkan", "libcurl", "libgnutls",
                                "libgssapi_krb5", "libldap", "librtmp", "libssh2", "libnghttp2", "libidn2", "libpsl",
                                "libbrotlidec"})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " is loaded at start-up:\n" << r.out;
}

// Under a limit on the data segment (or the address space) the program sets
// up its heap without a reserve: a command that needs a few megabytes runs
// under a limit of 48 MiB.
TEST(Version, CommandsRunUnderALimitOnTheDataSegment) {
    test::ScopedDataDir env;
    for (const char* command : {"--version", "skills list", "list"}) {
        auto r = test::run_cli({"-c", std::string("ulimit -d 49152; exec \"$0\" ") + command, test::cli_path().string()},
                               {.binary = std::filesystem::path("/bin/sh")});
        EXPECT_EQ(r.exit_code, 0) << command << "\n" << r;
    }
}

}  // namespace
}  // namespace sorvanta
