#include "features/audio/audio_encode.h"

#include "audio_test_util.h"
#include "platform/hashes.h"

#include <array>
#include <random>

extern "C" {
#include <ogg/ogg.h>
#include <opus/opus.h>
}

namespace sorvanta::audio {
namespace {

using namespace audio_test;

struct Page {
    uint8_t type = 0;
    uint64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;
    Bytes body;
    bool crc_ok = false;
    std::size_t packets() const {
        std::size_t n = 0;
        for (auto l : lacing) n += l < 255;
        return n;
    }
};

uint64_t read_le(const Bytes& b, std::size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Splits a stream into pages and checks each checksum with libogg's own.
std::vector<Page> parse_pages(const Bytes& bytes) {
    std::vector<Page> pages;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4)), "OggS");
        EXPECT_EQ(bytes[pos + 4], 0);
        Page p;
        p.type = bytes[pos + 5];
        p.granule = read_le(bytes, pos + 6, 8);
        p.serial = static_cast<uint32_t>(read_le(bytes, pos + 14, 4));
        p.sequence = static_cast<uint32_t>(read_le(bytes, pos + 18, 4));
        const auto crc = static_cast<uint32_t>(read_le(bytes, pos + 22, 4));
        const std::size_t nseg = bytes[pos + 26];
        p.lacing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 27), bytes.begin() + static_cast<std::ptrdiff_t>(pos + 27 + nseg));
        std::size_t body = 0;
        for (auto l : p.lacing) body += l;
        const std::size_t header_len = 27 + nseg;
        p.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + header_len),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + header_len + body));

        Bytes header(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(pos + header_len));
        Bytes body_copy = p.body;
        ogg_page og{header.data(), static_cast<long>(header.size()), body_copy.data(), static_cast<long>(body_copy.size())};
        ogg_page_checksum_set(&og);
        p.crc_ok = static_cast<uint32_t>(read_le(header, 22, 4)) == crc;
        pages.push_back(std::move(p));
        pos += header_len + body;
    }
    return pages;
}

int lookahead16k() {
    int err = 0;
    OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_int32 la = 0;
    opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&la));
    opus_encoder_destroy(e);
    return la;
}

TEST(OpusOgg, HeaderPagesAreExact) {
    auto ogg = encode_opus_ogg({});
    ASSERT_TRUE(ogg.has_value());
    auto pages = parse_pages(*ogg);
    ASSERT_EQ(pages.size(), 2u);  // no audio: the two headers only, and no end-of-stream flag
    const int pre_skip = 3 * lookahead16k();
    const Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, static_cast<uint8_t>(pre_skip & 0xFF),
                        static_cast<uint8_t>(pre_skip >> 8), 0x80, 0x3E, 0, 0, 0, 0, 0};
    const Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 8, 0, 0, 0, 's', 'o', 'r', 'v', 'a', 'n', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(pages[0].body, head);
    EXPECT_EQ(pages[0].type, 0x02);
    EXPECT_EQ(pages[0].lacing, std::vector<uint8_t>{19});
    EXPECT_EQ(pages[1].body, tags);
    EXPECT_EQ(pages[1].type, 0x00);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].granule, 0u);
        EXPECT_EQ(pages[i].serial, 3503059969u);
        EXPECT_EQ(pages[i].sequence, i);
        EXPECT_TRUE(pages[i].crc_ok) << i;
    }
}

