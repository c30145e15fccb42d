#include "platform/termination.h"

#include "platform/files.h"

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// In the folder named by TEST_DIR: registers a temporary file ("temp") and
// keeps one registered and one released file; starts a child whose own child
// shares its process group, and a run_process child that never ends; writes
// the three pids to "pids"; then sends itself the signal named by
// TEST_SIGNAL. The clean-up must end it before it returns.
SORVANTA_TEST_CHILD_MODE(registered_then_signal) {
    using namespace sorvanta::platform;
    install_termination_cleanup();
    const fs::path dir = std::getenv("TEST_DIR");
    for (const char* name : {"temp", "kept"}) std::ofstream(dir / name) << "audio";
    register_temp_path(dir / "temp");
    register_temp_path(dir / "kept");
    release_temp_path(dir / "kept");
    // A folder being built, with what it holds, and one released.
    if (make_registered_temp_folder(dir / "building", 0700) != 0) return 3;
    std::ofstream(dir / "building" / "default.md") << "list";
    if (make_registered_temp_folder(dir / "built", 0700) != 0) return 3;
    release_temp_folder(dir / "built");

    auto child = ChildProcess::start("sh", {"-c", "sleep 60 & echo $! > \"$0\"; wait", (dir / "grandchild").string()});
    if (!child) return 3;
    std::thread([dir] {
        (void)run_process("sh", {"-c", "echo $$ > \"$0\"; exec sleep 60", (dir / "runner").string()});
    }).detach();
    // The shells create each file before they write the pid into it: wait for
    // the whole line, not just the file.
    const auto written = [&dir](const char* name) {
        const std::string text = fs::exists(dir / name) ? sorvanta::test::read_file(dir / name) : std::string();
        return !text.empty() && text.back() == '\n';
    };
    for (int i = 0; i < 3000 && !(written("grandchild") && written("runner")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(dir / "pids") << child->pid() << ' ' << sorvanta::test::read_file(dir / "grandchild") << ' '
                                << sorvanta::test::read_file(dir / "runner");
    ::kill(::getpid(), std::atoi(std::getenv("TEST_SIGNAL")));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 4;
}

// In TEST_DIR: creates and removes temporary files one after another, as
// fast as it can, and sends itself TEST_SIGNAL after TEST_AFTER of them, so
// that the signal lands at any moment of a file's life: while it is being
// created, written or removed.
SORVANTA_TEST_CHILD_MODE(temp_files_then_signal) {
    using namespace sorvanta::platform;
    install_termination_cleanup();
    const fs::path dir = std::getenv("TEST_DIR");
    const long after = std::atol(std::getenv("TEST_AFTER"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (long i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        if (i == after) ::kill(::getpid(), std::atoi(std::getenv("TEST_SIGNAL")));
        auto file = TempFile::create_named(dir / ("part_" + std::to_string(i)));
        if (!file) return 3;
        (void)file->write("audio");
    }
    return 4;
}

// In TEST_DIR: registers a temporary file ("temp"), sends itself TEST_SIGNAL
// (none when 0; SIGHUP is first ignored, as nohup leaves it, when
// TEST_IGNORE_HUP is set) and passes the checkpoint, then ends at once with
// status 5. The waiting thread has had no time to run by then: only the
// checkpoint itself keeps the process from reaching that exit.
SORVANTA_TEST_CHILD_MODE(signal_then_checkpoint) {
    using namespace sorvanta::platform;
    if (std::getenv("TEST_IGNORE_HUP") != nullptr) ::signal(SIGHUP, SIG_IGN);
    install_termination_cleanup();
    const fs::path dir = std::getenv("TEST_DIR");
    std::ofstream(dir / "temp") << "audio";
    register_temp_path(dir / "temp");
    if (const int sig = std::atoi(std::getenv("TEST_SIGNAL")); sig != 0) ::kill(::getpid(), sig);
    end_if_signalled();
    ::_exit(5);
}

// In TEST_DIR: sends itself TEST_SIGNAL before (TEST_BEFORE set) or while
// it holds off termination, makes "second" there while it holds it off, and
// passes the checkpoint; ends with status 5 if nothing ended it.
SORVANTA_TEST_CHILD_MODE(signal_while_deferred) {
    using namespace sorvanta::platform;
    install_termination_cleanup();
    const fs::path dir = std::getenv("TEST_DIR");
    const int sig = std::atoi(std::getenv("TEST_SIGNAL"));
    const bool before = std::getenv("TEST_BEFORE") != nullptr;
    if (before) ::kill(::getpid(), sig);
    {
        const TerminationDeferred together;
        std::ofstream(dir / "first") << "1";
        if (!before) ::kill(::getpid(), sig);
        std::ofstream(dir / "second") << "2";
    }
    end_if_signalled();
    ::_exit(5);
}

// Becomes a shell that lists what its descriptors lead to (one of them, the
// listing's own, is gone before it is read).
SORVANTA_TEST_CHILD_MODE(exec_after_install) {
    sorvanta::platform::install_termination_cleanup();
    ::execl("/bin/sh", "sh", "-c", "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done; exit 0", static_cast<char*>(nullptr));
    return 3;
}

}  // namespace

namespace sorvanta::platform {
namespace {

// The one clean-up path: registered children (with their groups) are killed,
// registered temporary files removed, released ones kept, and the process
// then dies of the same signal (a shell shows 128 + its number), so a shell
// loop that runs the program stops too.
TEST(Termination, SignalsKillRegisteredChildrenRemoveRegisteredFilesAndDieOfTheSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        test::RunOptions options;
        options.timeout = std::chrono::seconds(60);
        options.env["TEST_DIR"] = dir.path().string();
        options.env["TEST_SIGNAL"] = std::to_string(sig);
        auto result = test::run_child_mode("registered_then_signal", options);
        EXPECT_EQ(result.signal, sig) << result;
        EXPECT_EQ(result.exit_code, -1) << result;
        EXPECT_FALSE(fs::exists(dir.path() / "temp"));
        EXPECT_TRUE(fs::exists(dir.path() / "kept"));
        EXPECT_FALSE(fs::exists(dir.path() / "building"));
        EXPECT_TRUE(fs::exists(dir.path() / "built"));
        std::ifstream pids(dir.path() / "pids");
        int child = 0, grandchild = 0, runner = 0;
        ASSERT_TRUE(pids >> child >> grandchild >> runner) << result;
        for (int pid : {child, grandchild, runner}) EXPECT_TRUE(test::process_ended(pid)) << pid;
    }
}

// A file is created and registered for the clean-up in one step: a signal
// that arrives while temporary files come and go never leaves one behind.
TEST(Termination, ASignalAtAnyMomentOfATemporaryFilesLifeLeavesNothing) {
    for (int round = 0; round < 12; ++round) {
        const int sig = std::array{SIGINT, SIGTERM, SIGHUP}[static_cast<std::size_t>(round % 3)];
        SCOPED_TRACE(round);
        test::TempDir dir;
        test::RunOptions options;
        options.timeout = std::chrono::seconds(60);
        options.env["TEST_DIR"] = dir.path().string();
        options.env["TEST_SIGNAL"] = std::to_string(sig);
        options.env["TEST_AFTER"] = std::to_string(200 + 37 * round);
        auto result = test::run_child_mode("temp_files_then_signal", options);
        EXPECT_EQ(result.signal, sig) << result;
        EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
    }
}

// A signal that has arrived ends the process at the checkpoint, with the
// usual clean-up, however far behind the waiting thread is; with nothing
// arrived, or only a signal ignored at start, the checkpoint returns.
TEST(Termination, CheckpointEndsTheProcessOnceASignalHasArrived) {
    struct Case {
        const char* name;
        int sent;
        bool ignore_hup;
        int died_of;  // 0: the checkpoint returned
    };
    const Case cases[] = {
        {"nothing sent", 0, false, 0},
        {"SIGINT", SIGINT, false, SIGINT},
        {"SIGTERM", SIGTERM, false, SIGTERM},
        {"SIGHUP", SIGHUP, false, SIGHUP},
        {"SIGHUP ignored at start", SIGHUP, true, 0},
    };
    for (const Case& c : cases) {
        // Several rounds: a checkpoint that missed the signal would be
        // rescued now and then by a waiting thread that happened to run first.
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            test::TempDir dir;
            test::RunOptions options;
            options.timeout = std::chrono::seconds(60);
            options.env["TEST_DIR"] = dir.path().string();
            options.env["TEST_SIGNAL"] = std::to_string(c.sent);
            if (c.ignore_hup) options.env["TEST_IGNORE_HUP"] = "1";
            auto result = test::run_child_mode("signal_then_checkpoint", options);
            EXPECT_EQ(result.signal, c.died_of) << result;
            EXPECT_EQ(result.exit_code, c.died_of != 0 ? -1 : 5) << result;
            EXPECT_EQ(fs::exists(dir.path() / "temp"), c.died_of == 0);
        }
    }
}

// Two steps held together are both done before a signal that arrives
// between them ends the process; one that arrived before keeps the first
// from starting.
TEST(Termination, ASignalWaitsForStepsHeldTogether) {
    for (const bool before : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(testing::Message() << sig << (before ? " before" : " between"));
            test::TempDir dir;
            test::RunOptions options;
            options.timeout = std::chrono::seconds(60);
            options.env["TEST_DIR"] = dir.path().string();
            options.env["TEST_SIGNAL"] = std::to_string(sig);
            if (before) options.env["TEST_BEFORE"] = "1";
            auto result = test::run_child_mode("signal_while_deferred", options);
            EXPECT_EQ(result.signal, sig) << result;
            EXPECT_EQ(fs::exists(dir.path() / "first"), !before);
            EXPECT_EQ(fs::exists(dir.path() / "second"), !before);
        }
    }
}

// What the waiting thread waits on is closed on exec: a program started
// later holds nothing of it.
TEST(Termination, ProgramsStartedLaterHoldNothingOfTheWait) {
    auto result = test::run_child_mode("exec_after_install");
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_FALSE(result.out.empty()) << result;  // the listing itself was made
    EXPECT_EQ(result.out.find("signalfd"), std::string::npos) << result;
}

}  // namespace
}  // namespace sorvanta::platform
