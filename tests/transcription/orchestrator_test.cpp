#include "features/audio/audio_encode.h"
#include "features/transcription/cloud/openai_compatible.h"
#include "features/transcription/orchestrator.h"
#include "platform/http.h"
#include "platform/log.h"
#include "support/cloud_stand_in.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

namespace sorvanta::transcription {
namespace {

using audio::Bytes;

// Speech-like audio: a tone whose loudness wanders, never silent.
std::vector<int16_t> speechy(double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(seconds * 16000));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        double env = 0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t) * std::sin(2 * M_PI * 0.13 * t);
        out[i] = static_cast<int16_t>(9000 * env * (std::sin(2 * M_PI * 220 * t) + 0.2 * noise(rng)));
    }
    return out;
}

Bytes wav_request_bytes(const std::vector<int16_t>& samples) {
    auto wav = audio::write_wav_bytes(samples);
    EXPECT_TRUE(wav);
    return *wav;
}

// Seconds of audio in an Ogg Opus stream: the last page's granule position at 48 kHz.
double ogg_seconds(const std::string& bytes) {
    auto last = bytes.rfind("OggS");
    if (last == std::string::npos || last + 14 > bytes.size()) return -1;
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | static_cast<unsigned char>(bytes[last + 6 + i]);
    return static_cast<double>(granule) / 48000.0;
}

TEST(OpenAiCompatible, ShortFileIsOneOpusRequestWithTheFormFields) {
    test::StandInServer server([](const test::RecordedRequest&) {
        return test::ScriptedResponse{200, R"({"text":" hello  www.example.com there ","language":"en","duration":45.2})"};
    });
    auto provider = std::make_shared<cloud::GroqProvider>("k-1", "whisper-large-v3-turbo", server.base_url() + "/openai/v1",
                                                          "de", platform::http::build_http_client());
    providers::TranscriptionRequest request;
    request.audio_path = "talk.wav";
    request.audio_data = wav_request_bytes(speechy(45));
    request.prompt = "alpha, beta gamma, delta";
    auto result = transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "hello there");
    EXPECT_DOUBLE_EQ(result->duration_s, 45.2);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(r.header("authorization"), "Bearer k-1");
    EXPECT_EQ(test::form_part_names(r), (std::vector<std::string>{"file", "model", "response_format", "language", "prompt"}));
    EXPECT_EQ(r.parts[0].filename, "audio.ogg");
    EXPECT_EQ(r.parts[0].content_type, "audio/ogg");
    EXPECT_NEAR(ogg_seconds(r.parts[0].content), 45.2, 0.05);  // 200 ms of silence appended
    EXPECT_EQ(r.parts[1].content, "whisper-large-v3-turbo");
    EXPECT_EQ(r.parts[2].content, "verbose_json");
    EXPECT_EQ(r.parts[3].content, "de");
    EXPECT_EQ(r.parts[4].content, "alpha, delta");
}

TEST(OpenAiCompatible, OpenAiFormAndErrorMapping) {
    std::mutex m;
    test::ScriptedResponse next;
    test::StandInServer server([&](const test::RecordedRequest&) {
        std::lock_guard lock(m);
        return next;
    });
    test::ScopedEnv endpoint("SORVANTA_ENDPOINT_OPENAI", server.base_url());
    auto client = platform::http::build_http_client();
    auto small_request = [] {
        providers::TranscriptionRequest r;
        r.audio_data = wav_request_bytes(speechy(1));
        return r;
    };
    auto answer = [&](int status, std::string body) {
        std::lock_guard lock(m);
        next = test::ScriptedResponse{status, std::move(body)};
    };

    struct FormCase { std::string model, format, language_field; };
    for (const auto& c : {FormCase{"whisper-1", "verbose_json", "language"}, FormCase{"gpt-transcribe", "json", "languages[]"},
                          FormCase{"other-model", "json", "language"}}) {
        answer(200, R"({"text":"ok"})");
        cloud::OpenAiProvider provider("key", c.model, "fr", client);
        ASSERT_TRUE(provider.transcribe(small_request()));
        const auto r = server.requests().back();
        EXPECT_EQ(r.path, "/v1/audio/transcriptions");
        ASSERT_EQ(r.parts.size(), 4u);
        EXPECT_EQ(r.parts[0].filename, "audio.wav");
        EXPECT_EQ(r.parts[0].content_type, "audio/wav");
        EXPECT_EQ(r.parts[2].content, c.format) << c.model;
        EXPECT_EQ(r.parts[3].name, c.language_field) << c.model;
        EXPECT_EQ(r.parts[3].content, "fr");
    }

    struct ErrorCase { int status; std::string body; std::string display; };
    const ErrorCase errors[] = {
        {429, "slow down", "API error (429): slow down"},
        {500, "", "API error (500): "},
        {200, "{}", "API error (200): Failed to parse response: missing field `text`"},
        {200, R"({"text":1})", "API error (200): Failed to parse response: invalid type for `text`: integer, expected a string"},
        {200, R"({"text":"a","text":"b"})", "API error (200): Failed to parse response: duplicate field `text`"},
    };
    cloud::OpenAiProvider provider("key", "gpt-transcribe", std::nullopt, client);
    for (const auto& e : errors) {
        answer(e.status, e.body);
        auto result = provider.transcribe(small_request());
        ASSERT_FALSE(result) << e.body;
        EXPECT_EQ(result.error().display(), e.display);
    }
    answer(200, "not json");
    auto garbage = provider.transcribe(small_request());
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().display().starts_with("API error (200): Failed to parse response: "));

    // A body cut short: an error status keeps its status with an empty text,
    // a success cannot be read.
    for (int status : {500, 200}) {
        {
            std::lock_guard lock(m);
            next = test::ScriptedResponse{status, "12345"};
            next.announced_length = 100;
        }
        auto cut = provider.transcribe(small_request());
        ASSERT_FALSE(cut);
        if (status == 500) {
            EXPECT_EQ(cut.error().display(), "API error (500): ");
        } else {
            EXPECT_TRUE(cut.error().display().starts_with("API error (200): Failed to parse response: ")) << cut.error().display();
        }
    }

    // WAV bytes under Ogg hints are labelled as what they are.
    answer(200, R"({"text":"ok"})");
    auto hinted = small_request();
    hinted.mime_type = "audio/ogg";
    hinted.file_extension = "ogg";
    ASSERT_TRUE(provider.transcribe(hinted));
    EXPECT_EQ(server.requests().back().parts[0].filename, "audio.wav");
    EXPECT_EQ(server.requests().back().parts[0].content_type, "audio/wav");

    answer(200, R"({"text":"only"})");
    auto plain = provider.transcribe(small_request());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->segments.has_value());
    EXPECT_EQ(plain->duration_s, 0.0);
    answer(200, R"({"text":"t","segments":[],"duration":null})");
    auto empty_segments = provider.transcribe(small_request());
    ASSERT_TRUE(empty_segments);
    ASSERT_TRUE(empty_segments->segments.has_value());
    EXPECT_TRUE(empty_segments->segments->empty());

    // Ogg chunk bytes with a capitalised hint go out unchanged.
    auto ogg = audio::encode_opus_ogg(speechy(1));
    ASSERT_TRUE(ogg);
    answer(200, R"({"text":"ok"})");
    providers::TranscriptionRequest chunk;
    chunk.audio_data = *ogg;
    chunk.mime_type = "audio/ogg";
    chunk.file_extension = "OGG";
    ASSERT_TRUE(provider.transcribe(chunk));
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.parts[0].filename, "audio.OGG");
    EXPECT_EQ(sent.parts[0].content, std::string(ogg->begin(), ogg->end()));
}

