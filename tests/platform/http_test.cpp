#include "platform/http.h"
#include "platform/runtime.h"
#include "platform/transport.h"
#include "support/endless_server.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvanta::platform::http {
namespace {

class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(httplib::Server&)> setup) {
        setup(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, SendsMultipartAndHeadersAndReadsTheAnswer) {
    std::string seen_auth, seen_expect, file_name, file_type, file_body, model;
    LoopbackServer server([&](httplib::Server& s) {
        s.Post("/v1/audio", [&](const httplib::Request& req, httplib::Response& res) {
            seen_auth = req.get_header_value("Authorization");
            seen_expect = req.get_header_value("Expect");
            auto file = req.get_file_value("file");
            file_name = file.filename;
            file_type = file.content_type;
            file_body = file.content;
            model = req.get_file_value("model").content;
            res.status = 201;
            res.set_header("X-Answer", "yes");
            res.set_content(R"({"text":"hi"})", "application/json");
        });
    });
    Client client({std::chrono::seconds(5), std::chrono::seconds(5)});
    Request req;
    req.method = "POST";
    req.url = server.url("/v1/audio");
    req.headers = {{"Authorization", "Bearer k"}};
    req.form = {{"file", std::string("RIFF\0\1", 6), "audio.wav", "audio/wav"}, {"model", "m", {}, {}}};
    auto res = client.send(req);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"text":"hi"})");
    EXPECT_EQ(res->header("x-answer"), "yes");
    EXPECT_EQ(seen_auth, "Bearer k");
    EXPECT_EQ(seen_expect, "");
    EXPECT_EQ(file_name, "audio.wav");
    EXPECT_EQ(file_type, "audio/wav");
    EXPECT_EQ(file_body, std::string("RIFF\0\1", 6));
    EXPECT_EQ(model, "m");
}

// Parts and bodies taken over from byte vectors arrive whole, also when they
// are much larger than one read of the transfer.
TEST(HttpClient, SendsLargeBytePartsAndBodiesIntact) {
    std::vector<unsigned char> audio(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<unsigned char>((i * 7919) >> 3);
    const std::string expected(audio.begin(), audio.end());
    std::string file_body, model, raw_body, raw_type;
    LoopbackServer server([&](httplib::Server& s) {
        s.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
            file_body = req.get_file_value("file").content;
            model = req.get_file_value("model").content;
            res.set_content("{}", "application/json");
        });
        s.Post("/raw", [&](const httplib::Request& req, httplib::Response& res) {
            raw_body = req.body;
            raw_type = req.get_header_value("Content-Type");
            res.set_content("{}", "application/json");
        });
    });
    Client client({std::chrono::seconds(30), std::chrono::seconds(5)});
    Request form;
    form.method = "POST";
    form.url = server.url("/form");
    form.form.push_back({"file", audio, "audio.wav", "audio/wav"});
    form.form.push_back({"model", "m", {}, {}});
    auto sent = client.send(form);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(file_body.size(), expected.size());
    EXPECT_TRUE(file_body == expected);
    EXPECT_EQ(model, "m");

    Request raw;
    raw.method = "POST";
    raw.url = server.url("/raw");
    raw.headers = {{"Content-Type", "audio/wav"}};
    raw.body = std::move(audio);
    auto posted = client.send(raw);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_TRUE(raw_body == expected);
    EXPECT_EQ(raw_type, "audio/wav");
}

TEST(HttpClient, RefusesUnsafeHeadersAndBadMediaTypesBeforeSending) {
    Client client;
    Request req;
    req.url = "http://127.0.0.1:1/";
    req.headers = {{"Authorization", "Bearer k\r\nX-Evil: 1"}};
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, Error::Kind::InvalidRequest);
    EXPECT_EQ(res.error().message.find("k\r\n"), std::string::npos);  // the value is not echoed

    Request bad_type;
    bad_type.method = "POST";
    bad_type.url = "http://127.0.0.1:1/";
    bad_type.form = {{"file", "x", "a.ogg", "audio ogg"}};
    auto res2 = client.send(bad_type);
    ASSERT_FALSE(res2);
    EXPECT_EQ(res2.error().kind, Error::Kind::InvalidRequest);
}

