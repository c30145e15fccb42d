#pragma once
// Digests and base64.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform {

// Lower-case hex.
std::string hex(std::span<const unsigned char> bytes);

// Lower-case hex digests.
std::string sha256_hex(std::string_view data);
std::string sha384_hex(std::string_view data);
std::vector<unsigned char> sha384(std::string_view data);
// The content digest of the meeting search documents: SipHash-1-3 with a zero
// key over the text followed by one 0xFF byte, as lower-case hex without
// leading zeros ("abc" gives "ef09e0f4895a251d").
std::string content_hash(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(std::span<const unsigned char> data);
std::string base64_encode(std::string_view data);
// Appends the encoding to `out`, growing it once: a large payload is written
// straight into the text that carries it (a JSON body), with no second copy.
void base64_append(std::string& out, std::span<const unsigned char> data);
// nullopt on invalid text: a length not a multiple of four, a character
// outside the alphabet, padding other than one or two "=" at the very end.
// `Base64::strict` also refuses set bits below the last encoded byte
// ("aGVsbG9=" is "hello" when lenient).
enum class Base64 { lenient, strict };
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text, Base64 mode = Base64::lenient);

}  // namespace sorvanta::platform
