/*
 * Reads and writes RIFF WAVE bytes. parse_wav walks the chunks to find the format and a view of
 * the sample data, and the readers turn that data into 16-bit integers or into floats, with stereo
 * mixed down. wav_header_i16 and write_wav_i16 produce the 44-byte PCM layout. normalize_level
 * raises a quiet recording's peak to a fixed target, and append_silence adds 200 ms of zeros. A
 * file already in exactly that 44-byte layout is edited where it lies; any other file is parsed,
 * decoded and rewritten. LevelInParts applies the same raising to a buffer filled in parts, and
 * pcm16_at_24k resamples float audio to 16-bit at 24 kHz by linear interpolation.
 */
#include "features/audio/wav.h"

#include "platform/log.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace sorvanta::audio {

// Widening to int32 before abs lets -32768 count as 32768, so a full-scale peak is 32768. An empty
// span gives 0.
uint32_t peak_of(std::span<const int16_t> samples) {
    uint32_t peak = 0;
    for (int16_t s : samples) peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(static_cast<int32_t>(s))));
    return peak;
}

namespace {

// Kept from the time these lived with the request preparation, so the log
// reads as it always did.
constexpr const char* kLog = "sorvanta::audio::audio";
// A recording is raised only when its peak is at least kPeakFloor (100) and below kPeakTarget
// (23000). Its loudest sample then lands at about 23000.
constexpr uint32_t kPeakTarget = 23000;
constexpr uint32_t kPeakFloor = 100;
constexpr uint32_t kSilenceMs = 200;

// Appends exactly four bytes, so every tag passed here must be four characters long.
void put_tag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
// The size check comes first, so a buffer that is too short reads as "tag absent" rather than
// being read past its end.
bool has_tag(std::span<const unsigned char> b, std::size_t at, const char* tag) {
    return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

// 12 bytes of RIFF header, a 24-byte fmt chunk and the 8-byte header of the data chunk.
constexpr std::size_t kHeaderSize = 44;

// Overwrites four existing bytes. It is used to patch the RIFF size at offset 4 and the data size
// at offset 40.
void set_le32(Bytes& b, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Little-endian 16-bit samples to and from bytes, in blocks: a plain copy on
// a little-endian machine.
void load_le16(std::span<const unsigned char> bytes, std::span<int16_t> out) {
    if constexpr (std::endian::native == std::endian::little) {
        // The caller must give at least 2 * out.size() bytes. The empty check keeps a possibly
        // null data() pointer away from memcpy.
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(platform::get_le16(bytes, 2 * i));
    }
}
void store_le16(std::span<const int16_t> samples, std::span<unsigned char> out) {
    if constexpr (std::endian::native == std::endian::little) {
        if (!samples.empty()) std::memcpy(out.data(), samples.data(), samples.size() * 2);
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto v = static_cast<uint16_t>(samples[i]);
            out[2 * i] = static_cast<unsigned char>(v);
            out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
    }
}

// Calls `fn` on the 16-bit samples of `data` a block at a time (read_blocks),
// and writes back what it changed (for_each_block).
template <typename Fn>
void read_blocks(std::span<const unsigned char> data, Fn fn) {
    std::array<int16_t, 4096> block;
    // Each block is 4096 samples (8192 bytes). n counts only whole samples, so an odd trailing
    // byte is never read.
    for (std::size_t at = 0; at < data.size(); at += block.size() * 2) {
        const std::size_t n = std::min(block.size(), (data.size() - at) / 2);
        auto view = std::span<int16_t>(block).first(n);
        load_le16(data.subspan(at, n * 2), view);
        fn(std::span<const int16_t>(view));
    }
}
template <typename Fn>
void for_each_block(std::span<unsigned char> data, Fn fn) {
    std::array<int16_t, 4096> block;
    for (std::size_t at = 0; at < data.size(); at += block.size() * 2) {
        const std::size_t n = std::min(block.size(), (data.size() - at) / 2);
        auto view = std::span<int16_t>(block).first(n);
        load_le16(data.subspan(at, n * 2), view);
        fn(view);
        // Storing after fn puts every change the callback made back into the byte data before the
        // next block reuses the array.
        store_le16(view, data.subspan(at, n * 2));
    }
}

// Near silence stays near silence; loud recordings are never lowered.
bool raises(uint32_t peak) { return peak >= kPeakFloor && peak < kPeakTarget; }
std::optional<uint32_t> peak_to_raise(std::span<const int16_t> samples) {
    const uint32_t peak = peak_of(samples);
    if (!raises(peak)) return std::nullopt;
    return peak;
}
int16_t raised(int16_t s, uint32_t peak) {
    // Example: peak 5000 and s = -2500 give -2500 * 23000 / 5000 = -11500. The product fits in
    // int32, since 32768 * 23000 < 2^31, and the division truncates toward zero.
    const int32_t scaled = static_cast<int32_t>(s) * static_cast<int32_t>(kPeakTarget) / static_cast<int32_t>(peak);
    // The clamp only matters for a sample larger than the peak passed in.
    return static_cast<int16_t>(std::clamp<int32_t>(scaled, -32768, 32767));
}
void log_normalized(uint32_t peak) {
    // The logged gain is the dB ratio of target to peak. For example, a peak of 2300 logs 20.0.
    SV_LOG_INFO(kLog, "Audio normalized for transcription gain_db={:.1f} peak_before={}",
                20.0 * std::log10(static_cast<double>(kPeakTarget) / static_cast<double>(peak)), peak);
}

// The format of a 16-bit file laid out exactly as write_wav_i16 writes it
// (its 44-byte header, then every sample and nothing else): such a file can
// be changed in place with the same result as rewriting it.
std::optional<WavFormat> in_place_form(const Bytes& wav) {
    auto parsed = parse_wav(wav);
    // An extensible file that parse_wav mapped to tag 1 still fails the offset check below. Its
    // fmt chunk holds at least 40 bytes, so its data starts past byte 44.
    if (!parsed || parsed->format.format_tag != 1 || parsed->format.bits_per_sample != 16) return std::nullopt;
    // The data must start at byte 44, end exactly at the end of the buffer and hold whole samples.
    // So no chunk follows it, and the buffer can be grown at its end.
    if (parsed->data.data() != wav.data() + kHeaderSize || kHeaderSize + parsed->data.size() != wav.size() ||
        parsed->data.size() % 2 != 0)
        return std::nullopt;
    auto header = wav_header_i16(parsed->format, parsed->data.size() / 2);
    // Comparing with a freshly built header also checks the RIFF and data size fields, byte rate
    // and block align. That makes the in-place patches in append_silence consistent with the rest
    // of the header.
    if (!header || !std::equal(header->begin(), header->end(), wav.begin())) return std::nullopt;
    return parsed->format;
}


}  // namespace

// The returned data is a subspan of `bytes`, so the input must outlive the result.
std::expected<ParsedWav, std::string> parse_wav(std::span<const unsigned char> bytes) {
    if (!has_tag(bytes, 0, "RIFF")) return std::unexpected(std::string("no RIFF tag found"));
    if (!has_tag(bytes, 8, "WAVE")) return std::unexpected(std::string("no WAVE tag found"));
    std::optional<WavFormat> format;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = platform::get_le32(bytes, pos + 4);
        const std::size_t body = pos + 8;
        if (has_tag(bytes, pos, "fmt ")) {
            // Only the first 16 bytes of the fmt body are read, so a longer plain fmt chunk is
            // accepted.
            if (size < 16 || body + 16 > bytes.size()) return std::unexpected(std::string("invalid fmt chunk"));
            WavFormat f;
            f.format_tag = platform::get_le16(bytes, body);
            f.channels = platform::get_le16(bytes, body + 2);
            f.sample_rate = platform::get_le32(bytes, body + 4);
            // Byte rate and block align (body+8, body+12) are skipped; they are not kept in
            // WavFormat.
            f.bits_per_sample = platform::get_le16(bytes, body + 14);
            if (f.format_tag == 0xFFFE) {
                if (size < 40 || body + 26 > bytes.size()) return std::unexpected(std::string("invalid extensible fmt chunk"));
                f.format_tag = platform::get_le16(bytes, body + 24);  // the sub-format GUID begins with the format tag
            }
            if (f.channels == 0 || f.sample_rate == 0 || f.bits_per_sample == 0)
                return std::unexpected(std::string("invalid fmt chunk"));
            // A later fmt chunk replaces an earlier one; the last one before data wins.
            format = f;
        } else if (has_tag(bytes, pos, "data")) {
            if (!format) return std::unexpected(std::string("missing fmt chunk before data"));
            // A size that runs past the end (streamed recordings) takes what is there.
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            return ParsedWav{*format, bytes.subspan(body, end - body)};
        }
        // A size larger than the whole buffer cannot be a real chunk. Stopping here also keeps pos
        // from wrapping, and the result is "missing data chunk".
        if (size > bytes.size()) break;
        // Chunk bodies are padded to even length. Example: a 5-byte chunk at pos 12 puts the next
        // chunk at 12 + 8 + 5 + 1 = 26.
        pos = body + size + (size & 1);
    }
    return std::unexpected(std::string("missing data chunk"));
}

// Channels stay interleaved. 8-bit samples become -128..127 without scaling up, the same range
// write_wav_i16 accepts for 8 bits.
std::expected<std::vector<int16_t>, std::string> read_wav_i16(const ParsedWav& wav) {
    const auto& f = wav.format;
    if (f.format_tag != 1 || (f.bits_per_sample != 8 && f.bits_per_sample != 16))
        return std::unexpected("samples of " + std::to_string(f.bits_per_sample) + " bits (format " + std::to_string(f.format_tag) +
                               ") cannot be read as 16-bit integers");
    std::vector<int16_t> out;
    if (f.bits_per_sample == 8) {
        out.reserve(wav.data.size());
        for (unsigned char b : wav.data) out.push_back(static_cast<int16_t>(static_cast<int>(b) - 128));
    } else {
        // An odd trailing data byte is dropped.
        out.resize(wav.data.size() / 2);
        load_le16(wav.data.first(out.size() * 2), out);
    }
    return out;
}

// sample_count counts every sample across all channels, so data_size is count times bytes per
// sample.
std::expected<Bytes, std::string> wav_header_i16(const WavFormat& f, std::size_t sample_count) {
    if (f.format_tag != 1 || (f.bits_per_sample != 8 && f.bits_per_sample != 16))
        return std::unexpected(std::string("only 8- and 16-bit integer PCM can be written"));
    const uint32_t bytes_per_sample = f.bits_per_sample / 8;
    const uint64_t data_size = static_cast<uint64_t>(sample_count) * bytes_per_sample;
    // The RIFF size field holds 36 + data_size (the WAVE tag, the fmt chunk and the data header)
    // and must fit in 32 bits.
    if (data_size + 36 > 0xFFFFFFFFull) return std::unexpected(std::string("data too large for a RIFF file"));
    Bytes out;
    out.reserve(kHeaderSize);
    put_tag(out, "RIFF");
    platform::put_le32(out, static_cast<uint32_t>(36 + data_size));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    platform::put_le32(out, 16);
    platform::put_le16(out, 1);
    platform::put_le16(out, f.channels);
    platform::put_le32(out, f.sample_rate);
    // Example: 16 kHz mono 16-bit gives a byte rate of 32000 and a block align of 2.
    platform::put_le32(out, f.sample_rate * f.channels * bytes_per_sample);
    platform::put_le16(out, static_cast<uint16_t>(f.channels * bytes_per_sample));
    platform::put_le16(out, f.bits_per_sample);
    put_tag(out, "data");
    platform::put_le32(out, static_cast<uint32_t>(data_size));
    return out;
}

// Example: 16000 Hz mono gives 3200 samples; two channels double that.
std::size_t silence_samples(const WavFormat& f) { return static_cast<std::size_t>(f.sample_rate * kSilenceMs / 1000) * f.channels; }

std::expected<Bytes, std::string> write_wav_i16(const WavFormat& f, std::span<const int16_t> samples) {
    auto header = wav_header_i16(f, samples.size());
    if (!header) return std::unexpected(header.error());
    Bytes out = std::move(*header);
    const std::size_t bytes_per_sample = f.bits_per_sample / 8;
    // The reserve covers the silence too, so a later append_silence on this result can grow it
    // without reallocating.
    out.reserve(kHeaderSize + (samples.size() + silence_samples(f)) * bytes_per_sample);
    if (f.bits_per_sample == 8) {
        for (int16_t s : samples) {
            // One out-of-range sample fails the whole write; nothing partial is returned.
            if (s < -128 || s > 127) return std::unexpected(std::string("sample does not fit in 8 bits"));
            out.push_back(static_cast<unsigned char>(s + 128));
        }
    } else {
        out.resize(kHeaderSize + samples.size() * 2);
        store_le16(samples, std::span<unsigned char>(out).subspan(kHeaderSize));
    }
    return out;
}

// The bound can never equal a 16-bit peak, so the gain is decided only in finish, from the whole
// buffer.
void normalize_level(std::span<int16_t> samples) { LevelInParts(std::numeric_limits<uint32_t>::max()).finish(samples); }

LevelInParts::LevelInParts(uint32_t peak_bound) : bound_(peak_bound) {}

// peak_ always covers samples [0, seen_). Only the new part is scanned, and a smaller upto changes
// nothing.
void LevelInParts::look(std::span<const int16_t> samples, std::size_t upto) {
    if (upto > seen_) peak_ = std::max(peak_, peak_of(samples.subspan(seen_, upto - seen_)));
    seen_ = std::max(seen_, upto);
}

// gain_ must already be decided here. An inner nullopt means the level is left alone. Only
// [raised_, upto) is scaled, so no sample is scaled twice.
void LevelInParts::raise(std::span<int16_t> samples, std::size_t upto) {
    if (const auto& peak = *gain_; peak)
        for (std::size_t i = raised_; i < upto; ++i) samples[i] = raised(samples[i], *peak);
    raised_ = std::max(raised_, upto);
}

void LevelInParts::settle(std::span<int16_t> samples, std::size_t upto) {
    look(samples, upto);
    // Until the gain is known nothing is raised. Example: with bound 5000, a first part peaking at
    // 3000 leaves it undecided; once the peak reaches 5000, all samples so far are scaled by
    // 23000/5000.
    if (!gain_) {
        // The whole recording's peak lies between the peak so far and the bound.
        if (bound_ < kPeakFloor || peak_ >= kPeakTarget) gain_.emplace(std::nullopt);
        else if (peak_ == bound_) gain_.emplace(peak_);
        else return;
    }
    raise(samples, upto);
}

// Decides any still-open gain from the whole peak, raises the rest and logs once.
void LevelInParts::finish(std::span<int16_t> samples) {
    look(samples, samples.size());
    if (!gain_) gain_.emplace(raises(peak_) ? std::optional<uint32_t>(peak_) : std::nullopt);
    raise(samples, samples.size());
    if (const auto& peak = *gain_; peak) log_normalized(*peak);
}

// The count comes from silence_samples of a default-constructed WavFormat, so it is 200 ms at that
// format's rate and channels.
void append_silence(std::vector<int16_t>& samples) { samples.insert(samples.end(), silence_samples(WavFormat{}), 0); }

// Any parse, read or write failure leaves `wav` as it was. The rewrite path keeps only the fmt and
// data chunks.
void normalize_level(Bytes& wav) {
    if (in_place_form(wav)) {
        // The samples are changed where they lie, a block at a time.
        auto data = std::span<unsigned char>(wav).subspan(kHeaderSize);
        uint32_t peak = 0;
        // The whole peak must be known before any sample changes, hence two passes over the
        // blocks.
        read_blocks(data, [&](std::span<const int16_t> block) { peak = std::max(peak, peak_of(block)); });
        if (!raises(peak)) return;
        for_each_block(data, [&](std::span<int16_t> block) {
            for (auto& s : block) s = raised(s, peak);
        });
        log_normalized(peak);
        return;
    }
    auto parsed = parse_wav(wav);
    if (!parsed) return;
    auto samples = read_wav_i16(*parsed);
    if (!samples) return;
    const auto peak = peak_to_raise(*samples);
    if (!peak) return;
    for (auto& s : *samples) s = raised(s, *peak);
    auto rewritten = write_wav_i16(parsed->format, *samples);
    if (!rewritten) return;
    wav = std::move(*rewritten);
    log_normalized(*peak);
}

void append_silence(Bytes& wav) {
    if (auto format = in_place_form(wav)) {
        // Example: 16 kHz mono adds 3200 zero samples, 6400 bytes. The data size becomes the old
        // data length plus that, and the RIFF size is 36 more.
        const std::size_t added = silence_samples(*format) * 2;
        const uint64_t data_size = wav.size() - kHeaderSize + added;
        if (data_size + 36 > 0xFFFFFFFFull) return;
        wav.resize(wav.size() + added, 0);
        set_le32(wav, 4, static_cast<uint32_t>(36 + data_size));
        set_le32(wav, 40, static_cast<uint32_t>(data_size));
        return;
    }
    // Any other layout is decoded and written anew; on failure the bytes stay untouched.
    auto parsed = parse_wav(wav);
    if (!parsed) return;
    auto samples = read_wav_i16(*parsed);
    if (!samples) return;
    samples->insert(samples->end(), silence_samples(parsed->format), 0);
    auto rewritten = write_wav_i16(parsed->format, *samples);
    if (rewritten) wav = std::move(*rewritten);
}

// Returns interleaved floats scaled to about [-1, 1). A partial sample at the end is ignored.
std::expected<std::vector<float>, std::string> read_wav_f32(const ParsedWav& wav) {
    const auto& f = wav.format;
    const auto data = wav.data;
    std::vector<float> samples;
    // IEEE floats are taken bit for bit, without range checks.
    if (f.format_tag == 3 && f.bits_per_sample == 32) {
        samples.reserve(data.size() / 4);
        for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
            const uint32_t bits = platform::get_le32(data, i);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            samples.push_back(v);
        }
    } else if (f.format_tag == 1 && f.bits_per_sample == 16) {
        // The common case, without the general loop's byte assembly.
        samples.resize(data.size() / 2);
        // The byte pair builds an unsigned 16-bit value whose cast to int16 gives the signed
        // sample. Example: 0x00, 0x80 gives -32768, which gives -1.0.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8))) / 32768.0f;
    } else if (f.format_tag == 1 && f.bits_per_sample >= 8 && f.bits_per_sample <= 32) {
        // Width rounds the bit depth up to whole bytes: 12 bits take 2, 20 bits take 3.
        const std::size_t width = (f.bits_per_sample + 7) / 8;
        // The scale is 2^(bits-1), so a 24-bit full-scale negative sample maps to -1.0.
        const float scale = static_cast<float>(std::ldexp(1.0, f.bits_per_sample - 1));
        samples.reserve(data.size() / width);
        for (std::size_t i = 0; i + width <= data.size(); i += width) {
            int64_t v = 0;
            if (width == 1) {
                // 8-bit PCM is unsigned with a bias of 128.
                v = static_cast<int64_t>(data[i]) - 128;
            } else {
                uint64_t raw = 0;
                for (std::size_t b = 0; b < width; ++b) raw |= static_cast<uint64_t>(data[i + b]) << (8 * b);
                // Example for 20 bits in 3 bytes: shift by 40 left and back to sign-extend, then
                // shift by 4 to drop the padding bits below the sample.
                const unsigned shift = static_cast<unsigned>(64 - 8 * width);
                v = static_cast<int64_t>(raw << shift) >> shift;  // sign-extend
                v >>= (8 * width - f.bits_per_sample);            // samples sit in the high bits of their bytes
            }
            samples.push_back(static_cast<float>(v) / scale);
        }
    } else {
        return std::unexpected("unsupported sample format (format " + std::to_string(f.format_tag) + ", " +
                               std::to_string(f.bits_per_sample) + " bits)");
    }
    return samples;
}