TEST(HttpClient, TellsTimeoutsFromConnectionFailuresAndDoesNotFollowRedirects) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.2:9/steal"); });
    });
    Client client({std::chrono::milliseconds(300), std::chrono::seconds(5)});
    auto slow = client.send(Request::get(server.url("/slow")));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is_timeout());

    Client plain;
    auto closed = plain.send(Request::get("http://127.0.0.1:1/"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, Error::Kind::Connect);
    // The address in the error shows no password.
    auto with_password = plain.send(Request::get("http://user:s3cret@127.0.0.1:1/v1"));
    ASSERT_FALSE(with_password);
    EXPECT_NE(with_password.error().message.find("(http://user:***@127.0.0.1:1/v1)"), std::string::npos)
        << with_password.error().message;
    EXPECT_EQ(with_password.error().message.find("s3cret"), std::string::npos);

    auto moved = plain.send(Request::get(server.url("/moved")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
}

// Answers the first request on each connection and keeps the connection;
// closes it without an answer at the second, as a service that dropped a
// kept-alive connection does. Records every request line's method.
class DroppingServer {
public:
    DroppingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~DroppingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::vector<std::string> methods() const {
        std::lock_guard lock(mutex_);
        return methods_;
    }

private:
    void serve() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            for (int served = 0;; ++served) {
                std::string head;
                char c = 0;
                while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head += c;
                if (!head.ends_with("\r\n\r\n")) break;
                std::size_t length = 0;
                if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
                for (std::size_t got = 0; got < length && ::read(fd, &c, 1) == 1;) ++got;
                {
                    std::lock_guard lock(mutex_);
                    methods_.push_back(head.substr(0, head.find(' ')));
                }
                if (served == 1) break;
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                if (::write(fd, answer.data(), answer.size()) < 0) break;
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> methods_;
    std::thread thread_;
};

TEST(HttpClient, ARequestThatIsNotIdempotentIsNeverSentTwice) {
    // libcurl sends a request again when a reused connection closes before
    // an answer: right for GET, a second job or charge for POST.
    DroppingServer server;
    Client client;
    ASSERT_TRUE(client.send(Request::get(server.url("/first"))));
    Request post;
    post.method = "POST";
    post.url = server.url("/jobs");
    post.body = Payload("{}");
    auto sent = client.send(post);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "error sending request for url (" + post.url + "): no answer came, and the request is not sent twice");
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"GET", "POST"}));

    // A GET on a connection that then drops is sent again on a new one.
    ASSERT_TRUE(client.send(Request::get(server.url("/again"))));
    auto again = client.send(Request::get(server.url("/poll")));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->body, "ok");
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"GET", "POST", "GET", "GET", "GET"}));
}

TEST(HttpClient, ParallelRequestsShareOneClient) {
    std::atomic<int> in_flight{0}, peak{0};
    LoopbackServer server([&](httplib::Server& s) {
        s.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
            int now = ++in_flight;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            --in_flight;
            res.set_content("ok", "text/plain");
        });
    });
    auto client = build_http_client();
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(run_blocking([&] { return client->send(Request::get(server.url("/x"))).has_value(); }));
    for (auto& r : results) EXPECT_TRUE(r.get());
    EXPECT_GE(peak.load(), 2);
}

