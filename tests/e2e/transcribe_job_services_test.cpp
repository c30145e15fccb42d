// The transcribe command with the two job services, AssemblyAI and Soniox,
// against loopback stand-ins: upload, job, polling, and Soniox's clean-up.
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::RecordedRequest;
using test::ScriptedResponse;

// This prompt is sent only in the default submission, when there is no --language and the model is
// universal-3-pro. The submissions with "de" or "universal-2" carry none.
constexpr const char* kPrompt =
    "The spoken language may change throughout the audio, transcribe in the original language mix (code-switching), "
    "preserving the words in the language they are spoken.";

// A stand-in answering by "METHOD target"; polls of one address answered in
// turn from a list (the last one repeated). Records when each request came.
class JobService {
public:
    // server_ is built with a handler that calls answer().
    JobService() : server_([this](const RecordedRequest& r) { return answer(r); }) {}

    // Keyed by "METHOD target". A key not found here is answered with 500 and "unexpected " plus
    // the key.
    std::map<std::string, ScriptedResponse> answers;
    // Requests matching this key are answered from `polls` instead of `answers` whenever `polls`
    // is not empty.
    std::string poll_key;  // "METHOD target" of the polls
    std::vector<ScriptedResponse> polls;

    std::string base_url() const { return server_.base_url(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // Each request as "METHOD target", in the order requests() returns them.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    // Uses at(), so asking for an index past the requests received throws instead of reading
    // garbage. The time is taken when the handler starts.
    std::chrono::steady_clock::time_point arrival(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return arrivals_.at(index);
    }

private:
    ScriptedResponse answer(const RecordedRequest& r) {
        {
            std::lock_guard lock(mutex_);
            // The arrival time is stamped under the lock before the reply is chosen, so the
            // interval checks measure when each request came in.
            arrivals_.push_back(std::chrono::steady_clock::now());
        }
        const std::string key = r.method + " " + r.target;
        // next_poll_ is incremented atomically, and min() holds the index at the last entry. With
        // two polls, the third poll gets min(2, 1) = 1, the "completed" reply again.
        if (key == poll_key && !polls.empty()) return polls[std::min(next_poll_++, polls.size() - 1)];
        auto found = answers.find(key);
        return found == answers.end() ? ScriptedResponse{500, "unexpected " + key, "text/plain"} : found->second;
    }
    // mutable so the const arrival() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::atomic<std::size_t> next_poll_{0};
    // Members are built in declaration order and destroyed in reverse. server_, declared last,
    // starts after the maps, mutex and counter its handler uses exist, and stops before they are
    // destroyed.
    test::StandInServer server_;
};

class JobServices : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::espeak_wav("hello from the job", env_.root() / "speech.wav")); }

    // Both services point at the one server, and the options are built fresh for each run.
    test::RunResult run(const Args& args) {
        test::RunOptions options;
        options.env.emplace("SORVANTA_ENDPOINT_ASSEMBLYAI", service_.base_url());
        options.env.emplace("SORVANTA_ENDPOINT_SONIOX", service_.base_url());
        options.env.emplace("SORVANTA_ASSEMBLYAI_API_KEY", std::nullopt);
        options.env.emplace("SORVANTA_SONIOX_API_KEY", std::nullopt);
        options.env.emplace("SORVANTA_LOG", std::nullopt);
        options.cwd = env_.root();
        return test::run_cli(args, options);
    }

    test::ScopedDataDir env_;
    JobService service_;
};

// Each empty key is refused with the same sentence, and neither provider sends a request.
TEST_F(JobServices, AnEmptyKeyIsRefusedBeforeAnythingIsSent) {
    for (const char* provider : {"assemblyai", "soniox"}) {
        auto r = run({"transcribe", "speech.wav", "--provider", provider, "--api-key", ""});
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.err, "Error: Invalid provider config: API key is required\n") << r;
    }
    EXPECT_TRUE(service_.requests().empty());
}

