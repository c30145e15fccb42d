#include "features/audio/audio_encode.h"

#include "features/audio/wav.h"
#include "platform/text.h"

extern "C" {
#include <opus/opus.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace sorvanta::audio {
namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 320;          // 20 ms at 16 kHz
constexpr uint64_t kGranuleStep = 960;  // the same 20 ms at 48 kHz, Opus's granule clock
constexpr int kBitrate = 24000;
constexpr int kMaxPacket = 4000;
constexpr unsigned kPacketsPerPage = 50;  // one second of audio per page

struct EncoderFreer {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

void put_tag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + std::strlen(tag)); }

const std::array<uint32_t, 256>& crc_table() {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::string OpusEncodeError::display() const {
    return (kind == Kind::Init ? "Encoder init error: " : "Encode error: ") + message;
}

namespace detail {

uint32_t ogg_crc(std::span<const unsigned char> data) {
    const auto& table = crc_table();
    uint32_t crc = 0;
    for (unsigned char b : data) crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ b];
    return crc;
}

void OggPageWriter::flush_page(bool last) {
    const std::size_t start = out_.size();
    put_tag(out_, "OggS");
    out_.push_back(0);
    unsigned char type = 0;
    if (continued_) type |= 0x01;
    if (first_page_) type |= 0x02;
    if (last) type |= 0x04;
    out_.push_back(type);
    // A page on which no packet ends carries granule position -1 (RFC 3533).
    const uint64_t granule = granule_.value_or(~uint64_t{0});
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<unsigned char>((granule >> (8 * i)) & 0xFF));
    platform::put_le32(out_, serial_);
    platform::put_le32(out_, sequence_);
    platform::put_le32(out_, 0);  // checksum, filled in below
    out_.push_back(static_cast<unsigned char>(lacing_.size()));
    out_.insert(out_.end(), lacing_.begin(), lacing_.end());
    out_.insert(out_.end(), body_.begin(), body_.end());
    const uint32_t crc = ogg_crc(std::span<const unsigned char>(out_).subspan(start));
    for (int i = 0; i < 4; ++i) out_[start + 22 + i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xFF);

    ++sequence_;
    first_page_ = false;
    continued_ = false;
    granule_.reset();
    lacing_.clear();
    body_.clear();
}

void OggPageWriter::write_packet(std::span<const unsigned char> packet, uint64_t granule, PacketEnd end) {
    // Lacing: one 255 per full 255 bytes, then the remainder (0 when the
    // size is a multiple of 255, so the reader sees where the packet ends).
    std::size_t offset = 0;
    std::size_t remaining = packet.size();
    for (;;) {
        if (lacing_.size() == 255) {
            // Segment table full: close the page; a packet cut here goes on
            // at the start of the next one.
            flush_page(false);
            continued_ = offset > 0;
        }
        const auto seg = static_cast<unsigned char>(std::min<std::size_t>(remaining, 255));
        lacing_.push_back(seg);
        body_.insert(body_.end(), packet.begin() + static_cast<std::ptrdiff_t>(offset),
                     packet.begin() + static_cast<std::ptrdiff_t>(offset + seg));
        offset += seg;
        remaining -= seg;
        if (seg < 255) break;
    }
    granule_ = granule;
    if (end != PacketEnd::Continue) flush_page(end == PacketEnd::EndStream);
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

    void write_held(detail::PacketEnd end) {
        writer.write_packet(std::span<const unsigned char>(packet.data(), packet_size), kGranuleStep * packets, end);
    }
};

OpusOggStream::OpusOggStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusOggStream::OpusOggStream(OpusOggStream&&) noexcept = default;
OpusOggStream& OpusOggStream::operator=(OpusOggStream&&) noexcept = default;
OpusOggStream::~OpusOggStream() = default;

