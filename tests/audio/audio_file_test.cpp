/*
 * Tests the audio file decoding path and its helpers. Fixtures are written into fixture_dir, most
 * of them converted by the ffmpeg program from one generated WAV, and are then decoded to check
 * for 16 kHz mono output of the right length and level. The tests pin which road a file takes
 * (direct WAV read, native Opus, in-process demuxer, or the ffmpeg program as fallback) through
 * captured log lines. They also pin the resampling and sample-conversion arithmetic, the error
 * texts, the search order for the ffmpeg program and the exact arguments it receives; the
 * arguments are checked by running a copy of this test binary beside a fake ffmpeg script.
 */
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"

#include "audio_test_util.h"

#include <sys/stat.h>

#include <cstdlib>
#include <random>

namespace sorvanta::audio {
namespace {

using namespace audio_test;

// ---------------------------------------------------------------- formats

// 3 s of a 440 Hz tone at half scale, 44.1 kHz stereo: the source of every
// converted fixture.
const fs::path& base_wav() {
    // The static local is built only on the first call, so every later test reuses the same path
    // without writing the file again.
    static const fs::path path = [] {
        auto p = fixture_dir() / "base.wav";
        // Three seconds at 44.1 kHz is 132300 frames, which decodes to 3 × 16000 = 48000 samples
        // at 16 kHz; that is the length DecodeFormats expects.
        auto mono = sine(440, 3.0, 16384, 44100);
        std::vector<int16_t> stereo;
        // Both channels get the same sample, so averaging them down to mono keeps the half-scale
        // level that the RMS check relies on.
        for (int16_t s : mono) {
            stereo.push_back(s);
            stereo.push_back(s);
        }
        write_file(p, wav_bytes(stereo, 44100, 2));
        return p;
    }();
    return path;
}

// One fixture. The output name's extension lets the ffmpeg program pick the container, and the
// same name labels the generated test case.
struct FormatCase {
    std::string name;
    std::vector<std::string> args;  // ffmpeg arguments between input and output
    std::size_t tolerance;          // samples at 16 kHz: about one codec frame
};

// A value-parameterised suite with one instance per FormatCase, as listed in
// INSTANTIATE_TEST_SUITE_P below.
class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, GivesSixteenKilohertzMonoOfTheRightLengthAndLevel) {
    const auto& c = GetParam();
    auto out = fixture_dir() / c.name;
    std::vector<std::string> args = {"-i", base_wav().string()};
    // The video case needs a second, synthetic video input in front of the WAV. Its own arguments
    // map video from input 0 and audio from input 1, and -shortest keeps the output at the common
    // 3 s.
    if (c.name == "video.mp4") args = {"-f", "lavfi", "-i", "testsrc=duration=3:size=64x64:rate=10", "-i", base_wav().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out.string());
    ffmpeg(args);
    // If the ffmpeg helper failed fatally, the fixture was never written, so decoding it would
    // only add a second, misleading failure.
    if (HasFatalFailure()) return;

