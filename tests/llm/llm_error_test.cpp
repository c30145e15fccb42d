/*
 * Checks the text each LlmError shows the user. Network, stream, api and parse errors add a fixed
 * prefix to their detail, and an api error shows its status in parentheses. not_configured has its
 * own fixed text. Unavailable, empty_response, hosted and local_server show their message
 * unchanged.
 */
#include "features/llm/llm_error.h"

#include <gtest/gtest.h>

namespace sorvanta::llm {
namespace {

// Each kind's message as the user reads it and the metrics row classifies it.
TEST(LlmError, DisplayTexts) {
    struct Case {
        LlmError error;
        std::string display;
    };
    // An api error with an empty body still keeps the ": " after the status.
    const Case cases[] = {
        {LlmError::not_configured(), "LLM not configured"},
        {LlmError::unavailable("Apple Intelligence is not available on this platform"),
         "Apple Intelligence is not available on this platform"},
        {LlmError::network("Connection refused"), "Network error: Connection refused"},
        {LlmError::stream("reset"), "Stream error: reset"},
        {LlmError::api(529, "overloaded"), "API error (529): overloaded"},
        {LlmError::api(404, ""), "API error (404): "},
        {LlmError::parse("missing field `choices`"), "Failed to parse response: missing field `choices`"},
        {LlmError::empty_response("No response from Anthropic"), "No response from Anthropic"},
        {LlmError::hosted("Too many requests. Please wait a moment and try again."),
         "Too many requests. Please wait a moment and try again."},
        {LlmError::local_server("Timed out waiting for llama-server to start"),
         "Timed out waiting for llama-server to start"},
    };
    // Only the shown text is compared; the kinds are not checked here.
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

}  // namespace
}  // namespace sorvanta::llm
