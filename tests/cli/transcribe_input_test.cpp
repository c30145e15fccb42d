/*
 * Exercises the transcribe command's input step: detect_stdin_format guesses an audio format from
 * the leading bytes of piped data, and read_transcribe_input turns a file path, '-' or no path
 * into an input with a path, an extension, a display name and a temp_file flag. Standard input
 * comes through a StdinSource pair of callables, one that reads all the data and one that reports
 * a terminal, so tests can feed bytes without a real pipe. Input read from stdin lands in a
 * temporary file that is removed when the returned input is destroyed.
 */
#include "cli/transcribe_input.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::cli {
namespace {

using namespace std::string_literals;

TEST(StdinFormat, DetectionTable) {
    // With OpusHead at byte 28 the data reads as opus, but at byte 121 it reads as plain ogg, so
    // the expectations require the search for OpusHead to stop well before byte 121.
    std::string ogg_late = "OggS" + std::string(117, 'x') + "OpusHead";  // OpusHead at byte 121
    std::string ogg_early = "OggS" + std::string(24, 'x') + "OpusHead" + std::string(40, 'x');
    struct Case { std::string bytes; std::optional<std::string> format; };
    const Case cases[] = {
        {"RIFF\0\0\0\0WAVEfmt "s, "wav"},
        {"RF64\0\0\0\0WAVE"s, "wav"},
        {"ID3", "mp3"},
        {"fLaC", "flac"},
        {ogg_early, "opus"},
        {ogg_late, "ogg"},
        {"\x1a\x45\xdf\xa3\x01"s, "webm"},
        {"\x1a\x45\xdf\xa3" "ftypM4A xxxx"s, "m4a"},
        {"\0\0\0\x20" "ftypM4A "s, "m4a"},
        {"\0\0\0\x20" "ftypM4"s, std::nullopt},  // MP4 shorter than 12 bytes
        {"FORM\0\0\0\0AIFF"s, "aiff"},
        {"FORM\0\0\0\0AIFC"s, "aiff"},
        {"\xff\xf1"s, "aac"},
        {"\xff\xfb"s, "mp3"},
        {"\xff\x00"s, std::nullopt},
        {"R", std::nullopt},
        {"hello world, not audio", std::nullopt},
    };
    // On failure only the length is printed, because the byte strings hold NULs and raw binary.
    for (const auto& c : cases) EXPECT_EQ(detect_stdin_format(c.bytes), c.format) << c.bytes.size();
}

TEST(TranscribeInput, FileInputs) {
    test::TempDir scratch("sv-input");
    const auto& dir = scratch.path();
    std::ofstream(dir / "Talk.WAV") << "x";
    std::ofstream(dir / ".hidden") << "x";
    auto any = [](std::string_view) { return true; };
    // For a real file the extension comes from the lower-cased file name, and the "mp3" hint is
    // ignored.
    auto wav = read_transcribe_input((dir / "Talk.WAV").string(), "mp3", any);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->extension, "wav");
    EXPECT_EQ(wav->display_name, (dir / "Talk.WAV").string());
    EXPECT_FALSE(wav->temp_file);
    // A name made of a dot and text counts as having no extension.
    auto hidden = read_transcribe_input((dir / ".hidden").string(), std::nullopt, any);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->extension, std::nullopt);
    EXPECT_EQ(read_transcribe_input((dir / "nope.wav").string(), std::nullopt, any).error(),
              "File not found: " + (dir / "nope.wav").string());
    EXPECT_EQ(path_extension("noext"), std::nullopt);
    EXPECT_EQ(path_extension(".."), std::nullopt);
}

// Captures data and tty by value; the second callable stands for the terminal check, so tty true
// makes stdin look unpiped.
StdinSource fake_stdin(std::string data, bool tty = false) {
    return {[data] { return std::expected<std::string, std::string>(data); }, [tty] { return tty; }};
}

TEST(TranscribeInput, StdinInputs) {
    auto supported = [](std::string_view e) { return e == "mp3" || e == "wav"; };
    std::filesystem::path temp_path;
    {
        // The hint " .MP3" is trimmed, stripped of its dot and lower-cased before the supported
        // check, which gives "mp3".
        auto in = read_transcribe_input("-", " .MP3", supported, fake_stdin("\xff\xfb\x90"));
        ASSERT_TRUE(in) << in.error();
        EXPECT_EQ(in->extension, "mp3");
        EXPECT_EQ(in->display_name, "stdin");
        temp_path = in->path;
        EXPECT_TRUE(temp_path.filename().string().starts_with("sorvanta_cli_stdin_"));
        EXPECT_TRUE(std::filesystem::exists(temp_path));
        // Only the owner read and write bits may be set on the temporary copy of the piped audio.
        EXPECT_EQ(std::filesystem::status(temp_path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_FALSE(std::filesystem::exists(temp_path));  // released with the input

    // Here flac fails the supported predicate, and the message quotes the hint as it was given,
    // not normalised.
    EXPECT_EQ(read_transcribe_input(std::nullopt, ".Flac", supported, fake_stdin("x")).error(),
              "Unsupported stdin format: .Flac. Use one of the supported audio extensions, such as mp3, wav, m4a, ogg, flac, or "
              "webm.");
    EXPECT_EQ(read_transcribe_input(std::nullopt, "mp3", supported, fake_stdin("")).error(), "No audio data received on stdin");
    EXPECT_EQ(read_transcribe_input(std::nullopt, std::nullopt, supported, fake_stdin("zz")).error(),
              "Could not detect stdin audio format. Retry with --stdin-format <format>, for example --stdin-format mp3.");
    // The terminal check wins even though the fake would return data.
    EXPECT_EQ(read_transcribe_input(std::nullopt, std::nullopt, supported, fake_stdin("x", true)).error(),
              "No audio file provided and stdin is not piped. Pass a file path, use '-' with a pipe, or pipe audio into "
              "sorvanta-cli transcribe.");
    auto broken = StdinSource{[] { return std::expected<std::string, std::string>(std::unexpected("Broken pipe")); },
                              [] { return false; }};
    EXPECT_EQ(read_transcribe_input("-", std::nullopt, supported, broken).error(), "Failed to read audio from stdin: Broken pipe");
}

}  // namespace
}  // namespace sorvanta::cli
