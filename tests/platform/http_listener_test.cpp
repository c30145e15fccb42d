#include "platform/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// A connected client; the server side waits in the listener's backlog until
// it is accepted.
struct Client {
    explicit Client(std::uint16_t port) : fd(connect_to(port)) {}
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // True when the server closes its side, sending nothing, within `wait_ms`.
    bool closed_by_server(int wait_ms) const {
        pollfd p{fd, POLLIN, 0};
        char c;
        return ::poll(&p, 1, wait_ms) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    int fd;
};

std::vector<std::unique_ptr<Client>> connect_many(std::uint16_t port, int count) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<Client>(port));
    return clients;
}

// Lowers this process's soft open-file limit so that exactly `room` more
// descriptors can be opened, and restores it when it goes.
class DescriptorRoom {
public:
    explicit DescriptorRoom(int room) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        // New descriptors take the lowest free numbers below the limit.
        int fd = 0;
        for (int free_seen = 0;; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
                if (free_seen == room) break;
                ++free_seen;
            }
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(fd);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorRoom(const DescriptorRoom&) = delete;
    DescriptorRoom& operator=(const DescriptorRoom&) = delete;

private:
    rlimit saved_{};
};

constexpr std::size_t kLineLimit = 8192;
const std::string kLine = "GET /auth/callback HTTP/1.1\r\n";

// Past the cap, each newcomer takes the place of the connection silent
// longest; the others stay open and the cap holds.
TEST(RequestLineReader, ANewcomerPastTheCapClosesTheLongestSilent) {
    auto listener = TcpListener::bind_loopback(0);
    ASSERT_TRUE(listener);
    auto silent = connect_many(listener->port(), 30);
    Client browser(listener->port());
    ASSERT_EQ(::send(browser.fd, kLine.data(), kLine.size(), 0), static_cast<ssize_t>(kLine.size()));

    RequestLineReader reader(*listener, kLineLimit, std::chrono::seconds(60), 4);
    auto line = reader.next(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->bytes, kLine);
    EXPECT_LE(reader.pending(), 4u);
    // The earliest were closed for the later ones; the last ones are still open.
    EXPECT_TRUE(silent.front()->closed_by_server(10000));
    EXPECT_FALSE(silent.back()->closed_by_server(0));
}

// Out of descriptors, the reader closes the connection silent longest and
// accepts again, however high its own cap; with nothing of its own to close
// it waits instead of failing, and takes the connection once there is room.
TEST(RequestLineReader, RunningOutOfDescriptorsNeverEndsTheWait) {
    auto listener = TcpListener::bind_loopback(0);
    ASSERT_TRUE(listener);
    auto silent = connect_many(listener->port(), 40);
    Client browser(listener->port());
    ASSERT_EQ(::send(browser.fd, kLine.data(), kLine.size(), 0), static_cast<ssize_t>(kLine.size()));
    RequestLineReader reader(*listener, kLineLimit, std::chrono::seconds(60), 1000);
    {
        DescriptorRoom none(0);
        auto waited = reader.next(Clock::now() + std::chrono::milliseconds(300));
        ASSERT_FALSE(waited);
        EXPECT_TRUE(waited.error().timed_out) << waited.error().message;
    }
    DescriptorRoom three(3);
    auto line = reader.next(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->bytes, kLine);
    EXPECT_TRUE(silent.front()->closed_by_server(10000));
}

}  // namespace
}  // namespace sorvanta::platform
