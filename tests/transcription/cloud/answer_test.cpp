// The common reading of a service's answer: which outcome each kind of
// answer becomes, against a loopback stand-in.
#include "features/transcription/cloud/answer.h"

#include "support/stand_in_server.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription::cloud {
namespace {

using providers::TranscriptionError;
using test::ScriptedResponse;

// text must be present; duration, being optional, reads a JSON null as absent, as the first test
// checks.
struct Text {
    std::string text;
    std::optional<double> duration;
};

// The unnamed Text pointer only selects this overload by type; fields not listed here, such as
// other, are tolerated.
const platform::json::Schema<Text>& record_schema(const Text*) {
    static const auto s = platform::json::Schema<Text>("struct Text", platform::json::Missing::required)
                              .field("text", &Text::text)
                              .field("duration", &Text::duration);
    return s;
}

struct Read {
    std::expected<Text, TranscriptionError> answer;
    std::vector<std::pair<long, std::string>> refusals;  // what the client was told to log
};

Read read(const ScriptedResponse& scripted) {
    test::StandInServer server([&](const test::RecordedRequest&) { return scripted; });
    Read out{std::unexpected(TranscriptionError::not_configured()), {}};
    out.answer = read_sent_answer<Text>(platform::http::build_http_client()->send(platform::http::Request::get(server.base_url())),
                                        [&](long status, const std::string& body) { out.refusals.emplace_back(status, body); });
    return out;
}

// Both 200 and 201 count as success; a missing text, a duplicated key or a wrong type each fail
// without any refusal being reported.
TEST(ReadSentAnswer, TwoHundredsAreReadStrictly) {
    auto ok = read({200, R"({"text":"hi","other":[1],"duration":null})"});
    ASSERT_TRUE(ok.answer) << ok.answer.error().display();
    EXPECT_EQ(ok.answer->text, "hi");
    EXPECT_FALSE(ok.answer->duration);  // null is absent
    EXPECT_TRUE(ok.refusals.empty());

    const std::pair<ScriptedResponse, std::string> unreadable[] = {
        {{200, R"({"other":1})"}, "Failed to parse response: missing field `text`"},
        {{201, R"({"text":"a","text":"b"})"}, "Failed to parse response: duplicate field `text`"},
        {{200, R"({"text":1})"}, "Failed to parse response: invalid type for `text`: integer, expected a string"},
    };
    for (const auto& [scripted, message] : unreadable) {
        auto r = read(scripted);
        ASSERT_FALSE(r.answer) << scripted.body;
        // Status 0: the service answered success, so there is no status of its to report.
        EXPECT_EQ(r.answer.error().debug(), TranscriptionError::api(0, message).debug());
        EXPECT_TRUE(r.refusals.empty());
    }
    auto not_json = read({200, "<html>"});
    ASSERT_FALSE(not_json.answer);
    EXPECT_TRUE(not_json.answer.error().as<TranscriptionError::ApiError>()->message.starts_with("Failed to parse response: "));
}

TEST(ReadSentAnswer, RefusalsCarryTheBodyAndAreReported) {
    // The stray 0xff byte becomes U+FFFD (bytes EF BF BD), both in the error and in the body
    // handed to the refusal callback.
    auto refused = read({401, "bad \xff key"});
    ASSERT_FALSE(refused.answer);
    EXPECT_EQ(refused.answer.error().debug(), TranscriptionError::api(401, "bad \xef\xbf\xbd key").debug());
    EXPECT_EQ(refused.refusals, (std::vector<std::pair<long, std::string>>{{401, "bad \xef\xbf\xbd key"}}));
}

// The header announces 100 bytes but only 5 arrive: a refusal still reports its status once, with
// an empty body; a success instead becomes a parse failure with status 0 and some detail after the
// prefix.
TEST(ReadSentAnswer, ABodyCutShort) {
    ScriptedResponse cut{500, "12345"};
    cut.announced_length = 100;
    auto refused = read(cut);
    ASSERT_FALSE(refused.answer);
    EXPECT_EQ(refused.answer.error().debug(), TranscriptionError::api(500, "").debug());
    EXPECT_EQ(refused.refusals.size(), 1u);

    cut.status = 200;
    auto broken = read(cut);
    ASSERT_FALSE(broken.answer);
    const auto* api = broken.answer.error().as<TranscriptionError::ApiError>();
    ASSERT_NE(api, nullptr) << broken.answer.error().display();
    EXPECT_EQ(api->status, 0);
    EXPECT_TRUE(api->message.starts_with("Failed to parse response: ")) << api->message;
    EXPECT_GT(api->message.size(), std::string("Failed to parse response: ").size());
}

// What the parse budget held while an answer's value became the record.
struct HeldCodec {
    using value_type = std::size_t;
    // Yields the parse budget held at the moment the value is read, not anything taken from the
    // JSON.
    static platform::json::Read<std::size_t> read(const platform::json::Json&) { return platform::json::ParseShare::held(); }
    static platform::json::Json write(std::size_t) { return nullptr; }
};
struct Probe {
    std::size_t held_while_read = 0;
};
const platform::json::Schema<Probe>& record_schema(const Probe*) {
    static const auto s = platform::json::Schema<Probe>("struct Probe", platform::json::Missing::required)
                              .field("text", &Probe::held_while_read, {}, HeldCodec{});
    return s;
}

// The answer's value, many times its text, exists only under a share of the
// process's parse budget the size of the text; the record outlives it, and
// the body given over is dropped.
TEST(ReadAnswer, TheValueExistsOnlyUnderAShareOfTheParseBudget) {
    // A tiny body, one with 3 << 20 = 3,145,728 w characters, and one with an invalid byte: each
    // time the share held while reading equals the body's size, falls back to zero afterwards, and
    // the moved-from body is left empty.
    ASSERT_EQ(platform::json::ParseShare::held(), 0u);
    for (std::string body : {std::string(R"({"text":"hi"})"), R"({"text":")" + std::string(3 << 20, 'w') + R"("})",
                             std::string("{\"text\":\"\xff\"}")}) {
        const std::size_t size = body.size();
        auto probe = read_answer<Probe>(std::move(body));
        ASSERT_TRUE(probe) << probe.error();
        EXPECT_EQ(probe->held_while_read, size);
        EXPECT_EQ(platform::json::ParseShare::held(), 0u);
        EXPECT_TRUE(body.empty());
    }
    std::string unreadable = "[";
    // A failed parse releases its share too.
    EXPECT_FALSE(read_answer<Probe>(std::move(unreadable)));
    EXPECT_EQ(platform::json::ParseShare::held(), 0u);
}

TEST(ReadSentAnswer, NoAnswerIsANetworkError) {
    std::string address;
    {
        test::StandInServer gone([](const test::RecordedRequest&) { return ScriptedResponse{}; });
        address = gone.base_url();
    }
    bool told = false;
    auto r = read_sent_answer<Text>(platform::http::build_http_client()->send(platform::http::Request::get(address)),
                                    [&](long, const std::string&) { told = true; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<TranscriptionError::NetworkError>()) << r.error().display();
    EXPECT_FALSE(told);
}

}  // namespace
}  // namespace sorvanta::transcription::cloud
