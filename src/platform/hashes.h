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

// Standard alphabet with padding.
std::string base64_encode(std::span<const unsigned char> data);
std::string base64_encode(std::string_view data);
// nullopt on invalid text: a length not a multiple of four, a character
// outside the alphabet, padding other than one or two "=" at the very end.
// `Base64::strict` also refuses set bits below the last encoded byte
// ("aGVsbG9=" is "hello" when lenient).
enum class Base64 { lenient, strict };
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text, Base64 mode = Base64::lenient);

}  // namespace sorvanta::platform
