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

// The samples a quiet recording becomes: scaled so that its peak is 23000
// (truncated toward zero), then 200 ms of zeros.
std::vector<int16_t> touched_up(std::vector<int16_t> samples, std::size_t silence) {
    int32_t peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
    if (peak >= 100 && peak < 23000)
        for (auto& s : samples) s = static_cast<int16_t>(static_cast<int32_t>(s) * 23000 / peak);
    samples.insert(samples.end(), silence, 0);
    return samples;
}

// The same file with a LIST chunk between the format and the samples: not
// the layout the program writes, so it takes the rewriting path.
Bytes with_list_chunk(const Bytes& wav) {
    Bytes out(wav.begin(), wav.begin() + 36);
    const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), wav.begin() + 36, wav.end());
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
    return out;
}

// Raising a quiet recording and appending silence give the same file
// whether the WAV is changed in place, rewritten, or the samples are
// touched up directly; loud, near-silent and empty recordings keep their
// level.
TEST(Wav, TouchUpsGiveTheSameResultOnEveryPath) {
    struct Case {
        const char* label;
        WavFormat format;
        std::vector<int16_t> samples;
    };
    const WavFormat mono{};
    const WavFormat stereo48{.channels = 2, .sample_rate = 48000};
    const std::vector<Case> cases = {
        {"quiet", mono, {0, 1000, -500, 999, -1, 7}},
        {"quiet, negative peak", mono, {10, -1000, 500}},
        {"peak at the floor", mono, {100, -3, 50}},
        {"near silence", mono, {99, -99, 3}},
        {"loud", mono, {23000, -12, 4000}},
        {"full scale", mono, {-32768, 32767}},
        {"empty", mono, {}},
        {"stereo 48 kHz", stereo48, {300, -300, 150, 0}},
    };
    for (const auto& c : cases) {
        const std::size_t silence = silence_samples(c.format);
        EXPECT_EQ(silence, c.format.sample_rate / 5 * c.format.channels) << c.label;
        auto expected = write_wav_i16(c.format, touched_up(c.samples, silence));
        ASSERT_TRUE(expected.has_value()) << c.label;

        auto in_place = write_wav_i16(c.format, c.samples);
        ASSERT_TRUE(in_place.has_value());
        const unsigned char* before = in_place->data();
        normalize_level(*in_place);
        append_silence(*in_place);
        EXPECT_EQ(*in_place, *expected) << c.label;
        EXPECT_EQ(in_place->data(), before) << c.label << ": the file was copied instead of changed in place";

        Bytes rewritten = with_list_chunk(*write_wav_i16(c.format, c.samples));
        normalize_level(rewritten);
        append_silence(rewritten);
        EXPECT_EQ(rewritten, *expected) << c.label;

        if (c.format.sample_rate == 16000 && c.format.channels == 1) {
            auto samples = c.samples;
            normalize_level(std::span<int16_t>(samples));
            append_silence(samples);
            EXPECT_EQ(samples, touched_up(c.samples, silence)) << c.label;
        }
    }
}

// Settled a stretch at a time, with the peak bound of a longer recording
// the samples were picked from, the level is what normalize_level gives
// the whole; it is known early exactly when the bound or the level at which
// nothing is raised is reached.
TEST(Wav, LevelInPartsRaisesAsTheWholeDoes) {
    struct Case {
        const char* label;
        std::vector<int16_t> samples;
        uint32_t bound;
        std::size_t known_from;  // the settled length at which the gain is certain; 0: only at the end
    };
    const std::vector<Case> cases = {
        {"quiet, bound reached", {100, -2000, 30, 7, -5, 9}, 2000, 2},
        {"quiet, bound never reached", {100, -2000, 30, 7, -5, 9}, 2500, 0},
        {"loud", {10, 23000, -40000 / 2, 5}, 30000, 2},
        {"bound below the floor", {3, -99, 1}, 99, 1},
        {"full scale", {-32768, 5, 6}, 32768, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto expected = c.samples;
        normalize_level(std::span<int16_t>(expected));
        auto samples = c.samples;
        LevelInParts level(c.bound);
        std::size_t known_at = 0;
        for (std::size_t upto = 1; upto <= samples.size(); ++upto) {
            level.settle(samples, upto);
            if (level.known() && known_at == 0) known_at = upto;
            // What is settled and known is final already.
            if (level.known()) {
                EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(upto), expected.begin()));
            }
        }
        EXPECT_EQ(known_at, c.known_from);
        level.finish(samples);
        EXPECT_EQ(samples, expected);
    }
}

// Files that cannot be touched up are kept byte for byte.
TEST(Wav, TouchUpsKeepWhatTheyCannotRead) {
    const std::vector<Bytes> files = {
        to_bytes("not a wav at all"),
        *write_wav_i16(WavFormat{.bits_per_sample = 8}, std::vector<int16_t>{127, -128, 100}),  // raised peak would not fit
    };
    auto float_wav = *write_wav_i16(WavFormat{}, std::vector<int16_t>{1000, -1000});
    float_wav[20] = 3;  // IEEE float: not read as 16-bit integers
    for (Bytes wav : {files[0], files[1], float_wav}) {
        const Bytes before = wav;
        normalize_level(wav);
        EXPECT_EQ(wav, before);
    }
    Bytes unreadable = files[0];
    append_silence(unreadable);
    EXPECT_EQ(unreadable, files[0]);
    // An 8-bit file is padded with its own silence value.
    Bytes eight = files[1];
    append_silence(eight);
    std::vector<int16_t> padded = {127, -128, 100};
    padded.resize(padded.size() + 3200, 0);
    EXPECT_EQ(eight, *write_wav_i16(WavFormat{.bits_per_sample = 8}, padded));
}

}  // namespace
}  // namespace sorvanta::audio
