/*
 * Reads redirect entries and an extra CA file from the environment into one Settings value, built
 * on first use and shared by the public functions. Entries are checked when read but kept as text,
 * and connect_target parses them again on each lookup. trust_extra_ca changes a context's store
 * only when a CA file is set.
 */
#include "platform/transport.h"

#include "platform/text.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

namespace sorvanta::platform {
namespace {

std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Looping while start equals the size visits the piece after a final comma. Empty pieces and
    // surrounding spaces (not tabs) are dropped, so "a, ,b," gives "a" and "b".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

// HOST:PORT:CONNECT_HOST:CONNECT_PORT, as libcurl reads it: a host may be
// an IPv6 address in brackets, which are not part of the address.
std::optional<ConnectTo> parse_entry(std::string_view entry) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = 0;
        std::string_view field;
        // Only the two host fields may be bracketed. The closing bracket must be followed by ':'
        // or the end, and the brackets are left out of the field.
        if (i % 2 == 0 && start < entry.size() && entry[start] == '[') {
            const size_t close = entry.find(']', start);
            if (close == std::string_view::npos) return std::nullopt;
            field = entry.substr(start + 1, close - start - 1);
            end = close + 1;
            if (end < entry.size() && entry[end] != ':') return std::nullopt;
        } else {
            end = i == 3 ? entry.size() : entry.find(':', start);
            if (end == std::string_view::npos) return std::nullopt;
            field = entry.substr(start, end - start);
        }
        if (field.empty()) return std::nullopt;
        fields.emplace_back(field);
        // Reaching the end of the text before the fourth field rejects an entry with fewer than
        // four fields.
        if (i < 3 && end >= entry.size()) return std::nullopt;
        start = end + 1;
    }
    return ConnectTo{fields[0], fields[1], fields[2], fields[3]};
}

std::string openssl_reason() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    // ERR_get_error took the oldest queued error; clearing the rest keeps them out of a later
    // message.
    ERR_clear_error();
    return buffer;
}

struct Settings {
    std::vector<std::string> connect_to;
    std::optional<std::string> ca_file;
};

Settings read_settings() {
    Settings settings;
    if (const char* value = std::getenv("SORVANTA_CONNECT_TO"); value != nullptr)
        for (auto& entry : split_commas(value))
            if (parse_entry(entry)) settings.connect_to.push_back(std::move(entry));
    if (const char* value = std::getenv("SORVANTA_CA_FILE"); value != nullptr && *value != '\0') settings.ca_file = value;
    return settings;
}

Settings& settings() {
    static Settings stored = read_settings();
    return stored;
}

}  // namespace

void reload_transport_settings() { settings() = read_settings(); }

const std::vector<std::string>& connect_to_entries() { return settings().connect_to; }

ConnectTo connect_target(std::string_view host, std::string_view port) {
    for (const auto& entry : connect_to_entries()) {
        auto parsed = parse_entry(entry);
        // Only the host compares case-insensitively. The port is compared as text, so "0443" does
        // not match "443". The first matching entry wins.
        if (parsed && ascii_lower(parsed->host) == ascii_lower(std::string(host)) && parsed->port == port) return *parsed;
    }
    return ConnectTo{std::string(host), std::string(port), std::string(host), std::string(port)};
}

const std::optional<std::string>& extra_ca_file() { return settings().ca_file; }

std::expected<void, std::string> trust_extra_ca(ssl_ctx_st* context) {
    const auto& file = extra_ca_file();
    // With no file set, the context is left untouched and the call succeeds.
    if (!file) return {};
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1)
        return std::unexpected("cannot load the certificates of " + *file + ": " + openssl_reason());
    return {};
}

}  // namespace sorvanta::platform
