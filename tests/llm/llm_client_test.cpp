#include "features/llm/llm_client.h"

#include "support/log_capture.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace sorvanta::test {
namespace {

using namespace llm;

// Only status and body are set; the status defaults to 200.
ScriptedResponse reply(std::string body, int status = 200) { return {status, std::move(body)}; }

// The content has surrounding spaces and a newline so each test can check that the reply is
// trimmed to "Hi".
const char* kHi = R"({"choices":[{"message":{"content":"  Hi\n"}}]})";

TEST(ChatJson, TemperatureIsTheShortestFormOfTheFloat) {
    // 0.3f as a double is not exactly 0.3, yet the shortest text that reads back as the same float
    // is "0.3".
    EXPECT_EQ(temperature_json(0.3f).dump(), "0.3");
    EXPECT_EQ(temperature_json(1.0f).dump(), "1.0");
    EXPECT_EQ(temperature_json(0.7f).dump(), "0.7");
    // Values JSON cannot hold become null, both NaN and infinity.
    EXPECT_EQ(temperature_json(std::numeric_limits<float>::quiet_NaN()).dump(), "null");
    EXPECT_EQ(temperature_json(std::numeric_limits<float>::infinity()).dump(), "null");
}

TEST(ChatJson, MessagesInOrderWithAnOptionalSystemMessageFirst) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // An empty system prompt still adds a system message, with empty content.
    serialize_chat_messages(body, {{"user", "a"}, {"assistant", "b"}}, "");
    EXPECT_EQ(body.dump(),
              R"({"messages":[{"role":"system","content":""},{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})");
    // Without a system argument no system message is written; the same body is reused and its
    // "messages" is replaced, not appended to.
    serialize_chat_messages(body, {{"user", "a"}});
    EXPECT_EQ(body.dump(), R"({"messages":[{"role":"user","content":"a"}]})");
}

TEST(OpenAiCompatibleChat, SendsTheExactRequestAndTrimsTheReply) {
    StandInServer server([](const RecordedRequest&) { return reply(kHi); });
    platform::http::Client client;
    // The trailing "//" after /v1 collapses, giving /v1/chat/completions.
    auto got = openai_compatible_chat_completion({{"user", "hi"}}, client, server.base_url() + "/v1//", "k", "m", "S",
                                                 std::nullopt, 0.3f);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, "Hi");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"temperature":0.3,"max_tokens":4096})");
}

TEST(OpenAiCompatibleChat, GroqBodies) {
    struct Case {
        const char* model;
        std::uint32_t max_completion_tokens;
        ReasoningEffort effort;
        const char* tail;  // the body after "temperature"
    };
    // gpt-oss-120b is capped at 65536 tokens and its default effort becomes "low"; gpt-oss-20b
    // keeps 1000 and "high"; qwen turns "high" into "none" and caps at 16384; llama gets no
    // reasoning_effort and no cap. include_reasoning is false in every case.
    const Case cases[] = {
        {"openai/gpt-oss-120b", 131072, ReasoningEffort::default_,
         R"("max_completion_tokens":65536,"reasoning_effort":"low","include_reasoning":false})"},
        {"openai/gpt-oss-20b", 1000, ReasoningEffort::high,
         R"("max_completion_tokens":1000,"reasoning_effort":"high","include_reasoning":false})"},
        {"qwen/qwen3.6-27b", 8192, ReasoningEffort::high,
         R"("max_completion_tokens":8192,"reasoning_effort":"none","include_reasoning":false})"},
        {"qwen/qwen3.6-27b", 131072, ReasoningEffort::default_,
         R"("max_completion_tokens":16384,"reasoning_effort":"default","include_reasoning":false})"},
        {"llama-3.3-70b", 131072, ReasoningEffort::high, R"("max_completion_tokens":131072,"include_reasoning":false})"},
    };
    StandInServer server([](const RecordedRequest&) { return reply(kHi); });
    platform::http::Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto got = openai_compatible_chat_completion({{"user", "hi"}}, client, server.base_url(), "k", c.model, "",
                                                     GroqOptions{c.model, c.effort, c.max_completion_tokens}, 0.3f);
        ASSERT_TRUE(got) << got.error().display();
        std::string body = server.requests().back().body;
        auto at = body.find("\"temperature\":0.3,");
        ASSERT_NE(at, std::string::npos) << body;
        // The offset 18 is the length of `"temperature":0.3,`, so the substring is everything
        // after it.
        EXPECT_EQ(body.substr(at + 18), c.tail);
        // Groq bodies carry max_completion_tokens in place of max_tokens.
        EXPECT_EQ(body.find("max_tokens\""), std::string::npos);
    }
}

ScriptedResponse cut_short(ScriptedResponse r) {
    // Announcing 100 more bytes than are sent makes the client read a truncated body.
    r.announced_length = r.body.size() + 100;
    return r;
}

