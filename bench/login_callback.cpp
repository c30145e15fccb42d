// The browser's return to `login` while its callback port is crowded: the
// built program runs under a low soft open-file limit (`ulimit -n`), idle
// connections that never send anything are opened to its callback port, and
// then the browser's callback request is timed from its start until the
// success page has arrived (which includes the token check against a
// loopback stand-in of the account service and the stored session).
//
//   cmake --build build --target bench_login_callback sorvanta-cli
//   ./build/bench/bench_login_callback [RUNS] [LIMIT] [IDLE]
//
// Defaults: 5 runs, `ulimit -n 256`, 600 idle connections. Goal: every run's
// callback completes in under 2 s; prints PASS or FAIL (exit status 3 on a
// miss). Each run has a data folder, home and temporary folder of its own in
// one temporary folder, removed at the end. Loopback only.
#include "platform/http.h"
#include "support/background_run.h"
#include "support/loopback_client.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace sorvanta;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 2000;
constexpr const char* kReply =
    R"({"user":{"id":"u1","name":"Ann","email":"ann@example.com","analyticsOptOut":false},"session":{"token":"tok"},"signedSessionToken":"sig"})";

// One sign-in: the callback's time in milliseconds, or none when it failed.
std::optional<double> one_run(const test::TempDir& work, int run, std::uint64_t limit, int idle,
                              const std::string& account_url) {
    const auto root = work / fmt::format("run{}", run);
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "tmp");
    test::RunOptions options;
    options.env = {{"SORVANTA_DATA_DIR", (root / "data").string()},
                   {"HOME", (root / "home").string()},
                   {"TMPDIR", (root / "tmp").string()},
                   {"SORVANTA_ENDPOINT_ACCOUNT", account_url},
                   {"SORVANTA_LOG", std::nullopt}};
    options.cwd = root;
    options.timeout = std::chrono::seconds(90);
    options.open_file_limit = limit;
    test::BackgroundRun login({"login", "--no-browser", "--port", "0", "--timeout", "60"}, options);
    auto waiting = login.wait_for_stderr(std::regex(R"(Waiting for the browser callback on http://127\.0\.0\.1:(\d+)/)"));
    std::smatch state;
    const std::string prompts = login.stderr_so_far();
    if (!waiting || !std::regex_search(prompts, state, std::regex(R"(state%3D([0-9a-f-]{36}))"))) {
        std::fprintf(stderr, "login did not start:\n%s\n", prompts.c_str());
        return std::nullopt;
    }
    const int port = std::stoi((*waiting)[1]);

    std::vector<std::unique_ptr<test::LoopbackClient>> silent;
    for (int i = 0; i < idle; ++i) silent.push_back(std::make_unique<test::LoopbackClient>(port));
    const auto connected = std::ranges::count_if(silent, [](const auto& c) { return c->connected(); });

    platform::http::Client client;
    auto request = platform::http::Request::get(
        fmt::format("http://127.0.0.1:{}/auth/callback?state={}&session_token=tok", port, state[1].str()));
    request.timeout = std::chrono::seconds(30);
    const auto start = Clock::now();
    auto page = client.send(request);
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    auto result = login.finish();
    if (!page || page->status != 200 || result.exit_code != 0) {
        std::fprintf(stderr, "run %d failed: %s\n%s\n", run, page ? fmt::format("status {}", page->status).c_str() : page.error().message.c_str(),
                     result.err.c_str());
        return std::nullopt;
    }
    std::printf("run %d: %zd of %d idle connections made, callback %.1f ms\n", run, static_cast<std::ptrdiff_t>(connected),
                idle, took.count());
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::uint64_t limit = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    const int idle = argc > 3 ? std::atoi(argv[3]) : 600;
    if (runs < 1 || limit < 1 || idle < 0) {
        std::fprintf(stderr, "usage: bench_login_callback [RUNS] [LIMIT] [IDLE]\n");
        return 2;
    }
    // This process holds every idle connection.
    rlimit own{};
    if (::getrlimit(RLIMIT_NOFILE, &own) == 0 && own.rlim_cur != RLIM_INFINITY &&
        own.rlim_cur < static_cast<rlim_t>(idle) + 256) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, static_cast<rlim_t>(idle) + 256);
        ::setrlimit(RLIMIT_NOFILE, &own);
    }

    test::TempDir work("bench-login-callback");
    test::StandInServer account([](const test::RecordedRequest&) { return test::ScriptedResponse{200, kReply}; });
    std::vector<double> ms;
    for (int run = 1; run <= runs; ++run) {
        auto took = one_run(work, run, limit, idle, account.base_url());
        if (!took) {
            std::printf("login callback, ulimit -n %llu, %d idle: FAIL (run %d did not sign in)\n",
                        static_cast<unsigned long long>(limit), idle, run);
            return 3;
        }
        ms.push_back(*took);
    }
    std::ranges::sort(ms);
    const bool pass = ms.back() < kGoalMs;
    std::printf("login callback, ulimit -n %llu, %d idle: median %.1f ms, best %.1f ms, worst %.1f ms (%d runs) %s (goal: every run under %.0f ms)\n",
                static_cast<unsigned long long>(limit), idle, ms[ms.size() / 2], ms.front(), ms.back(), runs,
                pass ? "PASS" : "FAIL", kGoalMs);
    return pass ? 0 : 3;
}
