/*
 * Listens on a kernel-chosen loopback port and serves one connection at a time on one thread.
 * serve polls the listener every 100 ms so it notices stop_, accepts, and calls answer. answer
 * reads one request's headers and announced body, then streams the head and the repeated piece
 * until the client stops reading, a bound is hit or stop_ is set. requests_ and last_sent_ are
 * atomics because the test reads them while the thread writes them.
 */
#include "support/endless_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace sorvanta::test {

EndlessServer::EndlessServer(EndlessAnswer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed port asks the kernel for a free one; getsockname then reads back the port it
    // chose.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("bind failed");
    port_ = ntohs(address.sin_port);
    // The thread starts only after listener_ and port_ are set.
    thread_ = std::thread([this] { serve(); });
}

EndlessServer::~EndlessServer() {
    // serve sees this within one 100 ms poll and a streaming answer sees it between pieces; a
    // blocked send or recv gives up within its 5 second limit.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string EndlessServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void EndlessServer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // Timeouts and poll errors both loop back to check stop_.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

void EndlessServer::answer(int fd) {
    // A write that the client stops reading gives up after a while.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The request: its headers, then as many body bytes as announced.
    std::string request;
    char buffer[65536];
    std::size_t end = std::string::npos;
    // Reads until the blank line that ends the headers; a closed or timed-out connection is
    // dropped without counting a request.
    while ((end = request.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t body = 0;
    for (std::string_view name : {"Content-Length: ", "content-length: "})
        if (auto at = request.find(name); at != std::string::npos) body = std::strtoull(request.c_str() + at + name.size(), nullptr, 10);
    // Body bytes already read with the headers count toward the announced length; all body bytes
    // are thrown away.
    std::size_t have = request.size() - (end + 4);
    while (have < body) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        have += static_cast<std::size_t>(got);
    }
    // Counted only once the whole request has arrived.
    ++requests_;

    auto send_all = [&](std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
            ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    };
    // Reset before the head, so a connection that fails while sending it reports 0.
    last_sent_ = 0;
    if (!send_all(answer_.head)) return;
    const std::string piece =
        answer_.chunked ? fmt::format("{:x}\r\n{}\r\n", answer_.piece.size(), answer_.piece) : answer_.piece;
    const auto until = std::chrono::steady_clock::now() + answer_.max_time;
    std::size_t sent = 0;
    // The bound is checked before each send, so a max_bytes that is not a multiple of the piece
    // size is passed by less than one piece; the defaults allow 49152 pieces of 64 KiB.
    while (!stop_ && sent < answer_.max_bytes && std::chrono::steady_clock::now() < until) {
        if (!send_all(piece)) break;
        // Counts only piece bytes, not the chunk framing, which is what last_sent reports.
        sent += answer_.piece.size();
        last_sent_ = sent;
    }
}

}  // namespace sorvanta::test
