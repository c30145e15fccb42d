// Decoding inside the process: the FFmpeg libraries' demuxers and decoders,
// and libopus for Opus tracks, each block mixed to mono and resampled to
// 16 kHz as it comes; and the sample conversions they use.
#include "features/audio/audio_file.h"
#include "features/audio/audio_file_parts.h"

#include "features/audio/ffmpeg_library.h"
#include "platform/log.h"
#include "platform/text.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <opus/opus.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace sorvanta::audio {
namespace {

using detail::kFormatWhitelist;
using detail::kTargetRate;
constexpr const char* kLog = detail::kDecodeLog;

// The FFmpeg functions. Only called once open_format has succeeded, which
// it does only with the libraries loaded.
const FfmpegLibrary& ff() { return **ffmpeg_library(); }

// The buffer starts zeroed and is always terminated; when av_strerror has no text for the code,
// the number itself is returned, e.g. "error code -5".
std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (ff().av_strerror(err, buf, sizeof buf) < 0) return "error code " + std::to_string(err);
    return buf;
}

// FFmpeg's own messages go through our log, never straight to stderr. The
// decoders' errors are expected (the next stage takes over), so even
// FFmpeg's errors stay below the default "warn" filter.
void ffmpeg_log_callback(void* avcl, int level, const char* fmt, va_list args) {
    // FFmpeg levels grow as severity falls, so this drops everything chattier than VERBOSE before
    // any formatting work.
    if (level > AV_LOG_VERBOSE) return;
    // Error and anything worse maps to info, warning to debug, and info or verbose to trace.
    auto ours = level <= AV_LOG_ERROR ? log::Level::info : level <= AV_LOG_WARNING ? log::Level::debug : log::Level::trace;
    if (!log::enabled(ours, "ffmpeg")) return;
    // FFmpeg may build one line out of several calls, so the pieces collect here until a newline
    // ends it. Both this buffer and the prefix state are per thread, so lines from different
    // threads never mix.
    thread_local std::string pending;
    thread_local int print_prefix = 1;
    char line[1024];
    // The formatter updates print_prefix to decide whether the next piece starts a new line and so
    // gets the context prefix; each piece is cut at 1024 bytes.
    ff().av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &print_prefix);
    pending += line;
    // A line is written only once it ends in a newline; the newline itself is dropped, and a line
    // that was empty is not written.
    if (!pending.empty() && pending.back() == '\n') {
        pending.pop_back();
        if (!pending.empty()) log::write(ours, "ffmpeg", pending);
        pending.clear();
    }
}

void install_ffmpeg_log() {
    static std::once_flag once;
    // The callback is installed at most once per process, however many files are opened or from
    // how many threads.
    std::call_once(once, [] { ff().av_log_set_callback(ffmpeg_log_callback); });
}

