#pragma once
// The WebSocket client of the streaming services (Beast and Asio over
// OpenSSL, kept inside websocket.cpp). One Connection is one ws:// or wss://
// stream. Calls block the calling thread: each runs the connection's own
// Asio context until the call completes or its deadline passes, so a
// connection is used from one thread at a time.
//
// TLS: the server name (SNI) and the certificate's name check are the URL's
// host, peers are always verified, and the trusted roots are the system
// store plus SORVANTA_CA_FILE. SORVANTA_CONNECT_TO sends the TCP connection
// elsewhere without changing either (see platform/transport.h).
//
// Pings are answered by the client itself; pings and pongs never reach the
// caller. An incoming message over 16 MiB is a receive error, and so is one
// that the memory there is cannot hold (`no_memory_for_message`).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::platform::websocket {

using Clock = std::chrono::steady_clock;

struct Error {
    enum class Kind { Timeout, InvalidRequest, Other };
    Kind kind = Kind::Other;
    std::string message;
    bool is_timeout() const { return kind == Kind::Timeout; }
};

struct ConnectRequest {
    std::string url;  // ws://host[:port]/path or wss://...
    std::vector<std::pair<std::string, std::string>> headers;  // added to the opening handshake
    // Covers name resolution, TCP, TLS and the upgrade together. When it runs
    // out the error is "connection timed out after {}s" (whole seconds).
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// One thing a receive can end with.
struct Received {
    enum class Kind {
        text,      // a text message (`data`)
        binary,    // a binary message (`data`)
        close,     // the peer's Close frame (`close_code`, 0 when it carried none)
        end,       // the stream ended without a Close frame (`data`: what happened)
        error,     // the receive failed (`data`: the error's text)
        deadline,  // nothing arrived before the deadline; the connection stays usable
    };
    Kind kind = Kind::end;
    std::string data;
    std::uint16_t close_code = 0;
};

// What a reader of a message that memory ran out for says, naming the
// service (see platform::http::service_of); the message is dropped.
std::string no_memory_for_message(std::string_view service);

class Connection {
public:
    // Opens the connection: resolve, TCP, TLS for wss://, then the upgrade.
    // A refused connection, a TLS failure or an answer other than 101 gives
    // the library's own text.
    static std::expected<Connection, Error> connect(const ConnectRequest& request);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();  // drops the socket without a Close frame

    // Sending fails when the frame is not written by the deadline (the
    // connection is then unusable).
    std::expected<void, Error> send_text(std::string_view text, Clock::time_point deadline);
    std::expected<void, Error> send_binary(std::span<const unsigned char> bytes, Clock::time_point deadline);

    // While on, frames are handed to the network in full-size segments rather
    // than one by one (a burst of many small frames then costs far fewer
    // packets); turning it off sends what is held at once. The frames and
    // their bytes are the same either way.
    void batch_frames(bool on);

    // The next message, the peer's Close, the end of the stream, an error,
    // or `deadline` when nothing arrived in time. After the peer's Close or
    // the end, every later receive answers `end`.
    Received receive(Clock::time_point deadline);

    // Sends a Close frame with no code, waits up to `wait` for the peer's
    // Close, then drops the socket. An error when the frame could not be sent.
    std::expected<void, Error> close(std::chrono::milliseconds wait);

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvanta::platform::websocket