    auto decoded = decode_audio_file(out.string());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // 3 s × 16000 samples/s, whatever the source rate or channel count.
    const double expected = 48000;
    EXPECT_NEAR(static_cast<double>(decoded->samples.size()), expected, static_cast<double>(c.tolerance)) << c.name;
    // The duration is derived from the sample count exactly, not taken from the container.
    EXPECT_DOUBLE_EQ(decoded->duration_s, static_cast<double>(decoded->samples.size()) / 16000.0);
    // A half-scale sine has an RMS of 16384 / sqrt(2) = 11585 (lossy codecs a little off).
    EXPECT_NEAR(rms(decoded->samples, 4000, 44000), 11585, 700) << c.name;
}

// Lossless PCM and FLAC must land within one sample. Lossy and ADPCM codecs pad or prime frames,
// so their tolerances are a few hundred samples. The 5.1 case fills six channels from the two
// stereo ones, so the downmix keeps the tone's level.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeFormats,
    ::testing::Values(FormatCase{"s16.wav", {"-c:a", "pcm_s16le"}, 1}, FormatCase{"u8.wav", {"-c:a", "pcm_u8"}, 1},
                      FormatCase{"s24.wav", {"-c:a", "pcm_s24le"}, 1}, FormatCase{"f32.wav", {"-c:a", "pcm_f32le"}, 1},
                      FormatCase{"ima.wav", {"-c:a", "adpcm_ima_wav"}, 400},
                      FormatCase{"five_one.wav", {"-af", "pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1", "-c:a", "pcm_s16le"}, 1},
                      FormatCase{"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 420},
                      FormatCase{"aac.m4a", {"-c:a", "aac", "-b:a", "128k"}, 380},
                      FormatCase{"alac.m4a", {"-c:a", "alac"}, 1500}, FormatCase{"alac.caf", {"-c:a", "alac"}, 1500},
                      FormatCase{"tone.flac", {"-c:a", "flac"}, 1}, FormatCase{"vorbis.ogg", {"-c:a", "libvorbis"}, 750},
                      FormatCase{"opus.ogg", {"-c:a", "libopus", "-b:a", "64k"}, 320},
                      FormatCase{"opus.webm", {"-c:a", "libopus", "-b:a", "64k"}, 320},
                      FormatCase{"tone.aiff", {"-c:a", "pcm_s16be"}, 1},
                      FormatCase{"video.mp4", {"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"}, 400}),
    [](const auto& info) {
        // Test-name suffixes may hold only letters, digits and underscores, so "s16.wav" becomes
        // "s16_wav".
        std::string n = info.param.name;
        for (auto& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

TEST(DecodeAudioFile, ExtensionsAreCheckedFirstAndCaseInsensitively) {
    EXPECT_TRUE(is_supported_audio_extension("MP3"));
    EXPECT_TRUE(is_supported_audio_extension("m2ts"));
    // An empty extension is not supported.
    EXPECT_FALSE(is_supported_audio_extension(""));
    EXPECT_FALSE(is_supported_audio_extension("txt"));

    struct Case {
        std::string path, display;
    };
    // None of these paths exist, so the error shows the extension is judged before the file is
    // opened. The error keeps the extension's original case. A name that starts with a dot, or a
    // dot in a directory name, gives an empty extension.
    for (const auto& c : std::vector<Case>{{"/nowhere/talk.txt", "Unsupported audio format: txt"},
                                           {"/nowhere/talk.TXT", "Unsupported audio format: TXT"},
                                           {"/nowhere/talk", "Unsupported audio format: "},
                                           {"/nowhere/.mp3", "Unsupported audio format: "},
                                           {"/nowhere.mp3/talk", "Unsupported audio format: "}}) {
        auto r = decode_audio_file(c.path);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error().display(), c.display) << c.path;
    }
    // Only the text after the last dot of the last path component counts, and its case is kept.
    EXPECT_EQ(detail::path_extension("a/b.tar.GZ"), "GZ");
    // The extension comes from the name's bytes: a name that is not UTF-8
    // still has one.
    EXPECT_EQ(detail::path_extension("a/b\xff.mp3"), "mp3");
    EXPECT_EQ(detail::path_extension("a/\xff\xfe.wav"), "wav");
    // A non-UTF-8 byte inside the extension itself leaves no extension at all.
    EXPECT_EQ(detail::path_extension("a/b.w\xffv"), "");
}

TEST(DecodeAudioFile, BrokenInputsEndWithTheProgramDecodersError) {
    auto dir = fixture_dir();
    auto noaudio = dir / "noaudio.mp4";
    // A video-only file, used to reach the "no stream" message from the ffmpeg program.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", "-c:v", "mpeg4", noaudio.string()});
    write_file(dir / "empty.wav", "");
    write_file(dir / "words.mp3", "This is a text file, not audio.\n");

    struct Case {
        fs::path path;
        std::string contains;
    };
    // Each case names a fragment that must appear in the ffmpeg program's error, after the single
    // common prefix.
    for (const auto& c : std::vector<Case>{{noaudio, "Output file #0 does not contain any stream"},
                                           {dir / "empty.wav", "Invalid data found when processing input"},
                                           {dir / "words.mp3", "ffmpeg failed: "}}) {
        auto r = decode_audio_file(c.path.string());
        ASSERT_FALSE(r.has_value()) << c.path;
        const auto text = r.error().display();
        EXPECT_TRUE(text.starts_with("Failed to decode audio: ffmpeg failed: ")) << text;
        EXPECT_NE(text.find(c.contains), std::string::npos) << text;
        // Searching from position 1 makes sure the prefix is not repeated later in the text.
        EXPECT_EQ(text.find("Failed to decode audio: ", 1), std::string::npos) << text;
        // One line, without FFmpeg's "[demuxer @ 0x...]" tags or the file's path.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << text;
        EXPECT_EQ(text.find(c.path.string()), std::string::npos) << text;
    }
    // The in-process decoders report what they found (seen only in the log).
    EXPECT_EQ(detail::decode_with_demuxer(noaudio.string(), "mp4").error(), AudioFileError::no_audio_track());
    EXPECT_EQ(detail::decode_with_demuxer((dir / "missing.wav").string(), "wav").error().display(),
              "I/O error: No such file or directory (os error 2)");
}

// Each frame holds s and -s, so the average is exactly 0 and the RMS must be exactly 0.0. The
// amplitude of 20000 keeps -s within int16 range.
TEST(DecodeAudioFile, StereoWithOppositeChannelsMixesToSilence) {
    auto tone = sine(300, 1.0, 20000);
    std::vector<int16_t> stereo;
    for (int16_t s : tone) {
        stereo.push_back(s);
        stereo.push_back(static_cast<int16_t>(-s));
    }
    auto path = fixture_dir() / "opposite.wav";
    write_file(path, wav_bytes(stereo, 16000, 2));
    auto decoded = decode_audio_file(path.string());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    ASSERT_EQ(decoded->samples.size(), tone.size());
    EXPECT_EQ(rms(decoded->samples), 0.0);
}

TEST(DecodeAudioFile, StereoAt44100IsAveragedAndResampledLinearly) {
    std::vector<int16_t> stereo;
    // The 7 frames beyond one second give a length that is not a multiple of the 44100/16000
    // ratio, which exercises the resampler's last output.
    const std::size_t frames = 44100 + 7;
    for (std::size_t i = 0; i < frames; ++i) {
        stereo.push_back(static_cast<int16_t>(i % 1000));
        stereo.push_back(static_cast<int16_t>(1000 + i % 1000));
    }
    auto path = fixture_dir() / "stereo44k.wav";
    write_file(path, wav_bytes(stereo, 44100, 2));
    auto decoded = detail::decode_with_demuxer(path.string(), "wav");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();

    std::vector<float> mono;
    // The expected result is computed the same way the decoder is expected to compute it: scale to
    // float, average the pair, resample linearly, then convert back.
    for (std::size_t i = 0; i < frames; ++i)
        mono.push_back((static_cast<float>(i % 1000) / 32768.0f + static_cast<float>(1000 + i % 1000) / 32768.0f) / 2.0f);
    auto expected = f32_to_i16(resample_linear(mono, 44100, 16000));
    // 44107 / 2.75625 = 16002.54…, so the output has ceil(…) = 16003 samples.
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(std::ceil(frames / 2.75625)));
    EXPECT_EQ(decoded->samples, expected);
}

// ---------------------------------------------------------------- arithmetic

TEST(Resampling, LinearInterpolationWithoutFiltering) {
    // Same rate in and out returns the input unchanged.
    std::vector<float> in = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    EXPECT_EQ(resample_linear(in, 16000, 16000), in);
    // At 48000→16000 the step is 3, so outputs fall on inputs 0, 3 and 6, which is ceil(7/3) = 3
    // samples.
    EXPECT_EQ(resample_linear(in, 48000, 16000), (std::vector<float>{0.0f, 3.0f, 6.0f}));  // every third sample
    // Upsampling 1:2 interpolates halfway, the last output repeats the last input.
    EXPECT_EQ(resample_linear(std::vector<float>{0.0f, 1.0f}, 8000, 16000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
    // Empty input gives empty output at any ratio.
    EXPECT_TRUE(resample_linear({}, 44100, 16000).empty());
}

// The streamed output must equal the whole-buffer result sample for sample, however the input is
// split into blocks of 1 to 3000 samples.
TEST(Resampling, StreamingGivesExactlyTheWholeBufferResult) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> block(1, 3000);
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 16000u}) {
        // Adding rate/7 makes the length differ per rate, so the input ends at a different phase
        // of the resampling step each time.
        std::vector<float> in(50000 + rate / 7);
        for (auto& x : in) x = value(rng);
        std::vector<int16_t> streamed;
        // The resampler appends into `streamed` by reference; finish() has to run before the
        // comparison so the tail outputs are written.
        detail::StreamingResampler r(rate, 16000, streamed);
        std::size_t pos = 0;
        while (pos < in.size()) {
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block(rng)), in.size() - pos);
            r.push(std::span<const float>(in).subspan(pos, n));
            pos += n;
        }
        r.finish();
        EXPECT_EQ(streamed, f32_to_i16(resample_linear(in, rate, 16000))) << rate;
    }
}

