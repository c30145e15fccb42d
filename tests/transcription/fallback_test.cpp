/*
 * Tests the wrapper that, on a fallback-eligible cloud error, transcribes with a locally installed
 * model instead. The fixture injects the offline engine callbacks: model folders sit under a
 * temporary directory, and each local provider made is a fake whose variant is recorded in
 * chosen_. install writes a variant's required files, wrap builds the wrapper around a fake cloud
 * provider with a fixed answer and a fresh circuit, and log capture starts in SetUp so take_logs
 * and logged can check the messages.
 */
#include "features/transcription/fallback.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace sorvanta::transcription {
namespace {

using local_model::LocalModelVariant;
using E = providers::TranscriptionError;
using Id = providers::TranscriptionProviderId;

// 5xx, 401, 408 and 429 are eligible and other 4xx are not. Status 0 counts only for a
// timeout-like message, whatever its case. The session-expired configuration message counts only
// for SorvantaCloud.
TEST(FallbackRules, Eligibility) {
    struct Case { E error; Id id; bool eligible; };
    const Case cases[] = {
        {E::api(404, "x"), Id::Groq, false},     {E::api(499, "x"), Id::Groq, false},
        {E::api(500, "x"), Id::Groq, true},      {E::api(503, "x"), Id::Groq, true},
        {E::api(599, "x"), Id::Groq, true},      {E::api(401, "x"), Id::Groq, true},
        {E::api(408, "x"), Id::Groq, true},      {E::api(429, "x"), Id::Groq, true},
        {E::api(0, "Request TIMED OUT"), Id::Groq, true}, {E::api(0, "weird"), Id::Groq, false},
        {E::network("down"), Id::Groq, true},     {E::usage_limit(1, 2, "free"), Id::Groq, true},
        {E::invalid_audio("x"), Id::Groq, false}, {E::file_read("x"), Id::Groq, false},
        {E::not_configured(), Id::Groq, false},
        {E::configuration("Session expired. Please sign in again in Settings > Account."), Id::SorvantaCloud, true},
        {E::configuration("Session expired. Please sign in again in Settings > Account."), Id::Groq, false},
        {E::configuration("bad key"), Id::SorvantaCloud, false},
    };
    // debug() names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(is_fallback_eligible(c.error, c.id), c.eligible) << c.error.debug();
    EXPECT_TRUE(is_rate_limit(E::api(429, "")));
    EXPECT_TRUE(is_rate_limit(E::api(0, "Too Many Requests")));
    EXPECT_TRUE(is_rate_limit(E::usage_limit(1, 2, "x")));
    // Message text decides only when the status is 0: a 503 that mentions a rate limit is still
    // not a rate limit.
    EXPECT_FALSE(is_rate_limit(E::api(503, "rate limit")));
}

// Gives the same answer on every call and counts the calls, so a test can tell whether the cloud
// was skipped.
struct FakeProvider : providers::TranscriptionProvider {
    explicit FakeProvider(Id id, providers::TranscriptionOutcome answer) : id_(id), answer_(std::move(answer)) {}
    Id id() const override { return id_; }
    std::expected<void, std::string> validate() const override { return {}; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest) override {
        ++calls;
        return answer_;
    }
    Id id_;
    providers::TranscriptionOutcome answer_;
    int calls = 0;
};

class Fallback : public ::testing::Test {
protected:
    void SetUp() override {
        engines_.model_dir = [this](LocalModelVariant v) -> std::expected<std::filesystem::path, std::string> {
            return root_ / std::string(local_model::as_str(v));
        };
        engines_.vulkan_supported = [] { return false; };
        // The answer is copied when the provider is made, so changing local_answer_ reaches every
        // later fallback, since each fallback asks for a new provider.
        engines_.make_local = [this](LocalModelVariant v, local_model::LocalModelAccelerator, auto) -> providers::ProviderPtr {
            chosen_.push_back(v);
            return std::make_shared<FakeProvider>(Id::Local, local_answer_);
        };
        // Logs at info level are captured so the fallback messages can be checked.
        log::init({{"", log::Level::info}}, false);
        log::start_capture();
    }
    void TearDown() override {
        log::stop_capture();
    }
    // With complete false, the last required file is left out, so with three files only the first
    // two are written and the model looks half downloaded.
    void install(LocalModelVariant v, bool complete = true) {
        auto dir = root_ / std::string(local_model::as_str(v));
        std::filesystem::create_directories(dir);
        auto files = local_model::required_files(v);
        for (size_t i = 0; i < files.size(); ++i)
            if (complete || i + 1 < files.size()) std::ofstream(dir / std::string(files[i])) << "x";
    }
    // Each call replaces inner_ and makes a new circuit, so no state carries over between wrapped
    // providers.
    std::shared_ptr<BatchFallbackProvider> wrap(Id id, providers::TranscriptionOutcome cloud_answer) {
        inner_ = std::make_shared<FakeProvider>(id, std::move(cloud_answer));
        return std::make_shared<BatchFallbackProvider>(inner_, nullptr, std::make_shared<FallbackCircuit>(), id,
                                                       OfflineFallbackSettings{}, engines_);
    }
    // Last written two hours ago: a leftover of a download that was killed.
    static void age(const std::filesystem::path& file) {
        // Back-dated two hours so the cleanup treats the file as old.
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
    bool logged(const std::string& text) {
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Appends what was captured since the last call, so lines_ keeps growing across calls.
    void take_logs() {
        auto more = log::take_captured();
        lines_.insert(lines_.end(), more.begin(), more.end());
    }

    sorvanta::test::TempDir folder_{"sv-fallback"};
    // Binds to folder_'s path, so folder_ must be declared first.
    const std::filesystem::path& root_ = folder_.path();
    OfflineEngines engines_;
    std::vector<LocalModelVariant> chosen_;
    providers::TranscriptionOutcome local_answer_ = providers::TranscriptionResult{.text = "offline text", .duration_s = 2};
    std::shared_ptr<FakeProvider> inner_;
    std::vector<std::string> lines_;
};

// With no model installed, the original cloud error comes back, and the log traces eligibility,
// the missing model and the failed fallback.
TEST_F(Fallback, NoLocalModelLeavesTheCloudError) {
    auto provider = wrap(Id::Groq, std::unexpected(E::api(503, "busy")));
    auto result = provider->transcribe({});
    take_logs();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "API error (503): busy");
    EXPECT_TRUE(logged("groq transcription failed with fallback-eligible error: API error (503): busy"));
    EXPECT_TRUE(logged("No local model available for offline fallback"));
    EXPECT_TRUE(logged("Offline fallback failed after groq error: Network error: No local model downloaded for offline fallback"));
}

// A 404 is returned as it is: no local provider is made and nothing is logged, even with a model
// installed.
TEST_F(Fallback, NonEligibleErrorsAreReturnedWithoutAFallback) {
    install(LocalModelVariant::WhisperBase);
    auto provider = wrap(Id::Groq, std::unexpected(E::api(404, "nope")));
    auto result = provider->transcribe({});
    take_logs();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "API error (404): nope");
    EXPECT_TRUE(chosen_.empty());
    EXPECT_TRUE(lines_.empty());
}

// The half-installed WhisperSmall is passed over, so CohereTranscribe wins over SenseVoice. The
// old partial download is removed during the fallback.
TEST_F(Fallback, ChoiceOrderAndResultMarks) {
    install(LocalModelVariant::SenseVoice);
    install(LocalModelVariant::CohereTranscribe);
    install(LocalModelVariant::WhisperSmall, /*complete=*/false);
    std::ofstream(root_ / "whisper_small" / "model.bin.part") << "partial";
    age(root_ / "whisper_small" / "model.bin.part");
    auto provider = wrap(Id::SorvantaCloud, std::unexpected(E::usage_limit(10000, 10250, "basic")));
    auto result = provider->transcribe({});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(chosen_, std::vector<LocalModelVariant>{LocalModelVariant::CohereTranscribe});
    EXPECT_FALSE(std::filesystem::exists(root_ / "whisper_small" / "model.bin.part"));
    EXPECT_EQ(result->provider, "local");
    EXPECT_EQ(result->model, "cohere_transcribe");
    // The reason is the cloud error's display text, and the usage-limit flag marks this kind of
    // cause.
    EXPECT_EQ(result->fallback_reason, E::usage_limit(10000, 10250, "basic").display());
    EXPECT_TRUE(result->usage_limit_fallback);
    EXPECT_EQ(result->text, "offline text");
    take_logs();
    EXPECT_TRUE(logged("Falling back from sorvanta_cloud to local model CohereTranscribe"));

    // Once complete, WhisperSmall is picked, so it ranks above CohereTranscribe.
    install(LocalModelVariant::WhisperSmall);
    chosen_.clear();
    ASSERT_TRUE(provider->transcribe({}));
    EXPECT_EQ(chosen_, std::vector<LocalModelVariant>{LocalModelVariant::WhisperSmall});
}

// The models folder is shared with the desktop application: a download it
// is writing (fresh, or held locked) stays; only an old, unheld one goes.
TEST_F(Fallback, OnlyLeftoverDownloadsAreRemoved) {
    install(LocalModelVariant::WhisperBase);
    const auto dir = root_ / "whisper_base";
    // Only the ".part" suffix counts as a download: the aged ".partial" file must stay.
    for (const char* name : {"fresh.onnx.part", "old.onnx.part", "held.onnx.part", "old.onnx.partial"}) {
        std::ofstream(dir / name) << "partial";
        if (std::string_view(name) != "fresh.onnx.part") age(dir / name);
    }
    // A shared flock on an open descriptor marks the file as in use even though it is old.
    const platform::UniqueFd held(::open((dir / "held.onnx.part").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
    // The fallback to WhisperBase succeeds, and the cleanup runs as part of it.
    ASSERT_TRUE(wrap(Id::Groq, std::unexpected(E::api(503, "busy")))->transcribe({}));
    EXPECT_TRUE(std::filesystem::exists(dir / "fresh.onnx.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "held.onnx.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "old.onnx.partial"));
    EXPECT_FALSE(std::filesystem::exists(dir / "old.onnx.part"));
}

// The same expired-session error gives a flagged local result from the product cloud but stays an
// error from Groq.
TEST_F(Fallback, SessionExpiryOnlyFromTheProductCloud) {
    install(LocalModelVariant::WhisperBase);
    auto expired = E::configuration("Session expired. Please sign in again in Settings > Account.");
    auto cloud = wrap(Id::SorvantaCloud, std::unexpected(expired));
    auto result = cloud->transcribe({});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->session_expired_fallback);
    auto groq = wrap(Id::Groq, std::unexpected(expired));
    EXPECT_FALSE(groq->transcribe({}));
}

// An idle circuit ignores rate limits. Once armed, a 429 opens it, and an open circuit goes
// straight to the local model, reporting the stored cloud error as the reason.
TEST_F(Fallback, AnArmedCircuitOpensOnARateLimitAndSkipsTheCloud) {
    install(LocalModelVariant::WhisperBase);
    auto provider = wrap(Id::Groq, std::unexpected(E::api(429, "slow")));
    ASSERT_TRUE(provider->transcribe({}));  // idle: stays idle
    EXPECT_EQ(provider->circuit()->state(), FallbackCircuit::State::Idle);
    provider->arm_fallback_circuit();
    ASSERT_TRUE(provider->transcribe({}));
    EXPECT_EQ(provider->circuit()->state(), FallbackCircuit::State::Open);
    int cloud_calls = inner_->calls;
    auto next = provider->transcribe({});
    ASSERT_TRUE(next);
    EXPECT_EQ(inner_->calls, cloud_calls);  // straight to the local model
    EXPECT_EQ(next->fallback_reason, "API error (429): slow");

    // When the local model fails while the circuit is open, the stored cloud error is returned
    // rather than the local one.
    local_answer_ = std::unexpected(E::api(0, "Local model inference failed: boom"));
    auto failed = provider->transcribe({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "API error (429): slow");
    // The wrapper keeps the inner provider's id, and here it gives no diarizing variant.
    EXPECT_EQ(provider->id(), Id::Groq);
    EXPECT_EQ(provider->with_diarization(true), nullptr);
}

}  // namespace
}  // namespace sorvanta::transcription
