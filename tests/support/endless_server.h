#pragma once
// A loopback stand-in whose answer never ends: for every request it sends
// `head` (the status line and headers, or the start of a header line), then
// `piece` over and over, as chunks when `chunked`, until the client goes
// away. It stops by itself after `max_bytes` per answer or `max_time`, so a
// client that does not stop cannot keep it running. Binds 127.0.0.1 only;
// one connection at a time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace sorvanta::test {

struct EndlessAnswer {
    std::string head;
    std::string piece = std::string(64 * 1024, 'a');
    bool chunked = false;
    std::size_t max_bytes = std::size_t{3} << 30;
    std::chrono::seconds max_time{60};
};

class EndlessServer {
public:
    explicit EndlessServer(EndlessAnswer answer);
    ~EndlessServer();
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    int requests() const { return requests_.load(); }
    // The bytes of body sent on the last connection before the client left
    // (or a bound stopped it).
    std::size_t last_sent() const { return last_sent_.load(); }

private:
    void serve();
    void answer(int fd);

    EndlessAnswer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<std::size_t> last_sent_{0};
    std::thread thread_;
};

}  // namespace sorvanta::test
