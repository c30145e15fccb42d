// The standard streams: a write that a signal interrupts is taken up again
// instead of being reported as a failure.
#include "cli/console.h"
#include "support/fault_injection.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sorvanta {
namespace {

TEST(Console, AWriteInterruptedByASignalIsTakenUpAgain) {
    test::TempDir dir;
    const auto out = dir / "out.txt";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);

    test::fail_writes(2, STDOUT_FILENO, EINTR);
    cli::print_stdout("created: 1\n");
    const int failed = test::failed_writes();
    const auto failure = cli::stdout_failure();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    EXPECT_EQ(failed, 2);
    EXPECT_EQ(test::read_file(out), "created: 1\n");
    EXPECT_EQ(failure, std::nullopt);
}

}  // namespace
}  // namespace sorvanta
