#include "cli/terminal_text.h"

#include "platform/utf8.h"

namespace sorvanta::cli {
namespace {

// ASCII is looked at byte by byte; only a byte above 0x7F is decoded. An
// ill-formed stretch prints as U+FFFD too: a stray byte from 0x80 to 0x9F is
// the 8-bit form of a control character to a terminal that is not in UTF-8.
// In a field, tab and line breaks print as a blank instead.
void append_safe(std::string& out, std::string_view text, bool field) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        const char* instead = "\uFFFD";
        bool replace = (c < 0x20 && c != '\t') || c == 0x7F;
        if (field && (c == '\t' || c == '\r' || c == '\n')) {
            instead = " ";
            replace = true;
            if (text.substr(i, 2) == "\r\n") length = 2;
        } else if (c >= 0x80) {
            const auto decoded = platform::decode_utf8(text, i);
            length = decoded.length;
            replace = !decoded.valid || (decoded.code_point >= 0x80 && decoded.code_point <= 0x9F);
        }
        if (replace) {
            out.append(text.substr(from, i - from));
            out += instead;
            from = i + length;
        }
        i += length;
    }
    out.append(text.substr(from));
}

}  // namespace

void append_shown(std::string& out, std::string_view text) { append_safe(out, text, false); }

void append_shown_field(std::string& out, std::string_view text) { append_safe(out, text, true); }

std::string shown_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_shown_field(out, text);
    return out;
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