// The FFmpeg free functions take a pointer to the pointer and null it; the deleters pass their own
// copy, so the unique_ptr is left untouched.
struct FormatCloser {
    void operator()(AVFormatContext* p) const { ff().avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { ff().avcodec_free_context(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { ff().av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { ff().av_frame_free(&p); }
};
struct OpusDecoderFreer {
    void operator()(OpusDecoder* p) const { opus_decoder_destroy(p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;


// Opens a file with FFmpeg's demuxers. The name is always read as a local
// file: it is given as an absolute "file:" URL and only the file protocol is
// allowed, so names such as "concat:a|b" or "subfile,,..." are never
// interpreted, and no demuxer may open other protocols on the file's behalf.
// Only the listed container demuxers may take the file on.
std::expected<FormatPtr, std::string> open_format(const std::string& path) {
    // Everything below calls through ff(), which dereferences the loaded library, so the load is
    // checked before any FFmpeg call, including the log install.
    if (auto library = ffmpeg_library(); !library)
        return std::unexpected("the FFmpeg libraries could not be loaded: " + library.error());
    install_ffmpeg_log();
    std::error_code ec;
    // When the absolute path cannot be formed, the name is used as given, still behind the "file:"
    // prefix.
    auto absolute = std::filesystem::absolute(path, ec);
    std::string url = "file:" + (ec ? path : absolute.string());
    AVDictionary* options = nullptr;
    // The open call takes the entries it recognises out of the dictionary; whatever is left over
    // is freed right after, whether the open succeeded or not.
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    ff().av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    AVFormatContext* raw = ff().avformat_alloc_context();
    if (raw == nullptr) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    int rc = ff().avformat_open_input(&raw, url.c_str(), nullptr, &options);
    ff().av_dict_free(&options);
    if (rc < 0) return std::unexpected(av_error_text(rc));  // raw is freed by FFmpeg on failure
    // Ownership passes to FormatPtr only after a successful open, so every later early return
    // closes the input through FormatCloser.
    FormatPtr ctx(raw);
    // This fills in each stream's codec parameters (sample rate, channel layout, duration) that
    // the probe and the decoders read afterwards.
    rc = ff().avformat_find_stream_info(ctx.get(), nullptr);
    if (rc < 0) return std::unexpected(av_error_text(rc));
    return ctx;
}

// The codecs the in-process decoder takes on: MP3, AAC, ALAC, FLAC, Vorbis,
// PCM and ADPCM. Opus goes to the libopus path and everything else to the
// ffmpeg program, in that order.
bool accepted_codec(AVCodecID id) {
    // The codecs named here pass directly; every other ID falls through to the name test below.
    switch (id) {
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_VORBIS:
            return true;
        default:
            break;
    }
    // An ID with no descriptor is refused; otherwise the name prefix admits every PCM and ADPCM
    // variant without listing them one by one.
    auto* desc = ff().avcodec_descriptor_get(id);
    if (desc == nullptr) return false;
    std::string_view name = desc->name;
    return name.starts_with("pcm_") || name.starts_with("adpcm_");
}

// One decoded block to mono: each frame of C channel values becomes their sum
// divided by C (in single precision, channels in order).
template <typename T, typename Convert>
void mix_block(const AVFrame* frame, int channels, bool planar, Convert convert, std::vector<float>& mono) {
    // The frame's samples are appended after what mono already holds, starting at base; callers
    // clear the vector first when they want one frame only.
    const int n = frame->nb_samples;
    const std::size_t base = mono.size();
    mono.resize(base + static_cast<std::size_t>(n));
    // With one channel the value is copied through convert without the sum and the division.
    if (channels == 1) {
        auto* src = reinterpret_cast<const T*>(frame->extended_data[0]);
        for (int i = 0; i < n; ++i) mono[base + i] = convert(src[i]);
        return;
    }
    const float divisor = static_cast<float>(channels);
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            // Planar data keeps channel c in its own plane at index i. Interleaved data keeps it
            // at i * channels + c, so for stereo, frame 3 of channel 1 is element 7.
            const T* src = planar ? reinterpret_cast<const T*>(frame->extended_data[c]) + i
                                  : reinterpret_cast<const T*>(frame->extended_data[0]) + static_cast<std::size_t>(i) * channels + c;
            sum += convert(*src);
        }
        mono[base + i] = sum / divisor;
    }
}

// Returns false for a sample format that has no case below; a layout reporting zero channels is
// read as one channel.
bool append_mono(const AVFrame* frame, std::vector<float>& mono) {
    int channels = frame->ch_layout.nb_channels;
    if (channels <= 0) channels = 1;
    auto fmt = static_cast<AVSampleFormat>(frame->format);
    bool planar = ff().av_sample_fmt_is_planar(fmt) != 0;
    // Reducing to the packed format lets one case serve both layouts of each element type, while
    // the planar flag picks the indexing in mix_block.
    switch (ff().av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit data is centred on 128, so 0 becomes -1.0 and 255 becomes about
            // 0.992.
            mix_block<uint8_t>(frame, channels, planar, [](uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }, mono);
            return true;
        case AV_SAMPLE_FMT_S16:
            mix_block<int16_t>(frame, channels, planar, [](int16_t x) { return static_cast<float>(x) / 32768.0f; }, mono);
            return true;
        case AV_SAMPLE_FMT_S32:
            // The division happens in double because a float cannot hold every 32-bit value; only
            // the quotient is narrowed.
            mix_block<int32_t>(frame, channels, planar, [](int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }, mono);
            return true;
        case AV_SAMPLE_FMT_S64:
            mix_block<int64_t>(frame, channels, planar, [](int64_t x) { return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0); }, mono);
            return true;
        case AV_SAMPLE_FMT_FLT:
            mix_block<float>(frame, channels, planar, [](float x) { return x; }, mono);
            return true;
        case AV_SAMPLE_FMT_DBL:
            mix_block<double>(frame, channels, planar, [](double x) { return static_cast<float>(x); }, mono);
            return true;
        default:
            return false;
    }
}

// A rough sample count at 16 kHz from the container's duration, to reserve
// the output once instead of growing it.
std::size_t expected_output(const AVFormatContext* ctx) {
    // A zero result means no reservation at all, which covers containers with no known duration.
    if (ctx->duration <= 0 || ctx->duration == AV_NOPTS_VALUE) return 0;
    double seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    // The estimate is capped at six hours, so a bogus header cannot ask for a huge allocation.
    if (seconds > 6 * 3600.0) seconds = 6 * 3600.0;
    // One percent of slack plus one extra second of samples; for example, 60 s gives 60 × 16000 ×
    // 1.01 + 16000 = 985600 samples.
    return static_cast<std::size_t>(seconds * kTargetRate * 1.01) + kTargetRate;
}

}  // namespace

// ---------------------------------------------------------------- conversions

std::vector<float> resample_linear(std::span<const float> input, uint32_t source_rate, uint32_t target_rate) {
    // Equal rates return a plain copy, with no interpolation.
    if (source_rate == target_rate) return {input.begin(), input.end()};
    const double ratio = static_cast<double>(source_rate) / static_cast<double>(target_rate);
    const std::size_t n = input.size();
    // For 48000 to 16000 the ratio is 3, so ten input samples give ceil(10 / 3) = 4 outputs, taken
    // at input positions 0, 3, 6 and 9.
    const auto out_len = static_cast<std::size_t>(std::ceil(static_cast<double>(n) / ratio));
    std::vector<float> out(out_len);
    for (std::size_t i = 0; i < out_len; ++i) {
        const double p = static_cast<double>(i) * ratio;
        const auto k = static_cast<std::size_t>(std::floor(p));
        const double f = p - static_cast<double>(k);
        // Output i lies between inputs k and k + 1 at fraction f. With no right neighbour the last
        // input is repeated, and a position past the input gives silence.
        if (k + 1 < n) out[i] = static_cast<float>((1.0 - f) * input[k] + f * input[k + 1]);
        else if (k < n) out[i] = input[k];
        else out[i] = 0.0f;
    }
    return out;
}

// NaN becomes 0. Values are clamped to [-1, 1] and scaled by 32767, then the cast truncates toward
// zero, so 0.5 gives 16383 and -1.0 gives -32767.
int16_t f32_to_i16_sample(float value) {
    if (std::isnan(value)) return 0;
    float v = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(v);
}

std::vector<int16_t> f32_to_i16(std::span<const float> input) {
    std::vector<int16_t> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) out[i] = f32_to_i16_sample(input[i]);
    return out;
}

// The samples are appended to out. In stereo each pair is summed and divided by 65534, i.e. their
// average over 32767, and an odd last value is ignored.
void i16_to_f32(std::span<const int16_t> input, bool stereo, std::vector<float>& out) {
    if (!stereo) {
        out.reserve(out.size() + input.size());
        for (int16_t x : input) out.push_back(static_cast<float>(x) / 32767.0f);
        return;
    }
    out.reserve(out.size() + input.size() / 2);
    for (std::size_t i = 0; i + 1 < input.size(); i += 2)
        out.push_back((static_cast<float>(input[i]) + static_cast<float>(input[i + 1])) / 65534.0f);
}

// Only one or two channels get a layout; zero, which stands for an unknown count, is rejected like
// any larger count.
AudioResult<OpusChannels> opus_channel_check(unsigned channels) {
    if (channels == 1) return OpusChannels::Mono;
    if (channels == 2) return OpusChannels::Stereo;
    return std::unexpected(AudioFileError::decode("Opus tracks with " + std::to_string(channels) + " channels are not supported"));
}

namespace detail {

// out is held by reference and must outlive the resampler; every output sample, including those
// from finish, is appended to it.
StreamingResampler::StreamingResampler(uint32_t source_rate, uint32_t target_rate, std::vector<int16_t>& out)
    : ratio_(static_cast<double>(source_rate) / static_cast<double>(target_rate)),
      passthrough_(source_rate == target_rate),
      out_(out) {}

void StreamingResampler::emit(float value) { out_.push_back(f32_to_i16_sample(value)); }

// Outputs use the same positions and weights as resample_linear, so a file fed in blocks of any
// size resamples exactly as it would in one piece.
void StreamingResampler::push(std::span<const float> block) {
    if (passthrough_) {
        for (float x : block) emit(x);
        // consumed_ is kept up to date in passthrough too, so input_count reflects all input.
        consumed_ += block.size();
        return;
    }
    // pending_ holds the input from absolute index consumed_ onward; output index next_out_
    // carries over from one block to the next.
    pending_.insert(pending_.end(), block.begin(), block.end());
    const uint64_t available = consumed_ + pending_.size();
    // Every output whose two neighbours are both in hand can be made now.
    for (;;) {
        const double p = static_cast<double>(next_out_) * ratio_;
        const auto k = static_cast<uint64_t>(std::floor(p));
        // An output whose right neighbour has not arrived waits for the next block or for finish.
        if (k + 1 >= available) break;
        const double f = p - static_cast<double>(k);
        emit(static_cast<float>((1.0 - f) * pending_[k - consumed_] + f * pending_[k + 1 - consumed_]));
        ++next_out_;
    }
    // keep_from is the first input index the next output needs; everything before it can go.
    const auto keep_from = static_cast<uint64_t>(std::floor(static_cast<double>(next_out_) * ratio_));
    const uint64_t drop = std::min<uint64_t>(keep_from > consumed_ ? keep_from - consumed_ : 0, pending_.size());
    // The front is erased only when at least half of the buffer can go, so each erase moves no
    // more samples than it frees.
    if (drop > 0 && drop * 2 >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
        consumed_ += drop;
    }
}

// Must be called once, after the last push. It emits the remaining outputs up to ceil(n / ratio),
// with the same edge rules as resample_linear, and then releases the buffer.
void StreamingResampler::finish() {
    if (passthrough_) return;
    const uint64_t n = consumed_ + pending_.size();
    const auto out_len = static_cast<uint64_t>(std::ceil(static_cast<double>(n) / ratio_));
    for (; next_out_ < out_len; ++next_out_) {
        const double p = static_cast<double>(next_out_) * ratio_;
        const auto k = static_cast<uint64_t>(std::floor(p));
        const double f = p - static_cast<double>(k);
        if (k + 1 < n) emit(static_cast<float>((1.0 - f) * pending_[k - consumed_] + f * pending_[k + 1 - consumed_]));
        else if (k < n) emit(pending_[k - consumed_]);
        else emit(0.0f);
    }
    pending_.clear();
    pending_.shrink_to_fit();
}

// Yields a length only for a readable file that the demuxer opens, and only from the first audio
// stream with a positive sample rate and a positive duration; every failure gives nullopt.
std::optional<double> probe_with_demuxer(const std::string& path) {
    if (!check_readable(path)) {
        if (auto ctx = open_format(path)) {
            const AVFormatContext* fc = ctx->get();
            // A duration that FFmpeg guessed from the bit rate is no measure
            // of the real length (variable bit rate files), so it counts as
            // unknown.
            if (fc->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
                for (unsigned i = 0; i < fc->nb_streams; ++i) {
                    const AVStream* st = fc->streams[i];
                    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || st->codecpar->sample_rate <= 0) continue;
                    double seconds = -1;
                    // The stream's own duration is in its time base, e.g. 441000 ticks at 1/44100
                    // s each make 10 s; otherwise the container's duration in AV_TIME_BASE units
                    // is used.
                    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                        seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
                    else if (fc->duration != AV_NOPTS_VALUE && fc->duration > 0)
                        seconds = static_cast<double>(fc->duration) / AV_TIME_BASE;
                    if (seconds <= 0) continue;
                    SV_LOG_DEBUG(kLog, "Probed audio duration via FFmpeg demuxer duration={}", seconds);
                    return seconds;
                }
            }
        }
    }
    return std::nullopt;
}

AudioResult<DecodedAudio> decode_with_demuxer(const std::string& path, const std::string& /*extension*/) {
    if (auto err = check_readable(path)) return std::unexpected(*err);
    auto ctx = open_format(path);
    if (!ctx) return std::unexpected(AudioFileError::decode("Failed to probe format: " + ctx.error()));
    AVFormatContext* fc = ctx->get();

    // Every audio stream with a known codec ID is a candidate, in container order.
    std::vector<const AVStream*> candidates;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream* st = fc->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->codec_id != AV_CODEC_ID_NONE) candidates.push_back(st);
    }
    if (candidates.empty()) return std::unexpected(AudioFileError::no_audio_track());

