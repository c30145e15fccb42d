/*
 * Tests the steps that turn a transcription request into audio a provider can take.
 * prepare_audio_for_provider takes bytes or a path and decodes non-WAV input through a temporary
 * file. It raises quiet but not near-silent 16-bit audio to a 23000 peak and appends 200 ms of
 * silence at the input's rate and channel count. WAVs it cannot read as 16-bit pass through
 * unchanged. read_wav_for_provider_blocking yields mono 16 kHz floats, decode_non_wav_blocking
 * yields WAV bytes from a file, and read_wav_samples_task yields 16-bit PCM at 24 kHz. ScopedTmp
 * points TMPDIR at a fresh folder so a test can see whether temporary files are left behind.
 */
#include "features/providers/request_audio.h"

#include "audio/audio_test_util.h"
#include "support/test_env.h"

#include <algorithm>
#include <cstring>

namespace sorvanta::providers {
namespace {

using namespace audio_test;
using audio::Bytes;

// Copies char for char, because the fixtures build WAV data as strings while the code under test
// takes byte vectors.
Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a request whose only source is the given bytes, with an optional extension hint, MIME
// type and path; the path stays empty unless one is passed.
TranscriptionRequest with_bytes(const std::string& bytes, std::optional<std::string> hint = std::nullopt,
                                std::optional<std::string> mime = std::nullopt, std::string path = "") {
    TranscriptionRequest r;
    r.audio_data = to_bytes(bytes);
    r.file_extension = std::move(hint);
    r.mime_type = std::move(mime);
    r.audio_path = std::move(path);
    return r;
}

// A fresh temporary folder for the scope, so leftovers can be seen.
struct ScopedTmp {
    // Each ScopedTmp is numbered by a process-wide counter, so scopes in one run never share a
    // folder.
    fs::path dir = fixture_dir() / ("tmp-" + std::to_string(counter()++));
    // The comma expression creates the folder before its name is handed to TMPDIR; this relies on
    // dir being declared, and so initialised, before env.
    test::ScopedEnv env{"TMPDIR", (fs::create_directories(dir), dir.string())};
    static int& counter() {
        static int n = 0;
        return n;
    }
    // True once every temporary file made by the code under test has been removed.
    bool empty() const { return fs::is_empty(dir); }
};

TEST(PrepareAudio, QuietWavIsRaisedAndPadded) {
    // The peak is 5000, so the gain is 23000 / 5000 = 4.6, which is 20·log10(4.6) ≈ 13.3 dB as
    // logged; for example -2500 becomes -11500 and 1000 becomes 4600.
    std::vector<int16_t> samples = {0, 5000, -2500, 1000, -5000};
    LogCapture capture(log::Level::info);
    auto out = prepare_audio_for_provider(with_bytes(wav_bytes(samples)));
    auto lines = capture.lines();
    ASSERT_TRUE(out.has_value()) << out.error().display();
    auto back = wav_samples(to_string(*out));
    // 3200 extra samples is 200 ms of mono 16 kHz silence.
    ASSERT_EQ(back.size(), samples.size() + 3200);
    EXPECT_EQ(std::vector<int16_t>(back.begin(), back.begin() + 5), (std::vector<int16_t>{0, 23000, -11500, 4600, -23000}));
    EXPECT_TRUE(std::all_of(back.begin() + 5, back.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(LogCapture::count(lines, "INFO sorvanta::audio::audio: Audio normalized for transcription gain_db=13.3 peak_before=5000"), 1u);
    EXPECT_EQ(LogCapture::count(lines, "Transcription audio preprocessing complete source_read_ms="), 1u);
}

TEST(PrepareAudio, LevelTable) {
    struct Case {
        std::vector<int16_t> in, out;
    };
    // A peak of 99 counts as near silence, and 23000 or -32768 already reaches the target. For
    // 22999 the gain is 23000/22999, so 1 stays 1. For a peak of 100 the gain is 230, so 33
    // becomes 7590.
    for (const auto& c : std::vector<Case>{{{99, -99, 10}, {99, -99, 10}},                // near silence: left alone
                                           {{23000, -100}, {23000, -100}},               // loud enough already
                                           {{-32768, 5}, {-32768, 5}},
                                           {{22999, -22999, 1}, {23000, -23000, 1}},
                                           {{100, -100, 33}, {23000, -23000, 7590}}}) {
        auto out = prepare_audio_for_provider(with_bytes(wav_bytes(c.in)));
        ASSERT_TRUE(out.has_value());
        auto back = wav_samples(to_string(*out));
        ASSERT_EQ(back.size(), c.in.size() + 3200);
        EXPECT_EQ(std::vector<int16_t>(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(c.in.size())), c.out);
    }
    // Stereo 8 kHz: 200 ms is 1600 frames of two samples.
    auto stereo = prepare_audio_for_provider(with_bytes(wav_bytes({1000, -1000}, 8000, 2)));
    ASSERT_TRUE(stereo.has_value());
    EXPECT_EQ(wav_samples(to_string(*stereo)).size(), 2u + 3200u);
}

// 24-bit and 32-bit float WAVs are not reread at 16 bits, so the output equals the input byte for
// byte.
TEST(PrepareAudio, WavsThatCannotBeReadAsSixteenBitPassUnchanged) {
    auto src = fixture_dir() / "prep_src.wav";
    write_file(src, wav_bytes(sine(440, 0.2, 3000)));
    for (const char* codec : {"pcm_s24le", "pcm_f32le"}) {
        auto path = fixture_dir() / (std::string("prep_") + codec + ".wav");
        ffmpeg({"-i", src.string(), "-c:a", codec, path.string()});
        auto bytes = read_file(path);
        auto out = prepare_audio_for_provider(with_bytes(bytes));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(to_string(*out), bytes) << codec;
    }
}

TEST(PrepareAudio, NonWavBytesGoThroughAnExclusiveTemporaryFile) {
    ScopedTmp tmp;
    auto src = fixture_dir() / "prep_tone.wav";
    write_file(src, wav_bytes(sine(440, 1.0, 8000)));
    auto ogg = fixture_dir() / "prep_tone.ogg";
    auto mp3 = fixture_dir() / "prep_tone.mp3";
    ffmpeg({"-i", src.string(), "-c:a", "libvorbis", ogg.string()});
    ffmpeg({"-i", src.string(), "-c:a", "libmp3lame", mp3.string()});

    struct Case {
        std::string what;
        TranscriptionRequest request;
    };
    // The extension hint matches with or without a leading dot and in any case. The path's
    // extension serves when there is no hint, and the MIME type serves after that. A hint
    // containing a slash is ignored, so the MIME type decides.
    const std::vector<Case> decodable = {
        {"hint .OGG", with_bytes(read_file(ogg), ".OGG")},
        {"hint ogg", with_bytes(read_file(ogg), "ogg")},
        {"path extension", with_bytes(read_file(ogg), std::nullopt, std::nullopt, "/somewhere/recording.Ogg")},
        {"MIME type", with_bytes(read_file(mp3), std::nullopt, "audio/mpeg")},
        {"hint with a slash is no hint", with_bytes(read_file(mp3), "../x/mp3", "audio/mp3")},
    };
    for (const auto& c : decodable) {
        auto out = prepare_audio_for_provider(c.request);
        ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().display();
        auto back = wav_samples(to_string(*out));
        // One second of 16 kHz audio plus 3200 samples of padding; the tolerance of 1200 leaves
        // room for length changes from lossy codecs.
        EXPECT_NEAR(static_cast<double>(back.size()), 16000 + 3200, 1200) << c.what;
        // Measuring samples 2000 to 14000 keeps clear of the codecs' edges; a sine peaking at
        // 23000 has an RMS of 23000/√2 ≈ 16263.
        EXPECT_NEAR(rms(back, 2000, 14000), 23000 / std::sqrt(2.0), 1500) << c.what;  // raised to a 23000 peak
        // The temporary file is gone after every successful decode too.
        EXPECT_TRUE(tmp.empty()) << c.what;
    }

    // MIME matching is case-sensitive: "AUDIO/MPEG" is no hint, so decoding stops before any
    // temporary file is made.
    auto no_hint = prepare_audio_for_provider(with_bytes(read_file(mp3), std::nullopt, "AUDIO/MPEG"));
    ASSERT_FALSE(no_hint.has_value());
    EXPECT_EQ(no_hint.error().display(), "Invalid audio: Failed to decode non-WAV audio bytes: missing file extension or MIME type hint");

    // A failed decode never names the temporary file (gone by the time the
    // user reads the error) and still removes it.
    auto bad = prepare_audio_for_provider(with_bytes("definitely not audio", "ogg"));
    ASSERT_FALSE(bad.has_value());
    const auto text = bad.error().display();
    EXPECT_TRUE(text.starts_with("Invalid audio: Failed to decode non-WAV audio: Failed to decode audio: ffmpeg failed: ")) << text;
    // Temporary files are named from the folder, a fixed prefix and the process id; none of that
    // may appear in the message.
    EXPECT_EQ(text.find((tmp.dir / ("sorvanta-transcription-" + std::to_string(::getpid()) + "-")).string()), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_TRUE(tmp.empty());
}

// No bytes, only a path: the WAV is read directly and the FLAC is decoded, and half a second at 16
// kHz gives 8000 samples before the padding.
TEST(PrepareAudio, FromThePathAlone) {
    auto src = fixture_dir() / "prep_path.wav";
    write_file(src, wav_bytes(sine(440, 0.5, 1000)));
    auto flac = fixture_dir() / "prep_path.flac";
    ffmpeg({"-i", src.string(), "-c:a", "flac", flac.string()});
    for (const auto& path : {src, flac}) {
        TranscriptionRequest r;
        r.audio_path = path.string();
        auto out = prepare_audio_for_provider(r);
        ASSERT_TRUE(out.has_value()) << out.error().display();
        EXPECT_EQ(wav_samples(to_string(*out)).size(), 8000u + 3200u);
    }
    TranscriptionRequest missing;
    missing.audio_path = (fixture_dir() / "absent.wav").string();
    auto out = prepare_audio_for_provider(missing);
    ASSERT_FALSE(out.has_value());
    // A missing file becomes a file read error carrying the operating system's message.
    EXPECT_EQ(out.error().display(), "File read error: No such file or directory (os error 2)");
}

TEST(ReadWavForProvider, MonoSixteenKilohertzFloats) {
    // 44.1 kHz stereo: averaged pairs, then floor(n / 2 x 16000 / 44100) samples.
    std::vector<int16_t> stereo;
    for (int i = 0; i < 44100; ++i) {
        stereo.push_back(16384);
        stereo.push_back(0);
    }
    LogCapture capture(log::Level::debug);
    // Each frame (16384, 0) averages to 8192, and 8192 / 32768 = 0.25; the 44100 frames then
    // resample to 16000.
    auto out = read_wav_for_provider_blocking(to_bytes(wav_bytes(stereo, 44100, 2)));
    auto lines = capture.lines();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 44100u * 16000 / 44100);
    EXPECT_FLOAT_EQ((*out)[100], 0.25f);
    EXPECT_EQ(LogCapture::count(lines, "Resampling from 44100Hz to 16000Hz"), 1u);

    auto mono = read_wav_for_provider_blocking(to_bytes(wav_bytes({-32768, 16384, 1})));
    ASSERT_TRUE(mono.has_value());
    // Samples are divided by 32768, so -32768 maps to exactly -1.0 and 1 to 1/32768.
    EXPECT_EQ(*mono, (std::vector<float>{-1.0f, 0.5f, 1.0f / 32768}));

    // 24-bit and float samples are read as they are.
    auto src = fixture_dir() / "rw_src.wav";
    write_file(src, wav_bytes({8192, -8192}));
    // 8192 is a quarter of full scale in every format, so each codec must read back as 0.25 and
    // -0.25.
    for (const char* codec : {"pcm_s24le", "pcm_f32le", "pcm_s32le", "pcm_u8"}) {
        auto path = fixture_dir() / (std::string("rw_") + codec + ".wav");
        ffmpeg({"-i", src.string(), "-c:a", codec, path.string()});
        auto r = read_wav_for_provider_blocking(to_bytes(read_file(path)));
        ASSERT_TRUE(r.has_value()) << codec << ": " << r.error().display();
        EXPECT_EQ(*r, (std::vector<float>{0.25f, -0.25f})) << codec;
    }

    // Bytes without a RIFF tag are a file read error, not an invalid-audio error.
    auto bad = read_wav_for_provider_blocking(to_bytes("OggS not a wav"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "File read error: Failed to read WAV: no RIFF tag found");
}

TEST(DecodeNonWav, WavBytesOrInvalidAudio) {
    auto path = fixture_dir() / "tone.flac";
    write_file(fixture_dir() / "tone_src.wav", wav_bytes(sine(440, 1.0)));
    ffmpeg({"-i", (fixture_dir() / "tone_src.wav").string(), "-c:a", "flac", path.string()});
    auto wav = decode_non_wav_blocking(path.string());
    ASSERT_TRUE(wav.has_value()) << wav.error().display();
    // A 44-byte header plus 16000 samples of two bytes each.
    EXPECT_EQ(wav->size(), 44u + 32000u);
    // Through floats (x / 32768, then x 32767, truncated) each sample loses at most one step.
    auto back = wav_samples(std::string(wav->begin(), wav->end()));
    auto tone = sine(440, 1.0);
    ASSERT_EQ(back.size(), tone.size());
    // For example, 16384 becomes 0.5, then 16383.5, truncated to 16383.
    for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_LE(std::abs(back[i] - tone[i]), 1) << i;

    auto bad = decode_non_wav_blocking("/nowhere/notes.txt");
    ASSERT_FALSE(bad.has_value());
    // The extension alone decides support, and the error names it.
    EXPECT_EQ(bad.error().display(), "Invalid audio: Failed to decode non-WAV audio: Unsupported audio format: txt");
}

}  // namespace
}  // namespace sorvanta::providers

namespace sorvanta::providers {
namespace {

// A 32-bit float WAV, written by hand: the generators only write integers.
std::string float_wav(const std::vector<float>& samples, uint32_t rate) {
    // Each float's bit pattern is written as a little-endian 32-bit word.
    std::string data;
    for (float s : samples) {
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        data += le32(bits);
    }
    // Format tag 3 (IEEE float), one channel, byte rate rate×4, block align 4 and 32 bits; the
    // RIFF size counts the 36 header bytes after it plus the data.
    return "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + le16(3) + le16(1) + le32(rate) +
           le32(rate * 4) + le16(4) + le16(32) + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

// Reads little-endian byte pairs; a trailing odd byte is dropped.
std::vector<int16_t> pcm_samples(const Bytes& pcm) {
    std::vector<int16_t> out;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(pcm[i] | (pcm[i + 1] << 8))));
    return out;
}

TEST(ReadWavSamplesTask, SixteenKilohertzIsInterpolatedToTwentyFour) {
    std::vector<int16_t> in(16000);
    // Varied samples in the range -10000 to 9999.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    auto out = read_wav_samples_task(to_bytes(wav_bytes(in)));
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // 16000 input samples become 24000 output samples of two bytes each, 48000 bytes.
    ASSERT_EQ(out->size(), 48000u);
    const auto s = pcm_samples(*out);
    auto f32 = [&](std::size_t i) { return static_cast<float>(in[i]) / 32768.0f; };
    auto pcm = [](float v) { return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f); };
    EXPECT_EQ(s[0], pcm(f32(0)));  // position 0.0
    EXPECT_EQ(s[3], pcm(f32(2)));  // position 2.0
    // Position 0.667: the weights as the formula computes them in 32 bits.
    const auto f = static_cast<float>(1.0 / 1.5);
    EXPECT_EQ(s[1], pcm((1.0f - f) * f32(0) + f * f32(1)));
    EXPECT_NEAR(s[1], f32(0) / 3 * 32767 + 2 * f32(1) / 3 * 32767, 1.0);
    // The last output sample reads past the end as the last input sample.
    EXPECT_EQ(s[23999], pcm((1.0f - f) * f32(15999) + f * f32(15999)));
}

TEST(ReadWavSamplesTask, ConversionTable) {
    struct Case {
        const char* name;
        std::string wav;
        std::vector<int16_t> expected;
    };
    // 0.5 × 32767 = 16383.5 truncates to 16383, and 1/32768 × 32767 truncates to 0. Stereo (16384,
    // 0) averages to 0.25, giving 8191. The lone trailing 8192 is taken as it is, not averaged
    // with zero, which would give 4095. Floats of 1.5 and -7.0 clamp to ±32767.
    const Case cases[] = {
        // Full scale is 32767: 0.5 becomes 16383, -1.0 becomes -32767.
        {"24 kHz passes through", wav_bytes({16384, -32768, 0, 1}, 24000), {16383, -32767, 0, 0}},
        {"stereo pairs are averaged", wav_bytes({16384, 0, -16384, -16384, 8192}, 24000, 2), {8191, -16383, 8191}},
        {"float beyond full scale is clamped", float_wav({1.5f, -7.0f, 0.25f}, 24000), {32767, -32767, 8191}},
        {"a header without samples", wav_bytes({}, 16000), {}},
    };
    for (const auto& c : cases) {
        auto out = read_wav_samples_task(to_bytes(c.wav));
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().display();
        EXPECT_EQ(pcm_samples(*out), c.expected) << c.name;
    }
}

TEST(ReadWavSamplesTask, BytesThatAreNotAWav) {
    auto out = read_wav_samples_task(to_bytes("ID3 an mp3 perhaps"));
    ASSERT_FALSE(out.has_value());
    // The error is the FileReadError kind, not only text that reads like one.
    ASSERT_TRUE(out.error().is<TranscriptionError::FileReadError>());
    EXPECT_EQ(out.error().display(), "File read error: Failed to read WAV: no RIFF tag found");
}

}  // namespace
}  // namespace sorvanta::providers
