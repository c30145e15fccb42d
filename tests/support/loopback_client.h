#pragma once
// A plain TCP client on 127.0.0.1, for exchanges whose bytes must be seen
// exactly and for connections that never say anything.
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanta::test {

class LoopbackClient {
public:
    explicit LoopbackClient(int port);  // connects at once
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    void send_text(std::string_view text);
    // Everything the server sends until it closes.
    std::string read_all();
    // Sends `request`, then reads everything until the server closes.
    std::string exchange(std::string_view request);

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace sorvanta::test
