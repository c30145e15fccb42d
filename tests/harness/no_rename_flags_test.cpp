// The launcher that runs a program as on a file system that renames without
// flags: the tests that run the program under it prove something only if
// the kernel really answers as such a file system does, and nothing else
// changes.
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sorvanta::test {
namespace {

constexpr const char* kFolderVar = "SORVANTA_TEST_RENAME_FOLDER";

// The kernel's answers, asked directly (no C library wrapper in between):
// a plain rename, a rename without replacing, a hard link, a folder made;
// 0 or the error number of each.
SORVANTA_TEST_CHILD_MODE(rename_answers) {
    const std::string folder = std::getenv(kFolderVar);
    const std::string a = folder + "/a", b = folder + "/b", c = folder + "/c", d = folder + "/d";
    auto answer = [](long result) { return result == 0 ? 0 : errno; };
    const int made = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (made < 0) return 3;
    ::close(made);
    const int plain = answer(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 0));
    const int no_replace = answer(::syscall(SYS_renameat2, AT_FDCWD, b.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE));
    const std::string& there = no_replace == 0 ? a : b;
    const int link = answer(::syscall(SYS_linkat, AT_FDCWD, there.c_str(), AT_FDCWD, c.c_str(), 0));
    const int created = answer(::syscall(SYS_mkdirat, AT_FDCWD, d.c_str(), 0700));
    std::printf("plain %d, no-replace %d, link %d, mkdir %d\n", plain, no_replace, link, created);
    return 0;
}

TEST(NoRenameFlags, TheKernelAnswersAsAFileSystemWithoutRenameFlags) {
    struct Case {
        std::vector<std::string> options;  // none: not under the launcher
        std::string answers;
    };
    const std::string launcher = no_rename_flags_path().string();
    const auto answers = [](int no_replace, int link) {
        return "plain 0, no-replace " + std::to_string(no_replace) + ", link " + std::to_string(link) + ", mkdir 0\n";
    };
    const Case cases[] = {
        {{}, answers(0, 0)},
        {{launcher}, answers(EINVAL, 0)},
        {{launcher, "--enosys"}, answers(ENOSYS, 0)},
        {{launcher, "--no-hard-links"}, answers(EINVAL, EPERM)},
        {{launcher, "--enosys", "--no-hard-links"}, answers(ENOSYS, EPERM)},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& word : c.options) shown += word + " ";
        SCOPED_TRACE(shown);
        TempDir dir;
        RunOptions options;
        options.launcher = c.options;
        options.env[kFolderVar] = dir.path().string();
        const auto r = run_child_mode("rename_answers", options);
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, c.answers);
    }
}

TEST(NoRenameFlags, SaysWhyWhenItCannotStartTheProgram) {
    RunOptions options;
    options.binary = "/nonexistent/program";
    options.launcher = {no_rename_flags_path().string()};
    const auto r = run_cli({}, options);
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_EQ(r.err, "no_rename_flags: /nonexistent/program: No such file or directory\n");
}

}  // namespace
}  // namespace sorvanta::test