    CodecPtr codec;
    const AVStream* track = nullptr;
    // The first candidate whose codec is accepted and whose decoder opens wins. A context that
    // fails to set up is freed by CodecPtr at the continue, and the next candidate is tried.
    for (const AVStream* st : candidates) {
        if (!accepted_codec(st->codecpar->codec_id)) continue;
        const AVCodec* decoder = ff().avcodec_find_decoder(st->codecpar->codec_id);
        if (decoder == nullptr) continue;
        CodecPtr c(ff().avcodec_alloc_context3(decoder));
        if (!c || ff().avcodec_parameters_to_context(c.get(), st->codecpar) < 0) continue;
        // The packet time base is set before the decoder is opened.
        c->pkt_timebase = st->time_base;
        if (ff().avcodec_open2(c.get(), decoder, nullptr) < 0) continue;
        codec = std::move(c);
        track = st;
        break;
    }
    if (!codec) {
        std::string names;
        // The error names the codec of every candidate, not only of those that were tried.
        for (const AVStream* st : candidates) {
            if (!names.empty()) names += ", ";
            names += ff().avcodec_get_name(st->codecpar->codec_id);
        }
        return std::unexpected(AudioFileError::decode("No decodable audio track (unsupported codec(s): " + names + ")"));
    }

    // A missing sample rate is taken as the target rate, which puts the resampler in passthrough;
    // a missing channel count is taken as one.
    const uint32_t source_rate = track->codecpar->sample_rate > 0 ? static_cast<uint32_t>(track->codecpar->sample_rate) : kTargetRate;
    const int source_channels = track->codecpar->ch_layout.nb_channels > 0 ? track->codecpar->ch_layout.nb_channels : 1;
    SV_LOG_DEBUG(kLog, "Decoding audio file with FFmpeg source_sample_rate={} source_channels={}", source_rate, source_channels);

