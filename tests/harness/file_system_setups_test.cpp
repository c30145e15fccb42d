// The file systems the killed-at-each-step tests run the program on: each
// setup must be one the program runs on, and must refuse what its kind
// refuses, or the tests run there prove nothing.
#include "support/file_system_setups.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;

// In $HOME: a rename without replacing and an exclusive lock on a
// descriptor open read-only, asked of the kernel directly; 0 or the error
// number of each.
SORVANTA_TEST_CHILD_MODE(file_system_answers) {
    const std::string home = std::getenv("HOME");
    const std::string a = home + "/probe-a", b = home + "/probe-b";
    const int made = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return 3;
    ::close(made);
    auto answer = [](long result) { return result == 0 ? 0 : errno; };
    const int rename = answer(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE));
    const int fd = ::open((rename == 0 ? b : a).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 4;
    const int lock = answer(::syscall(SYS_flock, fd, LOCK_EX | LOCK_NB));
    ::close(fd);
    std::printf("rename flags %d, read-only exclusive lock %d\n", rename, lock);
    return 0;
}

class FileSystemSetups : public ::testing::TestWithParam<FileSystemKind> {};

TEST_P(FileSystemSetups, TheProgramRunsThereAndItRefusesWhatItsKindRefuses) {
    const ScopedDataDir dir;
    const FileSystemSetup setup(GetParam(), dir.root());
    if (setup.unavailable()) GTEST_SKIP() << *setup.unavailable();
    const bool mounted = GetParam() == FileSystemKind::bindfs || GetParam() == FileSystemKind::bindfs_own_modes;

    const auto listed = run_cli({"dictionary", "lists"}, setup.options());
    EXPECT_EQ(listed.exit_code, 0) << listed;
    EXPECT_EQ(listed.err, "");
    EXPECT_TRUE(fs::is_directory(setup.data_dir()));
    EXPECT_TRUE(fs::is_directory(setup.home()));
    struct stat root {}, data {};
    ASSERT_EQ(::stat(dir.root().c_str(), &root), 0);
    ASSERT_EQ(::stat(setup.data_dir().c_str(), &data), 0);
    EXPECT_EQ(root.st_dev != data.st_dev, mounted);

    // Renames take flags on the plain kind alone; only nfs_locks keeps the
    // NFS client's lock rule (EBADF).
    const auto answers = run_child_mode("file_system_answers", setup.options());
    if (answers.err.starts_with("no_rename_flags: cannot trace: "))
        GTEST_SKIP() << "the system refuses tracing here: " << answers.err;
    EXPECT_EQ(answers.exit_code, 0) << answers;
    EXPECT_EQ(answers.out, "rename flags " + std::to_string(GetParam() == FileSystemKind::plain ? 0 : EINVAL) +
                               ", read-only exclusive lock " +
                               std::to_string(GetParam() == FileSystemKind::nfs_locks ? EBADF : 0) + "\n");

    // A mode-000 file shows as it is, but on a mount with modes of its own.
    const fs::path file = setup.home() / "mode-000";
    write_file(file, "x");
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    struct stat shown {};
    ASSERT_EQ(::stat(file.c_str(), &shown), 0);
    EXPECT_EQ(shown.st_mode & 07777, GetParam() == FileSystemKind::bindfs_own_modes ? 0600u : 0u);
    // Where it really is: below the mount on the bindfs kinds.
    const fs::path real = setup.underlying(file);
    EXPECT_EQ(real, mounted ? dir.root() / "below" / "home" / "mode-000" : file);
    EXPECT_EQ(setup.underlying(dir.root() / "elsewhere"), dir.root() / "elsewhere");
    struct stat below {};
    ASSERT_EQ(::stat(real.c_str(), &below), 0);
    EXPECT_EQ(below.st_mode & 07777, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FileSystemSetups, ::testing::ValuesIn(kAllFileSystems),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace sorvanta::test
