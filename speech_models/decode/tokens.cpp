/*
 * Parses "text id" token tables into an ordered id-to-text map, from a size-capped shared file
 * checked as UTF-8 or from text in memory, and offers the piece rewrites the decoders use: base64
 * decoding, word markers to spaces and a pattern to apostrophes.
 */
#include "speech_models/decode/tokens.h"

#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/utf8.h"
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
    // Refuses an empty field, a lone sign and a doubled sign such as "+-5" before from_chars sees
    // them.
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (negative) {
        // INT64_MIN's magnitude is 2^63, one past INT64_MAX, so only negatives may reach it; 0 -
        // magnitude wraps in unsigned arithmetic and converts back to the negative value.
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
    // Advancing by each decoded code point's length finds multi-byte white space and never splits
    // inside a character; later hits overwrite earlier ones.
    for (std::size_t pos = 0; pos < line.size();) {
        const platform::Utf8Char c = platform::decode_utf8(line, pos);
        if (platform::is_white_space(c))
            last = std::pair{line.substr(0, pos), line.substr(pos + c.length)};
        pos += c.length;
    }
    return last;
}

}  // namespace

TokenMap parse_token_lines(std::string_view text) {
    TokenMap tokens;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Text after the last newline is still a line without a trailing newline; a trailing
        // newline leaves nothing and ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = platform::trim_white_space(line);
        if (line.empty()) continue;
        auto parts = split_at_last_whitespace(line);
        if (!parts) continue;
        auto id = parse_id(parts->second);
        if (!id) continue;
        // Ids need not be contiguous or sorted, and a text may contain spaces since only the last
        // white space splits.
        tokens[*id] = std::string(parts->first);
    }
    return tokens;
}

std::expected<TokenMap, std::string> load_token_file(const std::filesystem::path& path) {
    auto bytes = platform::read_shared_file(path, kMaxTokenFileBytes);
    // The error string is the read error's display text, so callers lose its kind.
    if (!bytes) return std::unexpected(bytes.error().display());
    if (!platform::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    auto tokens = parse_token_lines(*bytes);
    SV_LOG_INFO(kTarget, "Loaded {} tokens from {}", tokens.size(), path.string());
    return tokens;
}

void decode_base64_tokens(TokenMap& tokens) {
    // Texts are rewritten through the map's references; ids and order are untouched.
    for (auto& [id, text] : tokens) {
        auto decoded = platform::base64_decode(text, platform::Base64::strict);
        if (!decoded) continue;
        std::string bytes(decoded->begin(), decoded->end());
        if (platform::is_valid_utf8(bytes)) text = std::move(bytes);
    }
}

std::string replace_word_marker(std::string_view text) { return unicode_text::word_markers_to_spaces(text); }

std::string replace_with_apostrophe(std::string_view text, std::string_view pattern) {
    // An empty pattern would match at every position without advancing, so the text is returned
    // unchanged.
    if (pattern.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = text.find(pattern, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.push_back('\'');
        // Searching resumes after each match: "aaa" with pattern "aa" gives "'a".
        pos = hit + pattern.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace sorvanta::speech_models::decode
