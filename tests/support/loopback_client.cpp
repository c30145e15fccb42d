/*
 * Opens one TCP connection to a port on the loopback address as it is built and closes it when
 * destroyed. send_text writes the bytes with a single send, read_all gathers everything until the
 * peer closes, and exchange does the two in that order.
 */
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvanta::test {

LoopbackClient::LoopbackClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When socket fails, fd_ stays negative and connect is never tried, so connected_ is false.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

LoopbackClient::~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackClient::send_text(std::string_view text) {
    (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string LoopbackClient::read_all() {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    return out;
}

std::string LoopbackClient::exchange(std::string_view request) {
    send_text(request);
    return read_all();
}

}  // namespace sorvanta::test
