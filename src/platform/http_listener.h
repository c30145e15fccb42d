#pragma once
// A small loopback TCP listener for one-shot local HTTP exchanges (the
// browser sign-in callback) and for choosing a free local port: bind
// 127.0.0.1 at a port or at 0, accept and read under deadlines, write.
// Every socket is owned and closed by these types; nothing here blocks past
// its deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform {

// A point in time after which an operation gives up; none waits for ever.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct NetError {
    bool timed_out = false;
    std::string message;  // the system's text, "Connection reset by peer (os error 104)"
};

class TcpConnection {
public:
    explicit TcpConnection(int fd) : fd_(fd) {}
    ~TcpConnection() { close(); }
    TcpConnection(TcpConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Reads until the first line feed (included), `max_bytes` or the end of
    // the stream, whichever comes first: a request line that arrives in
    // pieces is read whole. Empty when the peer closed without sending.
    std::expected<std::string, NetError> read_line(std::size_t max_bytes, Deadline deadline);
    std::expected<void, NetError> write_all(std::string_view data, Deadline deadline);
    // Ends an exchange after the answer was written: no more sending, then
    // what the peer still sends is read and dropped until it closes or the
    // deadline passes, so unread request bytes do not turn the close into a
    // reset that could cost the peer the answer.
    void finish(Deadline deadline);
    void close();

private:
    int fd_ = -1;

    friend class RequestLineReader;
};

class TcpListener {
public:
    // Binds 127.0.0.1:`port` (0: the system picks a free port) and listens
    // with a backlog of 128. The error is the system's text.
    static std::expected<TcpListener, std::string> bind_loopback(std::uint16_t port);

    ~TcpListener() { close(); }
    TcpListener(TcpListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // The port actually bound.
    std::uint16_t port() const { return port_; }
    std::expected<TcpConnection, NetError> accept(Deadline deadline);
    void close();

private:
    TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;

    friend class RequestLineReader;
};

// Reads the first line of every connection a listener accepts, all of them
// at once: a connection that is silent or slow never holds up another.
// Each connection has `per_connection` from its acceptance and `max_bytes`
// to send its line; one that passes either, closes without a line, or fails
// is dropped. At most `max_connections` are kept open: past that, and when
// the process or the system runs out of descriptors, the connection that has
// been silent longest is closed to make room for a newcomer, so a crowd of
// idle connections can neither end the wait nor shut a late one out. With
// nothing to close, accepting pauses briefly and is tried again.
class RequestLineReader {
public:
    struct Line {
        TcpConnection connection;  // still open, for the answer
        std::string bytes;         // up to and with the first line feed, or all a peer sent before it closed
    };

    RequestLineReader(TcpListener& listener, std::size_t max_bytes, std::chrono::milliseconds per_connection,
                      std::size_t max_connections);

    // The next connection whose line is complete, or a timed-out error when
    // `deadline` passes first; another error when accepting fails for a
    // reason other than a shortage of descriptors or memory.
    std::expected<Line, NetError> next(Deadline deadline);
    // Connections open and not yet answered.
    std::size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        TcpConnection connection;
        std::string bytes;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::steady_clock::time_point last_heard;  // acceptance, or the last bytes it sent
        bool complete = false;  // its line is read and waits to be taken
    };
    std::expected<void, NetError> accept_ready();
    bool drop_longest_silent(std::size_t fresh);
    std::optional<Line> take_complete();

    TcpListener& listener_;
    std::size_t max_bytes_;
    std::chrono::milliseconds per_connection_;
    std::size_t max_connections_;
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point accept_paused_until_{};
};

}  // namespace sorvanta::platform