TEST(HttpClient, ShownUrlHidesOnlyAPassword) {
    struct Case {
        std::string_view url, shown;
    } cases[] = {
        {"https://user:pw@host:8443/p?q=1#f", "https://user:***@host:8443/p?q=1#f"},
        {"http://:pw@host", "http://:***@host"},
        {"http://a:b:c@d@host/x@y", "http://a:***@host/x@y"},
        {"https://user@host/p", "https://user@host/p"},
        {"https://host/p?a=b:c@d", "https://host/p?a=b:c@d"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
}

TEST(HttpClient, MediaTypes) {
    for (const char* ok : {"audio/ogg", "audio/wav", "application/json; charset=utf-8", "a/b;x=\"y z\""})
        EXPECT_TRUE(valid_media_type(ok)) << ok;
    for (const char* bad : {"", "audio", "audio/", "/ogg", "audio ogg", "audio/ogg;", "audio/ogg; x"})
        EXPECT_FALSE(valid_media_type(bad)) << bad;
}

TEST(HttpClient, StreamedBodiesGoToTheSinkAndErrorBodiesAreCollected) {
    using test::ScriptedResponse;
    ScriptedResponse streamed;
    streamed.content_type = "text/event-stream";
    streamed.pieces = {"ab", "cd", "ef"};
    test::StandInServer server([&](const test::RecordedRequest& r) {
        if (r.path == "/fail") return ScriptedResponse{503, "busy", "text/plain"};
        return streamed;
    });
    Client client;
    std::string joined;
    int calls = 0;
    auto sink = [&](std::string_view piece) {
        joined += piece;
        ++calls;
    };
    auto ok = client.send_streamed(Request::get(server.base_url() + "/stream"), sink);
    ASSERT_TRUE(ok) << ok.error().error.message;
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(joined, "abcdef");
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(ok->body.empty());

    joined.clear();
    auto refused = client.send_streamed(Request::get(server.base_url() + "/fail"), sink);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "busy");
    EXPECT_TRUE(joined.empty());
}

TEST(HttpClient, StreamFailuresBeforeAndDuringTheBody) {
    using test::ScriptedResponse;
    ScriptedResponse cut;
    cut.content_type = "text/event-stream";
    cut.pieces = {"first", "second"};
    cut.cut = true;
    ScriptedResponse slow = cut;
    slow.cut = false;
    slow.pieces = {"a", "b", "c", "d", "e", "f"};
    slow.piece_delay_ms = 400;
    test::StandInServer server([&](const test::RecordedRequest& r) { return r.path == "/cut" ? cut : slow; });
    Client client;
    std::string joined;
    auto sink = [&](std::string_view piece) { joined += piece; };

    auto broken = client.send_streamed(Request::get(server.base_url() + "/cut"), sink);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().during_body) << broken.error().error.message;
    EXPECT_EQ(joined, "firstsecond");

    // The total time-out covers the body (the headers come at once, even on
    // a busy machine; the body takes 2.4 s).
    auto request = Request::get(server.base_url() + "/slow");
    request.timeout = std::chrono::milliseconds(800);
    auto late = client.send_streamed(request, sink);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().during_body);
    EXPECT_TRUE(late.error().error.is_timeout()) << late.error().error.message;

    int closed_port = 0;
    { test::StandInServer gone([](const test::RecordedRequest&) { return ScriptedResponse{}; }); closed_port = gone.port(); }
    auto unreachable = client.send_streamed(Request::get("http://127.0.0.1:" + std::to_string(closed_port) + "/"), sink);
    ASSERT_FALSE(unreachable);
    EXPECT_FALSE(unreachable.error().during_body);
    EXPECT_EQ(unreachable.error().error.kind, Error::Kind::Connect);
}

TEST(HttpClient, ABodyCutShortKeepsTheStatusAndReportsTheBodyError) {
    using test::ScriptedResponse;
    ScriptedResponse slow{200, "{}"};
    slow.delay_ms = 400;
    test::StandInServer server([&](const test::RecordedRequest& r) {
        if (r.path == "/slow") return slow;
        ScriptedResponse cut{r.path == "/ok" ? 200 : 500, "12345"};
        cut.announced_length = 100;
        return cut;
    });
    Client client;
    for (long status : {200L, 500L}) {
        auto response = client.send(Request::get(server.base_url() + (status == 200 ? "/ok" : "/err")));
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, status);
        EXPECT_TRUE(response->body.empty());
        ASSERT_TRUE(response->body_error);
        EXPECT_TRUE(response->body_error->message.starts_with("error decoding response body: ")) << response->body_error->message;
    }
    // A time-out stays a failure of the whole call.
    auto request = Request::get(server.base_url() + "/slow");
    request.timeout = std::chrono::milliseconds(100);
    auto late = client.send(request);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is_timeout());
}

TEST(HttpClient, ARawBodyWithoutATypeCarriesNone) {
    test::StandInServer server([](const test::RecordedRequest&) { return test::ScriptedResponse{}; });
    Client client;
    Request untyped;
    untyped.method = "POST";
    untyped.url = server.base_url() + "/upload";
    untyped.body = "RIFF....";
    Request typed = untyped;
    typed.headers.push_back({"Content-Type", "audio/wav"});
    Request empty;  // a POST without a body
    empty.method = "POST";
    empty.url = server.base_url() + "/sign-out";
    ASSERT_TRUE(client.send(untyped));
    ASSERT_TRUE(client.send(typed));
    ASSERT_TRUE(client.send(empty));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
    EXPECT_EQ(seen[0].body, "RIFF....");
    EXPECT_EQ(seen[1].header("content-type"), "audio/wav");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].headers.count("content-type"), 0u);
    EXPECT_EQ(seen[2].body, "");
}

