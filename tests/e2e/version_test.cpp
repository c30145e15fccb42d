#include "support/test_env.h"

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

// Commands that never decode or run Whisper on Vulkan must not map the
// FFmpeg libraries or the Vulkan loader: the dynamic loader's own listing of
// what the executable pulls in at start-up names none of them.
TEST(Version, StartUpMapsNoDecoderOrVulkanLibraries) {
    test::ScopedDataDir env;
    test::RunOptions options;
    options.env["LD_TRACE_LOADED_OBJECTS"] = "1";
    auto r = test::run_cli({"--version"}, options);
    ASSERT_EQ(r.exit_code, 0) << r;
    ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswresample", "libvulkan"})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " is loaded at start-up:\n" << r.out;
}

}  // namespace
}  // namespace sorvanta
