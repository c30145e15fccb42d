/*
 * Turns Beast and Asio's asynchronous WebSocket operations into blocking calls. Each Connection
 * owns an Impl holding its own single-threaded io_context, the plain or TLS stream, and slots
 * where completion handlers record their error_code. Every call starts one operation, then
 * run_until pumps the context until that slot fills or the deadline passes. connect goes through
 * URL parsing, name resolution, TCP, the TLS handshake for wss and the upgrade, all under one
 * deadline. drop closes the socket and drains the cancelled handlers, and the Impl's destructor
 * calls it.
 */
#include "platform/websocket.h"

#include "platform/http.h"
#include "platform/text.h"
#include "platform/transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <functional>
#include <new>
#include <variant>

namespace sorvanta::platform::websocket {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// Larger incoming messages end the exchange with a receive error.
constexpr std::size_t kMaxMessage = 16u * 1024 * 1024;

using PlainStream = ws::stream<tcp::socket>;
using TlsStream = ws::stream<ssl::stream<tcp::socket>>;

// The parts of a ws or wss URL that connect needs; default_port lets the Host header leave out a
// port the URL never named.
struct Target {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string target;  // path and query
    bool default_port = true;
};

std::expected<Target, Error> parse_target(const std::string& url) {
    auto bad = [](std::string text) { return std::unexpected(Error{Error::Kind::InvalidRequest, std::move(text)}); };
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return bad("invalid URL: " + parsed.error().message());
    Target t;
    const std::string scheme = ascii_lower(std::string(parsed->scheme()));
    if (scheme == "wss") t.tls = true;
    else if (scheme != "ws") return bad("URL scheme not supported: " + scheme);
    t.host = std::string(parsed->host_address());
    if (t.host.empty()) return bad("URL has no host");
    t.default_port = !parsed->has_port() || parsed->port().empty();
    t.port = t.default_port ? (t.tls ? "443" : "80") : std::string(parsed->port());
    // A request line needs a path, so an empty one becomes "/"; the query is appended raw, still
    // percent-encoded.
    t.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) t.target += "?" + std::string(parsed->encoded_query());
    return t;
}

