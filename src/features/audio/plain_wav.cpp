// A WAV file that already holds what decoding produces, read straight from
// the file: a short dictation then never maps the FFmpeg libraries (well over
// a hundred shared objects). Only one plain layout is taken on, so that the
// samples are exactly what the FFmpeg road gives; anything else is left to
// the decoders, which then report what they always reported.
#include "features/audio/audio_file.h"
#include "features/audio/audio_file_parts.h"

#include "platform/files.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

namespace sorvanta::audio::detail {
namespace {

constexpr std::size_t kChunkHeader = 8;
// How far into the samples FFmpeg's WAV reader looks for IEC 61937 bursts
// (compressed audio carried as PCM), which it then decodes as that codec.
constexpr std::size_t kBurstWindow = 1 << 16;
constexpr std::string_view kBurstSync = "\x72\xF8\x1F\x4E";

// Reads exactly `size` bytes at `offset`; false on any failure or short read.
bool read_at(int fd, void* out, std::size_t size, off_t offset) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// A recording this long is read by more than one processor.
constexpr std::size_t kSamplesAPart = std::size_t{1} << 20;

// The FFmpeg road's conversion of every 16-bit value (by its bits): to a
// float in [-1, 1) by 1/32768, then back to 16 bits by 32767 with
// truncation, so full scale loses a step.
const std::array<int16_t, 65536>& converted_samples() {
    static const auto table = [] {
        std::array<int16_t, 65536> t{};
        for (std::size_t bits = 0; bits < t.size(); ++bits)
            t[bits] = f32_to_i16_sample(static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(bits))) / 32768.0f);
        return t;
    }();
    return table;
}

uint32_t le32(const unsigned char* p) { return platform::get_le32({p, 4}, 0); }
uint16_t le16(const unsigned char* p) { return platform::get_le16({p, 2}, 0); }

// The `fmt ` body of 16-bit integer PCM, one channel, 16000 Hz, with the
// byte rate and block alignment that go with them; the 18-byte form only
// with no extension bytes.
bool is_plain_format(const unsigned char* body, uint32_t size) {
    if (size != 16 && size != 18) return false;
    if (size == 18 && le16(body + 16) != 0) return false;
    return le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == kTargetRate && le32(body + 8) == kTargetRate * 2 &&
           le16(body + 12) == 2 && le16(body + 14) == 16;
}

}  // namespace

std::optional<DecodedAudio> read_plain_wav(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 12) return std::nullopt;
    const auto file_size = static_cast<uint64_t>(st.st_size);

    // "RIFF", the size of everything after it, "WAVE".
    std::array<unsigned char, 12> riff{};
    if (!read_at(fd.get(), riff.data(), riff.size(), 0)) return std::nullopt;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0 ||
        le32(riff.data() + 4) + uint64_t{8} != file_size)
        return std::nullopt;

    // The chunks: one `fmt `, then the `data` chunk running to the end of
    // the file; before it only LIST chunks (tags), and every chunk of an
    // even size. FFmpeg reads on past the data chunk for more of them, so
    // nothing may follow it.
    bool got_format = false;
    uint64_t pos = 12;
    for (;;) {
        std::array<unsigned char, kChunkHeader + 18> head{};
        if (pos + kChunkHeader > file_size || !read_at(fd.get(), head.data(), kChunkHeader, static_cast<off_t>(pos)))
            return std::nullopt;
        const uint32_t size = le32(head.data() + 4);
        const uint64_t body = pos + kChunkHeader;
        if (size % 2 != 0 || body + size > file_size) return std::nullopt;
        const std::string_view id(reinterpret_cast<const char*>(head.data()), 4);
        if (id == "fmt ") {
            if (got_format || size > 18 || !read_at(fd.get(), head.data() + kChunkHeader, size, static_cast<off_t>(body)) ||
                !is_plain_format(head.data() + kChunkHeader, size))
                return std::nullopt;
            got_format = true;
        } else if (id == "data") {
            if (!got_format || size == 0 || body + size != file_size) return std::nullopt;
            break;
        } else if (id != "LIST" || size < 4) {
            return std::nullopt;
        }
        pos = body + size;
    }

    const uint64_t data_start = pos + kChunkHeader;
    const std::size_t n = static_cast<std::size_t>((file_size - data_start) / 2);
    // Compressed audio carried as PCM is looked for in the file's own bytes.
    std::vector<unsigned char> lead(kBurstWindow);
    const std::size_t lead_size = std::min(n * 2, kBurstWindow);
    if (!read_at(fd.get(), lead.data(), lead_size, static_cast<off_t>(data_start))) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(lead.data()), lead_size).find(kBurstSync) != std::string_view::npos)
        return std::nullopt;

    std::vector<int16_t> samples;
    // What the FFmpeg road reserves for the file's duration, so the trim
    // and the padding that follow find the same room.
    reserve_decoded(samples, static_cast<std::size_t>(static_cast<double>(n) / kTargetRate * kTargetRate * 1.01) + kTargetRate);
    // A long recording is read and converted a part a processor, and the
    // pages under it, which cost more than reading them, are allocated so too.
    platform::for_each_part(n, 1, kSamplesAPart,
                            [&](std::size_t begin, std::size_t end) { platform::allocate_pages(samples.data() + begin, (end - begin) * 2); });
    samples.resize(n);
    std::atomic<bool> complete = true;
    platform::for_each_part(n, 1, kSamplesAPart, [&](std::size_t begin, std::size_t end) {
        if (!read_at(fd.get(), samples.data() + begin, (end - begin) * 2, static_cast<off_t>(data_start + begin * 2))) {
            complete = false;
            return;
        }
        const auto& converted = converted_samples();
        for (int16_t& s : std::span<int16_t>(samples).subspan(begin, end - begin)) {
            if constexpr (std::endian::native == std::endian::big) s = static_cast<int16_t>(std::byteswap(static_cast<uint16_t>(s)));
            s = converted[static_cast<uint16_t>(s)];
        }
    });
    if (!complete) return std::nullopt;

    return finish_decoded(std::move(samples));
}

}  // namespace sorvanta::audio::detail
