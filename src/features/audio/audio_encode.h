#pragma once
// In-memory upload encodings of the pipeline's audio (16 kHz mono 16-bit):
// Opus in Ogg, small enough for the cloud services' upload limits, and plain
// 16-bit PCM WAV. Neither touches the disk; both are blocking and pure.
#include "features/audio/audio_file.h"
#include "features/audio/wav.h"

#include <cstdint>
#include <array>
#include <expected>
#include <memory>
#include <string_view>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvanta::audio {

struct OpusEncodeError {
    enum class Kind { Init, Encode };
    Kind kind = Kind::Init;
    std::string message;  // "Create encoder: {}", "Set bitrate: {}", "Get lookahead: {}", "Encode frame: {}"
    // "Encoder init error: {}" or "Encode error: {}".
    std::string display() const;
};

// Opus at 24000 bit/s, 20 ms frames, in an Ogg stream of one serial number.
std::expected<Bytes, OpusEncodeError> encode_opus_ogg(std::span<const int16_t> samples);

// The same stream made as the samples come: each whole frame is encoded as
// soon as it is added, and finish() gives exactly what encode_opus_ogg gives
// for all the samples added.
class OpusOggStream {
public:
    // `expected_samples` only sizes the output buffer.
    static std::expected<OpusOggStream, OpusEncodeError> create(std::size_t expected_samples = 0);
    OpusOggStream(OpusOggStream&&) noexcept;
    OpusOggStream& operator=(OpusOggStream&&) noexcept;
    ~OpusOggStream();

    std::expected<void, OpusEncodeError> add(std::span<const int16_t> samples);
    std::expected<Bytes, OpusEncodeError> finish();

private:
    struct State;
    explicit OpusOggStream(std::unique_ptr<State> state);
    std::expected<void, OpusEncodeError> encode_frame(const int16_t* frame);
    std::unique_ptr<State> state_;
};

// A 44-byte RIFF header (PCM, mono, 16000 Hz, 16-bit) and the samples.
std::expected<Bytes, AudioFileError> write_wav_bytes(std::span<const int16_t> samples);
// The same file as two pieces to write one after the other: the header and
// the samples. On a little-endian machine the second piece is the samples'
// own memory, so a long recording is never copied; `storage` holds what the
// pieces point to besides `samples`, and both must outlive the pieces.
std::expected<std::array<std::string_view, 2>, AudioFileError> wav_file_pieces(std::span<const int16_t> samples, Bytes& storage);

namespace detail {

// How a packet handed to the page writer ends its page.
enum class PacketEnd { Continue, EndPage, EndStream };

// Writes Ogg pages of one logical stream into a byte buffer, with libogg.
// The first packet (the stream's header) is alone on the first page; after
// it, a page is closed when asked, or early when its segment table is full
// (255 lacing values), the packet then continuing on the next page.
class OggPageWriter {
public:
    explicit OggPageWriter(uint32_t serial);
    OggPageWriter(OggPageWriter&&) noexcept;
    OggPageWriter& operator=(OggPageWriter&&) noexcept;
    ~OggPageWriter();

    void write_packet(std::span<const unsigned char> packet, uint64_t granule, PacketEnd end);
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    Bytes take() { return std::move(out_); }
    const Bytes& bytes() const { return out_; }

private:
    // Moves pages out of the stream: every full one, or with `all` every one.
    void write_pages(bool all);
    struct Stream;  // libogg's stream state, kept out of this header
    std::unique_ptr<Stream> stream_;
    int64_t packet_number_ = 0;
    Bytes out_;
};

inline constexpr uint32_t kOggSerial = 0xD0CC7401u;

}  // namespace detail

}  // namespace sorvanta::audio
