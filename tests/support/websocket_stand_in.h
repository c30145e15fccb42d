#pragma once
// A loopback WebSocket stand-in for a streaming service: a Beast server on
// 127.0.0.1, plain or TLS (with a leaf from the test CA), that records the
// upgrade request and every frame it receives and plays the same script on
// every connection. After the script it keeps reading (and recording) until
// the client closes, answering a Close frame with one.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::test {

struct LeafCertificate;

struct WsFrame {
    enum class Kind { text, binary, close };
    Kind kind = Kind::text;
    std::string data;  // the payload; for a Close frame its payload as sent (empty when it carried no code)
    std::chrono::steady_clock::time_point at;  // when it arrived
};

struct WsConnection {
    bool upgraded = false;  // an upgrade request arrived (after TLS, when TLS)
    std::string target;     // the upgrade request's target
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string server_name;  // SNI of a TLS connection
    std::vector<WsFrame> frames;
    std::string header(const std::string& lower_name) const;  // first value or ""
    std::vector<WsFrame> of_kind(WsFrame::Kind kind) const;
};

struct WsStep {
    enum class Kind {
        expect_frame,   // read one frame
        send_text,      // send `text`
        collect_until,  // read frames until a text frame containing `text`; each binary frame answered with `reply` when set
        send_close,     // send a Close frame (`close_code` 0: no code) and wait for the answering one (not recorded)
        cut,            // drop the TCP connection without a Close frame
        silent,         // send nothing more (frames are still read and recorded)
        refuse,         // answer the upgrade with `status`
        never_answer,   // accept TCP and never answer, not even TLS
    };
    Kind kind = Kind::silent;
    std::string text;
    std::optional<std::string> reply;
    int status = 0;
    std::uint16_t close_code = 0;

    static WsStep expect_frame() { return {Kind::expect_frame}; }
    static WsStep send(std::string text) { return {Kind::send_text, std::move(text)}; }
    static WsStep collect_until(std::string text, std::optional<std::string> reply = std::nullopt) {
        return {Kind::collect_until, std::move(text), std::move(reply)};
    }
    static WsStep close(std::uint16_t code = 0) { return {Kind::send_close, {}, {}, 0, code}; }
    static WsStep cut() { return {Kind::cut}; }
    static WsStep silent() { return {Kind::silent}; }
    static WsStep refuse(int status) { return {Kind::refuse, {}, {}, status}; }
    static WsStep never_answer() { return {Kind::never_answer}; }
};
using WsScript = std::vector<WsStep>;

class WebSocketStandIn {
public:
    explicit WebSocketStandIn(WsScript script);
    // TLS, presenting `leaf` (the server keeps its own references).
    WebSocketStandIn(WsScript script, const LeafCertificate& leaf);
    ~WebSocketStandIn();
    WebSocketStandIn(const WebSocketStandIn&) = delete;
    WebSocketStandIn& operator=(const WebSocketStandIn&) = delete;

    int port() const;
    std::string base_url() const;  // "ws://127.0.0.1:<port>" ("wss://" for TLS)
    int accepted() const;           // TCP connections accepted so far
    // The connections so far; waits (up to `settle`) until each accepted one
    // has ended, so frames the client sent just before returning are in.
    std::vector<WsConnection> connections(std::chrono::milliseconds settle = std::chrono::seconds(5)) const;

private:
    void start();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvanta::test
