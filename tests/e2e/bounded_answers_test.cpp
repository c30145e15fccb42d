// What a service's answer can cost the program: an endless or huge answer,
// successful or not, ends the request with an error that names the service
// and the limit, in bounded memory; an error body is quoted cut short.
#include "support/endless_server.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Far above what the program needs for a short recording, far below what an
// unbounded answer takes.
constexpr long kPeakMemoryBoundKib = 200 * 1024;

class BoundedAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav("the quick brown fox jumps over the lazy dog", env_.root() / "speech.wav"));
    }

    test::RunResult transcribe(const std::string& base_url, Args extra = {}) {
        test::RunOptions options;
        options.env.emplace("SORVANTA_ENDPOINT_GROQ", base_url);
        options.env.emplace("SORVANTA_GROQ_API_KEY", std::nullopt);
        options.env.emplace("SORVANTA_LOG", std::nullopt);
        options.cwd = env_.root();
        options.timeout = std::chrono::seconds(240);
        Args args{"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::run_cli(args, options);
    }

    test::ScopedDataDir env_;
};

TEST_F(BoundedAnswers, EndlessOrHugeAnswersEndWithAClearErrorInBoundedMemory) {
    const std::string chunked_200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunked_500 = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string name;
        test::EndlessAnswer answer;
        std::string error;  // "{}" is the service, host and port
    };
    const std::string too_large = "the answer from {} is larger than the 16 MiB limit";
    const std::string error_too_large = "the error answer (status 500) from {} is larger than the 1 MiB limit";
    const std::vector<Case> cases = {
        {"endless chunked success", {.head = chunked_200, .chunked = true}, too_large},
        {"2 GiB success", {.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n"},
         too_large},
        {"2 GiB success without a length",
         {.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"}, too_large},
        {"endless chunked error", {.head = chunked_500, .chunked = true}, error_too_large},
        {"2 GiB error", {.head = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 2147483648\r\n\r\n"},
         error_too_large},
        {"8 MiB header", {.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Padding: ", .max_bytes = 8u << 20},
         "the answer headers from {} are too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EndlessServer server(c.answer);
        auto r = transcribe(server.base_url(), {"--stdout-only"});
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.out, "");
        const std::string service = fmt::format("127.0.0.1:{}", server.port());
        EXPECT_NE(r.err.find(fmt::format(fmt::runtime(c.error), service)), std::string::npos) << r.err;
        EXPECT_GE(server.requests(), 1);
        EXPECT_GT(r.peak_rss_kib, 0);
        EXPECT_LT(r.peak_rss_kib, kPeakMemoryBoundKib);
        EXPECT_LT(r.err.size(), 16u * 1024) << r.err.substr(0, 2000);
    }
}

// A speech service's answer is read up to 16 MiB: a transcript of that size
// is printed and stored whole (and listed), one byte more fails the request
// with the service and the limit named, whether the length is announced or
// not.
TEST_F(BoundedAnswers, ASpeechAnswerIsReadUpTo16MiB) {
    constexpr std::size_t kLimit = 16u << 20;
    const std::string head = R"({"text":")", tail = R"("})";
    std::string text;
    text.reserve(kLimit);
    while (text.size() < kLimit - head.size() - tail.size()) text += "lorem ipsum dolor sit amet ";
    text.resize(kLimit - head.size() - tail.size());
    test::ScriptedResponse answer{200, head + text + tail};
    test::StandInServer server([&](const test::RecordedRequest&) { return answer; });

    auto r = transcribe(server.base_url());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), text.size() + 1);
    EXPECT_TRUE(r.out == text + "\n");
    auto list = test::run_cli({"list"});
    ASSERT_EQ(list.exit_code, 0) << list;
    EXPECT_NE(list.out.find("\tcomplete\t" + text.substr(0, 80) + "...\n"), std::string::npos) << list;
    auto json = test::run_cli({"--format", "json", "list"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const auto records = nlohmann::json::parse(json.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]["text"] == text);

    const std::string too_large =
        fmt::format("the answer from 127.0.0.1:{} is larger than the 16 MiB limit", server.port());
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "announced");
        answer.body = head + text + " " + tail;
        if (chunked) answer.pieces = {answer.body.substr(0, kLimit / 2), answer.body.substr(kLimit / 2)};
        r = transcribe(server.base_url(), {"--stdout-only"});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(too_large), std::string::npos) << r.err;
    }
}

// A language model's answer is read up to 16 MiB too: a meeting is titled
// from an answer of exactly that size, and one byte more fails the request
// with the service and the limit named; the import goes on untitled.
TEST_F(BoundedAnswers, ALanguageModelAnswerIsReadUpTo16MiB) {
    constexpr std::size_t kLimit = 16u << 20;
    const std::string reply =
        nlohmann::json{{"choices",
                        {{{"message",
                           {{"role", "assistant"},
                            {"content", R"({"title":"Budget review","description":"Team discussed budget."})"}}}}}}}
            .dump();
    std::string chat;
    test::StandInServer server([&](const test::RecordedRequest& request) {
        if (request.path == "/v1/chat/completions") return test::ScriptedResponse{200, chat};
        return test::ScriptedResponse{200, R"({"text":"hello there"})"};
    });
    test::write_file(env_.data_dir() / "settings.json",
                     R"({"llm": {"activeProvider": "custom", "providers": {"custom": {"api_key": "k", "model": "m", )"
                     R"("base_url": ")" + server.base_url() + R"(/v1"}}}})");
    test::RunOptions options;
    options.env.emplace("SORVANTA_ENDPOINT_GROQ", server.base_url());
    options.env.emplace("SORVANTA_GROQ_API_KEY", std::nullopt);
    options.env.emplace("SORVANTA_LOG", "debug");
    options.cwd = env_.root();
    const std::string too_large = fmt::format(
        "Auto-title skipped: Network error: the answer from 127.0.0.1:{} is larger than the 16 MiB limit", server.port());

    for (std::size_t size : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        chat = reply + std::string(size - reply.size(), ' ');  // white space after the document is still JSON
        auto r = test::run_cli({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k",
                                "--name", "Meeting, Mar 3", "speech.wav"},
                               options);
        ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 4000);
        const std::string id = nlohmann::json::parse(r.out).value("id", "");
        auto get = test::run_cli({"meetings", "get", id});
        const bool read = size == kLimit;
        EXPECT_NE(get.out.find(read ? "Name:        Budget review\n" : "Name:        Meeting, Mar 3\n"),
                  std::string::npos)
            << get;
        EXPECT_EQ(r.err.find(too_large) != std::string::npos, !read) << r.err.substr(0, 4000);
    }
}

// A large error body is quoted cut short, and a successful answer that does
// not read keeps its real status.
TEST_F(BoundedAnswers, ErrorBodiesAreQuotedShortAndStatusesAreReal) {
    test::ScriptedResponse answer{500, std::string(600 * 1024, 'x'), "text/plain"};
    test::StandInServer server([&](const test::RecordedRequest&) { return answer; });

    auto r = transcribe(server.base_url(), {"--stdout-only"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_LT(r.err.size(), 4u * 1024) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("Error: API error (500): " + std::string(300, 'x') + "\u2026\n"), std::string::npos)
        << r.err.substr(0, 2000);

    answer = test::ScriptedResponse{200, "not json"};
    r = transcribe(server.base_url(), {"--stdout-only"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_NE(r.err.find("Error: API error (0): Failed to parse response: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sorvanta
