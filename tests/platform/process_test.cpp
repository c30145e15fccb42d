/*
 * Exercises three ways of starting programs, with sh and sleep as children. run_process waits and
 * returns both streams, the exit status and a timeout flag; ChildProcess is polled with try_wait
 * and killed on request or when its owner is destroyed; spawn_detached returns at once. Each test
 * checks from outside what the child saw, such as its descriptors, folder or environment. It then
 * checks that nothing was left running or unreaped, polling process_state under a deadline where
 * the end comes asynchronously.
 */
#include "platform/process.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace sorvanta::platform {
namespace {

using namespace std::chrono_literals;
using test::process_state;

TEST(RunProcess, CapturesBothStreamsExitStatusAndExtraEnvironment) {
    ProcessOptions options;
    options.extra_env = {{"SORVANTA_PROBE", "from parent"}};
    // printf adds no newline, so stdout equals the variable exactly, which shows extra_env reached
    // the child; stderr and exit code 3 come back separately.
    auto r = run_process("sh", {"-c", "printf '%s' \"$SORVANTA_PROBE\"; echo oops >&2; exit 3"}, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, "from parent");
    EXPECT_EQ(r->stderr_text, "oops\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->status_text(), "exit status: 3");
}

// A descriptor of this process's own that is not close-on-exec (a library's
// socket) never reaches a child.
TEST(RunProcess, TheChildGetsOnlyTheStandardStreams) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
    ASSERT_GE(leaked, 3);
    ProcessOptions options;
    // $$ is the shell's own pid, so ls lists the shell's descriptors rather than its own; leaked,
    // numbered 3 or more, would show up beyond 0, 1 and 2.
    auto r = run_process("sh", {"-c", "ls /proc/$$/fd"}, options);
    ::close(leaked);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, "0\n1\n2\n");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    ProcessOptions options;
    options.timeout = 60s;
    // Each stream gets far more than a pipe holds, so reading one to its end before the other
    // would leave the child blocked on the full pipe; the long timeout makes such a hang show as
    // timed_out instead of a stuck test.
    auto r = run_process("sh", {"-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"}, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->stdout_text.size(), 1000000u);
    EXPECT_EQ(r->stderr_text.size(), 1000000u);
}

TEST(RunProcess, ChildOutlivingTheTimeoutIsKilledAndReaped) {
    ProcessOptions options;
    options.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    // The shell reports its background child's pid, then waits for it.
    auto r = run_process("sh", {"-c", "sleep 60 & echo $!; wait"}, options);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_EQ(r->status_text(), "signal: 9 (SIGKILL)");
    EXPECT_LT(elapsed, 10s);

    // The direct child is reaped: no zombie is left for this process.
    int status = 0;
    // With WNOHANG, -1 with ECHILD means this process has no child at all, so the killed shell was
    // waited for.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The whole process group went with it: the grandchild does not keep running.
    int grandchild = std::atoi(r->stdout_text.c_str());
    ASSERT_GT(grandchild, 0) << r->stdout_text;
    auto until = std::chrono::steady_clock::now() + 5s;
    char state = process_state(grandchild);
    // The grandchild's state is polled for up to five seconds; 0 is taken as gone and 'Z' as a
    // zombie awaiting its new parent, and either means it no longer runs.
    while (state != 0 && state != 'Z' && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        state = process_state(grandchild);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "grandchild state " << state;
}

TEST(RunProcess, ChildThatClosesItsOutputButKeepsRunningStillTimesOut) {
    ProcessOptions options;
    options.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    // Both streams hit end-of-file at once while sleep runs on, so the timeout must be enforced on
    // the process itself, not only while output is being read.
    auto r = run_process("sh", {"-c", "exec >/dev/null 2>&1; sleep 60"}, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProcess, MissingProgramIsAnError) {
    auto r = run_process("sorvanta-no-such-program", {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
    EXPECT_FALSE(find_on_path("sorvanta-no-such-program"));
    EXPECT_TRUE(find_on_path("sh"));
}

TEST(ChildProcess, RunsInItsFolderWithOneVariableReplacedAndReportsItsEnd) {
    char folder_template[] = "/tmp/sv-child-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    std::filesystem::path folder = folder_template;
    ChildOptions options;
    options.working_directory = folder;
    options.extra_env = {{"SORVANTA_PROBE", "replaced"}};
    // Both outputs land in out.txt inside the temporary folder, so its content proves the working
    // directory and the variable's value.
    auto child = ChildProcess::start("sh", {"-c", "pwd > out.txt; printf '%s' \"$SORVANTA_PROBE\" >> out.txt; exit 3"},
                                     options);
    ASSERT_TRUE(child) << child.error();
    std::optional<ProcessResult> ended;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!ended && std::chrono::steady_clock::now() < until) {
        auto state = child->try_wait();
        ASSERT_TRUE(state) << state.error();
        ended = *state;
        if (!ended) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status_text(), "exit status: 3");
    EXPECT_EQ(child->try_wait()->value().status_text(), "exit status: 3");  // the same answer again
    std::ifstream out(folder / "out.txt");
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, folder.string() + "\nreplaced");
    std::filesystem::remove_all(folder);
}

TEST(ChildProcess, KillsAndReapsOnRequestAndWhenDropped) {
    int pid = 0;
    {
        auto child = ChildProcess::start("sleep", {"60"});
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
        auto running = child->try_wait();
        ASSERT_TRUE(running);
        EXPECT_FALSE(running->has_value());
        // kill also reaps: right after it returns the pid has no process entry, not even a zombie.
        ASSERT_TRUE(child->kill());
        EXPECT_EQ(process_state(pid), 0);
        EXPECT_EQ(child->try_wait()->value().status_text(), "signal: 9 (SIGKILL)");
        EXPECT_TRUE(child->kill());  // nothing left to do
    }
    {
        auto child = ChildProcess::start("sleep", {"60"});
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
        // Moving hands over ownership without ending the process; when the block ends, both
        // objects are destroyed and only the one holding the child kills and reaps it.
        ChildProcess moved = std::move(*child);
        EXPECT_NE(process_state(pid), 0);
    }
    EXPECT_EQ(process_state(pid), 0);

    auto missing = ChildProcess::start("/nonexistent/program", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST(SpawnDetached, StartsWithoutWaitingAndReapsTheChild) {
    char dir_template[] = "/tmp/sorvanta-spawn-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string marker = dir + "/pid";
    // The child records its pid, then waits until the test lets it go.
    ASSERT_TRUE(spawn_detached("sh", {"-c", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; while [ ! -e \"$1.go\" ]; do sleep 0.01; done; echo out; echo err >&2",
                                      "sh", marker}));
    int pid = 0;
    for (int i = 0; i < 3000 && pid == 0; ++i) {
        std::ifstream(marker) >> pid;
        if (pid == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(pid, 0);
    EXPECT_NE(process_state(pid), 0);  // still running: nothing waited for it
    std::ofstream(marker + ".go") << "";
    // Once it ends it is reaped in the background, never left a zombie.
    char state = 'R';
    // The state must reach 0, not 'Z': the child was waited for even though the test never waited
    // on it.
    for (int i = 0; i < 3000 && state != 0; ++i) {
        state = process_state(pid);
        if (state != 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(state, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    auto r = spawn_detached("sorvanta-no-such-program", {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sorvanta::platform