class AssemblyAiCommand : public JobServices {
protected:
    void SetUp() override {
        JobServices::SetUp();
        // A full job: the upload gives a URL, the submission gives "job1", and the first poll
        // already reports "completed".
        service_.answers["POST /v2/upload"] = {200, R"({"upload_url":"https://files.example/u1"})"};
        service_.answers["POST /v2/transcript"] = {200, R"({"id":"job1"})"};
        service_.answers["GET /v2/transcript/job1"] = {200, R"({"status":"completed","text":"hello from the job","audio_duration":2.0})"};
    }
    std::string submitted() const {
        for (const auto& r : service_.requests())
            if (r.method == "POST" && r.target == "/v2/transcript") return r.body;
        return "<none>";
    }
};

TEST_F(AssemblyAiCommand, UploadsSubmitsAndPollsAfterTheInterval) {
    auto r = run({"transcribe", "speech.wav", "--provider", "assemblyai", "--api-key", "k", "--stdout-only"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hello from the job\n");
    EXPECT_EQ(service_.calls(), (std::vector<std::string>{"POST /v2/upload", "POST /v2/transcript", "GET /v2/transcript/job1"}));
    auto seen = service_.requests();
    ASSERT_EQ(seen.size(), 3u);
    // AssemblyAI takes the bare key, with no "Bearer" scheme.
    for (const auto& request : seen) EXPECT_EQ(request.header("Authorization"), "k");
    // The upload is sent without a content-type header, and its body is the WAV itself.
    EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
    EXPECT_TRUE(seen[0].body.starts_with("RIFF"));
    EXPECT_EQ(seen[1].body, std::string(R"({"audio_url":"https://files.example/u1","language_detection":true,"prompt":")") +
                                kPrompt + R"(","speech_models":["universal-3-pro"]})");
    // The first poll waits two seconds after the submission was answered.
    EXPECT_GE(service_.arrival(2) - service_.arrival(1), std::chrono::seconds(2));
}

TEST_F(AssemblyAiCommand, TheLanguageAndTheModelShapeTheSubmission) {
    auto german = run({"transcribe", "speech.wav", "--provider", "assemblyai", "--api-key", "k", "--stdout-only", "--language", "de"});
    ASSERT_EQ(german.exit_code, 0) << german;
    // With a language given, "language_code" replaces language detection and no prompt is sent.
    EXPECT_EQ(submitted(), R"({"audio_url":"https://files.example/u1","language_code":"de","speech_models":["universal-3-pro"]})");

    // Requests pile up across the two runs. The second run's submission is the one before its last
    // poll, and universal-2 gets code-switching detection instead of the prompt.
    auto older = run({"transcribe", "speech.wav", "--provider", "assemblyai", "--api-key", "k", "--stdout-only", "--model", "universal-2"});
    ASSERT_EQ(older.exit_code, 0) << older;
    auto seen = service_.requests();
    EXPECT_EQ(seen.back().target, "/v2/transcript/job1");
    EXPECT_EQ(seen[seen.size() - 2].body,
              R"({"audio_url":"https://files.example/u1","language_detection":true,"language_detection_options":{"code_switching":true},)"
              R"("speech_models":["universal-2"]})");
}

TEST_F(AssemblyAiCommand, ARefusedUploadAndAFailedJob) {
    service_.answers["POST /v2/upload"] = {401, "Invalid API key", "text/plain"};
    auto refused = run({"transcribe", "speech.wav", "--provider", "assemblyai", "--api-key", "k", "--stdout-only"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    EXPECT_NE(refused.err.find("AssemblyAI upload error: 401 - Invalid API key"), std::string::npos) << refused;
    EXPECT_TRUE(refused.err.ends_with("Error: API error (401): Invalid API key\n")) << refused;
    // A refused upload stops the run, so no submission follows.
    EXPECT_EQ(service_.requests().size(), 1u);

    service_.answers["POST /v2/upload"] = {200, R"({"upload_url":"https://files.example/u1"})"};
    service_.answers["GET /v2/transcript/job1"] = {200, R"({"status":"error"})"};
    auto failed = run({"transcribe", "speech.wav", "--provider", "assemblyai", "--api-key", "k", "--stdout-only"});
    EXPECT_EQ(failed.exit_code, 1) << failed;
    // A job status of "error" gives status 0 with a fixed sentence.
    EXPECT_EQ(failed.err, "Error: API error (0): AssemblyAI returned error status\n") << failed;
}

class SonioxCommand : public JobServices {
protected:
    void SetUp() override {
        JobServices::SetUp();
        service_.answers["POST /v1/files"] = {200, R"({"id":"f1"})"};
        service_.answers["POST /v1/transcriptions"] = {200, R"({"id":"t1","status":"queued"})"};
        service_.poll_key = "GET /v1/transcriptions/t1";
        // The first poll sees "processing" and the second sees "completed", so a successful run
        // polls exactly twice.
        service_.polls = {{200, R"({"id":"t1","status":"processing"})"},
                          {200, R"({"id":"t1","status":"completed","audio_duration_ms":2000})"}};
        service_.answers["GET /v1/transcriptions/t1/transcript"] = {200, R"({"text":"hello soniox","tokens":[]})"};
        service_.answers["DELETE /v1/transcriptions/t1"] = {204, ""};
        service_.answers["DELETE /v1/files/f1"] = {204, ""};
    }
    test::RunResult transcribe() {
        // The key "k \n" must reach every request as "Bearer k", so the blank and line break are
        // trimmed.
        return run({"transcribe", "speech.wav", "--provider", "soniox", "--api-key", "k \n", "--stdout-only"});
    }
};

TEST_F(SonioxCommand, UploadsRunsTheJobFetchesAndCleansUp) {
    auto r = transcribe();
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hello soniox\n");
    // The transcript is fetched only after the completed poll. The job is deleted before the
    // uploaded file.
    EXPECT_EQ(service_.calls(), (std::vector<std::string>{"POST /v1/files", "POST /v1/transcriptions", "GET /v1/transcriptions/t1",
                                                          "GET /v1/transcriptions/t1", "GET /v1/transcriptions/t1/transcript",
                                                          "DELETE /v1/transcriptions/t1", "DELETE /v1/files/f1"}));
    auto seen = service_.requests();
    ASSERT_EQ(seen.size(), 7u);
    // The key is sent trimmed everywhere, the clean-up included.
    for (const auto& request : seen) EXPECT_EQ(request.header("Authorization"), "Bearer k") << request.target;
    ASSERT_EQ(seen[0].parts.size(), 1u);
    EXPECT_EQ(seen[0].parts[0].name, "file");
    EXPECT_EQ(seen[0].parts[0].filename, "audio.wav");
    EXPECT_EQ(seen[0].parts[0].content_type, "audio/wav");
    // The job refers to the uploaded file by the id the upload returned.
    EXPECT_EQ(seen[1].body, R"({"file_id":"f1","model":"stt-async-v5"})");
}

TEST_F(SonioxCommand, AFailedJobIsStillDeletedJobFirst) {
    // A single "failed" poll. After it, both deletions must still be the last two calls, the job's
    // before the file's.
    service_.polls = {{200, R"({"id":"t1","status":"failed"})"}};
    auto r = transcribe();
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.err, "Error: API error (0): Soniox transcription failed\n") << r;
    auto calls = service_.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"DELETE /v1/transcriptions/t1", "DELETE /v1/files/f1"}));
}

TEST_F(SonioxCommand, AFailedCleanUpOnlyWarns) {
    // A failed job deletion only warns on stderr; the transcript is still printed and the run
    // exits 0. It is also the last call, so the file deletion is not tried after it.
    service_.answers["DELETE /v1/transcriptions/t1"] = {500, "no", "text/plain"};
    auto r = transcribe();
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hello soniox\n");
    EXPECT_NE(r.err.find("Soniox cleanup failed with status 500"), std::string::npos) << r;
    EXPECT_EQ(service_.calls().back(), "DELETE /v1/transcriptions/t1");
}

TEST_F(SonioxCommand, ARefusedOrUnreadableJobCreationDeletesTheFile) {
    // A refused job creation shows the reply's error_message. Only the uploaded file is deleted,
    // since no job id came back.
    service_.answers["POST /v1/transcriptions"] = {400, R"({"error_message":"bad file"})"};
    auto refused = transcribe();
    EXPECT_EQ(refused.exit_code, 1) << refused;
    EXPECT_EQ(refused.err, "Error: API error (400): bad file\n") << refused;
    EXPECT_EQ(service_.calls(), (std::vector<std::string>{"POST /v1/files", "POST /v1/transcriptions", "DELETE /v1/files/f1"}));

    // A 200 reply that is not JSON fails to parse, and the file is still deleted.
    service_.answers["POST /v1/transcriptions"] = {200, "not json"};
    auto unreadable = transcribe();
    EXPECT_EQ(unreadable.exit_code, 1) << unreadable;
    EXPECT_TRUE(unreadable.err.starts_with("Error: API error (0): Failed to parse Soniox transcription response: ")) << unreadable;
    EXPECT_EQ(service_.calls().back(), "DELETE /v1/files/f1");
    // Both runs add three calls each: upload, creation and file deletion, 3 + 3 = 6.
    EXPECT_EQ(service_.calls().size(), 6u);
}

}  // namespace
}  // namespace sorvanta
