// Fixture generators: the audio they make is what the tests believe it is.
#include "platform/files.h"
#include "platform/process.h"
#include "support/fixtures.h"
#include "support/test_env.h"

#include <cstring>

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;

// Duration in seconds, sample rate and channels as ffprobe reads the file.
std::string probe(const fs::path& file) {
    // With csv=p=0 ffprobe prints each stream's values comma-separated with no section name, so a
    // one-stream file reads as "16000,1,1.000000\n".
    auto r = platform::run_process("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels,duration",
                                               "-of", "csv=p=0", file.string()});
    // A process that cannot start or exits non-zero yields a string no expected value matches.
    return r && r->exit_code == 0 ? r->stdout_text : "ffprobe failed";
}

TEST(Fixtures, WavHeaderAndSamplesAreExact) {
    // A 44-byte header is followed by 2 bytes per sample, so four samples give 8 bytes; the byte
    // rate is rate × channels × 2 bytes, 8000 × 2 × 2 = 32000.
    auto bytes = wav_bytes({1, -2, 32767, -32768}, 8000, 2);
    ASSERT_EQ(bytes.size(), 44u + 8u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    uint32_t rate = 0, byte_rate = 0;
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::memcpy(&byte_rate, bytes.data() + 28, 4);
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(byte_rate, 8000u * 2 * 2);
    // The samples are stored as little-endian two's complement: 1 is 01 00, -2 is fe ff, 32767 is
    // ff 7f, -32768 is 00 80.
    EXPECT_EQ(bytes.substr(44), std::string("\x01\x00\xfe\xff\xff\x7f\x00\x80", 8));

    // Half a second at 16 kHz is 8000 samples, and at 16 samples per 1 kHz period, index 4 lands
    // on the peak, which equals the third argument.
    auto tone = sine(1000, 0.5, 1000);
    ASSERT_EQ(tone.size(), 8000u);
    EXPECT_EQ(tone[0], 0);
    EXPECT_EQ(tone[4], 1000);  // a quarter period of 1 kHz at 16 kHz
    // A quarter second at the same 16 kHz rate is 4000 samples.
    EXPECT_EQ(silence(0.25).size(), 4000u);
}

TEST(Fixtures, ConvertedAndSpokenAudioDecodes) {
    ScopedDataDir env;
    auto wav = env.root() / "tone.wav";
    ASSERT_NO_FATAL_FAILURE(write_wav(wav, sine(440, 1.0)));
    EXPECT_EQ(probe(wav), "16000,1,1.000000\n");

    auto mp3 = env.root() / "tone.mp3";
    ASSERT_NO_FATAL_FAILURE(ffmpeg_convert(wav, mp3, {"-b:a", "64k"}));
    // Only rate and channels are compared, since MP3 encoding can change the duration.
    EXPECT_EQ(probe(mp3).substr(0, 8), "16000,1,");

    auto speech = env.root() / "speech.wav";
    ASSERT_NO_FATAL_FAILURE(espeak_wav("Hello from the test suite.", speech));
    auto info = probe(speech);
    EXPECT_EQ(info.substr(0, 8), "16000,1,") << info;
    // The duration starts at offset 8, after "16000,1,"; more than 0.8 s shows that speech was
    // really synthesised.
    EXPECT_GT(std::stod(info.substr(8)), 0.8) << info;
    EXPECT_EQ(std::distance(fs::directory_iterator(env.root()), fs::directory_iterator()), 5)  // no leftovers
        << "expected home, tmp, tone.wav, tone.mp3, speech.wav";
}

TEST(Fixtures, WhisperModelHasTheRequestedDimensions) {
    ScopedDataDir env;
    auto model = tiny_whisper_model(env.root() / "a");
    // An empty path means no model was made, so the reads below would be meaningless.
    ASSERT_FALSE(model.empty());
    auto bytes = platform::read_file(model);
    ASSERT_TRUE(bytes);
    int32_t header[12];
    ASSERT_GT(bytes->size(), sizeof header);
    std::memcpy(header, bytes->data(), sizeof header);
    EXPECT_EQ(static_cast<uint32_t>(header[0]), 0x67676d6cu);
    EXPECT_EQ(std::vector<int32_t>(header + 1, header + 12),
              (std::vector<int32_t>{51865, 1500, 64, 2, 1, 448, 64, 2, 1, 80, 1}));

    // Each caller gets its own copy of the one generated file.
    auto again = tiny_whisper_model(env.root() / "b");
    EXPECT_NE(again, model);
    EXPECT_EQ(platform::read_file(again), bytes);
}

}  // namespace
}  // namespace sorvanta::test
