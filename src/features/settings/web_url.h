#pragma once
// The parts of the WHATWG URL Standard that plain-text web entries need:
// parsing an absolute "http" or "https" address into its serialised host and
// path. Query and fragment are parsed past and dropped.
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::settings {

struct WebUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower-cased ASCII (IDNA labels as "xn--"), IPv4 in dotted decimal, IPv6 in brackets
    std::string path;    // "/" at least, dot segments resolved, percent-encoded
};

// None when the text is not an absolute http(s) URL with a valid host.
std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace sorvanta::settings
