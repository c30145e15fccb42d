/*
 * Turns 16 kHz mono 16-bit samples into an Ogg Opus file or into WAV bytes. OpusOggStream::create
 * sets up a 24 kbit/s voice encoder and writes the OpusHead and OpusTags packets. Then add may be
 * called any number of times, and finish once. add cuts the samples into 320-sample frames and
 * encodes each one. Each packet is held back until the next one exists, so it is known whether it
 * ends a page or the stream. OggPageWriter wraps libogg and collects the pages into one byte
 * buffer, which finish returns.
 */
#include "features/audio/audio_encode.h"

#include "features/audio/wav.h"
#include "platform/text.h"

extern "C" {
#include <ogg/ogg.h>
#include <opus/opus.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace sorvanta::audio {
namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 320;          // 20 ms at 16 kHz
constexpr uint64_t kGranuleStep = 960;  // the same 20 ms at 48 kHz, Opus's granule clock
constexpr int kBitrate = 24000;
// Capacity of the packet buffer, passed to opus_encode as the largest packet it may write.
constexpr int kMaxPacket = 4000;
constexpr unsigned kPacketsPerPage = 50;  // one second of audio per page

// Lets unique_ptr release the encoder through opus_encoder_destroy.
struct EncoderFreer {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Appends the tag's characters without its terminating NUL.
void put_tag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + std::strlen(tag)); }

}  // namespace

// Only Kind::Init gets the init prefix; any other kind reads, for example with message "x", as
// "Encode error: x".
std::string OpusEncodeError::display() const {
    return (kind == Kind::Init ? "Encoder init error: " : "Encode error: ") + message;
}

namespace detail {

// Owns libogg's stream state, which is initialised with the serial and cleared on destruction. It
// cannot be copied, so no two owners clear the same state.
struct OggPageWriter::Stream {
    ogg_stream_state state{};
    explicit Stream(uint32_t serial) { ogg_stream_init(&state, static_cast<int>(serial)); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { ogg_stream_clear(&state); }
};

OggPageWriter::OggPageWriter(uint32_t serial) : stream_(std::make_unique<Stream>(serial)) {}
// A move hands over the unique_ptr, so the libogg state keeps its heap address.
OggPageWriter::OggPageWriter(OggPageWriter&&) noexcept = default;
OggPageWriter& OggPageWriter::operator=(OggPageWriter&&) noexcept = default;
OggPageWriter::~OggPageWriter() = default;

// With `all`, every buffered packet is flushed to out_. Otherwise a page is taken only while more
// than 255 lacing values are queued, that is, when one page's segment table is full.
void OggPageWriter::write_pages(bool all) {
    ogg_stream_state& os = stream_->state;
    // libogg's own flush would also close a page early once it holds 4096
    // bytes; only the segment table's limit may do that here, so the fill
    // limit is never reached.
    constexpr int kNoFillLimit = std::numeric_limits<int>::max();
    ogg_page page;
    // Each flush yields one page of at most 255 segments; the loop ends when libogg has nothing
    // left to flush.
    while ((all || os.lacing_fill > 255) && ogg_stream_flush_fill(&os, &page, kNoFillLimit) != 0) {
        out_.insert(out_.end(), page.header, page.header + page.header_len);
        out_.insert(out_.end(), page.body, page.body + page.body_len);
    }
}

// Marks the first packet ever written as beginning of stream.
void OggPageWriter::write_packet(std::span<const unsigned char> packet, uint64_t granule, PacketEnd end) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packet.data());  // libogg copies it, never writes to it
    op.bytes = static_cast<long>(packet.size());
    op.b_o_s = packet_number_ == 0 ? 1 : 0;
    op.e_o_s = end == PacketEnd::EndStream ? 1 : 0;
    op.granulepos = static_cast<ogg_int64_t>(granule);
    op.packetno = packet_number_++;
    ogg_stream_packetin(&stream_->state, &op);
    // Continue leaves the packet to share a page with later ones; EndPage and EndStream close the
    // page after it.
    write_pages(end != PacketEnd::Continue);
}

}  // namespace detail

