/*
 * Checks that the ffmpeg shared libraries load at run time and supply every needed function. One
 * test opens the default files, expects each function in the SORVANTA_FFMPEG_FUNCTIONS list to be
 * found, and compares its av_strerror with the process-wide library's. The other test swaps in an
 * absent or wrong file and expects an error naming it.
 */
#include "features/audio/ffmpeg_library.h"

#include <gtest/gtest.h>

namespace sorvanta::audio {
namespace {

TEST(FfmpegLibrary, DefaultFilesProvideEveryFunction) {
    auto library = open_ffmpeg_library(default_ffmpeg_library_files());
    ASSERT_TRUE(library.has_value()) << library.error();
// The macro expands once per listed function, so a function added to the list is checked here
// without editing this test.
#define SORVANTA_EXPECT_FOUND(lib, function) EXPECT_NE(library->function, nullptr) << #function;
    SORVANTA_FFMPEG_FUNCTIONS(SORVANTA_EXPECT_FOUND)
#undef SORVANTA_EXPECT_FOUND
    // The looked-up functions are the real ones.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ASSERT_EQ(library->av_strerror(AVERROR_EOF, text, sizeof text), 0);
    EXPECT_STREQ(text, "End of file");

    auto process_wide = ffmpeg_library();
    ASSERT_TRUE(process_wide.has_value()) << process_wide.error();
    // Equal pointers show the process-wide instance resolves av_strerror to the same code as the
    // library opened here.
    EXPECT_EQ((*process_wide)->av_strerror, library->av_strerror);
}

// Each library missing in turn, or a library that lacks the functions
// (another library given in its place): an error naming it, no crash.
TEST(FfmpegLibrary, MissingLibraryOrFunctionIsNamed) {
    const auto real = default_ffmpeg_library_files();
    struct Case {
        const char* label;
        FfmpegLibraryFiles files;
        std::string expected;
    };
    const Case cases[] = {
        {"no avutil", {"libsorvanta-absent-avutil.so", real.avcodec, real.avformat}, "cannot open libsorvanta-absent-avutil.so"},
        {"no avcodec", {real.avutil, "libsorvanta-absent-avcodec.so", real.avformat}, "cannot open libsorvanta-absent-avcodec.so"},
        {"no avformat", {real.avutil, real.avcodec, "libsorvanta-absent-avformat.so"}, "cannot open libsorvanta-absent-avformat.so"},
        {"avformat is avutil", {real.avutil, real.avcodec, real.avutil}, real.avutil + " does not export av_read_frame"},
    };
    for (const auto& c : cases) {
        auto library = open_ffmpeg_library(c.files);
        ASSERT_FALSE(library.has_value()) << c.label;
        // A substring match is used, so the error may carry more text around the expected part.
        EXPECT_NE(library.error().find(c.expected), std::string::npos) << c.label << ": " << library.error();
    }
}

}  // namespace
}  // namespace sorvanta::audio