// Any text make_address accepts as IPv4 or IPv6 counts as an address; everything else is treated
// as a host name.
bool is_ip_literal(const std::string& host) {
    error_code ec;
    (void)net::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// Handlers capture a reference to this Impl. It lives on the heap behind Connection's unique_ptr,
// so moving a Connection keeps that reference valid.
struct Connection::Impl {
    // Declared first so that they are destroyed last: the streams and the
    // handlers still queued refer to them.
    net::io_context ioc{1};
    // Set only for wss; the TlsStream refers to it, and it is declared before `stream` so it is
    // destroyed after it.
    std::optional<ssl::context> tls_context;
    // Stays monostate until connect builds a stream; socket() must not be called then, so callers
    // check has_stream first.
    std::variant<std::monostate, std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>> stream;

    // Results of the operation in flight, kept here (not on a caller's
    // stack) because a handler may outlive the call that started it.
    std::optional<error_code> op_result;
    // Separate from op_result because a read can stay pending across receive calls while send or
    // close use op_result.
    std::optional<error_code> read_result;
    // True from the start of async_read until receive takes its result; it stops a second read
    // from starting over one still in flight.
    bool read_pending = false;
    bool ended = false;   // the peer's Close or the end of the stream was seen
    bool broken = false;  // the socket was dropped
    // Holds one whole message; it is cleared before each read and after the message is copied out.
    boost::beast::flat_buffer read_buffer;
    std::string service;  // host and port, as errors name them

    // drop runs before any member is destroyed, so handlers that still refer to the Impl find it
    // intact.
    ~Impl() { drop(); }

    tcp::socket& socket() {
        if (auto* p = std::get_if<std::unique_ptr<PlainStream>>(&stream)) return (*p)->next_layer();
        // In the TLS case the socket sits two layers down: WebSocket stream, then ssl::stream,
        // then the TCP socket.
        return std::get<std::unique_ptr<TlsStream>>(stream)->next_layer().next_layer();
    }
    bool has_stream() const { return !std::holds_alternative<std::monostate>(stream); }

    template <class F>
    void with_stream(F&& f) {
        // Hands f the concrete stream type, so one generic lambda serves both; with no stream it
        // does nothing.
        if (auto* p = std::get_if<std::unique_ptr<PlainStream>>(&stream)) f(**p);
        else if (auto* t = std::get_if<std::unique_ptr<TlsStream>>(&stream)) f(**t);
    }

    // Runs the context until `done()` or the deadline. False on the deadline.
    bool run_until(const std::function<bool()>& done, Clock::time_point deadline) {
        // done() is checked first, so a result already recorded counts even when the deadline has
        // passed.
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            // An io_context stops once it runs out of work and then runs nothing until restarted,
            // which happens between operations.
            if (ioc.stopped()) ioc.restart();
            ioc.run_one_until(deadline);
        }
        return true;
    }

    // Completes whatever is in flight after the socket was closed.
    void drain() {
        if (ioc.stopped()) ioc.restart();
        // Closing the socket cancels pending operations; up to 200 ms lets their handlers run and
        // record a result.
        ioc.run_for(std::chrono::milliseconds(200));
    }

    // Closes the socket (no Close frame) and lets pending handlers finish.
    void drop() {
        // Makes drop idempotent. Errors are ignored because the peer may already have gone.
        if (broken || !has_stream()) return;
        broken = true;
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        drain();
    }

    // On a timeout or a write error the connection is dropped; a frame may have gone out in part,
    // so the stream cannot be reused.
    std::expected<void, Error> send(bool binary, net::const_buffer buffer, Clock::time_point deadline) {
        if (broken || !has_stream()) return std::unexpected(Error{Error::Kind::Other, "the connection is closed"});
        op_result.reset();
        with_stream([&](auto& s) {
            // Chooses the opcode of this message: text or binary.
            s.binary(binary);
            s.async_write(buffer, [this](error_code ec, std::size_t) { op_result = ec; });
        });
        if (!run_until([&] { return op_result.has_value(); }, deadline)) {
            drop();
            return std::unexpected(Error{Error::Kind::Timeout, "timed out sending a frame"});
        }
        if (*op_result) {
            auto error = Error{Error::Kind::Other, describe(*op_result)};
            drop();
            return std::unexpected(std::move(error));
        }
        return {};
    }

    // The library's text for a failure, with the certificate check's reason
    // when the TLS handshake failed on it.
    std::string describe(const error_code& ec) {
        std::string text = ec.message();
        if (auto* t = std::get_if<std::unique_ptr<TlsStream>>(&stream); t && ec.category() == net::error::get_ssl_category()) {
            const long verify = SSL_get_verify_result((*t)->next_layer().native_handle());
            if (verify != X509_V_OK) text += fmt::format(": {}", X509_verify_cert_error_string(verify));
        }
        return text;
    }
};

