#pragma once
// Black-box runs of the program against one cloud service's loopback
// stand-in: a fresh data directory with `speech.wav` (espeak-ng speech) in
// the test's folder, the service's endpoint variable pointing at the
// stand-in, and no API key in the environment.
#include "support/cloud_stand_in.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvanta::test {

class CloudCliTest : public ::testing::Test {
protected:
    // `key_variable`: the provider's SORVANTA_<ID>_API_KEY, removed for the
    // runs; `address`: see CloudStandIn.
    CloudCliTest(const std::string& endpoint_variable, const std::string& key_variable, const std::string& address = "");
    void SetUp() override;

    // `sorvanta-cli transcribe speech.wav ARGS... --stdout-only`, run in the test's folder.
    RunResult transcribe(const std::vector<std::string>& args, RunOptions options = {});

    ScopedDataDir env_;
    CloudStandIn service_;

private:
    ScopedEnv no_key_;
};

}  // namespace sorvanta::test
