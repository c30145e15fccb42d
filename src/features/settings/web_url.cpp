/*
 * Parses and normalises an http or https URL into scheme, host and path, following the URL
 * standard's rules for special schemes. parse_web_url strips controls, splits off the scheme,
 * credentials and port, then hands the host to parse_host and the path to serialize_path.
 * parse_host percent-decodes, checks UTF-8 and forbidden characters, maps through domain_to_ascii
 * and rewrites numeric hosts as dotted IPv4. Query and fragment are dropped, and any failure
 * yields nothing.
 */
#include "features/settings/web_url.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace sorvanta::settings {
namespace {

// The code points of `s`; none when it is not well-formed UTF-8.
std::optional<std::u32string> utf8_to_u32(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const platform::Utf8Char c = platform::decode_utf8(s, i);
        if (!c.valid) return std::nullopt;
        out.push_back(c.code_point);
        i += c.length;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two hex digits after it: "%41" becomes "A", while "%4" or "%zz" stays as
        // written.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool forbidden_domain_code_point(char32_t c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|': case '%':
            return true;
        default:
            // Any other C0 control and DEL are forbidden too.
            return c < 0x20 || c == 0x7F;
    }
}

// One IPv4 part: decimal, 0x-hexadecimal or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // The prefix picks the radix: "0x1F" is 31, "017" is 15, and "0x" alone is 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = hex_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * radix + d;
        // Past 0xFFFFFFFF * 256 the loop stops early; that value still fails every range check in
        // parse_ipv4, and the multiplication cannot overflow.
        if (value > 0xFFFFFFFFull * 256) return value;  // already out of range; keep it bounded
    }
    return value;
}

bool ends_in_number(const std::vector<std::string>& labels) {
    std::vector<std::string> parts = labels;
    // A trailing dot gives an empty last label, which is ignored: "1.2.3.4." still ends in a
    // number.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    if (parts.empty()) return false;
    const std::string& last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::vector<std::string> parts) {
    // A trailing empty part is dropped only when another part remains.
    if (!parts.empty() && parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto& p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte; the last fills the remaining bytes.
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1;
    for (size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t factor = 1;
        // Part i lands in byte 3 - i counted from the low end.
        for (size_t k = 0; k < 3 - i; ++k) factor *= 256;
        address += numbers[i] * factor;
    }
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> parse_host(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    if (raw.front() == '[') {
        // IPv6: kept as written, lower-cased, when it holds only address characters.
        if (raw.back() != ']') return std::nullopt;
        std::string inner(raw.substr(1, raw.size() - 2));
        if (inner.empty() || inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return std::nullopt;
        return "[" + platform::ascii_lower(inner) + "]";
    }
    const std::string domain = percent_decode(raw);
    auto decoded = utf8_to_u32(domain);
    if (!decoded) return std::nullopt;
    for (char32_t c : *decoded)
        if (forbidden_domain_code_point(c) || c == 0xFFFD || platform::is_white_space(c)) return std::nullopt;
    // Mapping may produce what a host must not hold: a full-width solidus becomes "/".
    auto host = platform::domain_to_ascii(domain);
    if (!host) return std::nullopt;
    // The mapped ASCII is checked again for the same forbidden characters.
    for (char c : *host)
        if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    std::vector<std::string> labels;
    // Splits on every dot and keeps empty labels: "a..b." gives "a", "", "b", "".
    for (std::size_t start = 0; start <= host->size();) {
        const auto dot = std::min(host->find('.', start), host->size());
        labels.push_back(host->substr(start, dot - start));
        start = dot + 1;
    }
    // A host whose last label is numeric must be a valid IPv4 address, so "example.123" fails.
    if (ends_in_number(labels)) return parse_ipv4(labels);
    return host;
}

bool in_path_encode_set(unsigned char c) {
    return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
           c == '`' || c == '{' || c == '}';
}

// Dot segments are also recognised in percent-encoded form, in any case.
bool is_single_dot(std::string_view s) { return s == "." || platform::ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
    std::string l = platform::ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string serialize_path(std::string_view raw) {
    std::vector<std::string> segments;
    // `raw` is empty or starts with a slash; each segment ends at "/" or "\".
    size_t i = raw.empty() ? 0 : 1;
    // An empty path serialises as "/".
    if (raw.empty()) return "/";
    while (true) {
        size_t end = raw.find_first_of("/\\", i);
        bool last = end == std::string_view::npos;
        std::string_view segment = raw.substr(i, last ? std::string_view::npos : end - i);
        // ".." removes the previous segment and, as the last segment, leaves a trailing slash:
        // "/a/b/.." gives "/a/".
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            for (char ch : segment) {
                auto c = static_cast<unsigned char>(ch);
                // Bytes outside printable ASCII and the listed characters become upper-case %XX;
                // '%' itself passes through, so "%20" is not encoded twice.
                if (in_path_encode_set(c)) {
                    static constexpr char hex[] = "0123456789ABCDEF";
                    encoded += '%';
                    encoded += hex[c >> 4];
                    encoded += hex[c & 15];
                } else {
                    encoded.push_back(ch);
                }
            }
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        i = end + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() ? "/" : out;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    // Only http and https pass, compared case-insensitively; "localhost:8080" fails because its
    // scheme is "localhost".
    auto colon = input.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = platform::ascii_lower(input.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest(input);
    rest.remove_prefix(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    size_t authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view remainder = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // Credentials before the last '@' are dropped.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host_text = authority;
    std::string_view port_text;
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        // A colon inside IPv6 brackets does not start the port.
        if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            break;
        }
    }
    // The port is only checked (digits, at most 65535) and is not part of the result; an empty
    // port after ':' is accepted.
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (!port_text.empty()) {
        std::uint64_t port = 0;
        for (char c : port_text) {
            port = port * 10 + static_cast<std::uint64_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;

    // The path is what lies before any query or fragment, both of which are discarded.
    std::string_view path = remainder.substr(0, remainder.find_first_of("?#"));
    return WebUrl{scheme, *host, serialize_path(path)};
}

}  // namespace sorvanta::settings
