/*
 * Serves each accepted TCP connection on its own worker thread. The accept thread appends an empty
 * record, notes the descriptor and starts a worker. The worker optionally completes TLS, reads the
 * upgrade request, walks the shared script step by step, then keeps reading until the client
 * stops. Records, counters and the descriptor set are shared under one mutex, and the condition
 * variable is signalled whenever a connection is accepted or ends, so connections() can wait for
 * stragglers. The destructor shuts down the listener and every open connection before joining,
 * which is what unblocks the blocking accept and read calls.
 */
#include "support/websocket_stand_in.h"

#include "support/test_ca.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace sorvanta::test {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Each char goes through unsigned char first because std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Stored names were lowered on arrival, so callers must pass the name already lower-cased; with
// several values, the first in the multimap is returned.
std::string WsConnection::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

std::vector<WsFrame> WsConnection::of_kind(WsFrame::Kind kind) const {
    std::vector<WsFrame> out;
    for (const auto& f : frames)
        if (f.kind == kind) out.push_back(f);
    return out;
}

// Shared by the accept thread, the workers and the owner's calls; everything declared from mutex
// down is touched only under that lock.
struct WebSocketStandIn::Impl {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::optional<ssl::context> tls;
    WsScript script;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<WsConnection> records;
    int accepted = 0;
    int ended = 0;
    std::set<int> open_fds;
    bool stopping = false;
    std::thread accept_thread;
    std::vector<std::thread> workers;

    // Workers address their record by index, not by reference, because records may reallocate
    // while the accept thread appends; the lock keeps an append and this write from overlapping.
    void update(int index, const std::function<void(WsConnection&)>& f) {
        std::lock_guard lock(mutex);
        f(records[static_cast<std::size_t>(index)]);
    }