// Answers past their limit end the call while they are received: a success
// at 16 MiB, any other status at 1 MiB, whether announced or streamed, sent
// whole or to a sink. The error names the service and the limit.
TEST(HttpClient, AnswersPastTheirLimitEndTheCall) {
    struct Case {
        std::string name;
        test::EndlessAnswer answer;
        std::string error;  // "{}" is the service
    };
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    const std::vector<Case> cases = {
        {"endless success", {.head = "HTTP/1.1 200 OK\r\n" + chunked, .chunked = true},
         "the answer from {} is larger than the 16 MiB limit"},
        {"announced success", {.head = "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n"},
         "the answer from {} is larger than the 16 MiB limit"},
        {"endless refusal", {.head = "HTTP/1.1 503 Service Unavailable\r\n" + chunked, .chunked = true},
         "the error answer (status 503) from {} is larger than the 1 MiB limit"},
        {"announced refusal", {.head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2147483648\r\n\r\n"},
         "the error answer (status 500) from {} is larger than the 1 MiB limit"},
        {"endless header", {.head = "HTTP/1.1 200 OK\r\nX-Padding: ", .max_bytes = 8u << 20},
         "the answer headers from {} are too large"},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EndlessServer server(c.answer);
        const std::string expected = fmt::format(fmt::runtime(c.error), "127.0.0.1:" + std::to_string(server.port()));
        auto whole = client.send(Request::get(server.base_url() + "/"));
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().kind, Error::Kind::TooLarge);
        EXPECT_EQ(whole.error().message, expected);

        std::size_t streamed = 0;
        auto piecewise = client.send_streamed(Request::get(server.base_url() + "/"),
                                              [&](std::string_view piece) { streamed += piece.size(); });
        ASSERT_FALSE(piecewise);
        EXPECT_EQ(piecewise.error().error.message, expected);
        EXPECT_LE(streamed, kMaxAnswerBodyBytes);
    }
    // A request whose own headers libcurl refuses is never sent, and says so.
    {
        test::EndlessServer server({.head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        Request huge = Request::get(server.base_url() + "/");
        huge.headers.push_back({"X-Session-Token", std::string(2u << 20, 'A')});
        auto refused = client.send(huge);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Error::Kind::Other);
        EXPECT_EQ(refused.error().message,
                  fmt::format("the request headers for 127.0.0.1:{} are too large to send", server.port()));
    }
    // Up to its limit a body is kept whole, a byte more ends the call; the
    // stand-in announces each length.
    struct Sized {
        int status;
        std::size_t limit;
        std::string error;
    };
    for (const Sized& c : {Sized{200, kMaxAnswerBodyBytes, "the answer from {} is larger than the 16 MiB limit"},
                           Sized{500, kMaxErrorBodyBytes,
                                 "the error answer (status 500) from {} is larger than the 1 MiB limit"}}) {
        SCOPED_TRACE(c.status);
        std::size_t size = c.limit;
        test::StandInServer server([&](const test::RecordedRequest&) {
            return test::ScriptedResponse{c.status, std::string(size, 'x'), "text/plain"};
        });
        auto at_limit = client.send(Request::get(server.base_url() + "/"));
        ASSERT_TRUE(at_limit) << at_limit.error().message;
        EXPECT_EQ(at_limit->status, c.status);
        EXPECT_EQ(at_limit->body.size(), c.limit);
        size = c.limit + 1;
        auto past = client.send(Request::get(server.base_url() + "/"));
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().kind, Error::Kind::TooLarge);
        EXPECT_EQ(past.error().message, fmt::format(fmt::runtime(c.error), "127.0.0.1:" + std::to_string(server.port())));
    }
}

// A TLS stand-in reached under a real host name through SORVANTA_CONNECT_TO,
// trusted only through SORVANTA_CA_FILE; verification stays on.
TEST(HttpClient, ConnectToAndAnExtraCaReachATlsStandInUnderItsName) {
    test::TempDir dir;
    test::TestCa ca;
    const auto pem = ca.write_pem(dir.path() / "ca.pem");
    auto leaf = ca.issue({"res.example.test"});
    test::StandInServer server([](const test::RecordedRequest&) { return test::ScriptedResponse{200, "secure"}; }, leaf);
    const std::string connect_to = "res.example.test:443:127.0.0.1:" + std::to_string(server.port());
    const std::string url = "https://res.example.test/probe";

    struct Case {
        std::optional<std::string> ca_file;
        bool reaches;
    };
    for (const Case& c : {Case{pem.string(), true}, Case{std::nullopt, false}}) {
        test::ScopedEnv route("SORVANTA_CONNECT_TO", connect_to);
        test::ScopedEnv trust("SORVANTA_CA_FILE", c.ca_file);
        reload_transport_settings();
        Client client;
        auto response = client.send(Request::get(url));
        EXPECT_EQ(static_cast<bool>(response), c.reaches) << (response ? response->body : response.error().message);
        if (response) {
            EXPECT_EQ(response->body, "secure");
        }
    }
    reload_transport_settings();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);  // the untrusted attempt never got to send its request
    EXPECT_EQ(seen[0].server_name, "res.example.test");
    EXPECT_EQ(seen[0].path, "/probe");
}

}  // namespace
}  // namespace sorvanta::platform::http