std::string no_memory_for_message(std::string_view service) {
    return fmt::format("not enough memory to read a message from {}", service);
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// The function-try-block turns any exception thrown on the way (allocation, a throwing library
// call) into Error::Other.
std::expected<Connection, Error> Connection::connect(const ConnectRequest& request) try {
    auto target = parse_target(request.url);
    if (!target) return std::unexpected(target.error());
    // Headers are checked before any network work, so a bad one fails at once with InvalidRequest.
    for (const auto& [name, value] : request.headers)
        if (!platform::http::valid_header_name(name) || !platform::http::valid_header_value(value))
            return std::unexpected(Error{Error::Kind::InvalidRequest, "header `" + name + "` contains an invalid character"});

    auto impl = std::make_unique<Impl>();
    Impl& c = *impl;
    c.service = platform::http::service_of(request.url);
    // One deadline covers every stage, so a slow resolution leaves less time for TCP, TLS and the
    // upgrade.
    const auto deadline = Clock::now() + request.timeout;
    const auto timed_out = [&] {
        // Seconds are truncated: a 2500 ms timeout reports "after 2s", a 500 ms one "after 0s".
        return std::unexpected(Error{Error::Kind::Timeout,
                                     fmt::format("connection timed out after {}s",
                                                 std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count())});
    };
    const auto failed = [&](const error_code& ec) { return std::unexpected(Error{Error::Kind::Other, c.describe(ec)}); };

    // Name resolution, for where the TCP connection goes.
    const ConnectTo to = connect_target(target->host, target->port);
    // The connection may go to connect_target's host and port, while SNI, the name check and the
    // Host header keep the URL's host.
    tcp::resolver resolver(c.ioc);
    tcp::resolver::results_type endpoints;
    c.op_result.reset();
    // The handler writes to `endpoints` and the resolver on this frame, so on a timeout the lookup
    // is cancelled and drained before returning.
    resolver.async_resolve(to.connect_host, to.connect_port, [&c, &endpoints](error_code ec, tcp::resolver::results_type r) {
        c.op_result = ec;
        endpoints = std::move(r);
    });
    if (!c.run_until([&] { return c.op_result.has_value(); }, deadline)) {
        resolver.cancel();
        c.drain();
        return timed_out();
    }
    if (*c.op_result) return failed(*c.op_result);

    if (target->tls) {
        // Trust is the system's default paths plus whatever trust_extra_ca adds; verify_peer then
        // fails the handshake on an unverified chain.
        c.tls_context.emplace(ssl::context::tls_client);
        c.tls_context->set_default_verify_paths();
        if (auto extra = trust_extra_ca(c.tls_context->native_handle()); !extra)
            return std::unexpected(Error{Error::Kind::Other, extra.error()});
        c.tls_context->set_verify_mode(ssl::verify_peer);
        c.stream = std::make_unique<TlsStream>(c.ioc, *c.tls_context);
        SSL* ssl_handle = std::get<std::unique_ptr<TlsStream>>(c.stream)->next_layer().native_handle();
        // The name check is OpenSSL's own, part of verifying the chain.
        if (is_ip_literal(target->host)) {
            // An IP literal is checked against the certificate's addresses, and no SNI is sent
            // because SNI carries only host names.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), target->host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_handle, target->host.c_str());
            SSL_set1_host(ssl_handle, target->host.c_str());
        }
    } else {
        c.stream = std::make_unique<PlainStream>(c.ioc);
    }

    // TCP.
    c.op_result.reset();
    // async_connect tries each resolved endpoint in turn and succeeds with the first that accepts.
    net::async_connect(c.socket(), endpoints, [&c](error_code ec, const tcp::endpoint&) { c.op_result = ec; });
    if (!c.run_until([&] { return c.op_result.has_value(); }, deadline)) {
        c.drop();
        return timed_out();
    }
    if (*c.op_result) return failed(*c.op_result);
    error_code ignored;
    // Disables Nagle's delay so small frames go out at once; failing to set it is not fatal.
    c.socket().set_option(tcp::no_delay(true), ignored);

    // TLS.
    if (auto* t = std::get_if<std::unique_ptr<TlsStream>>(&c.stream)) {
        c.op_result.reset();
        (*t)->next_layer().async_handshake(ssl::stream_base::client, [&c](error_code ec) { c.op_result = ec; });
        if (!c.run_until([&] { return c.op_result.has_value(); }, deadline)) {
            c.drop();
            return timed_out();
        }
        // The text from describe carries the certificate check's reason when verification failed.
        if (*c.op_result) {
            auto error = failed(*c.op_result);
            c.drop();
            return error;
        }
    }

    // The upgrade.
    std::string host_header = target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host;
    if (!target->default_port) host_header += ":" + target->port;
    // Shared with the handler so the response object lives as long as the handler does.
    auto response = std::make_shared<ws::response_type>();
    c.op_result.reset();
    c.with_stream([&](auto& s) {
        s.read_message_max(kMaxMessage);
        // Without auto-fragmenting, each message goes out as a single frame; writes are buffered
        // in 64 KiB.
        s.auto_fragment(false);
        s.write_buffer_bytes(64 * 1024);
        // The caller's headers are copied into the decorator; req.set replaces a same-named field,
        // and Beast's own User-Agent is removed first.
        s.set_option(ws::stream_base::decorator([headers = request.headers](ws::request_type& req) {
            req.erase(boost::beast::http::field::user_agent);
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        s.async_handshake(*response, host_header, target->target, [&c, response](error_code ec) { c.op_result = ec; });
    });
    if (!c.run_until([&] { return c.op_result.has_value(); }, deadline)) {
        c.drop();
        return timed_out();
    }
    if (*c.op_result) {
        std::string text = c.describe(*c.op_result);
        // A declined upgrade names the status when one was read, e.g. " (HTTP 403)".
        if (*c.op_result == ws::error::upgrade_declined && response->result_int() != 0)
            text += fmt::format(" (HTTP {})", response->result_int());
        c.drop();
        return std::unexpected(Error{Error::Kind::Other, std::move(text)});
    }
    return Connection(std::move(impl));
} catch (const std::exception& e) {
    return std::unexpected(Error{Error::Kind::Other, e.what()});
}

std::expected<void, Error> Connection::send_text(std::string_view text, Clock::time_point deadline) try {
    // The buffer points at the caller's bytes; send finishes or drops the socket before returning,
    // so nothing reads them afterwards.
    return impl_->send(false, net::buffer(text.data(), text.size()), deadline);
} catch (const std::exception& e) {
    return std::unexpected(Error{Error::Kind::Other, e.what()});
}

std::expected<void, Error> Connection::send_binary(std::span<const unsigned char> bytes, Clock::time_point deadline) try {
    return impl_->send(true, net::buffer(bytes.data(), bytes.size()), deadline);
} catch (const std::exception& e) {
    return std::unexpected(Error{Error::Kind::Other, e.what()});
}

void Connection::batch_frames(bool on) {
    if (impl_->broken || !impl_->has_stream()) return;
    // Best effort: where the option is missing, frames go out one by one.
    const int value = on ? 1 : 0;
    (void)::setsockopt(impl_->socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

Received Connection::receive(Clock::time_point deadline) try {
    Impl& c = *impl_;
    // ended is checked before broken, so after the peer's Close every receive answers end.
    if (c.ended) return {Received::Kind::end, "the connection is closed"};
    if (c.broken || !c.has_stream()) return {Received::Kind::error, "the connection is closed"};
    if (!c.read_pending) {
        c.read_result.reset();
        c.read_buffer.clear();
        c.read_pending = true;
        c.with_stream([&](auto& s) { s.async_read(c.read_buffer, [&c](error_code ec, std::size_t) { c.read_result = ec; }); });
    }
    // On the deadline the read stays in flight: the next receive (or the
    // closing handshake) picks it up, so the connection stays usable.
    if (!c.run_until([&] { return c.read_result.has_value(); }, deadline)) return {Received::Kind::deadline, {}};
    // The read's result is consumed here, so the next receive starts a fresh read.
    c.read_pending = false;
    const error_code ec = *c.read_result;
    c.read_result.reset();
    if (!ec) {
        Received r;
        // got_text reports the opcode of the message just read.
        c.with_stream([&](auto& s) { r.kind = s.got_text() ? Received::Kind::text : Received::Kind::binary; });
        r.data = boost::beast::buffers_to_string(c.read_buffer.data());
        c.read_buffer.clear();
        return r;
    }
    // Beast reports closed once it has finished the closing handshake; a Close without a code
    // gives close code 0 (none).
    if (ec == ws::error::closed) {
        c.ended = true;
        Received r{Received::Kind::close, {}, 0};
        c.with_stream([&](auto& s) { r.close_code = static_cast<std::uint16_t>(s.reason().code); });
        return r;
    }
    // stream_truncated is a TLS stream that ended without close_notify; both cases count as an
    // end, not an error.
    if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
        c.ended = true;
        return {Received::Kind::end, "the connection ended without a closing handshake"};
    }
    Received r{Received::Kind::error, c.describe(ec), 0};
    c.drop();
    return r;
} catch (const std::bad_alloc&) {
    // The message goes, and the connection with it: the rest of the stream
    // cannot be read in step any more.
    impl_->drop();
    // A fresh buffer releases the memory; clear() would keep the capacity.
    impl_->read_buffer = boost::beast::flat_buffer();
    return {Received::Kind::error, no_memory_for_message(impl_->service)};
} catch (const std::exception& e) {
    // Other exceptions leave the connection as it was.
    return {Received::Kind::error, e.what()};
}

std::expected<void, Error> Connection::close(std::chrono::milliseconds wait) try {
    Impl& c = *impl_;
    // After the peer's Close or the end there is nothing to close, yet the socket is still dropped
    // and an error returned.
    if (c.broken || !c.has_stream() || c.ended) {
        c.drop();
        return std::unexpected(Error{Error::Kind::Other, "the connection is closed"});
    }
    c.op_result.reset();
    c.with_stream([&](auto& s) { s.async_close(ws::close_reason(ws::close_code::none), [&c](error_code ec) { c.op_result = ec; }); });
    // The frame goes out at once; the peer's answering Close is waited for
    // briefly, then the socket is dropped whatever happened.
    const bool finished = c.run_until([&] { return c.op_result.has_value(); }, Clock::now() + wait);
    // Copied before drop, whose drain may still complete the close; only what finished within
    // `wait` is judged.
    std::optional<error_code> result = c.op_result;
    c.drop();
    // closed and eof count as a normal finish; running out of `wait` is no error either.
    if (finished && result && *result && *result != ws::error::closed && *result != net::error::eof)
        return std::unexpected(Error{Error::Kind::Other, result->message()});
    return {};
} catch (const std::exception& e) {
    return std::unexpected(Error{Error::Kind::Other, e.what()});
}

}  // namespace sorvanta::platform::websocket
