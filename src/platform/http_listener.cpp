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

}  // namespace sorvanta::platform
