/*
 * Checks that the shared key-and-model validator names the missing key before the missing model,
 * and accepts a blank but non-empty key.
 */
#include "features/providers/provider.h"

#include <gtest/gtest.h>

namespace sorvanta::providers {
namespace {

TEST(ProviderValidation, CommonCheck) {
    EXPECT_EQ(validate_api_key_and_model("", "").error(), "API key is required");
    EXPECT_EQ(validate_api_key_and_model("k", "").error(), "Model is required");
    EXPECT_TRUE(validate_api_key_and_model("  ", "m"));
}

}  // namespace
}  // namespace sorvanta::providers