TEST(OpusOgg, AudioPagesHoldFiftyPacketsAndEndTheStream) {
    struct Case {
        std::size_t samples;
        std::vector<std::pair<std::size_t, uint64_t>> audio_pages;  // packets, granule
    };
    for (const auto& c : std::vector<Case>{{320, {{1, 960}}},
                                           {321, {{2, 1920}}},
                                           {16000, {{50, 48000}}},
                                           {16320, {{50, 48000}, {1, 48960}}},
                                           {16000 * 3 + 5, {{50, 48000}, {50, 96000}, {50, 144000}, {1, 144960}}}}) {
        auto ogg = encode_opus_ogg(sine(440, static_cast<double>(c.samples) / 16000.0));
        ASSERT_TRUE(ogg.has_value());
        auto pages = parse_pages(*ogg);
        ASSERT_EQ(pages.size(), 2 + c.audio_pages.size()) << c.samples;
        for (std::size_t i = 0; i < c.audio_pages.size(); ++i) {
            const auto& page = pages[2 + i];
            const bool last = i + 1 == c.audio_pages.size();
            EXPECT_EQ(page.packets(), c.audio_pages[i].first) << c.samples << " page " << i;
            EXPECT_EQ(page.granule, c.audio_pages[i].second) << c.samples << " page " << i;
            EXPECT_EQ(page.type, last ? 0x04 : 0x00) << c.samples << " page " << i;
            EXPECT_EQ(page.sequence, 2 + i);
            EXPECT_TRUE(page.crc_ok);
        }
    }
}

// Added in pieces of any size, the samples make the stream they make at once.
TEST(OpusOgg, SamplesAddedInPiecesGiveTheSameStream) {
    std::mt19937 rng(3);
    for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{320}, std::size_t{321}, std::size_t{16000},
                          std::size_t{16320}, std::size_t{16000 * 3 + 5}}) {
        const auto samples = sine(440, static_cast<double>(n) / 16000.0);
        const auto whole = encode_opus_ogg(samples);
        ASSERT_TRUE(whole.has_value());
        auto stream = OpusOggStream::create();
        ASSERT_TRUE(stream.has_value());
        for (std::size_t at = 0; at < samples.size();) {
            const std::size_t take = std::min(samples.size() - at, std::size_t{rng() % 900});
            ASSERT_TRUE(stream->add(std::span<const int16_t>(samples).subspan(at, take)).has_value());
            at += take;
        }
        auto pieces = stream->finish();
        ASSERT_TRUE(pieces.has_value());
        EXPECT_EQ(*pieces, *whole) << n;
    }
}

TEST(OggPageWriter, FullSegmentTablesCloseThePageEarly) {
    detail::OggPageWriter w(7);
    // The stream's header goes alone on the first page.
    w.write_packet(Bytes(19, 1), 0, detail::PacketEnd::EndPage);
    // 300 one-byte packets: 255 fit on the next page, which closes at a
    // packet boundary, so the page after it is no continuation.
    for (int i = 0; i < 299; ++i) w.write_packet(Bytes{1}, static_cast<uint64_t>(i + 1), detail::PacketEnd::Continue);
    w.write_packet(Bytes{1}, 300, detail::PacketEnd::EndPage);
    // One packet of 70000 bytes spans pages: lacing 274 x 255 + 130.
    w.write_packet(Bytes(70000, 9), 1000, detail::PacketEnd::EndStream);
    auto pages = parse_pages(w.take());
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0].lacing, std::vector<uint8_t>{19});
    EXPECT_EQ(pages[0].type, 0x02);
    EXPECT_EQ(pages[1].lacing.size(), 255u);
    EXPECT_EQ(pages[1].granule, 255u);
    EXPECT_EQ(pages[1].type, 0x00);
    EXPECT_EQ(pages[2].lacing.size(), 45u);
    EXPECT_EQ(pages[2].granule, 300u);
    EXPECT_EQ(pages[2].type, 0x00);
    EXPECT_EQ(pages[3].lacing.size(), 255u);  // nothing ends here
    EXPECT_EQ(pages[3].granule, ~uint64_t{0});
    EXPECT_EQ(pages[3].type, 0x00);
    EXPECT_EQ(pages[4].lacing.size(), 20u);
    EXPECT_EQ(pages[4].lacing.back(), 130u);
    EXPECT_EQ(pages[4].granule, 1000u);
    EXPECT_EQ(pages[4].type, 0x05);  // continued and last
    EXPECT_EQ(pages[3].body.size() + pages[4].body.size(), 70000u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].sequence, i);
        EXPECT_TRUE(pages[i].crc_ok) << i;
    }
}

