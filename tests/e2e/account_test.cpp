// The account commands through the built program: `login` with the test
// playing the browser, `logout` and `whoami`, against a loopback stand-in of
// the account service.
#include "platform/files.h"
#include "platform/http.h"
#include "platform/http_listener.h"
#include "support/background_run.h"
#include "support/loopback_client.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;

// The account service's answer to a session check: user, session and signed token. The tests look
// for these values in the program's output and in the stored settings.
constexpr const char* kReply =
    R"({"user":{"id":"u1","name":"Ann","email":"ann@example.com","analyticsOptOut":false},"session":{"token":"tok"},"signedSessionToken":"sig"})";
// The exact bytes the callback listener must send back for a stray path such as /favicon.ico. The
// Connection: close header and the 9-byte length are compared as well.
constexpr const char* kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot found";

using test::read_file;
using test::write_file;

using test::LoopbackClient;

class Account : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler captures this and routes on the path only. The sign-out path gets
        // sign_out_answer_, and every other path, including /api/me, gets answer_.
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest& r) {
            if (r.path == "/api/auth/sign-out") return sign_out_answer_;
            return answer_;
        });
        // Cached rather than read from server_ each time, so the program can still be pointed here
        // after server_ is reset, reaching a port with no service. A test may also swap in another
        // address and restore it afterwards.
        base_url_ = server_->base_url();
    }

    // The defaults are added with emplace after the caller's entries. A caller's SORVANTA_LOG
    // therefore survives, and the debug-log checks rely on that. The 90 s timeout stays above the
    // 60 s --timeout that Login::start passes.
    test::RunOptions options(test::RunOptions o = {}) {
        o.env.emplace("SORVANTA_ENDPOINT_ACCOUNT", base_url_);
        o.env.emplace("SORVANTA_LOG", std::nullopt);
        o.cwd = env_.root();
        o.timeout = std::chrono::seconds(90);
        return o;
    }
    test::RunResult run(const Args& args, test::RunOptions o = {}) { return test::run_cli(args, options(std::move(o))); }

    // settings() parses with json::parse, which throws if the program left text that is not JSON.
    fs::path settings_path() const { return env_.data_dir() / "settings.json"; }
    void write_settings(const std::string& text) { write_file(settings_path(), text); }
    std::string settings_text() const { return read_file(settings_path()); }
    json settings() const { return json::parse(settings_text()); }

    test::ScopedDataDir env_;
    // Served for every path other than sign-out.
    test::ScriptedResponse answer_{200, kReply};
    test::ScriptedResponse sign_out_answer_{200, "{}"};
    std::unique_ptr<test::StandInServer> server_;
    std::string base_url_;
};

// A `login` under way: its callback port and state, read from its prompts.
struct SignIn {
    // The running `login`; finish() collects its exit code and output.
    std::unique_ptr<test::BackgroundRun> run;
    // Stays 0 when the waiting prompt never appeared, which makes callers' ASSERT_GT(s.port, 0)
    // stop the test.
    int port = 0;
    // Empty when no sign-in address was found, e.g. when the address went to a browser opener
    // instead of the terminal.
    std::string state;
    std::string url;
};

class Login : public Account {
protected:
    // Starts `login` and reads the callback port from its prompt, and the
    // sign-in address and its state when the prompts show them.
    SignIn start(Args extra = {}, test::RunOptions o = {}, bool no_browser = true) {
        // --port 0 lets the program choose a free port, which is read back from its prompt.
        // --timeout 60 keeps an unanswered login inside the run's 90 s limit.
        Args args{"login", "--port", "0", "--timeout", "60"};
        if (no_browser) args.push_back("--no-browser");
        args.insert(args.end(), extra.begin(), extra.end());
        SignIn s;
        s.run = std::make_unique<test::BackgroundRun>(args, options(std::move(o)));
        // With --no-browser the sign-in address is printed before this prompt, so once the prompt
        // matches, stderr_so_far holds both.
        auto waiting = s.run->wait_for_stderr(
            std::regex(R"(Waiting for the browser callback on http://127\.0\.0\.1:(\d+)/auth/callback \(Ctrl-C to cancel\)\.\.\.\n)"));
        EXPECT_TRUE(waiting) << s.run->stderr_so_far();
        // Returns before std::stoi would see no match, leaving port at 0.
        if (!waiting) return s;
        // Group 1 holds only digits, so stoi cannot fail here.
        s.port = std::stoi((*waiting)[1]);
        read_address(s, s.run->stderr_so_far());
        return s;
    }
    // The state sits in the redirect query as state%3D followed by 36 characters of hex digits and
    // dashes. Group 1 is the whole URL and group 2 the state. With no match, s is left untouched.
    static void read_address(SignIn& s, const std::string& text) {
        std::smatch m;
        if (std::regex_search(text, m, std::regex(R"((http\S*/login\?redirect=\S*state%3D([0-9a-f-]{36})))"))) {
            s.url = m[1];
            s.state = m[2];
        }
    }

