/*
 * Parses the text values of model metadata strictly, as a signed 32-bit integer, a float or a
 * comma-separated list of floats, each with its own error text. It also wraps session lookups so
 * that an absent key becomes nullopt or a fallback, while read and parse failures become config
 * errors naming the key.
 */
#include "speech_models/onnx/metadata.h"

#include "platform/utf8.h"

#include <charconv>
#include <fmt/format.h>

namespace sorvanta::speech_models::onnx {

// Digits accumulate in 64 bits and are range-checked after each one, so the value cannot overflow
// before the check. Example: "-2147483648" passes because -value equals INT32_MIN, while
// "2147483648" fails as too large; "+" alone and "12a" fail as invalid digits.
std::expected<int32_t, std::string> parse_i32(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        value = value * 10 + (c - '0');
        if (!negative && value > INT32_MAX) return std::unexpected(std::string("number too large to fit in target type"));
        if (negative && -value < INT32_MIN) return std::unexpected(std::string("number too small to fit in target type"));
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// std::from_chars rejects a leading "+", so it is stripped first; "+-1" is then rejected
// explicitly, because from_chars would accept the remaining "-1".
std::expected<float, std::string> parse_f32(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
    std::string_view body = text;
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && body.front() == '-') return std::unexpected(std::string("invalid float literal"));
    }
    if (body.empty()) return std::unexpected(std::string("invalid float literal"));
    // Hexadecimal and "nan(...)" forms are not decimal floats.
    for (char c : body)
        if (c == '(' || c == 'x' || c == 'X') return std::unexpected(std::string("invalid float literal"));
    float value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Trailing text after a valid prefix, such as "1.5f", is an error rather than being ignored.
    if (end != body.data() + body.size()) return std::unexpected(std::string("invalid float literal"));
    if (ec == std::errc::result_out_of_range) {
        // Too large becomes infinity and too small zero, as a decimal
        // literal rounds; only the syntax can make it fail.
        double wide = 0;
        auto r = std::from_chars(body.data(), body.data() + body.size(), wide);
        if (r.ptr != body.data() + body.size()) return std::unexpected(std::string("invalid float literal"));
        return static_cast<float>(wide);
    }
    if (ec != std::errc()) return std::unexpected(std::string("invalid float literal"));
    return value;
}

// Splits at each comma and parses every trimmed piece. An empty input, an empty piece or a
// trailing comma fails, because parse_f32 rejects empty text. Example: " 1, 2.5 " gives [1, 2.5].
std::expected<std::vector<float>, std::string> parse_float_list(std::string_view text) {
    std::vector<float> out;
    while (true) {
        auto comma = text.find(',');
        auto piece = platform::trim_white_space(text.substr(0, comma));
        auto value = parse_f32(piece);
        if (!value) return std::unexpected(value.error());
        out.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

namespace {

// Turns a failed read into a config error that names the key; a read that succeeds but finds no
// value passes through as nullopt.
std::expected<std::optional<std::string>, SpeechModelError> lookup(const ort::Session& session, const std::string& key) {
    auto value = session.metadata(key);
    if (!value) return std::unexpected(SpeechModelError::config(fmt::format("failed to read metadata '{}': {}", key, value.error())));
    return std::move(*value);
}

}  // namespace

// The fallback, which may itself be nullopt, is returned only for an absent key; a present but
// malformed value is an error, not the fallback.
std::expected<std::optional<int32_t>, SpeechModelError> read_metadata_i32(const ort::Session& session, const std::string& key,
                                                                          std::optional<int32_t> fallback) {
    auto text = lookup(session, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return fallback;
    auto value = parse_i32(**text);
    if (!value) return std::unexpected(SpeechModelError::config(fmt::format("failed to parse '{}': {}", key, value.error())));
    return std::optional<int32_t>(*value);
}

// An absent key gives an empty optional; a present empty list cannot occur, because empty text
// fails to parse.
std::expected<std::optional<std::vector<float>>, SpeechModelError> read_metadata_floats(const ort::Session& session,
                                                                                        const std::string& key) {
    auto text = lookup(session, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::vector<float>>{};
    auto values = parse_float_list(**text);
    if (!values)
        return std::unexpected(SpeechModelError::config(fmt::format("failed to parse floats in '{}': {}", key, values.error())));
    return std::optional<std::vector<float>>(std::move(*values));
}

}  // namespace sorvanta::speech_models::onnx