TEST(SampleConversions, FloatToSixteenBitClampsAndTruncates) {
    std::vector<float> in = {0.0f, 1.0f, 1.5f, -1.0f, -7.0f, 0.5f, -0.5f, std::nanf(""), 0.99999f};
    EXPECT_EQ(f32_to_i16(in), (std::vector<int16_t>{0, 32767, 32767, -32767, -32767, 16383, -16383, 0, 32766}));

    std::vector<float> out;
    // With the flag false, each sample is divided by 32767 on its own.
    i16_to_f32(std::vector<int16_t>{32767, -32767}, false, out);
    EXPECT_EQ(out, (std::vector<float>{1.0f, -1.0f}));
    out.clear();
    // With the flag true, the input is read as interleaved pairs, each averaged: 32767,32767 gives
    // 1.0 and 100,-100 gives 0. A trailing unpaired sample is dropped.
    i16_to_f32(std::vector<int16_t>{32767, 32767, 100, -100, 5}, true, out);  // the lone last sample is ignored
    EXPECT_EQ(out, (std::vector<float>{65534.0f / 65534.0f, 0.0f}));

    // Only 1 and 2 channels are accepted. Any other count, 0 included, is an error whose message
    // holds the count.
    EXPECT_EQ(opus_channel_check(1).value(), OpusChannels::Mono);
    EXPECT_EQ(opus_channel_check(2).value(), OpusChannels::Stereo);
    EXPECT_EQ(opus_channel_check(3).error().display(), "Failed to decode audio: Opus tracks with 3 channels are not supported");
    EXPECT_EQ(opus_channel_check(0).error().message, "Opus tracks with 0 channels are not supported");
}