// What libopus makes of the samples with the stream's settings (16 kHz mono,
// VoIP, 24 kbit/s, 20 ms frames, the last part frame padded with silence),
// run in this process: its code paths, chosen by processor at run time, are
// the stream's own, so the packets must match byte for byte while their
// bytes may differ from one processor to another.
std::vector<Bytes> reference_packets(const std::vector<int16_t>& samples) {
    int err = 0;
    OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    EXPECT_EQ(err, OPUS_OK);
    EXPECT_EQ(opus_encoder_ctl(e, OPUS_SET_BITRATE(24000)), OPUS_OK);
    std::vector<Bytes> packets;
    std::vector<int16_t> frame(320);
    for (std::size_t at = 0; at < samples.size(); at += 320) {
        std::fill(frame.begin(), frame.end(), int16_t{0});
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(320, samples.size() - at), frame.begin());
        std::array<unsigned char, 4000> packet{};
        const opus_int32 len = opus_encode(e, frame.data(), 320, packet.data(), static_cast<opus_int32>(packet.size()));
        EXPECT_GT(len, 0);
        packets.emplace_back(packet.begin(), packet.begin() + std::max(len, 0));
    }
    opus_encoder_destroy(e);
    return packets;
}

// The packets of the audio pages, joined from their segment tables.
std::vector<Bytes> audio_packets(const std::vector<Page>& pages) {
    std::vector<Bytes> packets;
    Bytes current;
    for (std::size_t p = 2; p < pages.size(); ++p) {
        std::size_t at = 0;
        for (auto l : pages[p].lacing) {
            current.insert(current.end(), pages[p].body.begin() + static_cast<std::ptrdiff_t>(at),
                           pages[p].body.begin() + static_cast<std::ptrdiff_t>(at + l));
            at += l;
            if (l < 255) packets.push_back(std::exchange(current, {}));
        }
    }
    EXPECT_TRUE(current.empty());
    return packets;
}

// Decodes the packets with libopus and drops the pre-skip, so that sample i
// of the result stands for sample i of the input.
std::vector<int16_t> decode_packets(const std::vector<Bytes>& packets, int pre_skip_48k) {
    int err = 0;
    OpusDecoder* d = opus_decoder_create(16000, 1, &err);
    EXPECT_EQ(err, OPUS_OK);
    std::vector<int16_t> out, frame(320);
    for (const auto& packet : packets) {
        const int n = opus_decode(d, packet.data(), static_cast<opus_int32>(packet.size()), frame.data(), 320, 0);
        EXPECT_EQ(n, 320);
        out.insert(out.end(), frame.begin(), frame.begin() + std::max(n, 0));
    }
    opus_decoder_destroy(d);
    out.erase(out.begin(), out.begin() + std::min<std::ptrdiff_t>(pre_skip_48k / 3, static_cast<std::ptrdiff_t>(out.size())));
    return out;
}