TEST(OpenAiCompatible, RefusesUnsafeKeysAndReportsNetworkFailures) {
    test::ScopedEnv endpoint("SORVANTA_ENDPOINT_OPENAI", "http://127.0.0.1:1");
    cloud::OpenAiProvider unreachable("key", "m", std::nullopt, platform::http::build_http_client());
    providers::TranscriptionRequest r;
    r.audio_data = wav_request_bytes(speechy(1));
    auto down = unreachable.transcribe(r);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().is<providers::TranscriptionError::NetworkError>()) << down.error().debug();

    cloud::OpenAiProvider injected("key\r\nX-Other: 1", "m", std::nullopt, platform::http::build_http_client());
    auto refused = injected.transcribe(r);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<providers::TranscriptionError::ConfigurationError>()) << refused.error().debug();

    EXPECT_EQ(providers::validate_base_url("", "m", "").error(), "API key is required");
    EXPECT_EQ(providers::validate_base_url("k", "m", "").error(), "Base URL is required");
}

TEST(Orchestrator, LongRecordingIsChunkedAndSentInParallel) {
    // Each answer names the chunk's length, so the join order is visible. No
    // answer leaves before all three requests have arrived (or 30 s passed):
    // chunks sent one after another would never be in flight together.
    std::atomic<int> arrived{0};
    test::StandInServer server([&](const test::RecordedRequest& r) {
        ++arrived;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (arrived.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double seconds = r.parts.empty() ? -1 : ogg_seconds(r.parts[0].content);
        return test::ScriptedResponse{200, "{\"text\":\" c" + std::to_string(static_cast<int>(std::lround(seconds))) +
                                               " \",\"duration\":" + std::to_string(seconds) + "}"};
    });
    auto provider = std::make_shared<cloud::GroqProvider>("k", "m", server.base_url(), std::nullopt,
                                                          platform::http::build_http_client());
    providers::TranscriptionRequest request;
    request.audio_data = wav_request_bytes(speechy(700));
    request.vad_engine = audio::VadEngine::Rms;
    auto result = transcribe_file_pipeline(std::move(request), provider, providers::TranscriptionProviderId::Groq);
    ASSERT_TRUE(result) << result.error().display();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(server.peak_concurrency(), 3);
    std::vector<double> lengths;
    for (const auto& r : requests) lengths.push_back(ogg_seconds(r.parts[0].content));
    std::sort(lengths.begin(), lengths.end());
    EXPECT_NEAR(lengths[2], 270, 15);
    EXPECT_NEAR(lengths[1], 270, 15);
    EXPECT_NEAR(lengths[0] + lengths[1] + lengths[2], 700.2, 0.2);
    // Joined in chunk order: the two long chunks first.
    EXPECT_TRUE(result->text.starts_with("c2")) << result->text;
    EXPECT_NEAR(result->duration_s, 700.2, 0.2);
}

// A provider that fails chosen calls, to check error precedence.
class ScriptedProvider : public providers::TranscriptionProvider {
public:
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Deepgram; }
    std::expected<void, std::string> validate() const override { return {}; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override {
        int call = calls.fetch_add(1);
        (void)call;
        double seconds = ogg_seconds(std::string(request.audio_data->begin(), request.audio_data->end()));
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
    request.audio_data = wav_request_bytes(speechy(700));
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
    const auto samples = std::make_shared<const std::vector<int16_t>>(speechy(30));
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
    r.audio_data = wav_request_bytes(speechy(400));
    auto size = r.audio_data->size();
    auto result = transcribe_file_pipeline(std::move(r), local, providers::TranscriptionProviderId::Local);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "see now");
    EXPECT_EQ(local->seen_size, size);
    EXPECT_FALSE(local->seen_mime);
}

}  // namespace
}  // namespace sorvanta::transcription
