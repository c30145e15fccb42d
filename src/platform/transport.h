#pragma once
// Transport settings shared by the HTTP and WebSocket clients, read once from
// the environment. They only change where a connection goes and which roots
// are trusted; nothing here turns verification off.
//
// SORVANTA_CONNECT_TO: comma-separated "HOST:PORT:CONNECT_HOST:CONNECT_PORT"
//   entries. A connection for HOST:PORT is made to CONNECT_HOST:CONNECT_PORT
//   instead, while the TLS server name and the certificate check keep HOST.
// SORVANTA_CA_FILE: a PEM file whose certificates are trusted in addition to
//   the system store.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace sorvanta::platform {

struct ConnectTo {
    std::string host;
    std::string port;
    std::string connect_host;
    std::string connect_port;
};

// The entries of SORVANTA_CONNECT_TO as written (malformed ones skipped).
const std::vector<std::string>& connect_to_entries();

// Where a connection for `host`:`port` goes: the first matching entry's
// target, or `host`:`port` itself. Host names compare case-insensitively.
ConnectTo connect_target(std::string_view host, std::string_view port);

// The file named by SORVANTA_CA_FILE, when set and not empty.
const std::optional<std::string>& extra_ca_file();

// Adds the certificates of SORVANTA_CA_FILE (if any) to the trust store of
// an OpenSSL context. Error text names the file and OpenSSL's reason.
std::expected<void, std::string> trust_extra_ca(ssl_ctx_st* context);

// Reads the environment again (the settings are otherwise read once, at
// first use). For tests that change the variables within one process.
void reload_transport_settings();

}  // namespace sorvanta::platform
