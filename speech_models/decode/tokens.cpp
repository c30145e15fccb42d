#include "speech_models/decode/tokens.h"

#include "platform/files.h"
#include "platform/log.h"
#include "speech_models/decode/unicode_text.h"

#include <array>
#include <charconv>
#include <optional>

namespace sorvanta::speech_models::decode {
namespace {

constexpr const char* kTarget = "speech_models::decode::tokens";

// A signed decimal with an optional leading "+" or "-" and digits only.
std::optional<int64_t> parse_id(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (negative) {
        if (magnitude > uint64_t{1} << 63) return std::nullopt;
        return static_cast<int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

// Splits at the last white-space code point: {before, after}; nullopt when
// there is none. The line is valid UTF-8.
std::optional<std::pair<std::string_view, std::string_view>> split_at_last_whitespace(std::string_view line) {
    std::optional<std::pair<std::string_view, std::string_view>> last;
    for (std::size_t pos = 0; pos < line.size();) {
        std::size_t length = 1;
        char32_t cp = unicode_text::decode_utf8_at(line, pos, length);
        if (unicode_text::is_white_space(cp)) last = std::pair{line.substr(0, pos), line.substr(pos + length)};
        pos += length;
    }
    return last;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

TokenMap parse_token_lines(std::string_view text) {
    TokenMap tokens;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = unicode_text::trim_white_space(line);
        if (line.empty()) continue;
        auto parts = split_at_last_whitespace(line);
        if (!parts) continue;
        auto id = parse_id(parts->second);
        if (!id) continue;
        tokens[*id] = std::string(parts->first);
    }
    return tokens;
}

std::expected<TokenMap, std::string> load_token_file(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (!unicode_text::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    auto tokens = parse_token_lines(*bytes);
    SV_LOG_INFO(kTarget, "Loaded {} tokens from {}", tokens.size(), path.string());
    return tokens;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding only at the end of the last quantum, at most two.
                if (!last || k < 2) return std::nullopt;
                ++pad;
                v[static_cast<std::size_t>(k)] = 0;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            int value = base64_value(c);
            if (value < 0) return std::nullopt;
            v[static_cast<std::size_t>(k)] = value;
        }
        uint32_t triple = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                          (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        // Bits below the last encoded byte must be zero.
        if (pad == 1 && (triple & 0xFF) != 0) return std::nullopt;
        if (pad == 2 && (triple & 0xFFFF) != 0) return std::nullopt;
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

void decode_base64_tokens(TokenMap& tokens) {
    for (auto& [id, text] : tokens) {
        auto decoded = decode_base64_strict(text);
        if (decoded && unicode_text::is_valid_utf8(*decoded)) text = std::move(*decoded);
    }
}

std::string replace_word_marker(std::string_view text) { return unicode_text::word_markers_to_spaces(text); }

std::string replace_with_apostrophe(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = text.find(pattern, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.push_back('\'');
        pos = hit + pattern.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace sorvanta::speech_models::decode
