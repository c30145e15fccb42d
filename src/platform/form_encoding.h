#pragma once
// The application/x-www-form-urlencoded form of query pairs: a space as "+",
// ASCII letters, digits and "*-._" as they are, every other byte as %XX
// (upper-case hex). So ":" is %3A, "/" %2F, "?" %3F and "=" %3D.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::platform {

std::string form_encode(std::string_view text);

// One path segment of a URL: unreserved characters (ASCII letters, digits,
// "-._~") as they are, every other byte as %XX (upper-case hex), so that a
// value holding "/", "?" or "#" stays inside its segment. "." and ".." on
// their own become %2E and %2E%2E, which the client sends as they are (a
// server that decodes them before resolving the path may still take them
// as "this" or "parent" folder).
std::string percent_encode_path_segment(std::string_view text);

// Several path segments ("@cf/deepgram/nova-3"): the "/" between them stay;
// each segment is encoded as above, except that "@" and ":", which a segment
// may hold as they are, stay too.
std::string percent_encode_path_segments(std::string_view path);

// "+" as a space and %XX escapes decoded; a "%" not followed by two hex
// digits stays as it is. Invalid UTF-8 in the result is replaced by U+FFFD.
std::string form_decode(std::string_view text);

// The pairs of a query ("a=1&b=2"), decoded, in order; empty pieces are
// skipped and a piece without "=" has the empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace sorvanta::platform
