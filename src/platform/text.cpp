/*
 * Byte-level string helpers. Case changes and trimming touch only ASCII bytes, so UTF-8 text
 * passes through unchanged. trim_ascii gives a view that keep_part can cut its own string down to
 * in place. The little-endian put and get pairs handle one byte at a time, so their results do not
 * depend on the host's byte order.
 */
#include "platform/text.h"

#include <fmt/format.h>

namespace sorvanta::platform {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    auto first = text.find_first_not_of(kSpace);
    // A text that is empty or all white space gives an empty view that does not point into `text`;
    // keep_part treats any empty part as "clear everything".
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

void keep_part(std::string& text, std::string_view part) {
    if (part.empty()) {
        text.clear();
        return;
    }
    // `part` must lie inside `text`, since its offset is the distance between the two data
    // pointers. Erasing the tail first leaves `from` valid for the head erase: for text "  ab "
    // with part at offset 2 and size 2, erase(4) gives "  ab", then erase(0, 2) gives "ab".
    const auto from = static_cast<std::size_t>(part.data() - text.data());
    text.erase(from + part.size());
    text.erase(0, from);
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: {
                auto c = static_cast<unsigned char>(ch);
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out.push_back(ch);
            }
        }
    }
    return out + "\"";
}

std::string join(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // The search resumes after each match, so matches never overlap: "aaa" with "aa" replaced by
    // "b" gives "ba", and the final append copies the last "a".
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start)).append(to);
        start = found + from.size();
    }
    return out.append(text.substr(start));
}

bool is_wav(std::span<const unsigned char> bytes) {
    if (bytes.size() < 4) return false;
    std::string_view head(reinterpret_cast<const char*>(bytes.data()), 4);
    return head == "RIFF" || head == "RF64" || head == "BW64";
}

void put_le16(std::vector<unsigned char>& out, std::uint16_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_le32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

std::uint16_t get_le16(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t get_le32(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace sorvanta::platform