std::expected<FloatSamples, std::string> read_wav_mixed_down(std::span<const unsigned char> bytes) {
    auto parsed = parse_wav(bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto read = read_wav_f32(*parsed);
    if (!read) return std::unexpected(std::move(read.error()));
    FloatSamples out{std::move(*read), parsed->format.sample_rate};
    // Only two channels are mixed. Mono or more than two channels come back interleaved, as read.
    if (parsed->format.channels == 2) {
        auto& s = out.samples;
        std::size_t written = 0, i = 0;
        for (; i + 1 < s.size(); i += 2) s[written++] = (s[i] + s[i + 1]) * 0.5f;
        // With an odd count, the lone last sample is kept unmixed.
        if (i < s.size()) s[written++] = s[i];
        s.resize(written);
    }
    return out;
}

namespace {

void put_pcm16(unsigned char* out, float sample) {
    // NaN has no level: it becomes silence rather than an undefined conversion.
    if (std::isnan(sample)) sample = 0.0f;
    // Scaling by 32767 maps -1 to -32767 and 1 to 32767. The cast truncates, so 0.5 gives 16383.
    const float scaled = std::clamp(std::clamp(sample, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
    const auto value = static_cast<uint16_t>(static_cast<int16_t>(scaled));
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

// The samples are treated as one channel. A rate of 0 is taken as already 24 kHz and only
// converted.
Bytes pcm16_at_24k(std::span<const float> samples, uint32_t sample_rate) {
    constexpr uint32_t kRate = 24000;
    Bytes out;
    if (sample_rate == kRate || sample_rate == 0) {
        out.resize(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) put_pcm16(out.data() + 2 * i, samples[i]);
        return out;
    }
    const std::size_t n = samples.size();
    const double ratio = static_cast<double>(kRate) / static_cast<double>(sample_rate);
    const double wanted = std::floor(static_cast<double>(n) * ratio);
    // The cap keeps out_len * 2 from overflowing in the resize below.
    const std::size_t out_len = wanted <= 0.0 ? 0
                                : wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max() / 2)
                                    ? std::numeric_limits<std::size_t>::max() / 2
                                    : static_cast<std::size_t>(wanted);
    // An empty input returns empty; this also guards n - 1 below.
    if (n == 0) return out;
    out.resize(out_len * 2);
    for (std::size_t i = 0; i < out_len; ++i) {
        // Example: from 16 kHz the ratio is 1.5, and 3 input samples give 4 outputs. Output 1
        // reads position 0.667, blending samples 0 and 1 two thirds toward 1; output 3 reads
        // position 2, sample 2 alone.
        const double p = static_cast<double>(i) / ratio;
        const auto k = std::min(static_cast<std::size_t>(p), n - 1);
        const std::size_t k2 = std::min(k + 1, n - 1);
        const auto f = static_cast<float>(p - static_cast<double>(k));
        put_pcm16(out.data() + 2 * i, (1.0f - f) * samples[k] + f * samples[k2]);
    }
    return out;
}

}  // namespace sorvanta::audio
