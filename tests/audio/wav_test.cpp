#include "features/audio/wav.h"
#include "platform/text.h"

#include "audio/audio_test_util.h"

namespace sorvanta::audio {
namespace {

using namespace audio_test;

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Wav, RecognisedByItsTag) {
    struct Case { std::string bytes; bool wav; };
    for (const auto& c : std::vector<Case>{{"RIFF", true}, {"RF64....", true}, {"BW64", true}, {"RIF", false},
                                           {"OggS", false}, {"", false}})
        EXPECT_EQ(platform::is_wav(to_bytes(c.bytes)), c.wav) << c.bytes;
}

TEST(Wav, SixteenBitSamplesRoundTrip) {
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768};
    auto written = write_wav_i16(WavFormat{}, samples);
    ASSERT_TRUE(written.has_value());
    auto parsed = parse_wav(*written);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->format.sample_rate, 16000u);
    EXPECT_EQ(read_wav_i16(*parsed), samples);
    auto floats = read_wav_f32(*parsed);
    ASSERT_TRUE(floats.has_value());
    EXPECT_EQ(*floats, (std::vector<float>{0.0f, 1.0f / 32768, -1.0f / 32768, 32767.0f / 32768, -1.0f}));
}

TEST(Wav, ReadErrorsNameTheProblem) {
    EXPECT_EQ(parse_wav(to_bytes(std::string("RIFF\0\0\0\0WAVX", 12))).error(), "no WAVE tag found");
    EXPECT_EQ(parse_wav(to_bytes("OggS")).error(), "no RIFF tag found");
    ParsedWav adpcm{WavFormat{.format_tag = 2, .bits_per_sample = 4}, {}};
    EXPECT_EQ(read_wav_f32(adpcm).error(), "unsupported sample format (format 2, 4 bits)");
    EXPECT_FALSE(read_wav_i16(adpcm).has_value());
}

}  // namespace
}  // namespace sorvanta::audio
