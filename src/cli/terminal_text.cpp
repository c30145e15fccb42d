#include "cli/terminal_text.h"

#include "platform/utf8.h"

namespace sorvanta::cli {

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = platform::decode_utf8(text, i);
        const bool control = c.valid && c.code_point != U'\t' &&
                             (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F));
        if (control) out += "\uFFFD";
        else out.append(text.substr(i, c.length));
        i += c.length;
    }
    return out;
}

std::string shown_lines(std::string_view text) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        out += shown(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
}

}  // namespace sorvanta::cli
