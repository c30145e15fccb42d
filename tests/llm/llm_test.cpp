#include "features/llm/llm.h"

#include "llm_fixture.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"

#include <nlohmann/json.hpp>

namespace sorvanta::test {
namespace {

using namespace llm;
using ChatDispatchTest = LlmTest;

ScriptedResponse reply(std::string body, int status = 200) { return {status, std::move(body)}; }

// Parses a provider record from JSON text; a deserialization failure throws its message and fails
// the test.
LLMProviderConfig record(const std::string& json) {
    auto r = deserialize_llm_provider_config(platform::json::Json::parse(json));
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

// Key "k", model "m" and the given base URL.
CustomLLMConfig custom(const std::string& base_url) { return {"k", "m", base_url}; }

std::expected<ChatCompletion, LlmError> ask(LlmState& state, const persistence::Database* db) {
    return llm_chat_completion(state, {{"user", "hi"}}, "S", 0.3f, db, ProviderMetricOperation::meeting_ai);
}

TEST_F(ChatDispatchTest, CustomServerAnswersAndTheCallIsRecorded) {
    StandInServer server([](const RecordedRequest&) { return reply(R"({"choices":[{"message":{"content":"  Hi\n"}}]})"); });
    auto state = new_llm_state();
    configure_llm(*state, custom(server.base_url() + "/v1//"));
    auto got = ask(*state, &database());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->text, "Hi");
    EXPECT_EQ(got->model, "m");
    EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");

    auto rows = metric_rows();
    ASSERT_EQ(rows.size(), 1u);
    // created_at is an ISO-style time with a 'T' and a +00:00 offset.
    EXPECT_TRUE(rows[0][0].ends_with("+00:00")) << rows[0][0];
    EXPECT_NE(rows[0][0].find('T'), std::string::npos);
    EXPECT_EQ((std::vector<std::string>(rows[0].begin() + 1, rows[0].begin() + 7)),
              (std::vector<std::string>{"meeting_ai", "NULL", "custom", "m", "1", "NULL"}));
    EXPECT_EQ(rows[0][8], "NULL");
    EXPECT_EQ(rows[0][9], "NULL");
}

TEST_F(ChatDispatchTest, FailuresAreReturnedAndClassified) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::string message;  // prefix
        const char* error_class;
    };
    // Each failure writes one row with success 0; its class is kept in order and compared after
    // all cases.
    const Case cases[] = {
        {"refused key", reply("bad key", 401), "API error (401): bad key", "auth_error"},
        {"server error", reply("json", 500), "API error (500): json", "server_error"},
        {"no choices", reply(R"({"choices":[]})"), "LLM returned an empty response", "empty_output"},
        {"null content", reply(R"({"choices":[{"message":{"content":null}}]})"), "LLM returned an empty response",
         "empty_output"},
        {"no choices member", reply(R"({"object":"x"})"), "Failed to parse response: ", "parse_error"},
    };
    StandInServer server([](const RecordedRequest&) { return reply(""); });
    auto state = new_llm_state();
    configure_llm(*state, custom(server.base_url() + "/v1"));
    std::vector<std::string> classes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_handler([&](const RecordedRequest&) { return c.answer; });
        auto got = ask(*state, &database());
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().display().starts_with(c.message)) << got.error().display();
        classes.push_back(c.error_class);
    }
    int closed_port = 0;
    { StandInServer gone([](const RecordedRequest&) { return reply(""); }); closed_port = gone.port(); }
    // configure_llm replaces the earlier config on the same state.
    configure_llm(*state, custom("http://127.0.0.1:" + std::to_string(closed_port) + "/v1"));
    auto got = ask(*state, &database());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().starts_with("Network error: ")) << got.error().display();
    classes.push_back("network_error");

    configure_llm(*state, AppleIntelligenceLLMConfig{});
    got = ask(*state, &database());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "Apple Intelligence is not available on this platform");
    // The unavailable message contains none of the matched words, so its class is unknown_error.
    classes.push_back("unknown_error");

    auto rows = metric_rows();
    ASSERT_EQ(rows.size(), classes.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][5], "0");
        EXPECT_EQ(rows[i][6], classes[i]);
    }
    EXPECT_EQ(rows.back()[3], "apple_intelligence");
    // Apple Intelligence records a fixed model name, not a configured one.
    EXPECT_EQ(rows.back()[4], "apple-intelligence");
}

