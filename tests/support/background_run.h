#pragma once
// The built program (or a test child mode) running in the background while
// the test talks to it: its standard error can be watched as it arrives (a
// port or an address it prints), and its end is awaited with `finish`.
#include "support/test_env.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace sorvanta::test {

class BackgroundRun {
public:
    BackgroundRun(std::vector<std::string> args, RunOptions options = {});
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Waits until the standard error written so far matches `pattern` and
    // returns the match's groups (group 0 first); none when the program ended
    // without it or `limit` passed (a safety net, not a measurement).
    std::optional<std::vector<std::string>> wait_for_stderr(const std::regex& pattern,
                                                            std::chrono::seconds limit = std::chrono::seconds(60));
    std::string stderr_so_far() const;
    // Waits until the program runs and returns its process id; none when it
    // could not start.
    std::optional<int> pid();
    // Whether the program has ended, waiting up to `limit` for it: a bounded
    // look that makes a check more sensitive, never one a pass may rest on.
    bool ended_within(std::chrono::milliseconds limit);
    // Waits for the end of the program.
    RunResult finish();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string err_;
    bool ended_ = false;
    std::optional<int> pid_;
    RunResult result_;
    std::thread thread_;
};

}  // namespace sorvanta::test
