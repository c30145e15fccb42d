// What a service's answer can cost the program: an endless or huge answer,
// successful or not, ends the request with an error that names the service
// and the limit, in bounded memory; an error body is quoted cut short.
#include "support/endless_server.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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
    const std::string too_large = "the answer from {} is larger than the 64 MiB limit";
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