TEST_F(ChatDispatchTest, NothingConfiguredAndNoDatabase) {
    StandInServer server([](const RecordedRequest&) { return reply(R"({"choices":[{"message":{"content":"x"}}]})"); });
    auto state = new_llm_state();
    // With nothing configured, the call fails before any request and writes no row.
    auto got = ask(*state, &database());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "LLM not configured");
    EXPECT_TRUE(metric_rows().empty());

    configure_llm(*state, custom(server.base_url()));
    // With no database the call still succeeds but records nothing.
    got = ask(*state, nullptr);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->text, "x");
    EXPECT_TRUE(metric_rows().empty());
    // Only the second call reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ChatDispatchTest, FixedAddressesFollowTheirEndpointOverrides) {
    StandInServer server([](const RecordedRequest& r) {
        if (r.path == "/v1/messages") return reply(R"({"content":[{"text":"a"}]})");
        return reply(R"({"choices":[{"message":{"content":"o"}}]})");
    });
    ScopedEnv anthropic("SORVANTA_ENDPOINT_ANTHROPIC", server.base_url());
    ScopedEnv openrouter("SORVANTA_ENDPOINT_OPENROUTER", server.base_url());
    ScopedEnv cloudflare("SORVANTA_ENDPOINT_CLOUDFLARE", server.base_url());
    ScopedEnv mistral("SORVANTA_ENDPOINT_MISTRAL", server.base_url());
    auto state = new_llm_state();

    configure_llm(*state, record(R"({"type":"anthropic","api_key":"k"})"));
    auto got = ask(*state, &database());
    ASSERT_TRUE(got) << got.error().display();
    // With no model in the record, Anthropic defaults to claude-sonnet-4-5.
    EXPECT_EQ(got->model, "claude-sonnet-4-5");
    auto r = server.requests().back();
    EXPECT_EQ(r.path, "/v1/messages");
    EXPECT_EQ(r.header("x-api-key"), "k");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.body,
              R"({"model":"claude-sonnet-4-5","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"system":"S"})");

    configure_llm(*state, record(R"({"type":"openrouter","api_key":"k","model":"x/y"})"));
    ASSERT_TRUE(ask(*state, &database()));
    EXPECT_EQ(server.requests().back().path, "/api/v1/chat/completions");

    configure_llm(*state, record(R"({"type":"cloudflare_workers_ai","apiToken":"tok","accountId":"acc"})"));
    got = ask(*state, &database());
    ASSERT_TRUE(got) << got.error().display();
    r = server.requests().back();
    EXPECT_EQ(r.path, "/client/v4/accounts/acc/ai/v1/chat/completions");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    // The record names no model, so the default Cloudflare model is sent.
    EXPECT_EQ(nlohmann::json::parse(r.body)["model"], "@cf/zai-org/glm-4.7-flash");
    // The account id from the shared settings stays one segment of the path.
    configure_llm(*state, record(R"({"type":"cloudflare_workers_ai","apiToken":"tok","accountId":"a/../../v1/x?y=#"})"));
    ASSERT_TRUE(ask(*state, &database()));
    // The slashes, '?', '=' and '#' are percent-encoded, so the id cannot add segments or start a
    // query or fragment.
    EXPECT_EQ(server.requests().back().target, "/client/v4/accounts/a%2F..%2F..%2Fv1%2Fx%3Fy%3D%23/ai/v1/chat/completions");

    configure_llm(*state, record(R"({"type":"mistral","api_key":"k"})"));
    ASSERT_TRUE(ask(*state, &database()));
    EXPECT_EQ(server.requests().back().path, "/v1/chat/completions");

    auto rows = metric_rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][3], "anthropic");
    EXPECT_EQ(rows[1][3], "openrouter");
    EXPECT_EQ(rows[2][3], "cloudflare_workers_ai");
    EXPECT_EQ(rows[3][3], "cloudflare_workers_ai");
    // Mistral with no model in the record uses mistral-small-latest.
    EXPECT_EQ(rows[4][4], "mistral-small-latest");
}

TEST(ErrorClasses, FirstMatchingRuleWins) {
    struct Case {
        const char* message;
        const char* error_class;
    };
    // "connection refused (401)" is a network error even though it holds 401, and "Timed Out"
    // matches without regard to case. The rewritten hosted 429 text and the empty message both
    // fall through to unknown_error.
    const Case cases[] = {
        {"Network error: boom", "network_error"},
        {"connection refused (401)", "network_error"},
        {"LLM returned an empty response", "empty_output"},
        {"request Timed Out", "timeout_error"},
        {"API error (401): no", "auth_error"},
        {"could not generate", "rate_limit_error"},
        {"API error (429): slow down", "rate_limit_error"},
        {"Forbidden", "forbidden_error"},
        {"API error (404): gone", "not_found_error"},
        {"API error (500): json", "server_error"},
        {"Failed to parse response: x", "parse_error"},
        {"Too many requests. Please wait a moment and try again.", "unknown_error"},
        {"", "unknown_error"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_error_type(c.message), c.error_class) << c.message;
}

}  // namespace
}  // namespace sorvanta::test