    std::vector<int16_t> samples;
    reserve_decoded(samples, expected_output(fc));
    StreamingResampler resampler(source_rate, kTargetRate, samples);
    std::vector<float> block;
    PacketPtr packet(ff().av_packet_alloc());
    FramePtr frame(ff().av_frame_alloc());
    if (!packet || !frame) return std::unexpected(AudioFileError::decode("Failed to decode packet: " + av_error_text(AVERROR(ENOMEM))));

    // Takes every frame the decoder has ready. Invalid data is skipped like a
    // corrupt packet; other failures end the decode.
    auto drain = [&]() -> std::optional<AudioFileError> {
        for (;;) {
            int rc = ff().avcodec_receive_frame(codec.get(), frame.get());
            // EAGAIN means the decoder needs more input, and EOF means it has been fully flushed;
            // neither is an error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
            if (rc == AVERROR_INVALIDDATA) {
                SV_LOG_DEBUG(kLog, "Skipping corrupt packet: {}", av_error_text(rc));
                continue;
            }
            if (rc < 0) return AudioFileError::decode("Failed to decode packet: " + av_error_text(rc));
            // The block is reused from frame to frame and cleared so that each push carries only
            // this frame.
            block.clear();
            bool converted = append_mono(frame.get(), block);
            // The frame is released before the conversion result is checked, so the next receive
            // always starts from an empty frame.
            ff().av_frame_unref(frame.get());
            if (!converted) return AudioFileError::decode("Failed to decode packet: unsupported sample format");
            resampler.push(block);
        }
    };

