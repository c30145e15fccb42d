#pragma once
// RIFF WAVE files in memory: finding their format and samples, writing
// 16-bit ones, and the two touches every upload gets (a quiet recording
// raised to a fixed peak, 200 ms of silence appended). Pure and blocking.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvanta::audio {

using Bytes = std::vector<unsigned char>;

struct WavFormat {
    uint16_t format_tag = 1;  // 1 integer PCM, 3 IEEE float (extensible files resolved to these)
    uint16_t channels = 1;
    uint32_t sample_rate = 16000;
    uint16_t bits_per_sample = 16;
};
struct ParsedWav {
    WavFormat format;
    std::span<const unsigned char> data;
};

// Finds the format and data chunks of a RIFF WAVE file.
std::expected<ParsedWav, std::string> parse_wav(std::span<const unsigned char> bytes);
// The samples as signed 16-bit values: only 8- and 16-bit integer PCM qualify.
std::expected<std::vector<int16_t>, std::string> read_wav_i16(const ParsedWav& wav);
// The samples, interleaved as stored, as floats in [-1, 1): 32-bit IEEE float
// and 8- to 32-bit integer PCM; anything else is "unsupported sample format
// (format {}, {} bits)".
std::expected<std::vector<float>, std::string> read_wav_f32(const ParsedWav& wav);
// The float samples of a WAV with two channels mixed down pairwise
// ((left + right) x 0.5, an odd last sample alone); any other channel count
// is left interleaved. The error is the parse's or the sample reader's text.
struct FloatSamples {
    std::vector<float> samples;
    uint32_t sample_rate = 16000;
};
std::expected<FloatSamples, std::string> read_wav_mixed_down(std::span<const unsigned char> bytes);
// Raw 16-bit little-endian PCM at 24 kHz: linear interpolation from
// `sample_rate` (none at 24 kHz), then each sample clamped to [-1, 1],
// scaled by 32767 and truncated toward zero.
Bytes pcm16_at_24k(std::span<const float> samples, uint32_t sample_rate);

// A WAV of the given format (8- or 16-bit integer PCM) holding `samples`.
// Room for append_silence is reserved, so padding never copies the file.
std::expected<Bytes, std::string> write_wav_i16(const WavFormat& format, std::span<const int16_t> samples);
// The 44-byte header write_wav_i16 puts before `sample_count` samples.
std::expected<Bytes, std::string> wav_header_i16(const WavFormat& format, std::size_t sample_count);

// Raises a peak between 100 and 22999 to 23000; any failure keeps the bytes.
// A file as write_wav_i16 writes it is changed in place.
void normalize_level(Bytes& wav);
// Appends 200 ms of silence; any failure keeps the bytes. A file as
// write_wav_i16 writes it grows in place.
void append_silence(Bytes& wav);

// The same two touches on 16 kHz mono samples, in place: what the WAV forms
// give for a file holding these samples.
void normalize_level(std::span<int16_t> samples);
void append_silence(std::vector<int16_t>& samples);
// The largest absolute sample.
uint32_t peak_of(std::span<const int16_t> samples);

// normalize_level for a recording whose samples become final a stretch at a
// time from its start, given a bound on its peak (the peak of the recording
// it is cut from): the settled samples are raised as soon as the whole
// recording's gain is certain, which is when the peak so far reaches the
// bound or the level at which nothing is raised.
class LevelInParts {
public:
    explicit LevelInParts(uint32_t peak_bound);
    // The first `upto` samples are final; `upto` never shrinks.
    void settle(std::span<int16_t> samples, std::size_t upto);
    // Whether the gain is certain (and the settled samples touched up).
    bool known() const { return gain_.has_value(); }
    // `samples` is the whole recording: touches up what is left.
    void finish(std::span<int16_t> samples);

private:
    void look(std::span<const int16_t> samples, std::size_t upto);
    void raise(std::span<int16_t> samples, std::size_t upto);

    uint32_t bound_;
    uint32_t peak_ = 0;
    std::size_t seen_ = 0, raised_ = 0;
    std::optional<std::optional<uint32_t>> gain_;  // the peak raised from, if any
};

// How many samples append_silence adds for a format.
std::size_t silence_samples(const WavFormat& format);

}  // namespace sorvanta::audio
