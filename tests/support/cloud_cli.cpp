/*
 * Sets up the fixture's environment and writes speech.wav into the test's folder before each test.
 */
#include "support/cloud_cli.h"

#include "support/fixtures.h"

namespace sorvanta::test {

CloudCliTest::CloudCliTest(const std::string& endpoint_variable, const std::string& key_variable, const std::string& address)
    : service_(endpoint_variable, address), no_key_(key_variable, std::nullopt) {}

void CloudCliTest::SetUp() {
    // A fatal failure in espeak_wav ends SetUp, and gtest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(espeak_wav("hello there, this is a short test", env_.root() / "speech.wav"));
}

RunResult CloudCliTest::transcribe(const std::vector<std::string>& args, RunOptions options) {
    std::vector<std::string> all = {"transcribe", "speech.wav"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--stdout-only");
    // Overrides any cwd the caller gave, so the relative speech.wav is found.
    options.cwd = env_.root();
    return run_cli(all, options);
}

}  // namespace sorvanta::test
