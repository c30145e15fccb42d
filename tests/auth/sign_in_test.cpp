// Browser sign-in pieces: the addresses, the reading of a callback, the pages
// and the callback loop, driven by raw loopback connections.
#include "features/auth/sign_in.h"

#include "support/loopback_client.h"
#include "support/test_env.h"


#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace sorvanta::auth {
namespace {

using Kind = CallbackOutcome::Kind;
using Clock = std::chrono::steady_clock;

// A fixed state; the callback must carry exactly this string, letter case included.
constexpr const char* kState = "0b5a4b5e-8d7c-4f3a-9e2b-1c0d9e8f7a6b";

TEST(SignInAddresses, RedirectAndLoginUrl) {
    // The redirect points at the loopback address on the given port, with the state as its query.
    const std::string redirect = build_loopback_redirect(41234, kState);
    EXPECT_EQ(redirect, std::string("http://127.0.0.1:41234/auth/callback?state=") + kState);
    auto url = build_login_url("http://localhost:6550", redirect);
    ASSERT_TRUE(url) << url.error();
    // The whole redirect is percent-encoded as one query value, so its own ? and = do not split
    // the login URL's query.
    EXPECT_EQ(*url, std::string("http://localhost:6550/login?redirect=http%3A%2F%2F127.0.0.1%3A41234%2Fauth%2Fcallback%3Fstate%3D") +
                        kState);
    // The base's own path is replaced.
    auto replaced = build_login_url("https://example.com/app/", "r");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, "https://example.com/login?redirect=r");
    // A base that does not parse yields an error with this prefix rather than a URL.
    auto bad = build_login_url("not a url", "r");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid website base url: ")) << bad.error();
}