TEST(OpenAiCompatibleChat, Failures) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::string error;  // a prefix of the message
    };
    // Status errors show the body, with an undecodable body replaced by U+FFFD. Empty, null or
    // missing content is an empty response, while a missing choices member or non-JSON body is a
    // parse failure.
    const Case cases[] = {
        {"refused key", reply("bad key", 401), "API error (401): bad key"},
        {"server error", reply("json", 500), "API error (500): json"},
        {"unreadable error body", reply("\xff", 500), "API error (500): \xEF\xBF\xBD"},
        {"no choices", reply(R"({"choices":[]})"), "LLM returned an empty response"},
        {"null content", reply(R"({"choices":[{"message":{"content":null}}]})"), "LLM returned an empty response"},
        {"missing content", reply(R"({"choices":[{"message":{}}]})"), "LLM returned an empty response"},
        {"no choices member", reply(R"({"id":"x"})"), "Failed to parse response: "},
        {"not JSON", reply("<html>"), "Failed to parse response: "},
        // A body that breaks off: an error answer's counts as empty, a success's does not decode.
        {"error body cut short", cut_short(reply("partial", 500)), "API error (500): "},
        {"reply cut short", cut_short(reply(R"({"choices":)")), "Failed to parse response: error decoding response body: "},
    };
    StandInServer server([](const RecordedRequest&) { return reply(""); });
    platform::http::Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the case by reference; the handler is replaced before each call, so it never
        // outlives its case.
        server.set_handler([&](const RecordedRequest&) { return c.answer; });
        LogCapture logs(log::Level::error);
        auto got = openai_compatible_chat_completion({{"user", "hi"}}, client, server.base_url(), "k", "m", "", std::nullopt,
                                                     0.3f);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().display().starts_with(c.error)) << got.error().display();
        // A cut-off error body must give exactly the prefix, proving the partial text "partial" is
        // dropped.
        if (c.answer.status >= 400 && c.answer.announced_length) {
            EXPECT_EQ(got.error().display(), c.error);
        }
        if (c.answer.status >= 400) {
            // Every failure with status 400 or above logs one line with that status.
            EXPECT_EQ(LogCapture::count(logs.take(), "Chat completion API error: " + std::to_string(c.answer.status)), 1u);
        }
    }

    int closed_port = server.port();
    { StandInServer gone([](const RecordedRequest&) { return reply(""); }); closed_port = gone.port(); }
    auto got = openai_compatible_chat_completion({{"user", "hi"}}, client, "http://127.0.0.1:" + std::to_string(closed_port),
                                                 "k", "m", "", std::nullopt, 0.3f);
    ASSERT_FALSE(got);
    // A refused connection is reported as a network error, not an API error.
    EXPECT_TRUE(got.error().display().starts_with("Network error: ")) << got.error().display();
}

// An empty string is a valid reply, unlike null or missing content; an invalid byte in the
// outgoing message is sent as U+FFFD.
TEST(OpenAiCompatibleChat, EmptyReplyIsASuccessAndInvalidTextIsReplaced) {
    StandInServer server([](const RecordedRequest&) { return reply(R"({"choices":[{"message":{"content":""}}]})"); });
    platform::http::Client client;
    auto got = openai_compatible_chat_completion({{"user", "a\xff"}}, client, server.base_url(), "k", "m", "", std::nullopt,
                                                 0.3f);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, "");
    EXPECT_NE(server.requests().back().body.find("a\xEF\xBF\xBD"), std::string::npos);
}

TEST(AnthropicChat, RequestAndReplies) {
    StandInServer server([](const RecordedRequest&) { return reply(R"({"content":[{"type":"text","text":" Hello "}]})"); });
    ScopedEnv endpoint("SORVANTA_ENDPOINT_ANTHROPIC", server.base_url());
    platform::http::Client client;
    auto got = anthropic_chat_completion({{"user", "hi"}}, client, "k", "claude-sonnet-4-5", "", 0.3f);
    ASSERT_TRUE(got) << got.error().display();
    // " Hello " is trimmed.
    EXPECT_EQ(*got, "Hello");
    auto request = server.requests().back();
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "k");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    // The key goes in x-api-key only; no Authorization header is sent.
    EXPECT_EQ(request.header("Authorization"), "");
    EXPECT_EQ(request.body,
              R"({"model":"claude-sonnet-4-5","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"system":""})");

    server.set_handler([](const RecordedRequest&) { return reply(R"({"content":[]})"); });
    got = anthropic_chat_completion({{"user", "hi"}}, client, "k", "m", "", 0.3f);
    ASSERT_FALSE(got);
    // An empty content array is an empty-response error with this fixed text.
    EXPECT_EQ(got.error().display(), "No response from Anthropic");

    // Adding a tool_use block to the content makes the whole reply fail to parse.
    server.set_handler([](const RecordedRequest&) { return reply(R"({"content":[{"text":"a"},{"type":"tool_use"}]})"); });
    got = anthropic_chat_completion({{"user", "hi"}}, client, "k", "m", "", 0.3f);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().starts_with("Failed to parse response: ")) << got.error().display();

    LogCapture logs(log::Level::error);
    server.set_handler([](const RecordedRequest&) { return reply("overloaded", 529); });
    got = anthropic_chat_completion({{"user", "hi"}}, client, "k", "m", "", 0.3f);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "API error (529): overloaded");
    // The Anthropic log line includes the body after the status.
    EXPECT_EQ(LogCapture::count(logs.take(), "Anthropic chat API error: 529 - overloaded"), 1u);
}

}  // namespace
}  // namespace sorvanta::test
