#include "platform/http_listener.h"

#include "platform/os_error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sorvanta::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds poll may wait before the deadline passes (-1: no limit).
int wait_ms(const Deadline& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`; a timed-out error when the deadline
// passes first.
std::expected<void, NetError> wait_for(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, wait_ms(deadline));
        if (ready > 0) return {};
        if (ready == 0) return std::unexpected(NetError{true, "timed out"});
        if (errno != EINTR) return std::unexpected(NetError{false, os_error_text(errno)});
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Out of descriptors (the process's or the system's) or of kernel memory:
// the connection waits in the backlog until something is closed.
bool is_shortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// How long accepting rests when a shortage leaves nothing of ours to close.
constexpr std::chrono::milliseconds kShortagePause{50};

}  // namespace

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpConnection::close() { close_fd(fd_); }

std::expected<std::string, NetError> TcpConnection::read_line(std::size_t max_bytes, Deadline deadline) {
    std::string data;
    while (data.size() < max_bytes) {
        if (auto ready = wait_for(fd_, POLLIN, deadline); !ready) return std::unexpected(ready.error());
        char buffer[4096];
        ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, max_bytes - data.size()), 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::unexpected(NetError{false, os_error_text(errno)});
        }
        if (got == 0) break;
        std::string_view piece(buffer, static_cast<std::size_t>(got));
        data.append(piece);
        if (piece.find('\n') != std::string_view::npos) break;
    }
    return data;
}

std::expected<void, NetError> TcpConnection::write_all(std::string_view data, Deadline deadline) {
    while (!data.empty()) {
        if (auto ready = wait_for(fd_, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
        ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::unexpected(NetError{false, os_error_text(errno)});
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

void TcpConnection::finish(Deadline deadline) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    for (;;) {
        if (!wait_for(fd_, POLLIN, deadline)) break;
        char buffer[4096];
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    close();
}

std::expected<TcpListener, std::string> TcpListener::bind_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    TcpListener listener(fd, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0)
        return std::unexpected(os_error_text(errno));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return std::unexpected(os_error_text(errno));
    listener.port_ = ntohs(bound.sin_port);
    return listener;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        port_ = other.port_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpListener::close() { close_fd(fd_); }

std::expected<TcpConnection, NetError> TcpListener::accept(Deadline deadline) {
    if (fd_ < 0) return std::unexpected(NetError{false, os_error_text(EBADF)});
    for (;;) {
        if (auto ready = wait_for(fd_, POLLIN, deadline); !ready) return std::unexpected(ready.error());
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return TcpConnection(fd);
        // A connection that went away before it was taken, or a spurious wake-up.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
        return std::unexpected(NetError{false, os_error_text(errno)});
    }
}

RequestLineReader::RequestLineReader(TcpListener& listener, std::size_t max_bytes, std::chrono::milliseconds per_connection,
                                     std::size_t max_connections)
    : listener_(listener),
      max_bytes_(max_bytes),
      per_connection_(per_connection),
      max_connections_(std::max<std::size_t>(max_connections, 1)) {}

// A round accepts at most `max_connections_` and never closes a connection it
// accepted itself to make room: every connection is read at least once, so
// what it sent right away is seen before it can be dropped for a newcomer.
std::expected<void, NetError> RequestLineReader::accept_ready() {
    std::size_t fresh = 0;  // accepted in this round: the last ones in pending_
    while (fresh < max_connections_) {
        int fd = ::accept4(listener_.fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            const auto now = Clock::now();
            pending_.push_back(Pending{TcpConnection(fd), {}, now + per_connection_, now});
            ++fresh;
            if (pending_.size() > max_connections_ && !drop_longest_silent(fresh)) return {};
            continue;
        }
        // Nothing more waiting, a connection that went away before it was
        // taken, or an interruption.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return {};
        if (errno == EINTR) continue;
        if (is_shortage(errno)) {
            if (drop_longest_silent(fresh)) continue;
            // Only this round's connections are open: they are read before
            // the next round. With none open, whatever holds the descriptors
            // is given a moment before accepting again.
            if (fresh == 0) accept_paused_until_ = Clock::now() + kShortagePause;
            return {};
        }
        return std::unexpected(NetError{false, os_error_text(errno)});
    }
    return {};
}

// Closes the open connection, of those not among the last `fresh`, that has
// sent nothing for the longest; false when there is none.
bool RequestLineReader::drop_longest_silent(std::size_t fresh) {
    const auto end = pending_.end() - static_cast<std::ptrdiff_t>(std::min(fresh, pending_.size()));
    auto oldest = end;
    for (auto it = pending_.begin(); it != end; ++it)
        if (!it->complete && (oldest == end || it->last_heard < oldest->last_heard)) oldest = it;
    if (oldest == end) return false;
    pending_.erase(oldest);
    return true;
}

std::optional<RequestLineReader::Line> RequestLineReader::take_complete() {
    auto it = std::find_if(pending_.begin(), pending_.end(), [](const Pending& p) { return p.complete; });
    if (it == pending_.end()) return std::nullopt;
    Line line{std::move(it->connection), std::move(it->bytes)};
    pending_.erase(it);
    return line;
}

std::expected<RequestLineReader::Line, NetError> RequestLineReader::next(Deadline deadline) {
    if (listener_.fd_ < 0) return std::unexpected(NetError{false, os_error_text(EBADF)});
    std::vector<pollfd> polled;
    for (;;) {
        // Connections past their own time are dropped.
        const auto now = Clock::now();
        std::erase_if(pending_, [&](const Pending& p) { return p.deadline <= now && !p.complete; });
        if (auto line = take_complete()) return std::move(*line);

        Deadline wake = deadline;
        for (const auto& p : pending_)
            if (!wake || p.deadline < *wake) wake = p.deadline;
        // At the cap the listener is still watched: a newcomer takes the
        // place of the connection silent longest.
        const bool accepting = now >= accept_paused_until_;
        if (!accepting && (!wake || accept_paused_until_ < *wake)) wake = accept_paused_until_;

        polled.clear();
        if (accepting) polled.push_back(pollfd{listener_.fd_, POLLIN, 0});
        for (const auto& p : pending_) polled.push_back(pollfd{p.connection.fd_, POLLIN, 0});
        int ready = ::poll(polled.data(), polled.size(), wait_ms(wake));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(NetError{false, os_error_text(errno)});
        }
        if (ready == 0) {
            if (deadline && Clock::now() >= *deadline) return std::unexpected(NetError{true, "timed out"});
            continue;
        }

        // Reads first, from the connections polled (accepting appends more
        // and may close the one silent longest).
        const std::size_t first = accepting ? 1 : 0;
        const auto heard = Clock::now();
        enum class Outcome { waiting, complete, dropped };
        std::vector<Outcome> outcome(pending_.size(), Outcome::waiting);
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (polled[first + i].revents == 0 || pending_[i].complete) continue;
            Pending& p = pending_[i];
            char buffer[4096];
            ssize_t got = ::recv(p.connection.fd_, buffer, std::min(sizeof buffer, max_bytes_ - p.bytes.size()), 0);
            if (got < 0) {
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) outcome[i] = Outcome::dropped;
                continue;
            }
            if (got == 0) {
                // Closed: what came before is the whole line, if anything came.
                outcome[i] = p.bytes.empty() ? Outcome::dropped : Outcome::complete;
                continue;
            }
            std::string_view piece(buffer, static_cast<std::size_t>(got));
            p.bytes.append(piece);
            p.last_heard = heard;
            if (piece.find('\n') != std::string_view::npos) outcome[i] = Outcome::complete;
            // A line cut by the size limit is never taken for a whole one.
            else if (p.bytes.size() >= max_bytes_) outcome[i] = Outcome::dropped;
        }
        std::vector<Pending> kept;
        kept.reserve(pending_.size());
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (outcome[i] == Outcome::dropped) continue;
            if (outcome[i] == Outcome::complete) pending_[i].complete = true;
            kept.push_back(std::move(pending_[i]));
        }
        pending_ = std::move(kept);
        if (auto line = take_complete()) return std::move(*line);
        if (accepting && (polled[0].revents & POLLIN) != 0)
            if (auto accepted = accept_ready(); !accepted) return std::unexpected(accepted.error());
    }
}

}  // namespace sorvanta::platform