    // The browser's request, sent with the project's HTTP client.
    platform::http::Response browse(const SignIn& s, const std::string& target) {
        // On a transport failure the expectation fails and a default Response is returned, so the
        // caller's remaining checks still run.
        platform::http::Client client;
        auto response = client.send(platform::http::Request::get(fmt::format("http://127.0.0.1:{}{}", s.port, target)));
        EXPECT_TRUE(response) << response.error().message;
        return response ? *response : platform::http::Response{};
    }
    // The default extra supplies the token "tok", matching the session in kReply. Refusal cases
    // pass other suffixes after the real state.
    std::string callback(const SignIn& s, const std::string& extra = "&session_token=tok") {
        return "/auth/callback?state=" + s.state + extra;
    }
};

// ---------------------------------------------------------------- logout and whoami

TEST_F(Account, LogoutWithoutASessionClearsAndSendsNothing) {
    auto r = run({"logout"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "No active session; cleared any stored credentials.\n");
    // With nothing stored, no sign-out request reaches the service.
    EXPECT_TRUE(server_->requests().empty());
    // Even with no session, the auth section is written out cleared: every number 0, every boolean
    // false, every other value null.
    json auth = settings()["auth"];
    for (auto it = auth.begin(); it != auth.end(); ++it) {
        if (it.value().is_number()) EXPECT_EQ(it.value(), 0) << it.key();
        else if (it.value().is_boolean()) EXPECT_EQ(it.value(), false) << it.key();
        else EXPECT_TRUE(it.value().is_null()) << it.key();
    }
    // This second run sees the file the first one cleared, so the JSON output still says
    // was_logged_in false.
    r = run({"--format", "json", "logout"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "{\n  \"status\": \"logged_out\",\n  \"was_logged_in\": false\n}\n");
}

TEST_F(Account, LogoutWithASessionSignsOutWhateverTheServiceSays) {
    const std::string stored =
        R"({"auth":{"sessionToken":"tok","signedSessionToken":"sig","userId":"u1","userEmail":"ann@example.com","monthlyLimit":5}})";
    // 0 stands for no service at all. It comes last because server_.reset() below leaves server_
    // null for any later pass.
    for (int status : {200, 500, 0}) {
        SCOPED_TRACE(status);
        write_settings(stored);
        // The 0 case maps to 200 only so the value stays valid; no server is left to send it.
        sign_out_answer_ = {status == 0 ? 200 : status, "{}"};
        // base_url_ still names the closed port, so the program's sign-out request reaches no one.
        if (status == 0) server_.reset();  // the service is not there at all
        auto r = run({"logout"});
        ASSERT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "Signed out.\n");
        if (server_) {
            auto requests = server_->requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().method, "POST");
            EXPECT_EQ(requests.back().path, "/api/auth/sign-out");
            EXPECT_EQ(requests.back().header("authorization"), "Bearer tok");
            EXPECT_EQ(requests.back().body, "");
            EXPECT_EQ(requests.back().header("content-type"), "");  // no body, so no type either
        }
        // Whatever the service answered, or if it was absent, the session is cleared in the
        // top-level auth and in the production copy, and the numeric limit is reset to 0.
        json doc = settings();
        EXPECT_TRUE(doc["auth"]["sessionToken"].is_null());
        EXPECT_EQ(doc["auth"]["monthlyLimit"], 0);
        EXPECT_TRUE(doc["dev"]["authByEnvironment"]["production"]["sessionToken"].is_null());
    }
}