    for (;;) {
        int rc = ff().av_read_frame(fc, packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return std::unexpected(AudioFileError::decode("Failed to read packet: " + av_error_text(rc)));
        // Packets from other streams are released unread.
        if (packet->stream_index != track->index) {
            ff().av_packet_unref(packet.get());
            continue;
        }
        // The packet is unreferenced right after sending; a decoder that needs the data takes its
        // own reference.
        rc = ff().avcodec_send_packet(codec.get(), packet.get());
        ff().av_packet_unref(packet.get());
        if (rc == AVERROR_INVALIDDATA) {
            SV_LOG_DEBUG(kLog, "Skipping corrupt packet: {}", av_error_text(rc));
            continue;
        }
        // EAGAIN from send is not treated as a failure; the drain that follows takes the frames
        // the decoder has ready.
        if (rc < 0 && rc != AVERROR(EAGAIN)) return std::unexpected(AudioFileError::decode("Failed to decode packet: " + av_error_text(rc)));
        if (auto err = drain()) return std::unexpected(*err);
    }
    // The decoder holds back its last frames until it is told the stream ended.
    if (ff().avcodec_send_packet(codec.get(), nullptr) >= 0) {
        if (auto err = drain()) return std::unexpected(*err);
    }

    // A file that produced no decoded input is reported as having no samples rather than as empty
    // output.
    if (resampler.input_count() == 0) return std::unexpected(AudioFileError::no_samples());
    resampler.finish();
    auto decoded = finish_decoded(std::move(samples));
    SV_LOG_DEBUG(kLog, "Decoded audio file with FFmpeg samples={} duration_s={}", decoded.samples.size(), decoded.duration_s);
    return decoded;
}

AudioResult<DecodedAudio> decode_opus_native(const std::string& path, const std::string& /*extension*/) {
    if (auto err = check_readable(path)) return std::unexpected(*err);
    auto ctx = open_format(path);
    if (!ctx) return std::unexpected(AudioFileError::decode("Failed to probe Opus format: " + ctx.error()));
    AVFormatContext* fc = ctx->get();
    const AVStream* track = nullptr;
    // The first Opus stream is taken; any other streams in the file are ignored.
    for (unsigned i = 0; i < fc->nb_streams && track == nullptr; ++i)
        if (fc->streams[i]->codecpar->codec_id == AV_CODEC_ID_OPUS) track = fc->streams[i];
    if (track == nullptr) return std::unexpected(AudioFileError::no_audio_track());

    const AVCodecParameters* par = track->codecpar;
    unsigned channels = 0;
    uint32_t pre_skip = 0;
    // Header layout: byte 8 is the version, byte 9 the channel count, and bytes 10 and 11 the
    // little-endian pre-skip, so at least 19 bytes are needed.
    if (par->extradata != nullptr && par->extradata_size >= 8 && std::memcmp(par->extradata, "OpusHead", 8) == 0) {
        if (par->extradata_size < 19) return std::unexpected(AudioFileError::decode("Invalid OpusHead codec private data"));
        const uint8_t* head = par->extradata;
        // Versions 16 and above are refused.
        if (head[8] >= 16) return std::unexpected(AudioFileError::decode("Unsupported OpusHead version " + std::to_string(head[8])));
        channels = head[9];
        pre_skip = platform::get_le16({head, 19}, 10);
    } else {
        // Without an OpusHead, the channel count and the leading padding come from the codec
        // parameters; unknown values become 0.
        channels = par->ch_layout.nb_channels > 0 ? static_cast<unsigned>(par->ch_layout.nb_channels) : 0;
        pre_skip = par->initial_padding > 0 ? static_cast<uint32_t>(par->initial_padding) : 0;
    }
    auto layout = opus_channel_check(channels);
    if (!layout) return std::unexpected(layout.error());
    const int nch = static_cast<int>(*layout);

    int err = 0;
    // The decoder always runs at 48000 Hz with interleaved output, and the resampler is set up for
    // that rate.
    std::unique_ptr<OpusDecoder, OpusDecoderFreer> decoder(opus_decoder_create(48000, nch, &err));
    if (err != OPUS_OK || !decoder)
        return std::unexpected(AudioFileError::decode(std::string("Failed to create Opus decoder: ") + opus_strerror(err)));
    SV_LOG_DEBUG(kLog, "Decoding Opus audio with the FFmpeg demuxer source_sample_rate=48000 source_channels={}", nch);

    std::vector<int16_t> samples;
    reserve_decoded(samples, expected_output(fc));
    StreamingResampler resampler(48000, kTargetRate, samples);
    std::vector<float> block;
    PacketPtr packet(ff().av_packet_alloc());
    if (!packet) return std::unexpected(AudioFileError::decode("Failed to read Opus packet: " + av_error_text(AVERROR(ENOMEM))));
    // The pre-skip is counted down across packets until the leading samples have all been dropped.
    uint32_t remaining_pre_skip = pre_skip;

    for (;;) {
        int rc = ff().av_read_frame(fc, packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return std::unexpected(AudioFileError::decode("Failed to read Opus packet: " + av_error_text(rc)));
        if (packet->stream_index != track->index) {
            ff().av_packet_unref(packet.get());
            continue;
        }
        std::optional<uint32_t> trim_start;
        uint32_t trim_end = 0;
        std::size_t side_size = 0;
        // The skip side data holds two little-endian 32-bit counts: samples to drop at the start
        // and samples to drop at the end of this packet.
        if (const uint8_t* side = ff().av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &side_size); side && side_size >= 8) {
            uint32_t start = platform::get_le32({side, side_size}, 0);
            trim_end = platform::get_le32({side, side_size}, 4);
            if (start > 0) trim_start = start;
        }
        // The buffer is allocated anew for every packet, with room for 5760 frames per channel in
        // interleaved order.
        std::vector<int16_t> pcm(static_cast<std::size_t>(5760) * nch);
        int n = opus_decode(decoder.get(), packet->data, packet->size, pcm.data(), 5760, 0);
        ff().av_packet_unref(packet.get());
        // An invalid packet is skipped like a corrupt one; any other libopus error ends the
        // decode.
        if (n == OPUS_INVALID_PACKET) {
            SV_LOG_DEBUG(kLog, "Skipping corrupt Opus packet: {}", opus_strerror(n));
            continue;
        }
        if (n < 0) return std::unexpected(AudioFileError::decode(std::string("Failed to decode Opus packet: ") + opus_strerror(n)));
        if (n == 0) continue;
        const auto frames = static_cast<uint32_t>(n);
        // The demuxer may already mark the stream's pre-skip on the first
        // packet; both describe the same leading samples, so they are dropped
        // once: a packet's own trim uses up the header's pre-skip.
        uint32_t skip = 0;
        if (trim_start) {
            // Taking the larger count keeps both sources from stacking: a header pre-skip of 312
            // and a packet trim of 312 drop 312 samples, not 624.
            remaining_pre_skip = std::max(remaining_pre_skip, *trim_start);
        }
        if (remaining_pre_skip > 0) {
            // Only this packet's frames can be skipped here; any remainder of the pre-skip carries
            // over to the next packet.
            skip = std::min(frames, remaining_pre_skip);
            remaining_pre_skip -= skip;
        }
        // With 960 frames, skip 312 and trim_end 0, the 648 frames from offset 312 × nch are
        // passed on; a packet trimmed away entirely pushes nothing.
        if (static_cast<uint64_t>(skip) + trim_end < frames) {
            const std::size_t first = static_cast<std::size_t>(skip) * nch;
            const std::size_t count = static_cast<std::size_t>(frames - skip - trim_end) * nch;
            block.clear();
            // Stereo is mixed to mono during the conversion to floats.
            i16_to_f32(std::span<const int16_t>(pcm).subspan(first, count), nch == 2, block);
            resampler.push(block);
        }
    }
    // No samples left after trimming is reported the same way as in the FFmpeg decode.
    if (resampler.input_count() == 0) return std::unexpected(AudioFileError::no_samples());
    resampler.finish();
    auto decoded = finish_decoded(std::move(samples));
    SV_LOG_INFO(kLog, "Audio file decoded with native Opus samples={} duration_s={} target_rate={}", decoded.samples.size(),
                decoded.duration_s, kTargetRate);
    return decoded;
}

}  // namespace detail

}  // namespace sorvanta::audio
