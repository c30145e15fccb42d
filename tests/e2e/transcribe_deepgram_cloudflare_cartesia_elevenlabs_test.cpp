// The transcribe command through the Deepgram, Cloudflare Workers AI,
// Cartesia and ElevenLabs clients, each pointed at a loopback stand-in.
#include "platform/hashes.h"
#include "support/cloud_stand_in.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The transcript prints as the text, and metadata.duration shows as "duration_s" in the JSON
// output.
constexpr const char* kDeepgramAnswer =
    R"({"metadata":{"duration":2.5},"results":{"channels":[{"alternatives":[{"transcript":"hello world","words":[)"
    R"({"word":"hello","start":0.1,"end":0.5},{"word":"world","start":0.6,"end":1.0}]}]}]}})";
// This is the query with no --model or --language: model nova-3, opt-out, smart formatting and
// language=multi.
constexpr const char* kDeepgramQuery = "model=nova-3&mip_opt_out=true&smart_format=true&language=multi";

// A 16 kHz mono WAV, as the prepared audio always is.
void expect_prepared_wav(const std::string& bytes) {
    // 44 bytes is the canonical WAV header size; every index read below falls inside it.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // Byte 22 is the low byte of the channel count in the canonical header.
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 1);  // channels
    // The rate is read little-endian from bytes 24 to 26; byte 27 is not read. For example, 16000
    // is 0x3E80, stored as 0x80, 0x3E, 0x00, which gives 0x80 | 0x3E<<8 | 0 = 16000. Shifts bind
    // tighter than |, so no parentheses are needed.
    const auto rate = static_cast<unsigned char>(bytes[24]) | static_cast<unsigned char>(bytes[25]) << 8 |
                      static_cast<unsigned char>(bytes[26]) << 16;
    EXPECT_EQ(rate, 16000);
}

class CloudTranscribe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav("hello world, this is a test", env_.root() / "speech.wav"));
        // The handler reads answer_ at request time, so each test sets the reply just before its
        // run.
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest&) { return answer_; });
    }

    test::RunResult run(const std::string& provider, Args extra, test::RunOptions options = {}) {
        Args args = {"transcribe", "speech.wav", "--provider", provider, "--stdout-only"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The endpoint variables of all four providers point at the same server, so whichever
        // provider a run picks reaches it. The key variables are given no value.
        for (const char* id : {"DEEPGRAM", "CLOUDFLARE", "CARTESIA", "ELEVENLABS"}) {
            options.env.emplace(std::string("SORVANTA_ENDPOINT_") + id, server_->base_url());
            options.env.emplace(std::string("SORVANTA_") + id + "_API_KEY", std::nullopt);
        }
        options.cwd = env_.root();
        return test::run_cli(args, options);
    }

    // Returns an empty RecordedRequest when nothing arrived, so the checks fail on its fields
    // instead of calling back() on an empty vector.
    test::RecordedRequest last() const {
        auto all = server_->requests();
        return all.empty() ? test::RecordedRequest{} : all.back();
    }

    // Writes {"file_transcription": {"providers": ...}} to settings.json in the data directory.
    // The file stays for every later run in the same test.
    void save_provider_settings(const nlohmann::json& providers) {
        test::write_file(env_.data_dir() / "settings.json",
                         nlohmann::json{{"file_transcription", {{"providers", providers}}}}.dump());
    }

    test::ScopedDataDir env_;
    test::ScriptedResponse answer_{200, "{}"};
    std::unique_ptr<test::StandInServer> server_;
};