std::expected<OpusOggStream, OpusEncodeError> OpusOggStream::create(std::size_t expected_samples) {
    auto state = std::make_unique<State>();
    int err = OPUS_OK;
    state->encoder.reset(opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err));
    if (err != OPUS_OK || !state->encoder)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Init, std::string("Create encoder: ") + opus_strerror(err)});
    if (int rc = opus_encoder_ctl(state->encoder.get(), OPUS_SET_BITRATE(kBitrate)); rc != OPUS_OK)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Init, std::string("Set bitrate: ") + opus_strerror(rc)});
    opus_int32 lookahead = 0;
    if (int rc = opus_encoder_ctl(state->encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)); rc != OPUS_OK)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Init, std::string("Get lookahead: ") + opus_strerror(rc)});

    const std::size_t frames = (expected_samples + kFrame - 1) / kFrame;
    state->writer.reserve(200 + frames * (kBitrate / 8 / 50 + 8) + frames / kPacketsPerPage * 80);

    Bytes head;
    put_tag(head, "OpusHead");
    head.push_back(1);  // version
    head.push_back(1);  // channels
    platform::put_le16(head, static_cast<uint16_t>(lookahead * 48000 / kRate));
    platform::put_le32(head, kRate);
    platform::put_le16(head, 0);   // output gain
    head.push_back(0);  // mapping family
    state->writer.write_packet(head, 0, detail::PacketEnd::EndPage);

    Bytes tags;
    put_tag(tags, "OpusTags");
    platform::put_le32(tags, 8);
    put_tag(tags, "sorvanta");
    platform::put_le32(tags, 0);
    state->writer.write_packet(tags, 0, detail::PacketEnd::EndPage);
    return OpusOggStream(std::move(state));
}

std::expected<void, OpusEncodeError> OpusOggStream::encode_frame(const int16_t* frame) {
    auto& s = *state_;
    if (s.packets > 0) s.write_held(s.packets % kPacketsPerPage == 0 ? detail::PacketEnd::EndPage : detail::PacketEnd::Continue);
    const opus_int32 len = opus_encode(s.encoder.get(), frame, kFrame, s.packet.data(), kMaxPacket);
    if (len < 0)
        return std::unexpected(OpusEncodeError{OpusEncodeError::Kind::Encode, std::string("Encode frame: ") + opus_strerror(len)});
    s.packet_size = std::min<std::size_t>(static_cast<std::size_t>(len), kMaxPacket);
    ++s.packets;
    return {};
}

std::expected<void, OpusEncodeError> OpusOggStream::add(std::span<const int16_t> samples) {
    auto& s = *state_;
    if (s.pending_size > 0) {
        const std::size_t take = std::min(samples.size(), kFrame - s.pending_size);
        std::copy_n(samples.begin(), take, s.pending.begin() + static_cast<std::ptrdiff_t>(s.pending_size));
        s.pending_size += take;
        samples = samples.subspan(take);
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

std::expected<Bytes, OpusEncodeError> encode_opus_ogg(std::span<const int16_t> samples) {
    auto stream = OpusOggStream::create(samples.size());
    if (!stream) return std::unexpected(stream.error());
    if (auto added = stream->add(samples); !added) return std::unexpected(added.error());
    return stream->finish();
}

std::expected<Bytes, AudioFileError> write_wav_bytes(std::span<const int16_t> samples) {
    auto wav = write_wav_i16(WavFormat{1, 1, kRate, 16}, samples);
    if (!wav) return std::unexpected(AudioFileError::decode("Failed to finalize WAV: " + wav.error()));
    return std::move(*wav);
}

std::expected<std::array<std::string_view, 2>, AudioFileError> wav_file_pieces(std::span<const int16_t> samples, Bytes& storage) {
    auto header = wav_header_i16(WavFormat{1, 1, kRate, 16}, samples.size());
    if (!header) return std::unexpected(AudioFileError::decode("Failed to finalize WAV: " + header.error()));
    if constexpr (std::endian::native == std::endian::little) {
        storage = std::move(*header);
        return std::array<std::string_view, 2>{
            std::string_view(reinterpret_cast<const char*>(storage.data()), storage.size()),
            std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t))};
    } else {
        auto whole = write_wav_bytes(samples);
        if (!whole) return std::unexpected(whole.error());
        storage = std::move(*whole);
        const std::string_view all(reinterpret_cast<const char*>(storage.data()), storage.size());
        return std::array<std::string_view, 2>{all.substr(0, 44), all.substr(44)};
    }
}

}  // namespace sorvanta::audio
