#pragma once
// Texts that come from outside the program (a speech service's answer, the
// shared database, the Markdown stores and notes files anyone may write) as
// the text forms print them to a terminal: a control character could move
// the cursor, recolour or retitle the terminal, so each one but tab prints
// as U+FFFD. The JSON forms keep every text as it is.
//
// A field of a tab-separated row (`list`, `meetings list`, `skills list`...)
// is one more step stricter: scripts split those rows on tabs and lines, so
// a tab or line break inside a field would shift every later field.
#include <string>
#include <string_view>

namespace sorvanta::cli {

// One line: every control character but tab (C0, DEL and C1), and every
// ill-formed UTF-8 stretch, as U+FFFD.
std::string shown(std::string_view text);
// The same, appended to `out`.
void append_shown(std::string& out, std::string_view text);

// One field of a tab-separated row: each tab and each line break (CR, LF
// or CRLF) as one blank; the rest as in `shown`.
std::string shown_field(std::string_view text);
// The same, appended to `out`.
void append_shown_field(std::string& out, std::string_view text);

// Several lines: each line break (CR, LF or CRLF) stays, as a line feed;
// the rest as in `shown`.
std::string shown_lines(std::string_view text);

}  // namespace sorvanta::cli