    // The lock is taken only after accept returns; a set stopping flag or an accept error (the
    // destructor's shutdown of the listener causes one) ends the loop without starting a worker.
    void accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(ioc);
            acceptor.accept(socket, ec);
            std::lock_guard lock(mutex);
            if (ec || stopping) return;
            const int index = static_cast<int>(records.size());
            records.emplace_back();
            ++accepted;
            // Noted before the worker starts, so the destructor can shut it down even while the
            // worker is blocked in its first read.
            open_fds.insert(socket.native_handle());
            workers.emplace_back([this, index, s = std::move(socket)]() mutable { serve(index, std::move(s)); });
            changed.notify_all();
        }
    }

    // Stream is either the plain socket or the TLS stream over it; raw is always the underlying
    // TCP socket, which cut shuts down beneath either.
    template <class Stream>
    void play(int index, Stream& stream, beast::flat_buffer& buffer, tcp::socket& raw) {
        // The upgrade request.
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        update(index, [&](WsConnection& c) {
            c.upgraded = true;
            c.target = std::string(request.target());
            for (const auto& field : request) c.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
        });
        auto step = script.begin();
        // Only a refuse step at the very front turns the upgrade away, with that step's status and
        // Connection: close; a refuse step later in the script does nothing.
        if (step != script.end() && step->kind == WsStep::Kind::refuse) {
            http::response<http::string_body> response{static_cast<http::status>(step->status), request.version()};
            response.set(http::field::connection, "close");
            response.prepare_payload();
            http::write(stream, response, ec);
            return;
        }
        ws::stream<Stream&> socket(stream);
        // Beast fails a read of a message over 64 MiB, which ends the connection without recording
        // it.
        socket.read_message_max(64u * 1024 * 1024);
        socket.accept(request, ec);
        if (ec) return;

        // A Close from the client is recorded with its payload rebuilt as the two-byte big-endian
        // code and then the reason, so code 1000 gives bytes 0x03 0xE8; the lambda still returns
        // false then, because ec holds closed, which ends the caller's loops. Any other read error
        // returns false without recording.
        auto read_one = [&](beast::flat_buffer& in) -> bool {
            socket.read(in, ec);
            WsFrame frame;
            frame.at = std::chrono::steady_clock::now();
            if (ec == ws::error::closed) {
                frame.kind = WsFrame::Kind::close;
                const auto reason = socket.reason();
                if (reason.code != ws::close_code::none) {
                    frame.data.push_back(static_cast<char>(reason.code >> 8));
                    frame.data.push_back(static_cast<char>(reason.code & 0xFF));
                    frame.data += std::string(reason.reason.data(), reason.reason.size());
                }
            } else if (ec) {
                return false;
            } else {
                frame.kind = socket.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary;
                frame.data = beast::buffers_to_string(in.data());
                in.consume(in.size());
            }
            update(index, [&](WsConnection& c) { c.frames.push_back(std::move(frame)); });
            return !ec;
        };
        auto send_text = [&](const std::string& text) {
            socket.text(true);
            socket.write(net::buffer(text), ec);
            return !ec;
        };

        beast::flat_buffer in;
        for (; step != script.end(); ++step) {
            switch (step->kind) {
                case WsStep::Kind::expect_frame:
                    if (!read_one(in)) return;
                    break;
                case WsStep::Kind::send_text:
                    if (!send_text(step->text)) return;
                    break;
                case WsStep::Kind::collect_until:
                    // Each pass records one frame, then inspects a copy of the newest recorded
                    // frame taken under the lock.
                    for (;;) {
                        if (!read_one(in)) return;
                        WsFrame last;
                        {
                            std::lock_guard lock(mutex);
                            last = records[static_cast<std::size_t>(index)].frames.back();
                        }
                        if (last.kind == WsFrame::Kind::binary && step->reply && !send_text(*step->reply)) return;
                        if (last.kind == WsFrame::Kind::text && last.data.find(step->text) != std::string::npos) break;
                    }
                    break;
                case WsStep::Kind::send_close:
                    socket.close(ws::close_reason(static_cast<ws::close_code>(step->close_code)), ec);
                    // The client's answering Close is read (and recorded) below.
                    break;
                case WsStep::Kind::cut: {
                    boost::system::error_code ignored;
                    raw.shutdown(tcp::socket::shutdown_both, ignored);
                    return;
                }
                case WsStep::Kind::silent:
                case WsStep::Kind::refuse:
                case WsStep::Kind::never_answer:
                    break;
            }
        }
        // Reads and records until the client closes or the connection fails; for a silent script
        // this is the only reading done.
        while (read_one(in)) {
        }
    }

    void serve(int index, tcp::socket socket) {
        // Only a never_answer step at the front matters; it skips TLS and the WebSocket entirely.
        const bool never = !script.empty() && script.front().kind == WsStep::Kind::never_answer;
        beast::flat_buffer buffer;
        if (never) {
            // Holds the connection open, reading and dropping whatever comes,
            // until the client goes away or the stand-in stops.
            char sink[4096];
            boost::system::error_code ec;
            while (!ec) socket.read_some(net::buffer(sink), ec);
        } else if (tls) {
            ssl::stream<tcp::socket&> stream(socket, *tls);
            boost::system::error_code ec;
            stream.handshake(ssl::stream_base::server, ec);
            if (!ec) {
                const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
                // SNI is read after the handshake; a client that sent none leaves server_name
                // empty.
                update(index, [&](WsConnection& c) { c.server_name = name ? name : ""; });
                play(index, stream, buffer, socket);
            }
        } else {
            play(index, socket, buffer, socket);
        }
        // The descriptor leaves open_fds under the lock before the socket closes, so the
        // destructor never shuts down a number the system may already have reused.
        std::lock_guard lock(mutex);
        open_fds.erase(socket.native_handle());
        boost::system::error_code ignored;
        socket.close(ignored);
        ++ended;
        changed.notify_all();
    }
};

WebSocketStandIn::WebSocketStandIn(WsScript script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    start();
}

WebSocketStandIn::WebSocketStandIn(WsScript script, const LeafCertificate& leaf) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    impl_->tls.emplace(ssl::context::tls_server);
    // OpenSSL takes its own references to the certificate and key here, so the leaf may be
    // destroyed after construction.
    SSL_CTX_use_certificate(impl_->tls->native_handle(), leaf.cert.get());
    SSL_CTX_use_PrivateKey(impl_->tls->native_handle(), leaf.key.get());
    start();
}

void WebSocketStandIn::start() {
    impl_->acceptor.open(tcp::v4());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free loopback port, read back just below.
    impl_->acceptor.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Stopping is set and every socket shut down under one lock, so the accept thread cannot add a
// worker afterwards; it is joined before the workers are taken, so that list no longer grows.
WebSocketStandIn::~WebSocketStandIn() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        workers = std::move(impl_->workers);
    }
    for (auto& t : workers) t.join();
}

int WebSocketStandIn::port() const { return impl_->port; }

std::string WebSocketStandIn::base_url() const {
    return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

int WebSocketStandIn::accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::vector<WsConnection> WebSocketStandIn::connections(std::chrono::milliseconds settle) const {
    std::unique_lock lock(impl_->mutex);
    // Returns a copy whether every accepted connection has ended or settle ran out; with none
    // accepted it returns at once.
    impl_->changed.wait_for(lock, settle, [&] { return impl_->ended >= impl_->accepted; });
    return impl_->records;
}

}  // namespace sorvanta::test
