// The process runner the end-to-end tests stand on: it must not deadlock on
// large streams, must honour its time-out, and must pass input, environment
// and working folder through.
#include "support/test_env.h"

#include <unistd.h>

namespace sorvanta {
namespace {

using namespace std::chrono_literals;

test::RunOptions shell() {
    test::RunOptions options;
    options.binary = "/bin/sh";
    options.timeout = 60s;
    return options;
}

TEST(Runner, FeedsLargeInputWhileDrainingBothStreams) {
    auto options = shell();
    options.stdin_data = std::string(4 * 1024 * 1024, 'a');
    // Echoes its input on stdout and writes as much again on stderr while
    // still reading: with blocking writes and reads this would deadlock.
    auto r = test::run_cli({"-c", "tee /dev/stderr"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 200);
    EXPECT_EQ(r.out.size(), options.stdin_data->size());
    EXPECT_EQ(r.err.size(), options.stdin_data->size());
}

TEST(Runner, PassesEnvironmentOverridesAndWorkingFolder) {
    test::ScopedDataDir env;
    test::ScopedEnv inherited("SORVANTA_RUNNER_DROP", "present");
    auto options = shell();
    options.cwd = env.home();
    options.env = {{"SORVANTA_RUNNER_SET", "yes"}, {"SORVANTA_RUNNER_DROP", std::nullopt}};
    auto r = test::run_cli({"-c", "pwd; echo \"$SORVANTA_RUNNER_SET/${SORVANTA_RUNNER_DROP-unset}/$TZ\"; exit 4"}, options);
    EXPECT_EQ(r.exit_code, 4) << r;
    EXPECT_EQ(r.out, env.home().string() + "\nyes/unset/UTC\n");
    EXPECT_EQ(r.err, "");

    // Without stdin data the child reads end of file at once.
    auto closed = test::run_cli({"-c", "cat; echo done"}, shell());
    EXPECT_EQ(closed.out, "done\n");
}

TEST(Runner, KillsAChildThatOutlivesItsTimeout) {
    auto options = shell();
    options.timeout = 1s;
    auto start = std::chrono::steady_clock::now();
    auto r = test::run_cli({"-c", "echo started; sleep 60 & wait"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.out, "started\n");
}

TEST(Runner, ReportsAProgramThatCannotStart) {
    test::RunOptions options;
    options.binary = "/nonexistent/sorvanta-cli";
    auto r = test::run_cli({}, options);
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
}

TEST(DataDir, PointsTheEnvironmentIntoAFreshFolderAndRestoresIt) {
    auto before = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    std::filesystem::path root;
    {
        test::ScopedDataDir env;
        root = env.root();
        EXPECT_EQ(std::getenv("SORVANTA_DATA_DIR"), env.data_dir().string());
        EXPECT_EQ(std::getenv("HOME"), env.home().string());
        EXPECT_EQ(std::getenv("TMPDIR"), env.tmp().string());
        EXPECT_STREQ(std::getenv("TZ"), "UTC");
        EXPECT_FALSE(std::filesystem::exists(env.data_dir()));
        EXPECT_TRUE(std::filesystem::is_directory(env.home()));
        test::ScopedDataDir other;
        EXPECT_NE(other.root(), env.root());
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    auto after = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace sorvanta
