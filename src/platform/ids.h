#pragma once
// Identifiers, time stamps, digests and encodings.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform {

// A random UUID (version 4), lower-case hyphenated.
std::string new_uuid_v4();
// True when `text` is a hyphenated UUID (any version, either case).
bool is_uuid(std::string_view text);

// RFC 3339 in UTC with microseconds: "2026-12-14T08:44:47.123456Z".
std::string rfc3339_now();
std::string rfc3339(std::chrono::system_clock::time_point t);
// Parses RFC 3339 (any offset, optional fraction) to a UTC time point.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Lower-case hex digests.
std::string sha256_hex(std::string_view data);
std::string sha384_hex(std::string_view data);
std::vector<unsigned char> sha384(std::string_view data);

std::string base64_encode(std::span<const unsigned char> data);
std::string base64_encode(std::string_view data);
// Standard alphabet with padding required; nullopt on invalid input,
// including non-zero bits after the last whole byte ("Zh==").
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace sorvanta::platform
