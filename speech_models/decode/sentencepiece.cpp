/*
 * Rebuilds text from SentencePiece ids by collecting their pieces as raw bytes, with byte pieces
 * giving one byte each, then decoding lossily as UTF-8 and tidying spaces.
 */
#include "speech_models/decode/sentencepiece.h"

#include "platform/utf8.h"

#include <optional>

namespace sorvanta::speech_models::decode {
namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// "<0xAB>" -> the byte 0xAB.
std::optional<char> byte_piece(std::string_view piece) {
    // Exactly six characters with two hex digits of either case; a near miss such as "<0x1>" is
    // not a byte piece and is appended as literal text.
    if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
    auto hi = hex_digit(piece[3]), lo = hex_digit(piece[4]);
    if (!hi || !lo) return std::nullopt;
    return static_cast<char>((*hi << 4) | *lo);
}

}  // namespace

bool is_special_token(std::string_view piece) {
    return platform::trim_white_space(piece).empty() || piece.starts_with("<|") || piece == "<unk>" || piece == "<pad>";
}

std::string sentencepiece_detokenize(const std::vector<std::string>& vocab, std::span<const int64_t> ids) {
    std::string bytes;
    for (int64_t id : ids) {
        if (id < 0 || static_cast<uint64_t>(id) >= vocab.size()) continue;
        const std::string& piece = vocab[static_cast<std::size_t>(id)];
        if (is_special_token(piece)) continue;
        if (auto b = byte_piece(piece))
            bytes += *b;
        else
            bytes += piece;
    }
    // Bytes are gathered first and decoded once, so a character spread over several consecutive
    // byte pieces comes out whole.
    std::string text(platform::trim_white_space(platform::to_utf8_lossy(bytes)));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A space is dropped only when an apostrophe follows, so "don 't" becomes "don't"; other
        // spaces stay.
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == '\'') continue;
        out += text[i];
    }
    return out;
}

}  // namespace sorvanta::speech_models::decode