// The desktop application holding the settings lock past the wait: the
// stored credentials cannot be cleared, so `logout` fails and says why,
// and the file it does not hold the lock for is left as it was.
TEST_F(Account, LogoutThatCannotClearTheCredentialsFails) {
    const std::string stored = R"({"auth":{"sessionToken":"tok","userId":"u1","userEmail":"ann@example.com"}})";
    write_settings(stored);
    const auto lock_path = env_.data_dir() / "settings.json.lock";
    // The lock file sits beside settings.json. O_CLOEXEC keeps this descriptor out of the program
    // started below, so only the test holds the lock.
    platform::UniqueFd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(held.get(), 0);
    // A blocking LOCK_EX; nothing else holds the lock, so it is granted at once.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    auto r = run({"logout"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_TRUE(r.err.ends_with("Error: Failed to clear auth settings: Timed out waiting for the lock on " +
                                lock_path.string() + "\n"))
        << r;
    // Byte-for-byte unchanged: the failed logout wrote nothing.
    EXPECT_EQ(settings_text(), stored);

    // A lock file that cannot be opened at all is no licence to write unlocked.
    held.close();
    // A directory at the lock path makes opening the lock file fail, rather than the lock being
    // busy.
    std::filesystem::remove(lock_path);
    std::filesystem::create_directory(lock_path);
    r = run({"logout"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // Matched with find because the text after the path is not pinned.
    EXPECT_NE(r.err.find("Error: Failed to clear auth settings: Could not open lock file " + lock_path.string()), std::string::npos)
        << r;
    EXPECT_EQ(settings_text(), stored);
}

TEST_F(Account, WhoamiWithoutASession) {
    auto r = run({"whoami"});
    // Exit code 1 in both formats, while JSON still prints its result to stdout.
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: not signed in (run `sorvanta-cli login`)\n");
    r = run({"--format", "json", "whoami"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "{\n  \"logged_in\": false\n}\n");
    EXPECT_EQ(r.err, "Error: not signed in (run `sorvanta-cli login`)\n");
}

TEST_F(Account, WhoamiShowsTheStoredSessionWithoutARequest) {
    // An empty session token with a user id and email still counts as signed in. The missing name
    // prints as nothing, leaving two spaces before <e@x>.
    write_settings(R"({"auth":{"sessionToken":"","userId":"u","userEmail":"e@x"}})");
    auto r = run({"whoami"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Signed in as  <e@x>\n");
    r = run({"--format", "json", "whoami"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "{\n  \"logged_in\": true,\n  \"user\": {\n    \"email\": \"e@x\",\n    \"id\": \"u\",\n    \"name\": \"\"\n  }\n}\n");
    // whoami answers from the file alone.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Account, AnAccountThatOptsOutSwitchesTelemetryOff) {
    // telemetryLevel starts "on", and general carries an unknown key holding a nested array with a
    // fraction. That key must survive the program rewriting the file.
    write_settings(R"({"auth":{"sessionToken":"t","userId":"u","userEmail":"e@x","analyticsOptOut":true},)"
                   R"("general":{"telemetryLevel":"on","futureKey":{"a":[1,2.5]},"deviceId":"d-1"}})");
    auto before = settings()["general"];
    test::RunOptions o;
    // The sync message only appears at debug level.
    o.env.emplace("SORVANTA_LOG", "debug");
    auto r = run({"whoami"}, o);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_NE(r.err.find("Analytics preference synced from server: opt_out=true"), std::string::npos) << r;
    auto general = settings()["general"];
    EXPECT_EQ(general["telemetryLevel"], "off");
    // With telemetryLevel removed from both sides, everything else in general must compare equal.
    general.erase("telemetryLevel");
    before.erase("telemetryLevel");
    EXPECT_EQ(general, before);
    EXPECT_EQ(general["futureKey"], json::parse(R"({"a":[1,2.5]})"));
}

// ---------------------------------------------------------------- login

TEST_F(Login, TimesOutWithItsPromptsInOrder) {
    write_settings(R"({"dev":{"apiEnvironment":"local"}})");
    // --timeout 1 with no callback sent forces the timeout path.
    auto r = run({"login", "--no-browser", "--port", "0", "--timeout", "1"});
    EXPECT_EQ(r.exit_code, 1) << r;
    std::smatch m;
    const std::string err = r.err;
    // regex_match covers the whole of stderr, pinning the prompts' order and excluding any other
    // text. The state must have the lowercase version-4 UUID shape.
    ASSERT_TRUE(std::regex_match(
        err, m,
        std::regex("To sign in, open this URL in your browser:\n\n  "
                   R"(http://localhost:6550/login\?redirect=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fauth%2Fcallback%3Fstate%3D)"
                   "([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\n\n"
                   R"(Waiting for the browser callback on http://127\.0\.0\.1:(\d+)/auth/callback \(Ctrl-C to cancel\)\.\.\.)"
                   "\nError: timed out after 1s waiting for the browser sign-in\n")))
        << err;
    // The port inside the encoded redirect (group 1) must equal the one in the waiting prompt
    // (group 3). It must also not be the requested 0, so both name the port actually bound.
    EXPECT_EQ(m[1], m[3]);
    EXPECT_NE(m[1], "0");
    EXPECT_EQ(r.out, "");
}

TEST_F(Login, SignsInPastStrayAndSilentConnections) {
    // overLimitNotifiedPeriodEnd and telemetry off must both survive the sign-in.
    write_settings(R"({"auth":{"overLimitNotifiedPeriodEnd":"2026-12-31"},)"
                   R"("general":{"telemetryLevel":"off"}})");
    SignIn s = start();
    ASSERT_GT(s.port, 0);
    // The stray request is answered with kNotFound and does not end the wait.
    EXPECT_EQ(LoopbackClient(s.port).exchange("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kNotFound);
    // Stays connected until the end of the test, through the whole callback exchange.
    LoopbackClient silent(s.port);  // a pre-connection that never sends anything
    auto page = browse(s, callback(s));
    EXPECT_EQ(page.status, 200);
    // The success page's length is pinned exactly, at 259 bytes.
    EXPECT_EQ(page.body.size(), 259u);
    EXPECT_NE(page.body.find("<h1>Signed in to Sorvanta</h1>"), std::string::npos);
    auto r = s.run->finish();
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Signed in as Ann <ann@example.com>\n");

    auto requests = server_->requests();
    // Exactly one request: the token check, carrying the callback's token as a Bearer credential.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/me");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
    json doc = settings();
    // The session is stored twice, at the top level and under the production environment.
    for (const json& auth : {doc["auth"], doc["dev"]["authByEnvironment"]["production"]}) {
        EXPECT_EQ(auth["sessionToken"], "tok");
        EXPECT_EQ(auth["signedSessionToken"], "sig");
        EXPECT_EQ(auth["userEmail"], "ann@example.com");
    }
    EXPECT_EQ(doc["auth"]["overLimitNotifiedPeriodEnd"], "2026-12-31");
    EXPECT_EQ(doc["general"]["telemetryLevel"], "off");  // an account without opt-out switches nothing on
    // Neither token may appear at the end of a stderr line.
    for (const std::string secret : {"tok", "sig"})
        EXPECT_EQ(r.err.find(secret + "\n"), std::string::npos) << r.err;

    // A second sign-in with debug logging, options built by an immediately invoked lambda.
    SignIn again = start({}, [] {
        test::RunOptions o;
        o.env.emplace("SORVANTA_LOG", "debug");
        return o;
    }());
    EXPECT_EQ(browse(again, callback(again)).status, 200);
    r = again.run->finish();
    ASSERT_EQ(r.exit_code, 0) << r;
    // The debug log names the check URL but leaks neither the callback query nor the Authorization
    // header.
    EXPECT_NE(r.err.find("Validating session token against " + base_url_ + "/api/me"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("session_token=tok"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Bearer"), std::string::npos) << r.err;
}

TEST_F(Login, JsonResult) {
    SignIn s = start({"--format", "json"});
    EXPECT_EQ(browse(s, callback(s)).status, 200);
    auto r = s.run->finish();
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out,
              "{\n  \"status\": \"logged_in\",\n  \"user\": {\n    \"email\": \"ann@example.com\",\n    \"id\": \"u1\",\n"
              "    \"name\": \"Ann\"\n  }\n}\n");
}

// Each case must leave the settled settings file exactly as it was.
TEST_F(Login, RefusalsStoreNothing) {
    const std::string stored_input =
        R"({"auth":{"sessionToken":"old","userId":"u0","userEmail":"old@x"},"general":{"telemetryLevel":"on"}})";
    struct Case {
        std::string name;
        // "X" is handled specially below, and "STATE" is replaced with the real state.
        std::string extra;   // appended to "/auth/callback" (before the state unless it starts with '?')
        test::ScriptedResponse service;
        bool stop_service;
        // The HTTP status of the page the browser receives. Several refusals still return 200 with
        // a failure page.
        long status;
        std::string page_text;
        std::string error;
    };
    // A 200 reply without a session is reported the same way as a 500.
    const std::string reply_without_session = R"({"user":{"id":"u1","name":"Ann","email":"a@x"}})";
    const Case cases[] = {
        {"path", "X", {200, kReply}, false, 400, "", "Error: unexpected callback path: /auth/callbackX\n"},
        {"state mismatch", "?state=nope&session_token=tok", {200, kReply}, false, 400,
         "state parameter mismatch (possible CSRF) - aborting login",
         "Error: state parameter mismatch (possible CSRF) - aborting login\n"},
        {"state twice", "&session_token=tok&state=STATE", {200, kReply}, false, 400,
         "state parameter mismatch (possible CSRF) - aborting login",
         "Error: state parameter mismatch (possible CSRF) - aborting login\n"},
        {"denied", "&error=%3Cb%3E%26x%1B%5B31m&session_token=tok", {200, kReply}, false, 200, "&lt;b&gt;&amp;x",
         "Error: authorization failed: <b>&x[31m\n"},
        {"empty token", "&session_token=", {200, kReply}, false, 400, "callback did not include a session_token",
         "Error: callback did not include a session_token\n"},
        {"401", "&session_token=tok", {401, R"({"error":"nope"})"}, false, 200,
         "failed to validate session token: Session expired", "Error: failed to validate session token: Session expired\n"},
        {"500", "&session_token=tok", {500, "boom"}, false, 200, "failed to validate session token: Server error",
         "Error: failed to validate session token: Server error\n"},
        {"no session", "&session_token=tok", {200, reply_without_session}, false, 200,
         "failed to validate session token: Server error", "Error: failed to validate session token: Server error\n"},
        {"stopped", "&session_token=tok", {200, kReply}, true, 200, "failed to validate session token: Network error",
         "Error: failed to validate session token: Network error\n"},
    };
    // Start-up settles the document once (migration markers); what a refused
    // sign-in must leave alone is the settled file.
    write_settings(stored_input);
    // Running once lets start-up settle the file, so `stored` is the form a refused sign-in must
    // leave untouched.
    ASSERT_EQ(run({"whoami"}).exit_code, 0);
    const std::string stored = settings_text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each pass so one case cannot leak into the next.
        write_settings(stored);
        answer_ = c.service;
        // port_holder is destroyed at the end of this block, leaving base_url_ on a port that was
        // free a moment ago.
        if (c.stop_service) {
            // Point the program at a port where nobody listens any more.
            auto port_holder = platform::TcpListener::bind_loopback(0);
            ASSERT_TRUE(port_holder);
            base_url_ = fmt::format("http://127.0.0.1:{}", port_holder->port());
        }
        SignIn s = start();
        ASSERT_GT(s.port, 0);
        std::string extra = c.extra;
        // For "state twice" the query becomes ?state=<real>&session_token=tok&state=<real>. Both
        // copies are correct, yet the sign-in is refused.
        if (auto at = extra.find("STATE"); at != std::string::npos) extra.replace(at, 5, s.state);
        // Three forms: "X" keeps a valid query on the wrong path; a leading "?" replaces the whole
        // query, so the real state is absent; anything else follows the real state.
        std::string target = extra.starts_with("X") ? "/auth/callbackX?state=" + s.state + "&session_token=tok"
                             : extra.starts_with("?") ? "/auth/callback" + extra
                                                      : callback(s, extra);
        auto page = browse(s, target);
        EXPECT_EQ(page.status, c.status);
        EXPECT_NE(page.body.find("<h1>Sign-in failed</h1>"), std::string::npos) << page.body;
        EXPECT_NE(page.body.find(c.page_text), std::string::npos) << page.body;
        auto r = s.run->finish();
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
        EXPECT_EQ(settings_text(), stored);
        base_url_ = server_->base_url();
    }
}

// Every connection is read at once: with many silent connections open, the
// browser's callback is still answered and the sign-in completes. Under a
// low open-file limit the silent ones outnumber the descriptors the program
// may use: the longest silent make room, and none ends the wait.
TEST_F(Login, SignsInWhileManySilentConnectionsAreOpen) {
    struct Case {
        std::optional<std::uint64_t> open_file_limit;  // the program's `ulimit -n`
        int silent;
    };
    // 200 silent connections with no limit, and 600 under a limit of 256, so the silent ones
    // outnumber the program's descriptors.
    const Case cases[] = {{std::nullopt, 200}, {256, 600}};
    // The test holds every silent connection itself.
    rlimit own{};
    // The test holds up to 600 sockets itself, so it raises its soft limit to 1024 within the hard
    // limit. If the hard limit is lower, the test is skipped.
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur != RLIM_INFINITY && own.rlim_cur < 1024) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, 1024);
        ::setrlimit(RLIMIT_NOFILE, &own);
        if (own.rlim_cur < 1024) GTEST_SKIP() << "this process may not open 1024 descriptors";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silent);
        test::RunOptions o;
        // Applies to the program only, not to the test.
        o.open_file_limit = c.open_file_limit;
        SignIn s = start({}, o);
        ASSERT_GT(s.port, 0);
        std::vector<std::unique_ptr<LoopbackClient>> silent;
        for (int i = 0; i < c.silent; ++i) {
            silent.push_back(std::make_unique<LoopbackClient>(s.port));
            // Every silent connection must be open before the callback is sent.
            ASSERT_TRUE(silent.back()->connected()) << i;
        }
        // A generous safety net, far below what the silent connections
        // served one at a time, or waited out, would take.
        platform::http::Client client;
        auto request = platform::http::Request::get(fmt::format("http://127.0.0.1:{}{}", s.port, callback(s)));
        request.timeout = std::chrono::seconds(30);
        auto page = client.send(request);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("<h1>Signed in to Sorvanta</h1>"), std::string::npos);
        auto r = s.run->finish();
        ASSERT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "Signed in as Ann <ann@example.com>\n");
        EXPECT_EQ(settings()["auth"]["sessionToken"], "tok");
        // Removed so the next case starts with no stored session and its sessionToken check
        // reflects only that pass.
        std::filesystem::remove(settings_path());
    }
}

// A session that cannot be stored is a failed sign-in, and the browser is
// not told otherwise.
TEST_F(Login, ASessionThatCannotBeStoredIsAFailedSignIn) {
    // Settings that cannot be parsed, so storing the session must fail.
    const std::string unreadable = "{\"auth\": not json";
    write_settings(unreadable);
    SignIn s = start();
    ASSERT_GT(s.port, 0);
    auto page = browse(s, callback(s));
    // The browser gets status 200, but the page reports the failure.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<h1>Sign-in failed</h1><p>Failed to save auth settings: "), std::string::npos) << page.body;
    auto r = s.run->finish();
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.find("Error: Failed to save auth settings: ") != std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Signed in as"), std::string::npos) << r.err;
    // The unreadable file is left as it was, and whoami still finds no session.
    EXPECT_EQ(settings_text(), unreadable);
    EXPECT_EQ(run({"whoami"}).exit_code, 1);
}

// SORVANTA_ENDPOINT_ACCOUNT and _WEBSITE replace the addresses of whichever
// environment the settings name.
TEST_F(Login, ReplacedAddressesApplyInEveryEnvironment) {
    // Two environments other than production.
    for (std::string environment : {"local", "staging"}) {
        SCOPED_TRACE(environment);
        write_settings(R"({"dev":{"apiEnvironment":")" + environment + R"("}})");
        test::RunOptions o;
        // Only the printed address is checked, by prefix; nothing connects to port 9.
        o.env.emplace("SORVANTA_ENDPOINT_WEBSITE", "http://127.0.0.1:9");
        SignIn s = start({}, o);
        ASSERT_GT(s.port, 0);
        EXPECT_TRUE(s.url.starts_with("http://127.0.0.1:9/login?redirect=")) << s.url;
        // server_ lives across passes, so each pass counts from the requests already recorded.
        const auto before = server_->requests().size();
        EXPECT_EQ(browse(s, callback(s)).status, 200);
        auto r = s.run->finish();
        ASSERT_EQ(r.exit_code, 0) << r;
        auto requests = server_->requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, "/api/me");
        // The token lands under the environment named by apiEnvironment.
        EXPECT_EQ(settings()["dev"]["authByEnvironment"][environment]["sessionToken"], "tok");
    }
}

TEST_F(Login, OpensTheBrowserWithoutWaitingForIt) {
    // A fake xdg-open in a private directory put first on PATH. It records its pid and its
    // arguments one per line, sleeps 60 s, then creates opener-done.
    const fs::path bin = env_.root() / "bin";
    fs::create_directories(bin);
    const fs::path args_file = env_.root() / "opener-args";
    const fs::path done_file = env_.root() / "opener-done";
    // Records its argument and its pid, then stays for a minute like a terminal browser.
    write_file(bin / "xdg-open", "#!/bin/sh\necho $$ > " + (env_.root() / "opener-pid").string() + "; printf '%s\\n' \"$@\" > " +
                                     args_file.string() + "; sleep 60; touch " + done_file.string() + "\n");
    // owner_all includes execute, so the script can be run.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test::RunOptions o;
    o.env.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    // no_browser is false, so the program calls the opener.
    SignIn s = start({}, o, false);
    ASSERT_GT(s.port, 0);
    // The address reaches the opener, not the terminal.
    for (int i = 0; i < 6000 && read_file(args_file).find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The terminal does not show the address here, so the state comes from the opener's argument.
    read_address(s, read_file(args_file));
    ASSERT_FALSE(s.state.empty()) << read_file(args_file);
    EXPECT_EQ(browse(s, callback(s)).status, 200);
    auto r = s.run->finish();
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_TRUE(r.err.starts_with("Opening your browser to sign in to Sorvanta...\n")) << r.err;
    // A missing opener-done shows the program finished while the opener was still sleeping.
    EXPECT_FALSE(fs::exists(done_file));  // the sign-in ended while the opener still ran
    int pid = 0;
    std::ifstream(env_.root() / "opener-pid") >> pid;
    // Stops the sleeping opener; pid stays 0 if the file could not be read.
    if (pid > 0) ::kill(pid, SIGKILL);
    // The opener received exactly one argument, the sign-in URL.
    EXPECT_EQ(read_file(args_file), s.url + "\n");
}

TEST_F(Login, WithoutAnOpenerTheAddressIsShown) {
    const fs::path empty_bin = env_.root() / "empty-bin";
    fs::create_directories(empty_bin);
    test::RunOptions o;
    // PATH holds only an empty directory, so no opener can be found.
    o.env.emplace("PATH", empty_bin.string());
    SignIn s = start({}, o, false);
    ASSERT_GT(s.port, 0);
    const std::string err_before = s.run->stderr_so_far();
    EXPECT_NE(err_before.find("Could not open a browser automatically (No such file or directory (os error 2)).\n"
                              "Open this URL manually:\n\n  " +
                              s.url + "\n\n"),
              std::string::npos)
        << err_before;
    EXPECT_EQ(browse(s, callback(s)).status, 200);
    auto r = s.run->finish();
    EXPECT_EQ(r.exit_code, 0) << r;
}

TEST_F(Login, APortInUseIsRefused) {
    // Holding this port makes login's bind fail.
    auto held = platform::TcpListener::bind_loopback(0);
    ASSERT_TRUE(held);
    // No --timeout is given, since the run fails before any wait.
    auto r = run({"login", "--no-browser", "--port", std::to_string(held->port())});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_TRUE(r.err.starts_with("Error: failed to start local callback server: ")) << r.err;
}

}  // namespace
}  // namespace sorvanta
