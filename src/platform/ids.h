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
// RFC 3339 in UTC written with the offset "+00:00" (never "Z") and a fraction
// only when the sub-second part is not zero: 3 digits for whole
// milliseconds, 6 for whole microseconds, else 9. The form of the times in
// list and meeting files: "2026-12-14T08:44:47.120+00:00".
std::string time_text(std::chrono::system_clock::time_point t);
std::string current_time_text();
// Parses RFC 3339 (any offset, optional fraction) to a UTC time point.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Lower-case hex digests.
std::string sha256_hex(std::string_view data);
std::string sha384_hex(std::string_view data);
std::vector<unsigned char> sha384(std::string_view data);
// The content digest of the meeting search documents: SipHash-1-3 with a zero
// key over the text followed by one 0xFF byte, as lower-case hex without
// leading zeros ("abc" gives "ef09e0f4895a251d").
std::string content_hash(std::string_view text);

std::string base64_encode(std::span<const unsigned char> data);
std::string base64_encode(std::string_view data);
// Standard alphabet with padding; nullopt on invalid input.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace sorvanta::platform