// The display texts for each error kind, with the prefix each kind adds.
TEST(AudioFileErrors, DisplayTexts) {
    EXPECT_EQ(AudioFileError::unsupported_format("txt").display(), "Unsupported audio format: txt");
    EXPECT_EQ(AudioFileError::io("Permission denied (os error 13)").display(), "I/O error: Permission denied (os error 13)");
    EXPECT_EQ(AudioFileError::decode("x").display(), "Failed to decode audio: x");
    EXPECT_EQ(AudioFileError::no_audio_track().display(), "No audio track found in file");
    EXPECT_EQ(AudioFileError::no_samples().display(), "Audio file contains no samples");
    // The command lines' one line: the prefix once, the input's name when given.
    EXPECT_EQ(AudioFileError::decode("ffmpeg failed: x").decode_failure(), "Failed to decode audio: ffmpeg failed: x");
    EXPECT_EQ(AudioFileError::decode("x").decode_failure("a.mp3"), "Failed to decode audio: a.mp3: x");
    EXPECT_EQ(AudioFileError::unsupported_format("txt").decode_failure(),
              "Failed to decode audio: Unsupported audio format: txt");
    EXPECT_EQ(AudioFileError::io("No such file or directory (os error 2)").decode_failure("a.wav"),
              "Failed to decode audio: a.wav: I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(AudioFileError::no_samples().decode_failure(""), "Failed to decode audio: : Audio file contains no samples");
}

// ---------------------------------------------------------------- container duration

TEST(DecodeAudioFile, ADecodeShortOfTheContainerByMoreThanOneSecondIsRedone) {
    // A FLAC file announces its length in its header; cut off, it decodes
    // short. Noise keeps the compressed size proportional to the length.
    std::mt19937 rng(3);
    // Noise does not compress well, so cutting the file at a byte fraction cuts about that
    // fraction of the audio.
    std::uniform_int_distribution<int> noise(-8000, 8000);
    std::vector<int16_t> samples(48000);
    for (auto& s : samples) s = static_cast<int16_t>(noise(rng));
    auto wav = fixture_dir() / "noise.wav";
    auto flac = fixture_dir() / "noise.flac";
    write_file(wav, wav_bytes(samples));
    ffmpeg({"-i", wav.string(), "-c:a", "flac", flac.string()});
    const auto full = read_file(flac);

    // The full file holds 3 s. Keeping 45 % decodes about 1.35 s, 1.65 s short of the header, so
    // the file is redone. Keeping 80 % decodes about 2.4 s, only 0.6 s short, so the first decode
    // stands.
    for (double keep : {0.45, 0.8}) {
        auto path = fixture_dir() / ("cut" + std::to_string(static_cast<int>(keep * 100)) + ".flac");
        write_file(path, full.substr(0, static_cast<std::size_t>(static_cast<double>(full.size()) * keep)));
        // The header still announces the full 3 s after the file is cut, which is what makes the
        // shortfall detectable.
        auto announced = detail::probe_container_duration(path.string());
        ASSERT_TRUE(announced.has_value());
        EXPECT_NEAR(*announced, 3.0, 0.001);
        auto partial = detail::decode_with_demuxer(path.string(), "flac");
        ASSERT_TRUE(partial.has_value()) << partial.error().display();
        // This is the same more-than-one-second rule that decode_audio_file is expected to apply.
        const bool redone = *announced - partial->duration_s > 1.0;
        EXPECT_EQ(redone, keep < 0.5) << partial->duration_s;

        // Captures log lines at info level or above for the duration of the decode below.
        LogCapture capture(log::Level::info);
        auto decoded = decode_audio_file(path.string());
        auto lines = capture.lines();
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        // A redo shows up as exactly one fallback notice and one ffmpeg-program success; without a
        // redo, neither line appears.
        EXPECT_EQ(LogCapture::count(lines, "Trying native fallback..."), redone ? 1u : 0u) << keep;
        EXPECT_EQ(LogCapture::count(lines, "Audio file decoded with ffmpeg"), redone ? 1u : 0u) << keep;
    }
}

// ---------------------------------------------------------------- native Opus

TEST(NativeOpus, DecodesOurOwnOggOpusWithThePreSkipAppliedOnce) {
    // Silence, then a tone from sample 8000: the onset must stay in place.
    std::vector<int16_t> input(8000, 0);
    auto tone = sine(500, 1.0, 20000);
    input.insert(input.end(), tone.begin(), tone.end());
    // Goes through this code's own Ogg Opus encoder, so the native Opus decoder reads a stream
    // whose pre-skip is known to be set.
    auto ogg = encode_opus_ogg(input);
    ASSERT_TRUE(ogg.has_value()) << ogg->size();
    auto path = fixture_dir() / "ours.ogg";
    write_file(path, std::string(ogg->begin(), ogg->end()));

    LogCapture capture(log::Level::info);
    auto decoded = decode_audio_file(path.string());
    auto lines = capture.lines();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // The native Opus road must be the one taken, and it must be taken once.
    EXPECT_EQ(LogCapture::count(lines, "INFO sorvanta::audio::audio_file: Audio file decoded with native Opus samples="), 1u);
    // Within one 20 ms frame (320 samples at 16 kHz), because the encoder pads the last frame with
    // silence.
    EXPECT_NEAR(static_cast<double>(decoded->samples.size()), static_cast<double>(input.size()), 320);

    std::size_t onset = 0;
    while (onset < decoded->samples.size() && std::abs(decoded->samples[onset]) < 3000) ++onset;
    // Dropping the pre-skip twice, or not at all, would move the onset by a whole pre-skip; 24
    // samples allows only for the codec's own smearing.
    EXPECT_NEAR(static_cast<double>(onset), 8000, 24);
}

TEST(NativeOpus, ThreeChannelsGoOnToTheFfmpegProgram) {
    auto path = fixture_dir() / "three.ogg";
    // Libopus writes a three-channel stream, which the native decoder rejects by its channel
    // count.
    ffmpeg({"-i", base_wav().string(), "-af", "pan=3.0|c0=c0|c1=c1|c2=c0", "-c:a", "libopus", path.string()});
    LogCapture capture(log::Level::info);
    auto decoded = decode_audio_file(path.string());
    auto lines = capture.lines();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // The native decoder's rejection is logged with the file path and the channel message before
    // the fallback is tried.
    EXPECT_EQ(LogCapture::count(lines, "Native Opus decode could not decode " + path.string() +
                                           ": Failed to decode audio: Opus tracks with 3 channels are not supported. "
                                           "Trying native fallback..."),
              1u);
    EXPECT_EQ(LogCapture::count(lines, "Audio file decoded with ffmpeg"), 1u);
    // 3 s of source gives about 48000 samples from the ffmpeg program.
    EXPECT_NEAR(static_cast<double>(decoded->samples.size()), 48000, 400);
}

// ---------------------------------------------------------------- the ffmpeg program

TEST(FindFfmpeg, SearchOrder) {
    // A scratch tree with an executable directory and a lib directory beside it, so each candidate
    // location can be added one by one.
    auto root = fixture_dir() / "search";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/Sorvanta");
    auto exe_dir = root / "bin";

    detail::FfmpegSearch search;
    search.exe_dir = exe_dir;
    search.which_program = (root / "which").string();
    // A fake `which` that answers only for "ffmpeg" and prints a path padded with spaces; the
    // search must trim it.
    write_file(root / "which", "#!/bin/sh\n[ \"$1\" = ffmpeg ] || exit 3\necho '  /opt/ffmpeg/bin/ffmpeg  '\n");
    fs::permissions(root / "which", fs::perms::owner_all);

    // With nothing else present, the `which` answer is used.
    EXPECT_EQ(detail::find_ffmpeg_in(search), "/opt/ffmpeg/bin/ffmpeg");
    // Fixed paths come before `which`. The first one that exists wins, and a directory counts as
    // existing.
    search.fixed_paths = {(root / "absent").string(), (root / "bin").string()};  // any kind of file counts
    EXPECT_EQ(detail::find_ffmpeg_in(search), (root / "bin").string());
    // A target-triple-named binary beside the executable comes before the fixed paths.
    write_file(exe_dir / "ffmpeg-x86_64-unknown-linux-gnu", "");
    EXPECT_EQ(detail::find_ffmpeg_in(search), (exe_dir / "ffmpeg-x86_64-unknown-linux-gnu").string());
    // A plain `ffmpeg` beside the executable comes before the triple-named one.
    write_file(exe_dir / "ffmpeg", "");
    EXPECT_EQ(detail::find_ffmpeg_in(search), (exe_dir / "ffmpeg").string());
    // The lib directory next to the executable's parent comes first of all. The path is returned
    // with its ".." unresolved.
    write_file(root / "lib/Sorvanta/ffmpeg", "");
    EXPECT_EQ(detail::find_ffmpeg_in(search), (exe_dir / "../lib/Sorvanta/ffmpeg").string());

    // No executable directory, no fixed paths and a `which` that cannot run: nothing is found.
    detail::FfmpegSearch nothing;
    nothing.which_program = (root / "no-which").string();
    EXPECT_EQ(detail::find_ffmpeg_in(nothing), std::nullopt);

    // Every "ffmpeg" in the path becomes "ffprobe", in the directory names as well as in the file
    // name.
    EXPECT_EQ(detail::ffprobe_path_for("/opt/ffmpeg/bin/ffmpeg"), "/opt/ffprobe/bin/ffprobe");
}

TEST(FfmpegProgram, MissingProgramIsReported) {
    // With no program found, the user is told the bundled decoder is missing rather than given an
    // OS error.
    auto r = detail::decode_with_ffmpeg("/nowhere/x.wma", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Failed to decode audio: Unable to decode this file. The bundled audio decoder is missing. Reinstalling "
              "Sorvanta should restore it.");
    // A program path that cannot be started is reported with the "Failed to run ffmpeg: " prefix
    // and the OS reason after it.
    auto not_startable = detail::decode_with_ffmpeg("/nowhere/x.wma", "/nowhere/ffmpeg");
    ASSERT_FALSE(not_startable.has_value());
    EXPECT_TRUE(not_startable.error().message.starts_with("Failed to run ffmpeg: ")) << not_startable.error().message;
}

// Runs inside a copy of this test program (see the next test), where the
// fake `ffmpeg` lies beside the executable.
TEST(FfmpegProgram, ChildDecode) {
    // The parent test sets this variable; in a normal run it is unset and the test skips.
    const char* input = std::getenv("SORVANTA_AUDIO_CHILD_INPUT");
    if (input == nullptr) GTEST_SKIP() << "runs only as the child of FfmpegProgram.FakeBesideTheExecutable";
    auto r = decode_audio_file(input);
    // Prints a single RESULT line to stdout, which the parent searches for as text.
    if (r) std::printf("RESULT:ok samples=%zu first=%d duration=%.6f\n", r->samples.size(), r->samples.empty() ? 0 : r->samples[0], r->duration_s);
    else std::printf("RESULT:%s\n", r.error().display().c_str());
}

TEST(FfmpegProgram, FakeBesideTheExecutable) {
    auto dir = fixture_dir() / "copied";
    fs::create_directories(dir);
    auto copy = dir / "audio_tests_copy";
    // The search looks beside the running executable, so a copy of the binary in a scratch
    // directory lets a fake `ffmpeg` be placed there.
    fs::copy_file(*platform::current_exe(), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    auto input = dir / "junk.wma";
    write_file(input, "not audio at all");

    struct Case {
        std::string script_tail;
        std::string expected;
    };
    // Stderr is trimmed and quoted after "ffmpeg failed: ", and an exit of 0 with no output counts
    // as no audio track. Three bytes are read as one little-endian s16 sample, 0x0201 = 513,
    // lasting 1/16000 = 0.0000625 s; the odd byte is dropped. One byte gives zero samples but is
    // still a success.
    const std::vector<Case> cases = {
        {"echo '  ffmpeg says: broken input  ' >&2\nexit 1\n", "RESULT:Failed to decode audio: ffmpeg failed: ffmpeg says: broken input"},
        {"exit 0\n", "RESULT:Failed to decode audio: ffmpeg produced no audio output. The file may not contain an audio track."},
        {"printf '\\001\\002\\003'\n", "RESULT:ok samples=1 first=513 duration=0.000063"},
        {"printf '\\001'\n", "RESULT:ok samples=0 first=0 duration=0.000000"},
    };
    for (const auto& c : cases) {
        // The fake writes each argument on its own line to args.txt, then runs the case's tail.
        write_file(dir / "ffmpeg", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n" + c.script_tail);
        fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
        platform::ProcessOptions options;
        options.extra_env = {{"SORVANTA_AUDIO_CHILD_INPUT", input.string()}};
        // The filter runs only ChildDecode in the copied binary, so the parent test is not
        // re-entered.
        auto run = platform::run_process(copy.string(), {"--gtest_filter=FfmpegProgram.ChildDecode"}, options);
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_NE(run->stdout_text.find(c.expected + "\n"), std::string::npos) << run->stdout_text;
        // The exact argument list: reading only from files, a whitelist of demuxers, no video, and
        // mono 16 kHz s16le PCM written to stdout.
        EXPECT_EQ(read_file(dir / "args.txt"), "-protocol_whitelist\nfile\n-format_whitelist\n"
                                                "wav,aiff,caf,asf,amr,amrnb,amrwb,mov,matroska,avi,mpegts,mpeg,mp3,aac,flac,ogg\n"
                                                "-i\n" + input.string() +
                                                    "\n-vn\n-ac\n1\n-ar\n16000\n-f\ns16le\n-acodec\npcm_s16le\n-hide_banner\n"
                                                    "-loglevel\nerror\npipe:1\n");
    }
}

TEST(FfmpegProgram, RelativeNamesReachTheChildAsAbsolutePaths) {
    auto dir = fixture_dir() / "relative";
    fs::create_directories(dir);
    // `$6` is the input path, the sixth argument after the two whitelist pairs and -i. The script
    // prints two bytes, so the decode yields one sample and succeeds.
    write_file(dir / "ffmpeg", "#!/bin/sh\nprintf '%s\\n' \"$6\" > \"$(dirname \"$0\")/input.txt\"\nprintf 'ab'\n");
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
    auto r = detail::decode_with_ffmpeg("concat:a.wav|b.wav", (dir / "ffmpeg").string());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // A relative name is joined to the working directory, so the ffmpeg program sees a file path
    // and not a protocol prefix.
    EXPECT_EQ(read_file(dir / "input.txt"), (fs::current_path() / "concat:a.wav|b.wav").string() + "\n");
}

TEST(DecodeAudioFile, ProtocolNamesAreReadAsPlainFiles) {
    // FFmpeg's concat protocol would join a.wav twice (2 s); the file whose
    // name spells that protocol holds 0.5 s, and only it may be read.
    auto dir = fixture_dir() / "protocols";
    fs::create_directories(dir);
    write_file(dir / "a.wav", wav_bytes(sine(440, 1.0)));
    // A real file whose name spells a concat of a.wav with itself, holding 0.5 s.
    write_file(dir / "concat:a.wav|a.wav", wav_bytes(sine(440, 0.5)));
    auto cwd = fs::current_path();
    // Moves into the directory so the relative name resolves there, and restores the previous
    // directory before any assertion can return early.
    fs::current_path(dir);
    auto r = decode_audio_file("concat:a.wav|a.wav");
    fs::current_path(cwd);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // 0.5 s × 16000 = 8000 samples; the concat protocol would have given 2 s, or 32000.
    EXPECT_EQ(r->samples.size(), 8000u);
}

// ---------------------------------------------------------------- WAV read as it is

// What the FFmpeg libraries give for a file, whatever the direct reader would do.
std::vector<int16_t> ffmpeg_road(const fs::path& path) {
    // Forces the in-process demuxer road with "wav", so the result does not depend on the direct
    // reader.
    auto decoded = detail::decode_with_demuxer(path.string(), "wav");
    EXPECT_TRUE(decoded.has_value()) << path << ": " << decoded.error().display();
    // On failure the expectation has already been recorded; the empty vector just lets the
    // caller's comparison run.
    return decoded ? decoded->samples : std::vector<int16_t>{};
}

TEST(PlainWav, SixteenKilohertzMonoIsReadAsItIsWithTheFfmpegRoadsSamples) {
    // Full scale both ways, the steps next to zero, noise, and speech as the
    // ffmpeg program writes it (with a LIST chunk of tags before the data).
    std::vector<int16_t> edges = {-32768, -32767, -16384, -2, -1, 0, 1, 2, 16383, 32766, 32767};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<int16_t> noise(40000);
    for (auto& s : noise) s = static_cast<int16_t>(any(rng));
    // Long enough to be read in parts: every 16-bit value, then noise, to an
    // odd length.
    std::vector<int16_t> long_noise;
    // All 65536 int16 values, then random noise up to 3000001 samples, an odd count, long enough
    // to be read in several parts.
    for (int v = -32768; v <= 32767; ++v) long_noise.push_back(static_cast<int16_t>(v));
    while (long_noise.size() < 3'000'001) long_noise.push_back(static_cast<int16_t>(any(rng)));
    write_file(fixture_dir() / "plain_edges.wav", wav_bytes(edges));
    write_file(fixture_dir() / "plain_noise.wav", wav_bytes(noise));
    write_file(fixture_dir() / "plain_long.wav", wav_bytes(long_noise));
    ffmpeg({"-i", base_wav().string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", (fixture_dir() / "plain_ffmpeg.wav").string()});
    // Speech written by the helper, whose WAV carries a LIST chunk before the data; the next line
    // checks that precondition.
    ASSERT_NO_FATAL_FAILURE(espeak_wav("read without decoding", fixture_dir() / "plain_speech.wav"));
    ASSERT_NE(read_file(fixture_dir() / "plain_speech.wav").find("LIST"), std::string::npos);

    for (const char* name : {"plain_edges.wav", "plain_noise.wav", "plain_long.wav", "plain_ffmpeg.wav", "plain_speech.wav"}) {
        const auto path = fixture_dir() / name;
        auto plain = detail::read_plain_wav(path.string());
        ASSERT_TRUE(plain.has_value()) << name;
        // The direct reader must give exactly the samples that the library road gives, including
        // its rounding.
        EXPECT_EQ(plain->samples, ffmpeg_road(path)) << name;
        EXPECT_DOUBLE_EQ(plain->duration_s, static_cast<double>(plain->samples.size()) / 16000.0);
        auto decoded = decode_audio_file(path.string());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        // decode_audio_file must take the direct road for these files, or at least return the same
        // samples.
        EXPECT_EQ(decoded->samples, plain->samples) << name;
    }
    // Full scale does not come back unchanged: FFmpeg's float step loses one.
    auto plain = detail::read_plain_wav((fixture_dir() / "plain_edges.wav").string());
    ASSERT_TRUE(plain.has_value());
    // Every nonzero value moves one step toward zero (-32768 → -32767, 2 → 1, 1 → 0), which
    // matches truncating after a float round trip.
    EXPECT_EQ(plain->samples, (std::vector<int16_t>{-32767, -32766, -16383, -1, 0, 0, 0, 1, 16382, 32765, 32766}));
    // The extension is compared without regard to case.
    fs::copy_file(fixture_dir() / "plain_edges.wav", fixture_dir() / "plain_edges.WAV", fs::copy_options::overwrite_existing);
    // An upper-case extension still takes the direct road and gives the same samples.
    auto upper = decode_audio_file((fixture_dir() / "plain_edges.WAV").string());
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->samples, plain->samples);
}

TEST(PlainWav, AnyOtherLayoutIsLeftToTheDecoders) {
    const std::vector<int16_t> tone = sine(440, 0.5);
    const std::string plain = wav_bytes(tone);
    // A plain file is a 44-byte header followed by 2 bytes per sample.
    ASSERT_EQ(plain.size(), 44 + tone.size() * 2);
    // The 16-byte fmt body starts at offset 20, and the samples start at offset 44.
    const std::string fmt_body = plain.substr(20, 16), data = plain.substr(44);
    // The RIFF size counts the 4 bytes of "WAVE" plus all chunks, headers included.
    const auto riff = [](const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; };
    const auto chunk = [](const std::string& id, const std::string& body) { return id + le32(static_cast<uint32_t>(body.size())) + body; };
    // Overwrites the fmt body at a byte offset: 0 is the format tag, 2 the channels, 4 the rate, 8
    // the byte rate, 12 the block align, 14 the bits per sample.
    const auto with_fmt = [&](std::size_t at, const std::string& bytes) {
        std::string f = fmt_body;
        f.replace(at, bytes.size(), bytes);
        return riff(chunk("fmt ", f) + chunk("data", data));
    };
    std::string extensible = fmt_body + le16(22) + le16(16) + le32(4) + le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // The extended fmt body gets its format tag switched to 0xFFFE, so the extensible layout is
    // offered even though the stream is still plain PCM.
    extensible.replace(0, 2, le16(0xFFFE));
    std::string burst = data;
    burst.replace(1000, 4, std::string("\x72\xF8\x1F\x4E", 4));
    std::string long_riff = plain;
    // Sets the RIFF size to the whole file length, 8 bytes more than the correct size.
    long_riff.replace(4, 4, le32(static_cast<uint32_t>(plain.size())));

    struct Case {
        std::string name, bytes;
    };
    // Each case departs from the one accepted layout by a single detail, and the direct reader
    // must decline every one of them, leaving it to the decoders.
    const std::vector<Case> cases = {
        {"8 kHz", with_fmt(4, le32(8000) + le32(16000))},
        {"stereo", with_fmt(2, le16(2))},
        {"8-bit", with_fmt(12, le16(1) + le16(8))},
        {"float", with_fmt(0, le16(3))},
        {"byte rate", with_fmt(8, le32(16000))},
        {"block align", with_fmt(12, le16(4))},
        {"extensible", riff(chunk("fmt ", extensible) + chunk("data", data))},
        {"fmt with extra bytes", riff(chunk("fmt ", fmt_body + le16(2) + "ab") + chunk("data", data))},
        {"data cut short", plain.substr(0, plain.size() - 100)},
        {"data size beyond the file", riff(chunk("fmt ", fmt_body) + "data" + le32(static_cast<uint32_t>(data.size() + 64)) + data)},
        {"odd data size", riff(chunk("fmt ", fmt_body) + chunk("data", data + "x"))},
        {"empty data", riff(chunk("fmt ", fmt_body) + chunk("data", ""))},
        {"chunk after the data", riff(chunk("fmt ", fmt_body) + chunk("data", data) + chunk("LIST", "INFO"))},
        {"second data chunk", riff(chunk("fmt ", fmt_body) + chunk("data", data) + chunk("data", data))},
        {"fact chunk", riff(chunk("fmt ", fmt_body) + chunk("fact", le32(999999)) + chunk("data", data))},
        {"odd-sized chunk before the data", riff(chunk("fmt ", fmt_body) + chunk("junk", "abc") + "\0" + chunk("data", data))},
        {"no fmt", riff(chunk("data", data))},
        {"fmt after the data", riff(chunk("data", data) + chunk("fmt ", fmt_body))},
        {"two fmt chunks", riff(chunk("fmt ", fmt_body) + chunk("fmt ", fmt_body) + chunk("data", data))},
        {"RIFF size not the file's", long_riff},
        {"RIFX", "RIFX" + plain.substr(4)},
        {"S/PDIF burst in the samples", riff(chunk("fmt ", fmt_body) + chunk("data", burst))},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const auto path = fixture_dir() / "layout.wav";
        write_file(path, c.bytes);
        // The same path is overwritten for each case, so every check reads only that case's bytes.
        EXPECT_FALSE(detail::read_plain_wav(path.string()).has_value()) << c.name;
    }
    // Left to the decoders, a file reads as it always did: a tail after the
    // data chunk is FFmpeg's to judge.
    const auto path = fixture_dir() / "tail.wav";
    // A chunk after the data is declined by the direct reader, but the decoders may still accept
    // it.
    write_file(path, riff(chunk("fmt ", fmt_body) + chunk("data", data) + chunk("LIST", "INFO")));
    auto decoded = decode_audio_file(path.string());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // Whatever the library road yields for such a file, decode_audio_file must yield the same.
    EXPECT_EQ(decoded->samples, ffmpeg_road(path));
    // A missing file is simply not read directly; the error comes from a later road.
    EXPECT_FALSE(detail::read_plain_wav((fixture_dir() / "missing.wav").string()).has_value());
}

}  // namespace
}  // namespace sorvanta::audio
