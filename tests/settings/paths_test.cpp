/*
 * Checks how the path helpers resolve the data directory, the settings file inside it and the home
 * directory. Each data-directory case runs under its own ScopedEnv for SORVANTA_DATA_DIR, and the
 * resolved directory must also be the parent of settings.json. A forked child moves to a user id
 * with no password entry, so the error path can be checked without changing the test process's own
 * identity.
 */
#include "features/paths/paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using platform::json::Json;
namespace fs = std::filesystem;

using PathsTest = SettingsTest;

TEST_F(PathsTest, DataDirectory) {
    struct Case {
        std::optional<std::string> value;
        std::optional<fs::path> expected;  // nullopt: <home>/.sorvanta
    };
    // Text that is kept is returned exactly as given: trailing slash, relative form, surrounding
    // spaces and an unexpanded tilde all survive. Empty and unset values give the home default,
    // and so do the first three escaped-byte values; the last escaped value is kept as given.
    const Case cases[] = {
        {"/srv/data/", fs::path("/srv/data/")},
        {"rel/dir", fs::path("rel/dir")},
        {"  ~/x ", fs::path("  ~/x ")},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string("/bad\xFF"), std::nullopt},
        {std::string("/overlong\xC0\xAF"), std::nullopt},
        {std::string("/surrogate\xED\xA0\x80"), std::nullopt},
        {std::string("/caf\xC3\xA9"), fs::path("/caf\xC3\xA9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        ScopedEnv env("SORVANTA_DATA_DIR", c.value);
        auto dir = paths::data_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, c.expected.value_or(home() / ".sorvanta"));
        EXPECT_EQ(*paths::settings_path(), *dir / "settings.json");
    }
    EXPECT_FALSE(fs::exists(data_dir()));  // looking up creates nothing
}

TEST_F(PathsTest, HomeDirectoryFallsBackToThePasswordDatabase) {
    ScopedEnv empty("HOME", "");
    auto home = paths::home_dir();
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->empty());
    // An empty HOME and an unset HOME must give the same answer, so both take the same fallback.
    ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(paths::home_dir(), home);
}

TEST_F(PathsTest, NoHomeDirectoryIsAnErrorNotACrash) {
    // A user id without a password entry, in a child so the test keeps its identity.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("SORVANTA_DATA_DIR");
        // setuid fails without the privilege to switch users, and exit code 3 tells the parent to
        // skip rather than fail.
        if (::setuid(54321) != 0) ::_exit(3);
        auto home = paths::home_dir();
        auto data = paths::data_dir();
        // Both lookups must fail with the same message, and settings_path must fail too, since the
        // settings path is built from the data directory.
        bool ok = !home && home.error() == "Could not find home directory" && !data &&
                  data.error() == "Could not find home directory" && !paths::settings_path();
        ::_exit(ok ? 0 : 1);
    }
    // The child reports only through its exit status; _exit skips the exit handlers the child
    // inherited from the test process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot change user id here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace sorvanta::test
