/*
 * Wraps OpenSSL for the digests, the base64 encoding and the content hash. digest runs a one-shot
 * EVP digest and hex prints its bytes; the base64 encoder appends to a caller's string in slices
 * so that any size fits EVP_EncodeBlock's int length, while the decoder checks the alphabet and
 * padding itself. content_hash runs a SipHash MAC and prints its eight bytes as one hex number.
 */
#include "platform/hashes.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace sorvanta::platform {
namespace {

// The buffer is sized for the largest digest OpenSSL knows and cut to the length it reports: 32
// bytes for SHA-256, 48 for SHA-384.
std::vector<unsigned char> digest(const EVP_MD* md, std::string_view data) {
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}

// Any byte outside the standard alphabet gives -1, which base64_decode rejects, so "-" and "_" are
// refused.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Lower-case, two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    auto d = digest(EVP_sha256(), data);
    return hex(d);
}

std::vector<unsigned char> sha384(std::string_view data) { return digest(EVP_sha384(), data); }

std::string sha384_hex(std::string_view data) {
    auto d = sha384(data);
    return hex(d);
}

std::string base64_encode(std::span<const unsigned char> data) {
    std::string out;
    base64_append(out, data);
    return out;
}

void base64_append(std::string& out, std::span<const unsigned char> data) {
    // EVP_EncodeBlock takes an int length: encode in slices of whole
    // three-byte groups so that any size works.
    constexpr std::size_t kSlice = std::size_t{3} << 24;
    const std::size_t start = out.size();
    // Four characters for each started group of three bytes: 4 bytes need 8 characters, 3 need 4.
    out.resize(start + 4 * ((data.size() + 2) / 3));
    // Each slice's terminating NUL lands where the next slice begins, the
    // last one on the string's own terminator.
    auto* to = reinterpret_cast<unsigned char*>(out.data() + start);
    // Every slice but the last is a whole number of groups, so padding can appear only at the very
    // end; EVP_EncodeBlock returns the characters it wrote, which moves the write position.
    for (std::size_t at = 0; at < data.size(); at += kSlice) {
        const std::size_t length = std::min(kSlice, data.size() - at);
        to += EVP_EncodeBlock(to, data.data() + at, static_cast<int>(length));
    }
}

std::string base64_encode(std::string_view data) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// Text whose length is not a multiple of four fails at once; empty text gives an empty result.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text, Base64 mode) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<std::uint32_t, 4> v{};
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only at the end of the last quantum, at most two.
                if (!last || k < 2) return std::nullopt;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            const int value = base64_value(c);
            if (value < 0) return std::nullopt;
            v[k] = static_cast<std::uint32_t>(value);
        }
        // Four six-bit values make 24 bits; padded positions stay 0.
        const std::uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Strict mode refuses bits that the padding drops: for "QR==" the triple is 0x411000, and
        // its low 16 bits, 0x1000, are not zero.
        if (mode == Base64::strict) {
            if (pad == 1 && (triple & 0xFF) != 0) return std::nullopt;
            if (pad == 2 && (triple & 0xFFFF) != 0) return std::nullopt;
        }
        // One "=" leaves two bytes of the group, two leave one.
        out.push_back(static_cast<unsigned char>((triple >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<unsigned char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<unsigned char>(triple & 0xFF));
    }
    return out;
}

std::string content_hash(std::string_view text) {
    // SipHash-1-3 with a zero key over the text and one 0xFF byte.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (mac == nullptr) return {};
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    unsigned char key[16] = {};
    size_t size = 8;
    unsigned int c_rounds = 1, d_rounds = 3;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    unsigned char out[8] = {};
    size_t written = 0;
    const unsigned char terminator = 0xFF;
    // The steps run in order and stop at the first that fails; the 0xFF byte follows the text, and
    // the MAC must give all 8 bytes.
    bool ok = ctx != nullptr && EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
              EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
              EVP_MAC_update(ctx, &terminator, 1) == 1 && EVP_MAC_final(ctx, out, &written, sizeof out) == 1 &&
              written == 8;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    // Any failed step gives an empty string, never a partial hash.
    if (!ok) return {};
    std::uint64_t value = 0;
    // The bytes are read as a little-endian number: out[0] is the lowest byte.
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
    // Plain hex without leading zeros, so the text has 1 to 16 digits.
    return fmt::format("{:x}", value);
}

}  // namespace sorvanta::platform
