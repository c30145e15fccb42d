// Running out of memory ends a command as any failure does: one error line
// that says what could not be read, status 1, the staged recording gone and
// no abort. The program runs under a lowered address-space or data limit
// that leaves it room for a short transcription, against services whose
// answer (an HTTP body, a WebSocket message) or settings file is text that
// takes many times its size once parsed: millions of empty objects.
#include "support/fixtures.h"
#include "support/memory_limit.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"
#include "support/websocket_stand_in.h"

#include <sys/resource.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Each limit leaves the program, ONNX Runtime and the threads of a short
// transcription on two processors (with stacks of 8 MiB) about 150 MiB to
// spare, and is some hundreds of MiB short of what the texts below take once
// parsed: a value of about 450 MiB.
struct Limit {
    const char* name;
    int resource;
    std::uint64_t bytes;
};
constexpr Limit kLimits[] = {{"address space (ulimit -v)", RLIMIT_AS, std::uint64_t{512} << 20},
                             {"data (ulimit -d)", RLIMIT_DATA, std::uint64_t{256} << 20}};

// The largest answer (and WebSocket message, and settings file) the program
// reads.
constexpr std::size_t kLargest = (std::size_t{16} << 20) - 1;

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The error lines on standard error.
std::size_t error_lines(const std::string& err) {
    std::size_t count = 0;
    for (std::size_t at = err.find("Error:"); at != std::string::npos; at = err.find("Error:", at + 1)) ++count;
    return count;
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::espeak_wav("hello world, this is a test", env_.root() / "speech.wav")); }

    // The program under `limit`, on two processors, never leaving a core
    // file.
    test::RunResult run(const Limit& limit, const Args& args, std::map<std::string, std::optional<std::string>> env) {
        test::RunOptions options;
        options.cwd = env_.root();
        options.env = std::move(env);
        for (const char* name : {"SORVANTA_GROQ_API_KEY", "SORVANTA_SPEECHMATICS_API_KEY", "SORVANTA_LOG"})
            options.env.emplace(name, std::nullopt);
        options.resource_limits = {{limit.resource, limit.bytes}, {RLIMIT_STACK, std::uint64_t{8} << 20}, {RLIMIT_CORE, 0}};
        options.processors = 2;
        options.timeout = std::chrono::seconds(240);
        return test::run_cli(args, options);
    }

    fs::path recordings() const { return env_.data_dir() / "recordings"; }

    // Neither an abort nor a temporary recording left behind; the one
    // recording kept is the earlier successful one's.
    void expect_clean_failure(const test::RunResult& r, const std::string& error, std::size_t recordings_before) {
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r;
        EXPECT_TRUE(r.err.ends_with(error)) << r;
        EXPECT_EQ(error_lines(r.err), 1u) << r;
        const auto kept = files_in(recordings());
        EXPECT_EQ(kept.size(), recordings_before);
        for (const auto& file : kept) EXPECT_EQ(file.extension(), ".wav") << file;
    }

    test::ScopedDataDir env_;
};

TEST_F(OutOfMemory, AnAnswerTooLargeForMemoryIsAClearFailure) {
    const std::string small = R"({"text":"ok"})";
    const std::string large = test::many_objects_json(R"({"text":"ok","x":[)", "]}", kLargest);
    std::string answer;
    test::StandInServer server([&](const test::RecordedRequest&) { return test::ScriptedResponse{200, answer}; });
    const std::map<std::string, std::optional<std::string>> env{{"SORVANTA_ENDPOINT_GROQ", server.base_url()}};
    const Args transcribe{"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"};
    const std::string error =
        fmt::format("Error: Network error: not enough memory to read the answer from 127.0.0.1:{}\n", server.port());

    std::size_t stored = 0;
    for (const Limit& limit : kLimits) {
        SCOPED_TRACE(limit.name);
        // The limit leaves the program room for all of its work but the
        // large answer.
        answer = small;
        auto works = run(limit, transcribe, env);
        ASSERT_EQ(works.exit_code, 0) << works;
        EXPECT_EQ(works.out, "ok\n");
        ++stored;

        answer = large;
        auto r = run(limit, transcribe, env);
        expect_clean_failure(r, error, stored);
    }
    auto list = test::run_cli({"--format", "json", "list"});
    ASSERT_EQ(list.exit_code, 0) << list;
    EXPECT_EQ(nlohmann::json::parse(list.out).size(), stored);
}

TEST_F(OutOfMemory, AWebSocketMessageTooLargeForMemoryIsAClearFailure) {
    const std::string large = test::many_objects_json(R"({"message":"AddTranscript","results":[)", "]}", kLargest);
    test::WebSocketStandIn server({test::WsStep::expect_frame(), test::WsStep::send(R"({"message":"RecognitionStarted"})"),
                                   test::WsStep::collect_until("EndOfStream"), test::WsStep::send(large),
                                   test::WsStep::send(R"({"message":"EndOfTranscript"})")});
    const std::string error =
        fmt::format("Error: Network error: not enough memory to read a message from 127.0.0.1:{}\n", server.port());
    for (const Limit& limit : kLimits) {
        SCOPED_TRACE(limit.name);
        auto r = run(limit, {"transcribe", "speech.wav", "--provider", "speechmatics", "--api-key", "k"},
                     {{"SORVANTA_ENDPOINT_SPEECHMATICS", server.base_url()}});
        expect_clean_failure(r, error, 0);
    }
}

// A settings file the memory cannot hold once parsed is a settings file
// that cannot be read: each section falls back to its defaults with a
// warning, the command goes on, and the file is never written.
TEST_F(OutOfMemory, ASettingsFileTooLargeForMemoryIsNotRead) {
    test::StandInServer server([](const test::RecordedRequest&) { return test::ScriptedResponse{200, R"({"text":"ok"})"}; });
    const fs::path settings = env_.data_dir() / "settings.json";
    const std::string document = test::many_objects_json(R"({"x":[)", "]}", kLargest);
    test::write_file(settings, document);
    const std::string warning = fmt::format("not enough memory to read {}\n", settings.string());
    for (const Limit& limit : kLimits) {
        SCOPED_TRACE(limit.name);
        auto r = run(limit, {"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k", "--stdout-only"},
                     {{"SORVANTA_ENDPOINT_GROQ", server.base_url()}});
        EXPECT_EQ(r.signal, 0) << r;
        ASSERT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_NE(r.err.find("Failed to load settings for 'general': " + warning), std::string::npos) << r;
        EXPECT_EQ(error_lines(r.err), 0u) << r;
        EXPECT_TRUE(test::read_file(settings) == document);
    }
}

}  // namespace
}  // namespace sorvanta
