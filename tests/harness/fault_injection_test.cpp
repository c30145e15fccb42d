#include "support/fault_injection.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorvanta::test
