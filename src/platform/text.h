#pragma once
// Small byte-string helpers: ASCII letter case, ASCII trimming, joining and
// replacing, and the little-endian integers and tags of RIFF headers. Unicode
// white space and UTF-8 are platform/utf8's.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform {

// ASCII letters lower- or upper-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim_ascii(std::string_view text);
// Cuts `text` down to `part`, a view into it such as a trim gives (an empty
// view may point anywhere), in place: a long text is not copied to be cut.
void keep_part(std::string& text, std::string_view part);

// `text` as a debug literal: in double quotes, with quotes, backslashes,
// \n, \r, \t and NUL escaped, and other control characters as \u{hex}.
std::string debug_quoted(std::string_view text);

std::string join(std::span<const std::string> items, std::string_view separator);
// Every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// True when the bytes start like a WAV file: "RIFF", "RF64" or "BW64".
bool is_wav(std::span<const unsigned char> bytes);

// Little-endian integers: appended to a buffer, or read at a byte offset
// (the caller has checked that the bytes are there).
void put_le16(std::vector<unsigned char>& out, std::uint16_t value);
void put_le32(std::vector<unsigned char>& out, std::uint32_t value);
std::uint16_t get_le16(std::span<const unsigned char> bytes, std::size_t at);
std::uint32_t get_le32(std::span<const unsigned char> bytes, std::size_t at);

}  // namespace sorvanta::platform
