#include "support/fault_injection.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace sorvanta::test {
namespace {

TEST(FaultInjection, RenameFailsOnlyWhenAskedAndOnlyForMatchingTargets) {
    auto dir = std::filesystem::temp_directory_path() / "sorvanta-rename-fault";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a") << "x";
    fail_renames(1, "target-b", EXDEV);
    std::error_code ec;
    std::filesystem::rename(dir / "a", dir / "other", ec);
    EXPECT_FALSE(ec);
    std::filesystem::rename(dir / "other", dir / "target-b", ec);
    EXPECT_EQ(ec.value(), EXDEV);
    EXPECT_EQ(failed_renames(), 1);
    std::filesystem::rename(dir / "other", dir / "target-b", ec);
    EXPECT_FALSE(ec);
    std::filesystem::remove_all(dir);
}

// As on a file system that renames without flags: a rename with a flag is
// refused, one without is done; hard links only while they are refused too.
TEST(FaultInjection, RenameFlagsAndHardLinksAreRefusedOnlyWhenAsked) {
    const TempDir dir;
    const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    std::ofstream(a) << "x";
    {
        const NoRenameFlags refused(ENOSYS);
        errno = 0;
        EXPECT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE), -1);
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 0), 0);
        EXPECT_EQ(::linkat(AT_FDCWD, b.c_str(), AT_FDCWD, c.c_str(), 0), 0);
        const NoRenameFlags no_links(EINVAL, EPERM);
        errno = 0;
        EXPECT_EQ(::link(b.c_str(), a.c_str()), -1);
        EXPECT_EQ(errno, EPERM);
    }
    EXPECT_EQ(::renameat2(AT_FDCWD, c.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE), 0);
    EXPECT_EQ(::link(b.c_str(), c.c_str()), 0);
}

// As the NFS client locks: LOCK_EX needs a descriptor open for writing,
// LOCK_SH one open for reading (EBADF otherwise); LOCK_UN and a malformed
// operation reach the system. Only while the rule is in force.
TEST(FaultInjection, NfsLockRuleRefusesLocksTheDescriptorCannotHold) {
    const TempDir dir;
    const std::string path = (dir / "l").string();
    std::ofstream(path) << "x";
    struct Case {
        int flags;
        int operation;
        int refused;  // the answer under the rule (0: granted)
    };
    const Case cases[] = {
        {O_RDONLY, LOCK_EX, EBADF},        {O_RDONLY, LOCK_EX | LOCK_NB, EBADF}, {O_RDONLY, LOCK_SH | LOCK_NB, 0},
        {O_WRONLY, LOCK_SH, EBADF},        {O_WRONLY, LOCK_SH | LOCK_NB, EBADF}, {O_WRONLY, LOCK_EX | LOCK_NB, 0},
        {O_RDWR, LOCK_EX | LOCK_NB, 0},    {O_RDWR, LOCK_SH | LOCK_NB, 0},       {O_RDONLY, LOCK_UN, 0},
        {O_RDONLY, LOCK_SH | LOCK_EX, EINVAL},
    };
    const auto answer = [](int fd, int operation) {
        errno = 0;
        const int result = ::flock(fd, operation);
        const int error = result == 0 ? 0 : errno;
        ::flock(fd, LOCK_UN);
        return error;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + ", operation " + std::to_string(c.operation));
        const int fd = ::open(path.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            const NfsLockRule nfs;
            EXPECT_EQ(answer(fd, c.operation), c.refused);
        }
        EXPECT_EQ(answer(fd, c.operation), c.refused == EINVAL ? EINVAL : 0);
        ::close(fd);
    }
}

}  // namespace
}  // namespace sorvanta::test
