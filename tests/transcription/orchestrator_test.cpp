#include "features/audio/audio_encode.h"
#include "features/transcription/cloud/openai_compatible.h"
#include "features/transcription/orchestrator.h"
#include "platform/http.h"
#include "platform/json/parse_budget.h"
#include "platform/log.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace sorvanta::transcription {
namespace {

using audio::Bytes;

Bytes wav_request_bytes(const std::vector<int16_t>& samples) {
    auto wav = audio::write_wav_bytes(samples);
    EXPECT_TRUE(wav);
    return *wav;
}

TEST(Orchestrator, LongRecordingIsChunkedAndSentInParallel) {
    // Each answer names the chunk's length, so the join order is visible. No
    // answer leaves before all three requests have arrived (or 120 s passed,
    // room for a slow or emulated processor to encode 700 s of audio):
    // chunks sent one after another would never be in flight together.
    std::atomic<int> arrived{0};
    test::StandInServer server([&](const test::RecordedRequest& r) {
        ++arrived;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (arrived.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double seconds = r.parts.empty() ? -1 : test::ogg_seconds(r.parts[0].content);
        return test::ScriptedResponse{200, "{\"text\":\" c" + std::to_string(static_cast<int>(std::lround(seconds))) +
                                               " \",\"duration\":" + std::to_string(seconds) + "}"};
    });
    auto provider = std::make_shared<cloud::GroqProvider>("k", "m", server.base_url(), std::nullopt,
                                                          platform::http::build_http_client());
    providers::TranscriptionRequest request;
    request.audio_data = wav_request_bytes(test::speech_like(700));
    request.vad_engine = audio::VadEngine::Rms;
    test::LogCapture log(log::Level::info);
    auto result = transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    ASSERT_TRUE(result) << result.error().display();
    // Every answer leaves after all three were sent: the count is known by then.
    const auto lines = log.take();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(test::LogCapture::count(lines, "[timing] chunk " + std::to_string(i) + "/3 transcribe: "), 1u) << i;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(server.peak_concurrency(), 3);
    std::vector<double> lengths;
    for (const auto& r : requests) lengths.push_back(test::ogg_seconds(r.parts[0].content));
    std::sort(lengths.begin(), lengths.end());
    EXPECT_NEAR(lengths[2], 270, 15);
    EXPECT_NEAR(lengths[1], 270, 15);
    EXPECT_NEAR(lengths[0] + lengths[1] + lengths[2], 700.2, 0.2);
    // Joined in chunk order: the two long chunks first.
    EXPECT_TRUE(result->text.starts_with("c2")) << result->text;
    EXPECT_NEAR(result->duration_s, 700.2, 0.2);
}

// Waits until `done()` holds; false after a deadline far beyond what a slow
// or emulated processor needs to encode a long recording.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The chunks of a long recording, answered with large transcripts, while a
// large answer is being read (the test holds the whole parse budget): every
// answer arrives and waits for its turn, so none holds its request open
// meanwhile or is read beside the large one. Then they are read, no two at
// once (two do not fit in the budget), and joined.
TEST(Orchestrator, LargeAnswersWaitForTheParseBudgetOnceReceived) {
    const std::size_t words = 9u << 20;
    static_assert(2 * (9u << 20) > platform::json::kParseBudgetBytes);
    test::StandInServer server([&](const test::RecordedRequest& r) {
        const double seconds = r.parts.empty() ? -1 : test::ogg_seconds(r.parts[0].content);
        return test::ScriptedResponse{200, "{\"text\":\"c" + std::to_string(std::lround(seconds)) + " " +
                                               std::string(words, 'w') + "\"}"};
    });
    auto provider = std::make_shared<cloud::GroqProvider>("k", "m", server.base_url(), std::nullopt,
                                                          platform::http::build_http_client());
    providers::TranscriptionRequest request;
    request.audio_data = wav_request_bytes(test::speech_like(700));
    request.vad_engine = audio::VadEngine::Rms;

    std::optional<platform::json::ParseShare> large(std::in_place, platform::json::kParseBudgetBytes);
    auto run = std::async(std::launch::async, [&] {
        return transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    });
    const bool all_waited = eventually([] { return platform::json::ParseShare::waiting() == 3; });
    large.reset();
    EXPECT_TRUE(all_waited) << "answers waiting for the budget: " << platform::json::ParseShare::waiting();
    EXPECT_EQ(server.requests().size(), 3u);
    auto result = run.get();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->text.starts_with("c2")) << result->text.substr(0, 20);
    EXPECT_EQ(result->text.size(), 3 * (words + 5) + 2);
    EXPECT_EQ(platform::json::ParseShare::held(), 0u);
}

// Small answers are read while most of the budget is taken by a large one:
// the chunks still end without waiting for it.
TEST(Orchestrator, SmallAnswersAreReadBesideALargeOne) {
    test::StandInServer server([](const test::RecordedRequest&) { return test::ScriptedResponse{200, R"({"text":"ok"})"}; });
    auto provider = std::make_shared<cloud::GroqProvider>("k", "m", server.base_url(), std::nullopt,
                                                          platform::http::build_http_client());
    providers::TranscriptionRequest request;
    request.audio_data = wav_request_bytes(test::speech_like(700));
    request.vad_engine = audio::VadEngine::Rms;

    std::optional<platform::json::ParseShare> large(std::in_place, platform::json::kParseBudgetBytes - 64);
    auto run = std::async(std::launch::async, [&] {
        return transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    });
    const bool ended = eventually([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    large.reset();
    EXPECT_TRUE(ended) << "small answers waited for the large one";
    auto result = run.get();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "ok ok ok");
}

// A provider that fails chosen calls, to check error precedence.
class ScriptedProvider : public providers::TranscriptionProvider {
public:
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Deepgram; }
    std::expected<void, std::string> validate() const override { return {}; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override {
        int call = calls.fetch_add(1);
        (void)call;
        double seconds = test::ogg_seconds(std::string(request.audio_data->begin(), request.audio_data->end()));
        // The middle chunk is the one that starts near 270 s: tell chunks apart by length and arrival.
        if (seconds < 200) {  // last chunk fails fast with a network error
            finished.fetch_add(1);
            return std::unexpected(providers::TranscriptionError::network("connection reset"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished.fetch_add(1);
        if (second_long.fetch_add(1) == 1) return std::unexpected(providers::TranscriptionError::api(429, "rate limited"));
        return providers::TranscriptionResult{.text = "ok", .segments = std::vector<providers::TranscriptionSegment>{{"ok", "A", 0, 1}}};
    }
    std::atomic<int> calls{0}, finished{0}, second_long{0};
};

TEST(Orchestrator, FirstFailingChunkInOrderWinsAfterAllChunksEnd) {
    auto provider = std::make_shared<ScriptedProvider>();
    providers::TranscriptionRequest request;
    request.audio_data = wav_request_bytes(test::speech_like(700));
    auto result = transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Deepgram);
    ASSERT_FALSE(result);
    EXPECT_EQ(provider->finished.load(), 3);
    // Chunks 0 and 1 are both long; whichever answered second got the 429, and
    // the 429 (a long chunk) precedes the network error of the last chunk.
    EXPECT_EQ(result.error().display(), "API error (429): rate limited");
}

TEST(Orchestrator, JoinRules) {
    auto ok = [](std::string text, std::optional<std::vector<providers::TranscriptionSegment>> segs, double dur) {
        return providers::TranscriptionOutcome(providers::TranscriptionResult{.text = std::move(text), .segments = std::move(segs), .duration_s = dur});
    };
    std::vector<ChunkOutcome> three;
    three.push_back({0, ok(" first ", std::vector<providers::TranscriptionSegment>{{"a", "S1", 1, 2}}, 270)});
    three.push_back({270, ok("   ", std::vector<providers::TranscriptionSegment>{}, 270)});
    three.push_back({540, ok("third", std::vector<providers::TranscriptionSegment>{{"c", std::nullopt, 0.5, 1}}, 160.2)});
    auto joined = join_chunk_results(std::move(three));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->text, "first third");
    ASSERT_TRUE(joined->segments);
    ASSERT_EQ(joined->segments->size(), 2u);
    EXPECT_DOUBLE_EQ((*joined->segments)[1].start_s, 540.5);
    EXPECT_DOUBLE_EQ(joined->duration_s, 700.2);

    std::vector<ChunkOutcome> missing;
    missing.push_back({0, ok("a", std::vector<providers::TranscriptionSegment>{{"a", {}, 0, 1}}, 1)});
    missing.push_back({1, ok("b", std::nullopt, 1)});
    EXPECT_FALSE(join_chunk_results(std::move(missing))->segments.has_value());

    auto none = join_chunk_results({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, "");
}

// Keeps every request's audio.
class KeepingProvider : public providers::TranscriptionProvider {
public:
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Groq; }
    std::expected<void, std::string> validate() const override { return {}; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override {
        std::lock_guard lock(mutex);
        uploads.push_back(*request.audio_data);
        return providers::TranscriptionResult{.text = "ok"};
    }
    std::mutex mutex;
    std::vector<Bytes> uploads;
};

// A chunk opened before its end is known is encoded as its samples come and
// uploads what encoding it whole gives; one that does not begin where the
// plan's next chunk does is dropped, and so is one left open.
TEST(ChunkUploads, AnOpenChunkIsEncodedAsItsSamplesCome) {
    const auto samples = std::make_shared<const std::vector<int16_t>>(test::speech_like(30));
    const std::span<const int16_t> all(*samples);
    auto chunk = [&](std::size_t from, std::size_t to) {
        return audio::AudioChunk{all.subspan(from, to - from), static_cast<double>(from) / 16000, static_cast<double>(to - from) / 16000};
    };
    auto provider = std::make_shared<KeepingProvider>();
    {
        ChunkUploads uploads(providers::TranscriptionRequest{}, provider, providers::TranscriptionProviderId::Groq, samples);
        uploads.open(all.data());
        for (std::size_t final : {1000u, 100000u, 100001u, 250000u}) {
            uploads.extend(final);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        uploads.send(chunk(0, 300000));
        uploads.open(all.data() + 123);  // not where the next chunk begins
        uploads.extend(5000);
        uploads.send(chunk(300000, 400000));
        EXPECT_EQ(uploads.sent().size(), 2u);
        uploads.open(all.data() + 400000);
        uploads.extend(1000);
        auto outcomes = uploads.outcomes();
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_TRUE(outcomes[0].outcome && outcomes[1].outcome);
        EXPECT_DOUBLE_EQ(outcomes[1].start_s, 18.75);
        uploads.open(all.data() + 400000);  // left open when the uploads end
    }
    std::vector<Bytes> expected = {*audio::encode_opus_ogg(all.subspan(0, 300000)), *audio::encode_opus_ogg(all.subspan(300000, 100000))};
    std::lock_guard lock(provider->mutex);
    std::sort(provider->uploads.begin(), provider->uploads.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(provider->uploads, expected);
}

TEST(Orchestrator, OnDeviceProvidersGetTheRequestUnchanged) {
    struct Local : providers::TranscriptionProvider {
        providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Local; }
        std::expected<void, std::string> validate() const override { return {}; }
        providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest r) override {
            seen_mime = r.mime_type;
            seen_size = r.audio_data ? r.audio_data->size() : 0;
            return providers::TranscriptionResult{.text = "see https://x.y/z now"};
        }
        std::optional<std::string> seen_mime;
        size_t seen_size = 0;
    };
    auto local = std::make_shared<Local>();
    providers::TranscriptionRequest r;
    r.audio_data = wav_request_bytes(test::speech_like(400));
    auto size = r.audio_data->size();
    auto result = transcribe_file_pipeline(std::move(r), local, providers::TranscriptionProviderId::Local);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "see now");
    EXPECT_EQ(local->seen_size, size);
    EXPECT_FALSE(local->seen_mime);
}

}  // namespace
}  // namespace sorvanta::transcription