// One packet is held back until the next is encoded (or the stream ends):
// only then is it known how it ends its page.
struct OpusOggStream::State {
    std::unique_ptr<OpusEncoder, EncoderFreer> encoder;
    detail::OggPageWriter writer{detail::kOggSerial};
    std::array<unsigned char, kMaxPacket> packet{};
    std::size_t packet_size = 0;
    std::size_t packets = 0;  // encoded so far, the held one included
    std::array<int16_t, kFrame> pending{};
    std::size_t pending_size = 0;  // samples waiting for a whole frame

    // The granule is the end time of all packets encoded so far, in 48 kHz units. For example, the
    // 50th packet gets 960 × 50 = 48000, which is one second.
    void write_held(detail::PacketEnd end) {
        writer.write_packet(std::span<const unsigned char>(packet.data(), packet_size), kGranuleStep * packets, end);
    }
};

OpusOggStream::OpusOggStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusOggStream::OpusOggStream(OpusOggStream&&) noexcept = default;
OpusOggStream& OpusOggStream::operator=(OpusOggStream&&) noexcept = default;
OpusOggStream::~OpusOggStream() = default;

// `expected_samples` only sizes the output reservation. Each failed encoder step returns an Init
// error carrying opus_strerror's text.
std::expected<OpusOggStream, OpusEncodeError> OpusOggStream::create(std::size_t expected_samples) {
    auto state = std::make_unique<State>();
    int err = OPUS_OK;
    state->encoder.reset(opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err));
    // Both the error code and a null encoder count as failure.
    if (err != OPUS_OK || !state->encoder)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Init, std::string("Create encoder: ") + opus_strerror(err)});
    if (int rc = opus_encoder_ctl(state->encoder.get(), OPUS_SET_BITRATE(kBitrate)); rc != OPUS_OK)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Init, std::string("Set bitrate: ") + opus_strerror(rc)});
    opus_int32 lookahead = 0;
    if (int rc = opus_encoder_ctl(state->encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)); rc != OPUS_OK)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Init, std::string("Get lookahead: ") + opus_strerror(rc)});

    // Rounds up to whole frames: 16001 samples give 51 frames.
    const std::size_t frames = (expected_samples + kFrame - 1) / kFrame;
    // Reserves 200 bytes for the headers, 60 + 8 bytes per frame, and 80 per page. For example, 50
    // frames reserve 200 + 3400 + 80 = 3680 bytes.
    state->writer.reserve(200 + frames * (kBitrate / 8 / 50 + 8) + frames / kPacketsPerPage * 80);

    Bytes head;
    put_tag(head, "OpusHead");
    head.push_back(1);  // version
    head.push_back(1);  // channels
    // The pre-skip is the lookahead converted to 48 kHz samples: 100 samples at 16 kHz give 300.
    platform::put_le16(head, static_cast<uint16_t>(lookahead * 48000 / kRate));
    platform::put_le32(head, kRate);
    platform::put_le16(head, 0);   // output gain
    head.push_back(0);  // mapping family
    // Each header packet ends its page, so neither shares a page with audio.
    state->writer.write_packet(head, 0, detail::PacketEnd::EndPage);

    Bytes tags;
    put_tag(tags, "OpusTags");
    // Length of the vendor string that follows, then zero user comments.
    platform::put_le32(tags, 8);
    put_tag(tags, "sorvanta");
    platform::put_le32(tags, 0);
    state->writer.write_packet(tags, 0, detail::PacketEnd::EndPage);
    return OpusOggStream(std::move(state));
}

// Writes out the held packet, then encodes the 320-sample `frame` as the new held one. The held
// packet closes its page when `packets` is a multiple of 50, so the page after 50 packets holds
// one second.
std::expected<void, OpusEncodeError> OpusOggStream::encode_frame(const int16_t* frame) {
    auto& s = *state_;
    if (s.packets > 0) s.write_held(s.packets % kPacketsPerPage == 0 ? detail::PacketEnd::EndPage : detail::PacketEnd::Continue);
    const opus_int32 len = opus_encode(s.encoder.get(), frame, kFrame, s.packet.data(), kMaxPacket);
    // A negative length is an Opus error code; `packets` is then left unchanged.
    if (len < 0)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Encode, std::string("Encode frame: ") + opus_strerror(len)});
    s.packet_size = std::min<std::size_t>(static_cast<std::size_t>(len), kMaxPacket);
    ++s.packets;
    return {};
}

