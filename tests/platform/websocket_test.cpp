#include "platform/websocket.h"

#include "platform/transport.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/websocket_stand_in.h"

#include <gtest/gtest.h>

namespace sorvanta::platform::websocket {
namespace {

using namespace std::chrono_literals;
using test::WsFrame;
using test::WsStep;

// Wraps Connection::connect with a 5-second default timeout and no extra headers, so each test
// names only what it varies.
std::expected<Connection, Error> connect(const std::string& url, std::chrono::milliseconds timeout = 5s,
                                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Connection::connect(ConnectRequest{url, std::move(headers), timeout});
}

// Absolute deadline for receive and send, taken from Clock::now at the moment of the call;
// soon(100ms) in the deadline test passes while the silent server sends nothing.
Clock::time_point soon(std::chrono::milliseconds d = 5s) { return Clock::now() + d; }

TEST(WebSocket, RequestsThatCannotBeMade) {
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string error;
    };
    // Every row must fail with InvalidRequest, and the message is matched only as a prefix, so any
    // detail after it may vary; a CR LF in a value and a colon in a name are both rejected.
    const Case cases[] = {
        {"http://127.0.0.1:9/", {}, "URL scheme not supported: http"},
        {"not a url", {}, "invalid URL"},
        {"ws:///path", {}, "URL has no host"},
        {"ws://127.0.0.1:9/", {{"x-api-key", "a\r\nb"}}, "header `x-api-key` contains an invalid character"},
        {"ws://127.0.0.1:9/", {{"bad:name", "v"}}, "header `bad:name` contains an invalid character"},
    };
    for (const auto& c : cases) {
        auto r = connect(c.url, 5s, c.headers);
        ASSERT_FALSE(r.has_value()) << c.url;
        EXPECT_EQ(r.error().kind, Error::Kind::InvalidRequest) << c.url;
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
}

TEST(WebSocket, AListenerThatNeverAnswersTimesOutWithTheLimitInSeconds) {
    // never_answer accepts the TCP connection but never replies, so the 1s limit ends the attempt;
    // the message gives the limit in whole seconds, and accepted() shows exactly one connection
    // reached the listener.
    test::WebSocketStandIn server({WsStep::never_answer()});
    auto r = connect(server.base_url() + "/", 1s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_timeout());
    EXPECT_EQ(r.error().message, "connection timed out after 1s");
    EXPECT_EQ(server.accepted(), 1);
}

TEST(WebSocket, ARefusedUpgradeFailsWithTheLibrarysText) {
    test::WebSocketStandIn server({WsStep::refuse(401)});
    // The server sees the target with its query string intact, header names are looked up in lower
    // case, and the empty user-agent shows the client sends no value of its own.
    auto r = connect(server.base_url() + "/v2?x=1", 5s, {{"Authorization", "Bearer k"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().is_timeout());
    EXPECT_NE(r.error().message.find("declined"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("401"), std::string::npos) << r.error().message;
    auto seen = server.connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v2?x=1");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
    EXPECT_EQ(seen[0].header("user-agent"), "");
}

TEST(WebSocket, RefusedConnection) {
    int port;
    {
        test::WebSocketStandIn gone({WsStep::silent()});
        port = gone.port();
    }
    auto r = connect("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("refused"), std::string::npos) << r.error().message;
}

TEST(WebSocket, WhatAReceiveEndsWith) {
    struct Case {
        const char* name;
        test::WsScript script;
        std::vector<Received::Kind> kinds;
        std::string first_text;
        std::uint16_t close_code;
    };
    // After the peer's Close the next receive reports end, and after a cut every further receive
    // keeps reporting end; a message one byte over 16 MiB yields error on the first receive; a
    // close_code of 0 is expected for a Close frame that carries no code.
    const Case cases[] = {
        {"text then the peer's Close", {WsStep::send("one"), WsStep::close(4000)},
         {Received::Kind::text, Received::Kind::close, Received::Kind::end}, "one", 4000},
        {"a Close without a code", {WsStep::close()}, {Received::Kind::close, Received::Kind::end}, "", 0},
        {"the connection cut", {WsStep::send("two"), WsStep::cut()}, {Received::Kind::text, Received::Kind::end, Received::Kind::end},
         "two", 0},
        {"a message over 16 MiB", {WsStep::send(std::string(16u * 1024 * 1024 + 1, 'a'))}, {Received::Kind::error}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WebSocketStandIn server(c.script);
        auto conn = connect(server.base_url());
        ASSERT_TRUE(conn.has_value()) << conn.error().message;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            auto r = conn->receive(soon());
            EXPECT_EQ(r.kind, c.kinds[i]) << i << ": " << r.data.substr(0, 80);
            // Only the first received item is compared with first_text.
            if (i == 0 && r.kind == Received::Kind::text) {
                EXPECT_EQ(r.data, c.first_text);
            }
            if (r.kind == Received::Kind::close) {
                EXPECT_EQ(r.close_code, c.close_code);
            }
        }
    }
}

TEST(WebSocket, AfterAPassedDeadlineTheConnectionStillSendsAndCloses) {
    test::WebSocketStandIn server({WsStep::silent()});
    auto conn = connect(server.base_url() + "/path");
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    // A receive that runs out of time reports deadline but leaves the connection usable: the text,
    // binary and Close frames sent afterwards reach the server in that order.
    EXPECT_EQ(conn->receive(soon(100ms)).kind, Received::Kind::deadline);
    ASSERT_TRUE(conn->send_text("after", soon()).has_value());
    const unsigned char bytes[] = {0, 1, 2, 255};
    ASSERT_TRUE(conn->send_binary(bytes, soon()).has_value());
    EXPECT_TRUE(conn->close(1s).has_value());
    auto seen = server.connections();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].frames.size(), 3u);
    EXPECT_EQ(seen[0].target, "/path");
    EXPECT_EQ(seen[0].frames[0].kind, WsFrame::Kind::text);
    EXPECT_EQ(seen[0].frames[0].data, "after");
    EXPECT_EQ(seen[0].frames[1].kind, WsFrame::Kind::binary);
    EXPECT_EQ(seen[0].frames[1].data, std::string("\0\1\2\xff", 4));
    // The Close frame that close sends carries no payload.
    EXPECT_EQ(seen[0].frames[2].kind, WsFrame::Kind::close);
    EXPECT_EQ(seen[0].frames[2].data, "");
    // Closed: nothing more goes out.
    EXPECT_FALSE(conn->send_text("late", soon()).has_value());
}

// TLS under a real host name through SORVANTA_CONNECT_TO: the name is sent
// as SNI and checked against the certificate, and only trusted roots pass.
TEST(WebSocket, TlsChecksTheHostAndTheRoots) {
    test::TempDir dir;
    test::TestCa ca;
    // A fresh CA is written as PEM into the temporary directory and becomes SORVANTA_CA_FILE only
    // in the rows that trust it.
    const auto pem = ca.write_pem(dir.path() / "ca.pem");
    struct Case {
        const char* leaf_name;
        bool trust_ca;
        std::string error;  // empty: connects
    };
    const Case cases[] = {
        {"stream.example.test", true, ""},
        {"stream.example.test", false, "certificate verify failed"},
        {"other.example.test", true, "certificate verify failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf_name);
        // The server presents a leaf issued for leaf_name; both the mismatched-name row and the
        // untrusted-CA row must fail verification.
        test::WebSocketStandIn server({WsStep::send("secure")}, ca.issue({c.leaf_name}));
        {
            test::ScopedEnv route("SORVANTA_CONNECT_TO", "stream.example.test:443:127.0.0.1:" + std::to_string(server.port()));
            test::ScopedEnv trust("SORVANTA_CA_FILE", c.trust_ca ? std::optional<std::string>(pem.string()) : std::nullopt);
            // The variables take effect through this reload, so it must come after both ScopedEnv
            // lines; the reload after the block picks up the restored environment.
            reload_transport_settings();
            auto conn = connect("wss://stream.example.test/asr");
            if (c.error.empty()) {
                ASSERT_TRUE(conn.has_value()) << conn.error().message;
                auto r = conn->receive(soon());
                EXPECT_EQ(r.data, "secure");
            } else {
                ASSERT_FALSE(conn.has_value());
                EXPECT_NE(conn.error().message.find(c.error), std::string::npos) << conn.error().message;
            }
        }
        reload_transport_settings();
        auto seen = server.connections();
        ASSERT_EQ(seen.size(), 1u);
        // A failed verification still leaves one connection at the server but no upgrade;
        // server_name is checked only when the handshake completed.
        EXPECT_EQ(seen[0].upgraded, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(seen[0].server_name, "stream.example.test");
        }
    }
}

// SORVANTA_CONNECT_TO as libcurl reads it: an IPv6 address in brackets is
// one host, and the brackets are not part of it.
TEST(ConnectTo, BracketedAddressesAreOneHost) {
    {
        // Three entries: the first routes to a bracketed IPv6 address, the second matches a
        // bracketed IPv6 source host, and the third lacks its closing bracket and is dropped,
        // leaving two.
        test::ScopedEnv route("SORVANTA_CONNECT_TO", "a.test:443:[::1]:9000,[fe80::2]:80:b.test:81,c.test:1:[::1");
        reload_transport_settings();
        const auto a = connect_target("a.test", "443");
        EXPECT_EQ(a.connect_host, "::1");
        EXPECT_EQ(a.connect_port, "9000");
        // The source host is matched without its brackets.
        const auto b = connect_target("fe80::2", "80");
        EXPECT_EQ(b.connect_host, "b.test");
        EXPECT_EQ(b.connect_port, "81");
        EXPECT_EQ(connect_target("c.test", "1").connect_host, "c.test");  // malformed: skipped
        EXPECT_EQ(connect_to_entries().size(), 2u);
    }
    reload_transport_settings();
}

}  // namespace
}  // namespace sorvanta::platform::websocket