TEST(SignInCallback, ParseTable) {
    const std::string s = kState;
    struct Case {
        std::string target;
        CallbackOutcome expected;
    };
    // The rows show the order of checks. First the path must be exactly /auth/callback. Then state
    // must appear once and match exactly. A non-empty error then wins over a token, while an empty
    // error is ignored. Finally the token must be non-empty. Values are percent-decoded, with +
    // read as a space.
    const Case cases[] = {
        {"/auth/callback?state=" + s + "&session_token=tok", {Kind::Token, "tok"}},
        {"/auth/callback?session_token=a%2Bb+c&state=" + s, {Kind::Token, "a+b c"}},
        {"/auth/callback?state=" + s + "&error=denied&session_token=tok", {Kind::Denied, "denied"}},
        {"/auth/callback?state=" + s + "&error=%3Cb%3E", {Kind::Denied, "<b>"}},
        {"/auth/callback?state=" + s + "&error=&session_token=tok", {Kind::Token, "tok"}},
        // A state given more than once is refused, whichever copy is right.
        {"/auth/callback?state=wrong&state=" + s + "&session_token=tok",
         {Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"}},
        {"/auth/callback?state=" + s + "&state=wrong&session_token=tok",
         {Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"}},
        {"/auth/callback?state=" + s + "&session_token=tok&state=" + s,
         {Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"}},
        {"/auth/callback?error=denied", {Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"}},
        {"/auth/callback?state=0B5A4B5E-8D7C-4F3A-9E2B-1C0D9E8F7A6B&session_token=tok",
         {Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"}},
        {"/auth/callback?state=" + s + "&session_token=", {Kind::Invalid, "callback did not include a session_token"}},
        {"/auth/callback?state=" + s, {Kind::Invalid, "callback did not include a session_token"}},
        {"/auth/callbackX?state=" + s + "&session_token=tok", {Kind::Invalid, "unexpected callback path: /auth/callbackX"}},
        {"/auth/callback/?state=" + s, {Kind::Invalid, "unexpected callback path: /auth/callback/"}},
        {"/auth/callback", {Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"}},
    };
    // Printing the target names the failing row.
    for (const auto& c : cases) EXPECT_EQ(parse_auth_callback(c.target, kState), c.expected) << c.target;
}

TEST(SignInPages, EscapingAndLengths) {
    // Only <, > and & are escaped; quotes are left as they are.
    EXPECT_EQ(escape_html(R"(<a href="x">&amp;</a>)"), R"(&lt;a href="x"&gt;&amp;amp;&lt;/a&gt;)");
    // The success page's length is pinned, so any change to its markup shows up here.
    EXPECT_EQ(success_page().size(), 259u);
    EXPECT_NE(success_page().find("<h1>Signed in to Sorvanta</h1>"), std::string::npos);
    // The failure page escapes the message it is given into its paragraph.
    const std::string failure = failure_page("<b>&x");
    EXPECT_TRUE(failure.starts_with(
        R"(<!doctype html><html><head><meta charset="utf-8"><title>Sorvanta</title></head><body style="font-family:system-ui,sans-serif;text-align:center;padding:3rem">)"));
    EXPECT_TRUE(failure.ends_with(
        "<h1>Sign-in failed</h1><p>&lt;b&gt;&amp;x</p><p>You can close this tab and try again.</p></body></html>"));
}

using test::LoopbackClient;

// Builds the exact bytes the callback loop writes for an answer: status line, content type with
// utf-8 charset, length, and Connection: close.
std::string response(int status, const char* reason, const char* type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class CallbackLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which clients read back through
        // listener_->port().
        auto bound = platform::TcpListener::bind_loopback(0);
        ASSERT_TRUE(bound) << bound.error();
        listener_.emplace(std::move(*bound));
    }
    // Runs the wait on another thread so the test can play the browser. The default deadline is 60
    // s from the call.
    auto start(platform::Deadline deadline = Clock::now() + std::chrono::seconds(60)) {
        return std::async(std::launch::async, [this, deadline] { return wait_for_callback(*listener_, kState, deadline); });
    }
    std::optional<platform::TcpListener> listener_;
};

TEST_F(CallbackLoop, StrayRequestsAreAnsweredOrDroppedUntilTheCallback) {
    auto waiting = start();
    {
        // A request for another path gets a 404, and the wait goes on.
        LoopbackClient icon(listener_->port());
        icon.send_text("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(icon.read_all(), response(404, "Not Found", "text/plain", "Not found"));
    }
    {
        LoopbackClient empty(listener_->port());  // connects and closes at once
    }
    // It is kept open until the end of the test, so the loop must serve the browser while this
    // connection is still pending.
    LoopbackClient idle(listener_->port());  // says nothing: dropped after a while
    ASSERT_TRUE(idle.connected());
    LoopbackClient browser(listener_->port());
    // The request line in two pieces.
    browser.send_text("GET /auth/callback?state=");
    // The pause makes it likely that the loop receives the request line in separate reads and has
    // to join them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    browser.send_text(std::string(kState) + "&session_token=tok HTTP/1.1\r\nHost: x\r\n\r\n");
    // get blocks until the loop returns; the stray, empty and idle connections did not end it.
    auto received = waiting.get();
    ASSERT_TRUE(received) << received.error().message;
    EXPECT_EQ(received->session_token, "tok");
    // The browser's connection comes back still open, and the page sent on it is chosen here.
    answer_and_close(received->connection, 200, "text/html", success_page());
    EXPECT_EQ(browser.read_all(), response(200, "OK", "text/html", success_page()));
}

// A request line cut by the 8 KiB limit is dropped unanswered, never read as
// a whole one (here it would carry a cut token); connections that are still
// sending do not hold up the browser's.
TEST_F(CallbackLoop, ALineCutByTheLimitIsDroppedAndSlowConnectionsWaitAside) {
    auto waiting = start();
    LoopbackClient slow(listener_->port());
    slow.send_text("GET /auth/callback?state=");  // and nothing more
    LoopbackClient cut(listener_->port());
    // 9000 bytes of token push the line past 8192 bytes.
    cut.send_text(std::string("GET /auth/callback?state=") + kState + "&session_token=" + std::string(9000, 'a') +
                  " HTTP/1.1\r\n\r\n");
    // An empty read_all means the connection was closed without any reply.
    EXPECT_EQ(cut.read_all(), "");
    LoopbackClient browser(listener_->port());
    browser.send_text(std::string("GET /auth/callback?state=") + kState + "&session_token=tok HTTP/1.1\r\n\r\n");
    auto received = waiting.get();
    ASSERT_TRUE(received) << received.error().message;
    EXPECT_EQ(received->session_token, "tok");
    answer_and_close(received->connection, 200, "text/html", success_page());
    EXPECT_EQ(browser.read_all(), response(200, "OK", "text/html", success_page()));
}

TEST_F(CallbackLoop, RefusalsAreAnsweredAndEndTheWait) {
    struct Case {
        std::string target;
        std::string answer;
        std::string error;
    };
    // A state mismatch is answered with 400 and the failure page, and a provider error with 200
    // and the same page. Both end the wait with an error message, not a timeout.
    const Case cases[] = {
        {"/auth/callback?state=no&session_token=tok",
         response(400, "Bad Request", "text/html",
                  failure_page("state parameter mismatch (possible CSRF) - aborting login")),
         "state parameter mismatch (possible CSRF) - aborting login"},
        {std::string("/auth/callback?state=") + kState + "&error=%3Cb%3E",
         response(200, "OK", "text/html", failure_page("<b>")), "authorization failed: <b>"},
    };
    for (const auto& c : cases) {
        auto waiting = start();
        LoopbackClient browser(listener_->port());
        browser.send_text("GET " + c.target + " HTTP/1.1\r\n\r\n");
        auto result = waiting.get();
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().timed_out);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_EQ(browser.read_all(), c.answer);
    }
}

TEST_F(CallbackLoop, ADeadlineThatHasPassedEndsTheWait) {
    // A deadline of now has already passed at the first check, so the wait ends as a timeout with
    // no connection made.
    auto result = wait_for_callback(*listener_, kState, Clock::now());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out);
}

// The callback wait's cap on open connections leaves a quarter of the
// open-file limit, and at least 64 descriptors, to the rest of the program.
TEST(SignInCallback, ConnectionCapFollowsTheOpenFileLimit) {
    // Worked rows: an unknown limit gives 512. For 1024, a quarter is 256, leaving 768, which is
    // capped to 512. For 512, a quarter is 128, leaving 384. For 128, a quarter is only 32, so 64
    // are kept back, leaving 64. For 80, 64 are kept back, leaving 16. For 64 and 0, nothing is
    // left, so the floor of 16 applies.
    const std::pair<std::optional<std::uint64_t>, std::size_t> cases[] = {
        {std::nullopt, 512}, {20000, 512}, {1024, 512}, {512, 384}, {256, 192},
        {128, 64},           {80, 16},     {64, 16},    {0, 16},
    };
    // value_or(0) prints an absent limit as 0.
    for (const auto& [limit, cap] : cases) EXPECT_EQ(callback_connection_cap(limit), cap) << limit.value_or(0);
}

TEST(SignInBrowser, AMissingOpenerIsReported) {
    // With PATH pointing nowhere the opener cannot be found, and the system error text is returned
    // as the error.
    test::ScopedEnv path("PATH", "/nonexistent");
    auto opened = open_browser("http://x");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sorvanta::auth
