#include "platform/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

using Clock = std::chrono::steady_clock;

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

TEST(TcpListener, PicksAFreePortAndRefusesOneInUse) {
    auto first = TcpListener::bind_loopback(0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(first->port(), 0);
    auto second = TcpListener::bind_loopback(first->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Address already in use (os error 98)");
    // Once closed, the port can be bound again.
    const auto port = first->port();
    first->close();
    EXPECT_TRUE(TcpListener::bind_loopback(port));
}

TEST(TcpListener, AcceptReadWriteWithDeadlines) {
    auto listener = TcpListener::bind_loopback(0);
    ASSERT_TRUE(listener);
    auto none = listener->accept(Clock::now());
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().timed_out);

    int client = connect_to(listener->port());
    auto connection = listener->accept(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(connection) << connection.error().message;
    // Nothing sent yet: the read gives up at its deadline.
    auto silent = connection->read_line(8192, Clock::now());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().timed_out);

    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    auto line = connection->read_line(8192, Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("GET / HTTP/1.1\r\n")) << *line;
    ASSERT_TRUE(connection->write_all("answer", Clock::now() + std::chrono::seconds(30)));
    ::shutdown(client, SHUT_WR);
    connection->finish(Clock::now() + std::chrono::seconds(30));
    char buffer[16] = {};
    EXPECT_EQ(::recv(client, buffer, sizeof buffer, MSG_WAITALL), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    ::close(client);
}

TEST(TcpListener, ReadStopsAtTheLimitOrTheEnd) {
    auto listener = TcpListener::bind_loopback(0);
    ASSERT_TRUE(listener);
    int client = connect_to(listener->port());
    auto connection = listener->accept(std::nullopt);
    ASSERT_TRUE(connection);
    const std::string long_line(100, 'a');
    ASSERT_EQ(::send(client, long_line.data(), long_line.size(), 0), 100);
    auto first = connection->read_line(40, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::string(40, 'a'));
    ::close(client);
    auto rest = connection->read_line(8192, std::nullopt);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, std::string(60, 'a'));
    auto after_end = connection->read_line(8192, std::nullopt);
    ASSERT_TRUE(after_end);
    EXPECT_EQ(*after_end, "");
}

}  // namespace
}  // namespace sorvanta::platform