// Every stream is the two header pages, exact, then the encoder's own
// packets, 50 to a page and the last page marking the end; and it decodes
// back to the input's sound. The pages' layout for packets of every size is
// pinned byte for byte below, from packets that do not come from the encoder.
TEST(OpusOgg, StreamsCarryTheEncodersPacketsAndDecodeBackToTheInput) {
    std::mt19937 rng(11);
    std::vector<int16_t> noise(16000 * 3);
    for (auto& s : noise) s = static_cast<int16_t>(static_cast<int32_t>(rng() % 20001) - 10000);
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        // The decoded audio against the input, after the first 40 ms in which
        // the codec settles: for a tone, the error's level at most this share
        // of the tone's (about 0.19 here; a stream whose packets were lost,
        // repeated or out of order gives 1 or more); noise is not kept wave
        // for wave at this bitrate, so only its level is compared.
        double max_relative_error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"five samples", sine(440, 5.0 / 16000.0), 0},
        {"one frame", sine(440, 320.0 / 16000.0), 0},
        {"a frame and a sample", sine(440, 321.0 / 16000.0), 0},
        {"one page", sine(440, 1.0), 0.3},
        {"a page and a packet", sine(440, 16320.0 / 16000.0), 0.3},
        {"three pages and a bit", sine(440, (16000.0 * 3 + 5) / 16000.0), 0.3},
        {"ten seconds of tone", sine(440, 10.0, 12000), 0.3},
        {"silence", test::silence(2.0), 0},
        {"noise", noise, 0},
    };
    const auto headers = encode_opus_ogg({});
    ASSERT_TRUE(headers.has_value());
    const int pre_skip = 3 * lookahead16k();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ogg = encode_opus_ogg(c.samples);
        ASSERT_TRUE(ogg.has_value());
        ASSERT_GE(ogg->size(), headers->size());
        EXPECT_TRUE(std::equal(headers->begin(), headers->end(), ogg->begin()));

        const auto pages = parse_pages(*ogg);
        const std::size_t n_packets = (c.samples.size() + 319) / 320;
        ASSERT_EQ(pages.size(), 2 + (n_packets + 49) / 50);
        std::size_t before = 0;
        for (std::size_t p = 2; p < pages.size(); ++p) {
            const bool last = p + 1 == pages.size();
            const std::size_t held = std::min<std::size_t>(50, n_packets - before);
            EXPECT_EQ(pages[p].packets(), held) << "page " << p;
            before += held;
            EXPECT_EQ(pages[p].granule, 960u * before) << "page " << p;
            EXPECT_EQ(pages[p].type, last ? 0x04 : 0x00) << "page " << p;
            EXPECT_EQ(pages[p].serial, detail::kOggSerial);
            EXPECT_EQ(pages[p].sequence, p);
            EXPECT_TRUE(pages[p].crc_ok) << "page " << p;
        }
        const auto packets = audio_packets(pages);
        ASSERT_EQ(packets, reference_packets(c.samples));

        // The decoder's output lags the input by the pre-skip, which is
        // dropped, so the stream's last samples never come out.
        const auto decoded = decode_packets(packets, pre_skip);
        const std::size_t compared = std::min(decoded.size(), c.samples.size());
        EXPECT_EQ(decoded.size() + static_cast<std::size_t>(pre_skip / 3), std::max<std::size_t>(n_packets * 320, pre_skip / 3));
        constexpr std::size_t kSettle = 640;
        if (compared <= kSettle) continue;
        double signal = 0, error = 0, out = 0;
        for (std::size_t i = kSettle; i < compared; ++i) {
            const double x = c.samples[i], y = decoded[i];
            signal += x * x;
            error += (x - y) * (x - y);
            out += y * y;
        }
        if (signal == 0) {
            EXPECT_LT(std::sqrt(out / static_cast<double>(compared - kSettle)), 1.0);  // silence stays silent
        } else if (c.max_relative_error > 0) {
            EXPECT_LT(std::sqrt(error / signal), c.max_relative_error);
        } else {
            // Within 6 dB of the input's level: white noise loses part of
            // its upper band at this bitrate (about 3.5 dB in all).
            EXPECT_NEAR(10 * std::log10(out / signal), 0.0, 6.0);
        }
    }
}