TEST_F(CloudTranscribe, Deepgram) {
    answer_ = {200, kDeepgramAnswer};
    auto r = run("deepgram", {"--api-key", "k"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hello world\n");
    auto seen = last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, std::string("/v1/listen?") + kDeepgramQuery);
    // Deepgram's key goes under the "Token" scheme, not "Bearer".
    EXPECT_EQ(seen.header("authorization"), "Token k");
    EXPECT_EQ(seen.header("content-type"), "audio/wav");
    expect_prepared_wav(seen.body);

    auto json = run("deepgram", {"--api-key", "k", "--format", "json"});
    ASSERT_EQ(json.exit_code, 0) << json;
    EXPECT_NE(json.out.find("\"duration_s\": 2.5"), std::string::npos) << json;
    EXPECT_NE(json.out.find("\"provider\": \"deepgram\""), std::string::npos) << json;

    // Model and language replace the defaults. A model holding '&' and '=' is percent-encoded as
    // %26 and %3D. With that model and no --language, no language parameter is sent at all.
    const std::pair<Args, std::string> variations[] = {
        {{"--model", "nova-2-general", "--language", "de"}, "model=nova-2-general&mip_opt_out=true&smart_format=true&language=de"},
        {{"--model", "nova-3&x=1"}, "model=nova-3%26x%3D1&mip_opt_out=true&smart_format=true"},
    };
    for (const auto& [extra, query] : variations) {
        Args args = {"--api-key", "k"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto v = run("deepgram", args);
        ASSERT_EQ(v.exit_code, 0) << v;
        EXPECT_EQ(last().target, "/v1/listen?" + query);
    }
    // stderr first carries a detail line with the full URL, status and body, then ends with the
    // short line shown to the user. Nothing goes to stdout.
    answer_ = {401, "Invalid credentials", "text/plain"};
    auto refused = run("deepgram", {"--api-key", "k"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Deepgram API error: " + server_->base_url() + "/v1/listen?" + kDeepgramQuery +
                               " 401 - Invalid credentials"),
              std::string::npos)
        << refused;
    EXPECT_TRUE(refused.err.ends_with("Error: API error (401): Invalid credentials\n")) << refused;

    answer_ = {200, kDeepgramAnswer};
    // Turning smart_format off in settings swaps "smart_format=true" for "punctuate=true" in the
    // query.
    save_provider_settings({{"deepgram", {{"smart_format", false}}}});
    auto punctuated = run("deepgram", {"--api-key", "k"});
    ASSERT_EQ(punctuated.exit_code, 0) << punctuated;
    EXPECT_EQ(last().target, "/v1/listen?model=nova-3&mip_opt_out=true&punctuate=true&language=multi");
}

TEST_F(CloudTranscribe, CloudflareNovaAndWhisperForms) {
    // The Nova form nests the Deepgram-shaped result under "result".
    answer_ = {200, R"({"result":{"results":{"channels":[{"alternatives":[{"transcript":"hi"}]}]}},"success":true,"errors":[]})"};
    auto nova = run("cloudflare", {"--api-key", "k", "--account-id", "acc1"});
    ASSERT_EQ(nova.exit_code, 0) << nova;
    EXPECT_EQ(nova.out, "hi\n");
    auto seen = last();
    // The account id sits in the path. The default model is @cf/deepgram/nova-3, and its query
    // carries the opt-out and language=multi.
    EXPECT_EQ(seen.target, "/client/v4/accounts/acc1/ai/run/@cf/deepgram/nova-3?mip_opt_out=true&language=multi");
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    EXPECT_EQ(seen.header("content-type"), "audio/wav");
    expect_prepared_wav(seen.body);

    // The Whisper form takes a JSON body rather than raw audio, and "--language de" becomes the
    // name "german".
    answer_ = {200, R"({"result":{"text":"hallo"},"success":true})"};
    const Args whisper = {"--api-key", "k", "--account-id", "acc1", "--model", "@cf/openai/whisper-large-v3-turbo",
                          "--language", "de"};
    auto w = run("cloudflare", whisper);
    ASSERT_EQ(w.exit_code, 0) << w;
    EXPECT_EQ(w.out, "hallo\n");
    seen = last();
    EXPECT_EQ(seen.target, "/client/v4/accounts/acc1/ai/run/@cf/openai/whisper-large-v3-turbo");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    // The body is cut into a fixed prefix and suffix. The middle must be base64, and it must
    // decode to the prepared WAV.
    const std::string prefix = R"({"audio":")", suffix = R"(","language":"german"})";
    ASSERT_TRUE(seen.body.starts_with(prefix) && seen.body.ends_with(suffix)) << seen.body.substr(0, 40);
    auto wav = platform::base64_decode(seen.body.substr(prefix.size(), seen.body.size() - prefix.size() - suffix.size()));
    ASSERT_TRUE(wav);
    expect_prepared_wav(std::string(wav->begin(), wav->end()));

    // A 200 reply with "success": false and no error entries gives status 0 and "Unknown error".
    answer_ = {200, R"({"result":{"text":"x"},"success":false,"errors":[]})"};
    auto unsuccessful = run("cloudflare", whisper);
    EXPECT_EQ(unsuccessful.exit_code, 1) << unsuccessful;
    EXPECT_TRUE(unsuccessful.err.ends_with("Error: API error (0): Unknown error\n")) << unsuccessful;

    // The request count is taken before the keyless run, so the check can show that the run added
    // no request.
    const auto before = server_->requests().size();
    test::RunResult keyless = run("cloudflare", {"--api-key", "", "--account-id", "acc1"});
    EXPECT_EQ(keyless.exit_code, 1) << keyless;
    EXPECT_EQ(keyless.err, "Error: Invalid provider config: API token is required\n");
    EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(CloudTranscribe, Cartesia) {
    answer_ = {200, R"({"text":"hi"})"};
    auto r = run("cartesia", {"--api-key", "k"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "hi\n");
    auto seen = last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/stt");
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    // Each request carries the fixed version header.
    EXPECT_EQ(seen.header("cartesia-version"), "2026-03-01");
    // As the expected list reads, with_type writes the file part as "name=filename;type" and the
    // other fields as "name=value", in the order sent.
    EXPECT_EQ(test::form_fields(seen, /*with_type=*/true),
              (std::vector<std::string>{"file=audio.wav;audio/wav", "model=ink-whisper"}));
    ASSERT_FALSE(seen.parts.empty());
    expect_prepared_wav(seen.parts[0].content);

    answer_ = {400, R"({"error":"bad"})"};
    auto refused = run("cartesia", {"--api-key", "k"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    // For a refusal, the reply body is printed as it came.
    EXPECT_EQ(refused.err, "Error: API error (400): {\"error\":\"bad\"}\n");

    // A key of only a blank counts as missing and is refused before any request.
    auto blank = run("cartesia", {"--api-key", " "});
    EXPECT_EQ(blank.exit_code, 1) << blank;
    EXPECT_EQ(blank.err, "Error: Invalid provider config: Cartesia API key is required\n");
}

TEST_F(CloudTranscribe, ElevenLabs) {
    answer_ = {200, R"({"text":"Hi"})"};
    auto r = run("elevenlabs", {"--api-key", "k"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "Hi\n");
    auto seen = last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/speech-to-text");
    EXPECT_EQ(seen.header("xi-api-key"), "k");
    // The five default form fields, in the order they are sent. The variations below change one of
    // them by its index.
    const std::vector<std::string> defaults = {"file=audio.wav;audio/wav", "model_id=scribe_v2", "timestamps_granularity=none",
                                               "no_verbatim=true", "tag_audio_events=false"};
    EXPECT_EQ(test::form_fields(seen, /*with_type=*/true), defaults);
    ASSERT_FALSE(seen.parts.empty());
    expect_prepared_wav(seen.parts[0].content);

    struct Variation {
        Args extra;
        nlohmann::json settings;
        // For example, {5, "language_code="} appends to the five defaults, while {1, ...} replaces
        // model_id.
        std::pair<size_t, std::string> changed;  // index in the fields, and its new text
    };
    // An empty --language adds an empty "language_code=" field at the end. A model flag replaces
    // model_id. Turning off no_verbatim in settings flips field 3.
    const Variation variations[] = {
        {{"--language", ""}, nullptr, {5, "language_code="}},
        {{"--model", "scribe_v3"}, nullptr, {1, "model_id=scribe_v3"}},
        {{}, {{"elevenlabs", {{"no_verbatim", false}}}}, {3, "no_verbatim=false"}},
    };
    for (const auto& v : variations) {
        // Settings are written only for the last variation, so the two runs before it read no
        // settings file.
        if (!v.settings.is_null()) save_provider_settings(v.settings);
        Args args = {"--api-key", "k"};
        args.insert(args.end(), v.extra.begin(), v.extra.end());
        auto run_v = run("elevenlabs", args);
        ASSERT_EQ(run_v.exit_code, 0) << run_v;
        auto expected = defaults;
        // An index inside the defaults replaces that field; index 5 is one past the end, so the
        // field is appended.
        if (v.changed.first < expected.size()) expected[v.changed.first] = v.changed.second;
        else expected.push_back(v.changed.second);
        EXPECT_EQ(test::form_fields(last(), /*with_type=*/true), expected);
    }

    answer_ = {401, "invalid key", "text/plain"};
    auto refused = run("elevenlabs", {"--api-key", "k"});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    // The detail line with status and body comes first, then the short user-facing line ends
    // stderr.
    EXPECT_NE(refused.err.find("ElevenLabs API error: 401 - invalid key"), std::string::npos) << refused;
    EXPECT_TRUE(refused.err.ends_with("Error: API error (401): invalid key\n")) << refused;
}

}  // namespace
}  // namespace sorvanta
