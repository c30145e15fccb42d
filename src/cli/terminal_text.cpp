#include "cli/terminal_text.h"

namespace sorvanta::cli {

// Bytes are enough to find the control characters: below 0x80 a byte is a
// character of its own, and 0xC2 only ever begins the two bytes of a code
// point from U+0080 to U+00BF, the C1 controls being U+0080 to U+009F. Any
// other byte, valid UTF-8 or not, is copied as it is.
void append_shown(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if ((c < 0x20 && c != '\t') || c == 0x7F) length = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80)
            length = 2;
        if (length == 0) continue;
        out.append(text.substr(from, i - from));
        out += "\uFFFD";
        i += length - 1;
        from = i + 1;
    }
    out.append(text.substr(from));
}

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_shown(out, text);
    return out;
}

std::string shown_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        append_shown(out, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
}

}  // namespace sorvanta::cli
