/*
 * Wraps run_cli in gtest expectations that print the whole RunResult on failure, and reads and
 * writes files through the platform layer.
 */
#include "support/cli_checks.h"

#include "platform/files.h"

#include <gtest/gtest.h>

namespace sorvanta::test {

RunResult run_ok(const std::vector<std::string>& args) {
    auto r = run_cli(args);
    // EXPECT rather than ASSERT, so the result still comes back for further checks after a
    // failure.
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    return r;
}

void expect_cli_error(const std::vector<std::string>& args, const std::string& message) {
    auto r = run_cli(args);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, "Error: " + message + "\n") << r;
}

std::string read_text(const std::filesystem::path& path) {
    // Any read failure gives the marker text, so a comparison fails showing it instead of
    // stopping.
    return platform::read_file(path).value_or("<unreadable>");
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    // An ASSERT here only returns from this helper; the caller keeps running unless it checks for
    // a fatal failure.
    auto made = platform::create_dirs(path.parent_path());
    ASSERT_TRUE(made.has_value()) << made.error();
    auto written = platform::write_file_atomic(path, text);
    ASSERT_TRUE(written.has_value()) << written.error();
}

}  // namespace sorvanta::test