// A partial frame left by an earlier call is topped up first. Whole frames are then encoded
// straight from the input, and fewer than 320 samples are kept. For example, with 300 pending and
// 1000 new samples, 20 complete the frame, 960 make three frames and 20 are kept.
std::expected<void, OpusEncodeError> OpusOggStream::add(std::span<const int16_t> samples) {
    auto& s = *state_;
    if (s.pending_size > 0) {
        const std::size_t take = std::min(samples.size(), kFrame - s.pending_size);
        std::copy_n(samples.begin(), take, s.pending.begin() + static_cast<std::ptrdiff_t>(s.pending_size));
        s.pending_size += take;
        samples = samples.subspan(take);
        // Still short of a frame: nothing is encoded yet.
        if (s.pending_size < static_cast<std::size_t>(kFrame)) return {};
        s.pending_size = 0;
        if (auto r = encode_frame(s.pending.data()); !r) return r;
    }
    for (; samples.size() >= static_cast<std::size_t>(kFrame); samples = samples.subspan(kFrame))
        if (auto r = encode_frame(samples.data()); !r) return r;
    std::copy(samples.begin(), samples.end(), s.pending.begin());
    s.pending_size = samples.size();
    return {};
}

// Writes the held packet as the stream's last, which flushes every page. With no samples ever
// added, only the two header pages are returned.
std::expected<Bytes, OpusEncodeError> OpusOggStream::finish() {
    auto& s = *state_;
    if (s.pending_size > 0) {
        // The last part frame is padded with silence.
        std::fill(s.pending.begin() + static_cast<std::ptrdiff_t>(s.pending_size), s.pending.end(), int16_t{0});
        s.pending_size = 0;
        if (auto r = encode_frame(s.pending.data()); !r) return std::unexpected(r.error());
    }
    if (s.packets > 0) s.write_held(detail::PacketEnd::EndStream);
    return s.writer.take();
}

// One-shot form: the stream is sized for the samples and fed them all at once. The first error is
// returned.
std::expected<Bytes, OpusEncodeError> encode_opus_ogg(std::span<const int16_t> samples) {
    auto stream = OpusOggStream::create(samples.size());
    if (!stream) return std::unexpected(stream.error());
    if (auto added = stream->add(samples); !added) return std::unexpected(added.error());
    return stream->finish();
}

// A writer failure becomes a decode AudioFileError that carries the writer's message.
std::expected<Bytes, AudioFileError> write_wav_bytes(std::span<const int16_t> samples) {
    auto wav = write_wav_i16(WavFormat{1, 1, kRate, 16}, samples);
    if (!wav) return std::unexpected(AudioFileError::decode("Failed to finalize WAV: " + wav.error()));
    return std::move(*wav);
}

// The views point into `storage` and `samples`, so both must outlive them.
std::expected<std::array<std::string_view, 2>, AudioFileError> wav_file_pieces(std::span<const int16_t> samples, Bytes& storage) {
    auto header = wav_header_i16(WavFormat{1, 1, kRate, 16}, samples.size());
    if (!header) return std::unexpected(AudioFileError::decode("Failed to finalize WAV: " + header.error()));
    // WAV samples are little-endian, so on such hosts the caller's memory is used directly and
    // only the header is built.
    if constexpr (std::endian::native == std::endian::little) {
        storage = std::move(*header);
        return std::array<std::string_view, 2>{
            std::string_view(reinterpret_cast<const char*>(storage.data()), storage.size()),
            std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t))};
    } else {
        // Otherwise the whole file is built and split after its first 44 bytes, the header.
        auto whole = write_wav_bytes(samples);
        if (!whole) return std::unexpected(whole.error());
        storage = std::move(*whole);
        const std::string_view all(reinterpret_cast<const char*>(storage.data()), storage.size());
        return std::array<std::string_view, 2>{all.substr(0, 44), all.substr(44)};
    }
}

}  // namespace sorvanta::audio
