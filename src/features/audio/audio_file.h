#pragma once
// Decoding of audio files into the pipeline's one form: 16 kHz mono signed
// 16-bit samples. A WAV already in that form is read as it is; otherwise
// three decoders are tried in a fixed order: the FFmpeg libraries (opened on
// first use), a native libopus path for Opus tracks, and finally an `ffmpeg`
// program found beside the executable or on the system. Everything here
// blocks; callers run it on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::audio {

struct DecodedAudio {
    std::vector<int16_t> samples;  // 16000 Hz, one channel
    double duration_s = 0;         // samples.size() / 16000
};

struct AudioFileError {
    enum class Kind { UnsupportedFormat, Io, Decode, NoAudioTrack, NoSamples };
    Kind kind = Kind::Decode;
    // The extension (UnsupportedFormat), the system's error text (Io) or the
    // decoder's text (Decode); empty for the other kinds.
    std::string message;

    static AudioFileError unsupported_format(std::string extension) { return {Kind::UnsupportedFormat, std::move(extension)}; }
    static AudioFileError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static AudioFileError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
    static AudioFileError no_audio_track() { return {Kind::NoAudioTrack, {}}; }
    static AudioFileError no_samples() { return {Kind::NoSamples, {}}; }

    // "Unsupported audio format: {}", "I/O error: {}", "Failed to decode audio: {}",
    // "No audio track found in file", "Audio file contains no samples".
    std::string display() const;
    // How a command reports a file it could not decode: "Failed to decode
    // audio: {input}: {detail}", or without the input when none is given;
    // the detail is the decoder's own text for Decode and display() otherwise.
    std::string decode_failure(std::optional<std::string_view> input = std::nullopt) const;
    bool operator==(const AudioFileError&) const = default;
};

template <typename T>
using AudioResult = std::expected<T, AudioFileError>;

// The 24 extensions the program accepts, compared after lower-casing.
bool is_supported_audio_extension(std::string_view extension);

// The whole decode: extension check, a plain 16 kHz mono WAV read as it is,
// else container duration and the three decoders in order. Only UnsupportedFormat and the ffmpeg program's errors reach the
// caller; the earlier decoders' failures are logged and passed over.
AudioResult<DecodedAudio> decode_audio_file(const std::string& path);

// decode_audio_file run on the blocking pool and waited for, as transcribing
// does it. The failure is the text the user sees: "Failed to decode audio:
// {input}: {why}" (without "{input}: " when none is given), or "background
// task failed: {why}" when the decoder itself broke down.
std::expected<DecodedAudio, std::string> decode_audio_file_blocking(const std::string& path,
                                                                    std::optional<std::string_view> input);

// Where the `ffmpeg` program is: beside the executable, then the fixed system
// paths, then `which ffmpeg`. Searches again on every call.
std::optional<std::string> find_ffmpeg();

// Plain linear interpolation between neighbouring samples, no filtering.
std::vector<float> resample_linear(std::span<const float> input, uint32_t source_rate, uint32_t target_rate);
// Clamp to [-1, 1], scale by 32767, truncate toward zero; NaN becomes 0.
std::vector<int16_t> f32_to_i16(std::span<const float> input);
int16_t f32_to_i16_sample(float value);
// Native Opus output: mono x / 32767; stereo (left + right) / 65534 per pair
// (a lone last sample of a stereo buffer is ignored). Appends to `out`.
void i16_to_f32(std::span<const int16_t> input, bool stereo, std::vector<float>& out);

enum class OpusChannels { Mono = 1, Stereo = 2 };
// 1 and 2 channels; any other count is "Opus tracks with {} channels are not supported".
AudioResult<OpusChannels> opus_channel_check(unsigned channels);

// The stages of decode_audio_file, exposed for tests and benchmarks.
namespace detail {

// The extension of the path's final component as written ("" when none).
std::string path_extension(const std::string& path);

std::optional<double> probe_container_duration(const std::string& path);
// A WAV that already holds what decoding produces (16-bit integer PCM, one
// channel, 16 kHz, a plain header and a data chunk that ends the file), read
// without the FFmpeg libraries: the samples the FFmpeg road would give.
// nullopt for every other file, and for any WAV laid out otherwise, which
// the decoders then take on as always (errors included).
std::optional<DecodedAudio> read_plain_wav(const std::string& path);
AudioResult<DecodedAudio> decode_with_demuxer(const std::string& path, const std::string& extension);
AudioResult<DecodedAudio> decode_opus_native(const std::string& path, const std::string& extension);
// With `ffmpeg` the program to run; nullopt means none was found.
AudioResult<DecodedAudio> decode_with_ffmpeg(const std::string& path, const std::optional<std::string>& ffmpeg);

// find_ffmpeg with its search places given explicitly.
struct FfmpegSearch {
    std::optional<std::filesystem::path> exe_dir;
    std::vector<std::string> fixed_paths;
    std::string which_program = "which";
};
FfmpegSearch default_ffmpeg_search();
std::optional<std::string> find_ffmpeg_in(const FfmpegSearch& search);

// The `ffprobe` program next to an `ffmpeg` path: every "ffmpeg" replaced.
std::string ffprobe_path_for(std::string ffmpeg_path);

// Linear resampling fed block by block; produces exactly what
// resample_linear gives for the concatenated input, converted to 16-bit as
// it goes, so a long file never holds its source-rate samples in memory.
class StreamingResampler {
public:
    StreamingResampler(uint32_t source_rate, uint32_t target_rate, std::vector<int16_t>& out);
    void push(std::span<const float> block);
    void finish();
    uint64_t input_count() const { return consumed_ + pending_.size(); }

private:
    void emit(float value);
    double ratio_;
    bool passthrough_;
    std::vector<int16_t>& out_;
    std::vector<float> pending_;  // input samples from index consumed_ on
    uint64_t consumed_ = 0;       // input samples dropped from the front of pending_
    uint64_t next_out_ = 0;       // index of the next output sample
};

}  // namespace detail

}  // namespace sorvanta::audio