// The page layout on its own, from packets that do not depend on the Opus
// encoder: a header alone on the first page, pages closed on request, early
// when 255 segments are used, packets cut across pages, sizes at multiples of
// 255, and the last page marked.
TEST(OggPageWriter, PagesKeepTheirRecordedBytes) {
    auto packet = [](std::size_t size, unsigned char fill) { return Bytes(size, fill); };
    struct Step {
        std::size_t size;
        uint64_t granule;
        detail::PacketEnd end;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* sha256;
    };
    using enum detail::PacketEnd;
    std::vector<Step> many;
    many.push_back({19, 0, EndPage});
    for (int i = 0; i < 299; ++i) many.push_back({1, static_cast<uint64_t>(i + 1), Continue});
    many.push_back({1, 300, EndPage});
    many.push_back({70000, 1000, EndStream});
    std::vector<Step> edges = {{19, 0, EndPage}, {24, 0, EndPage}};
    uint64_t g = 0;
    for (std::size_t size : {0, 1, 254, 255, 256, 509, 510, 511, 765, 65025, 65280, 3, 0, 255})
        edges.push_back({size, g += 960, Continue});
    edges.push_back({100, g += 960, EndPage});
    for (std::size_t size : {255 * 254, 255, 7}) edges.push_back({size, g += 960, Continue});
    edges.push_back({255, g += 960, EndStream});
    const std::vector<Case> cases = {
        {"header only", {{19, 0, EndPage}}, "a6fe457cf1e517f4192965abe09571ae415142172f51cd3f6dfbf27b0dcf6b21"},
        {"full segment tables", many, "38d494c91b20e9e61c4d9ba2e54dc2d17d2e0905049f1977f7e4fb3f6382249d"},
        {"segment edges", edges, "e11220d7bcabad4ab72d8e7d8f3cd136723ba4f4cf36a8c29ee4be05efb780c7"},
    };
    for (const auto& c : cases) {
        detail::OggPageWriter w(detail::kOggSerial);
        unsigned char fill = 0;
        for (const auto& s : c.steps) w.write_packet(packet(s.size, ++fill), s.granule, s.end);
        const Bytes out = w.take();
        for (const auto& p : parse_pages(out)) EXPECT_TRUE(p.crc_ok) << c.name;
        EXPECT_EQ(platform::sha256_hex(std::string_view(reinterpret_cast<const char*>(out.data()), out.size())), c.sha256)
            << c.name;
    }
}

TEST(OpusOgg, TenSecondsOfToneRoundTrip) {
    auto tone = sine(440, 10.0, 12000);
    auto ogg = encode_opus_ogg(tone);
    ASSERT_TRUE(ogg.has_value());
    EXPECT_GT(ogg->size(), 27000u);
    EXPECT_LT(ogg->size(), 34000u);
    auto path = fixture_dir() / "tone10.ogg";
    write_file(path, std::string(ogg->begin(), ogg->end()));

    auto ours = decode_audio_file(path.string());
    ASSERT_TRUE(ours.has_value()) << ours.error().display();
    EXPECT_NEAR(ours->duration_s, 10.0, 0.04);
    EXPECT_NEAR(rms(ours->samples, 16000, 144000), 12000 / std::sqrt(2.0), 800);

    auto theirs = detail::decode_with_ffmpeg(path.string(), "ffmpeg");
    ASSERT_TRUE(theirs.has_value()) << theirs.error().display();
    EXPECT_NEAR(theirs->duration_s, 10.0, 0.04);
}

TEST(WavBytes, HeaderAndSamples) {
    auto empty = write_wav_bytes({});
    ASSERT_TRUE(empty.has_value());
    ASSERT_EQ(empty->size(), 44u);
    EXPECT_EQ(read_le(*empty, 4, 4), 36u);
    EXPECT_EQ(read_le(*empty, 40, 4), 0u);

    std::vector<int16_t> samples = {1, -2, 32767, -32768};
    auto wav = write_wav_bytes(samples);
    ASSERT_TRUE(wav.has_value());
    const std::string expected = "RIFF" + le32(44) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(16000) + le32(32000) +
                                 le16(2) + le16(16) + "data" + le32(8) + le16(1) + le16(0xFFFE) + le16(0x7FFF) + le16(0x8000);
    EXPECT_EQ(std::string(wav->begin(), wav->end()), expected);
}

TEST(OpusEncodeErrors, DisplayTexts) {
    EXPECT_EQ((OpusEncodeError{OpusEncodeError::Kind::Init, "Create encoder: invalid argument"}.display()),
              "Encoder init error: Create encoder: invalid argument");
    EXPECT_EQ((OpusEncodeError{OpusEncodeError::Kind::Encode, "Encode frame: buffer too small"}.display()),
              "Encode error: Encode frame: buffer too small");
}

}  // namespace
}  // namespace sorvanta::audio
