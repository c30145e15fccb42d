// The transcribe command and the transcription queries through the built
// program, against a loopback stand-in of the Groq service.
#include "platform/process.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Text that espeak reads into speech.wav in SetUp. The server never transcribes it. It only gives
// the audio real speech, so the run is not skipped as silence the way silence.wav is.
constexpr const char* kSpoken = "the quick brown fox jumps over the lazy dog";
// The reply body every request gets unless a test replaces answer_. Its text has spaces at both
// ends, and its duration of 2.5 is a figure the stored record must not take (see the duration_s
// checks) but the unstored JSON output does.
constexpr const char* kAnswer = R"({"text":" Stand-in transcript about a lazy fox. ","language":"en","duration":2.5})";
// kAnswer's text with the surrounding spaces trimmed, which is what the program is expected to
// print and store.
constexpr const char* kTranscript = "Stand-in transcript about a lazy fox.";

using test::read_file;
using test::write_file;

// The error_code overload leaves the iterator at its end on failure, so a folder that does not
// exist yields an empty list instead of throwing; the silence test relies on this for a recordings
// folder that may never be made.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
}

// The built program in `dir`, hard-linked where the file system allows, so
// that it looks for its libraries and modules there.
fs::path program_in(const fs::path& dir) {
    const fs::path program = dir / "sorvanta-cli";
    std::error_code ec;
    fs::create_hard_link(test::cli_path(), program, ec);
    // A hard link fails across file systems (ec set); copy_file then makes a real copy and throws
    // if that fails too.
    if (ec) fs::copy_file(test::cli_path(), program);
    return program;
}

// Each test gets a fresh data folder, a generated speech.wav and a loopback server whose reply is
// answer_, read at each request, so a test can change the reply between runs.
class Transcribe : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT_NO_FATAL_FAILURE stops SetUp, and so the test, if generating the WAV fails.
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav(kSpoken, speech_wav()));
        // The lambda captures this and returns answer_ by value when a request arrives, not when
        // the server is made.
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest&) { return answer_; });
    }

    fs::path speech_wav() const { return env_.root() / "speech.wav"; }
    // Converted at most once per test, on first use, to a 64 kbit/s MP3.
    fs::path speech_mp3() {
        fs::path mp3 = env_.root() / "speech.mp3";
        if (!fs::exists(mp3)) test::ffmpeg_convert(speech_wav(), mp3, {"-codec:a", "libmp3lame", "-b:a", "64k"});
        return mp3;
    }

    // Runs the program in the test's folder with the Groq service pointed at the stand-in.
    test::RunResult run(const Args& args, test::RunOptions options = {}) {
        // emplace leaves any key the caller's options already hold, so a test can override these
        // two entries (ApiKeyFromTheEnvironmentOrNowhere, ProviderKeyAndAddressFromTheSettings).
        options.env.emplace("SORVANTA_ENDPOINT_GROQ", server_->base_url());
        // A nullopt value leaves the variable unset for the child, so a key from the surrounding
        // environment cannot satisfy the missing-key check.
        options.env.emplace("SORVANTA_GROQ_API_KEY", std::nullopt);
        // Relative names such as "speech.wav" resolve here, and source_notes keeps the path
        // exactly as typed.
        options.cwd = env_.root();
        return test::run_cli(args, options);
    }

    test::ScopedDataDir env_;
    // Default reply: status 200 with kAnswer.
    test::ScriptedResponse answer_{200, kAnswer};
    // Declared after answer_, so it is destroyed first and the server stops before the answer_ its
    // handler reads goes away.
    std::unique_ptr<test::StandInServer> server_;
};

TEST_F(Transcribe, StoresTheRecordAndTheQueriesFindIt) {
    // One full run: upload, print, save the recording and store the row.
    auto r = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, std::string(kTranscript) + "\n");
    std::smatch stored;
    const std::string err = r.err;
    // The new id comes only from this stderr line: 36 characters of lowercase hex digits and
    // dashes.
    ASSERT_TRUE(std::regex_search(err, stored, std::regex("Stored as transcription ([0-9a-f-]{36})\n"))) << r;
    const std::string id = stored[1];

    auto requests = server_->requests();
    // Exactly one upload, to the transcription path below the server's base URL, with the key from
    // --api-key sent as a Bearer token.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer k");

    auto recordings = files_in(env_.data_dir() / "recordings");
    ASSERT_EQ(recordings.size(), 1u);
    // The saved recording is a WAV file: it starts with the RIFF tag.
    EXPECT_EQ(read_file(recordings[0]).substr(0, 4), "RIFF");

    auto list = run({"list"});
    ASSERT_EQ(list.exit_code, 0) << list;
    // A list row starts with the id and a tab; the status and the trimmed transcript end it.
    EXPECT_TRUE(list.out.starts_with(id + "\t")) << list;
    EXPECT_NE(list.out.find("\tcomplete\t" + std::string(kTranscript) + "\n"), std::string::npos) << list;

    // Filters: an unknown status filters nothing; sources compare exactly.
    const std::vector<std::pair<Args, bool>> filters = {
        {{"list", "--status", "bogus"}, true},   {{"list", "--status", "complete"}, true},
        {{"list", "--status", "failed"}, false}, {{"list", "--source", "File"}, true},
        {{"list", "--source", "file"}, false},   {{"list", "--limit", "0"}, false},
    };
    // Each entry pairs a command with whether the stored row should be listed. args[2] and args[3]
    // are the flag and its value, printed to name a failing case. A limit of 0 lists nothing.
    for (const auto& [args, listed] : filters) {
        auto filtered = run(args);
        EXPECT_EQ(filtered.exit_code, 0) << filtered;
        if (listed) EXPECT_TRUE(filtered.out.starts_with(id + "\t")) << args[2] << args[3] << filtered;
        else EXPECT_EQ(filtered.out, "No transcriptions found.\n") << args[2] << args[3];
    }

    auto get = run({"get", id, "--format", "json"});
    ASSERT_EQ(get.exit_code, 0) << get;
    // get --format json prints a single JSON object for the record.
    auto record = nlohmann::json::parse(get.out);
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["text"], kTranscript);
    EXPECT_EQ(record["raw_text"], kTranscript);
    EXPECT_EQ(record["provider"], "groq");
    EXPECT_EQ(record["model"], "whisper-large-v3-turbo");  // the configuration's model: the service names none
    EXPECT_EQ(record["status"], "complete");
    EXPECT_EQ(record["source"], "File");
    EXPECT_EQ(record["source_notes"], "speech.wav");  // the path as typed
    // The service answered "en", but no language is stored.
    EXPECT_TRUE(record["language"].is_null());
    // The stored duration is the decoded input's, not the service's figure.
    EXPECT_GT(record["duration_s"].get<double>(), 1.0);
    // Longer than a second, yet not 2.5, so the service's duration was ignored.
    EXPECT_NE(record["duration_s"].get<double>(), 2.5);
    // The recording path is stored relative to the data folder.
    EXPECT_EQ(record["recording_path"], "recordings/" + recordings[0].filename().string());

    auto text = run({"get", id});
    EXPECT_EQ(text.out, std::string(kTranscript) + "\n") << text;

    // A word from inside the transcript finds the row.
    auto found = run({"search", "lazy"});
    ASSERT_EQ(found.exit_code, 0) << found;
    EXPECT_TRUE(found.out.starts_with(id + "\t")) << found;
    // Both a word that is absent and a query of only spaces report no results rather than listing
    // everything.
    for (const char* query : {"giraffe", "  "}) {
        auto none = run({"search", query});
        EXPECT_EQ(none.exit_code, 0) << query << none;
        EXPECT_EQ(none.out, "No transcriptions found.\n") << query;
    }
    auto none_json = run({"search", "giraffe", "--format", "json"});
    // JSON output of an empty result is an empty array, not the text message.
    EXPECT_EQ(none_json.out, "[]\n");

    // An unknown id exits 1, prints nothing on stdout, and names the id on stderr.
    auto missing = run({"get", "nope"});
    EXPECT_EQ(missing.exit_code, 1) << missing;
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Transcription not found: nope\n");
    // Ids match case-sensitively: the same id in upper case is not found. The lambda is called at
    // once to build that argument.
    auto other_case = run({"get", [&] {
                               std::string upper = id;
                               // The cast to unsigned char keeps toupper defined for bytes above
                               // 127.
                               for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                               return upper;
                           }()});
    EXPECT_EQ(other_case.exit_code, 1) << other_case;
}

TEST_F(Transcribe, APlainWavIsSentWithoutLoadingTheFfmpegLibraries) {
    // speech.wav is 16 kHz mono 16-bit as the ffmpeg program writes it. A
    // copy with a chunk after its samples is left to the FFmpeg libraries,
    // which read the same samples: both send the same bytes. The dynamic
    // loader's trace tells which run opened them.
    std::string tail = read_file(speech_wav());
    // Appends a RIFF LIST chunk: tag, a little-endian size of 4, then the four bytes "INFO" as its
    // body.
    tail += std::string("LIST") + std::string("\x04\x00\x00\x00", 4) + "INFO";
    // The RIFF size field counts every byte after the "RIFF" tag and the size field itself, hence
    // the 8 subtracted.
    const auto riff_size = static_cast<uint32_t>(tail.size() - 8);
    // Bytes 4 to 7 of the file get the new size, least significant byte first.
    for (int i = 0; i < 4; ++i) tail[4 + i] = static_cast<char>((riff_size >> (8 * i)) & 0xFF);
    write_file(env_.root() / "tail.wav", tail);

    std::vector<std::string> sent;
    for (const char* name : {"speech.wav", "tail.wav"}) {
        test::RunOptions options;
        // LD_DEBUG=files makes glibc's dynamic loader report each library it opens on stderr, so
        // the next check can see whether libavformat was loaded.
        options.env.emplace("LD_DEBUG", "files");
        auto r = run({"transcribe", name, "--provider", "groq", "--api-key", "k", "--stdout-only"}, options);
        ASSERT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, std::string(kTranscript) + "\n");
        EXPECT_EQ(r.err.find("libavformat") != std::string::npos, std::string(name) == "tail.wav") << name;
        auto requests = server_->requests();
        // The server keeps every request across runs, so each run adds exactly one.
        ASSERT_EQ(requests.size(), sent.size() + 1);
        // The uploaded audio is the multipart part named "file".
        for (const auto& part : requests.back().parts)
            if (part.name == "file") sent.push_back(part.content);
        ASSERT_EQ(sent.size(), requests.size()) << name;
    }
    // Both routes upload identical bytes, and the upload is Ogg (OggS tag) although the input was
    // WAV.
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0].substr(0, 4), "OggS");
}

TEST_F(Transcribe, ApiKeyFromTheEnvironmentOrNowhere) {
    test::RunOptions with_env;
    // operator[] sets the key; run's emplace then leaves it alone.
    with_env.env["SORVANTA_GROQ_API_KEY"] = "env-key";
    // run() only fills in what the options leave unset.
    auto r = run({"transcribe", "speech.wav", "--provider", "groq", "--stdout-only"}, with_env);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, std::string(kTranscript) + "\n");
    ASSERT_EQ(server_->requests().size(), 1u);
    EXPECT_EQ(server_->requests()[0].header("authorization"), "Bearer env-key");

    // Without these options run unsets the key variable, and there is no --api-key, so the command
    // fails before any upload.
    auto missing = run({"transcribe", "speech.wav", "--provider", "groq"});
    EXPECT_EQ(missing.exit_code, 1) << missing;
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "Error: No API key for groq. Provide --api-key, set SORVANTA_GROQ_API_KEY, or configure in the desktop "
              "app.\n");
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(Transcribe, PipedAudioWithStdoutOnlyStoresNothing) {
    fs::path mp3;
    // The assignment sits inside ASSERT_NO_FATAL_FAILURE so a failed conversion ends the test
    // here.
    ASSERT_NO_FATAL_FAILURE(mp3 = speech_mp3());
    test::RunOptions piped;
    piped.stdin_data = read_file(mp3);
    // With no input path the audio is read from stdin; the next run names stdin explicitly with
    // "-".
    auto r = run({"transcribe", "--provider", "groq", "--api-key", "k", "--stdout-only"}, piped);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, std::string(kTranscript) + "\n");
    EXPECT_EQ(r.err.find("Stored as transcription"), std::string::npos) << r;

    auto json = run({"transcribe", "-", "--provider", "groq", "--api-key", "k", "--stdout-only", "--format", "json"},
                    piped);
    ASSERT_EQ(json.exit_code, 0) << json;
    // In this form the keys appear in alphabetical order with two-space indentation, and
    // duration_s is the service's 2.5, unlike the stored record's.
    EXPECT_EQ(json.out, "{\n  \"duration_s\": 2.5,\n  \"provider\": \"groq\",\n  \"text\": \"" + std::string(kTranscript) +
                            "\"\n}\n");

    EXPECT_EQ(server_->requests().size(), 2u);

    // Nothing stored, and the piped audio's temporary file is gone.
    EXPECT_FALSE(fs::exists(env_.data_dir() / "sorvanta.sqlite"));
    EXPECT_FALSE(fs::exists(env_.data_dir() / "recordings"));
    for (const auto& f : files_in(env_.tmp()))
        EXPECT_FALSE(f.filename().string().starts_with("sorvanta_cli_stdin_")) << f;
}

TEST_F(Transcribe, ProviderKeyAndAddressFromTheSettings) {
    // Settings that make groq the active file-transcription provider with a saved key and a base
    // URL below the loopback server.
    write_file(env_.data_dir() / "settings.json",
               nlohmann::json{{"file_transcription",
                               {{"activeProvider", "groq"},
                                {"providers",
                                 {{"groq", {{"apiKey", "saved-key"}, {"baseUrl", server_->base_url() + "/saved/v1"}}}}}}}}
                   .dump());
    test::RunOptions no_endpoint;
    // A nullopt removes run's endpoint override, so only the saved baseUrl can route the upload;
    // neither --provider nor --api-key is given.
    no_endpoint.env["SORVANTA_ENDPOINT_GROQ"] = std::nullopt;
    auto r = run({"transcribe", "speech.wav", "--stdout-only", "--language", "en"}, no_endpoint);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, std::string(kTranscript) + "\n");
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The transcription path is appended to the saved baseUrl of /saved/v1.
    EXPECT_EQ(requests[0].path, "/saved/v1/audio/transcriptions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer saved-key");
}

TEST_F(Transcribe, SilenceNoProviderAndServiceFailure) {
    // Two seconds of silence.
    test::write_wav(env_.root() / "silence.wav", test::silence(2.0));
    // The database is opened first; a first run's migration notes aside.
    ASSERT_EQ(run({"list"}).exit_code, 0);
    // Silence exits 0, prints nothing on stdout, explains itself on stderr and uploads nothing.
    auto silent = run({"transcribe", "silence.wav", "--provider", "groq", "--api-key", "k"});
    EXPECT_EQ(silent.exit_code, 0) << silent;
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, "No speech detected in audio. Skipping transcription.\n");

    // No --provider and no settings file: an error before any upload.
    auto unnamed = run({"transcribe", "speech.wav"});
    EXPECT_EQ(unnamed.exit_code, 1) << unnamed;
    EXPECT_EQ(unnamed.err, "Error: No --provider specified and no active provider in app settings\n");

    // From here on the server answers 500 with a JSON error body.
    answer_ = test::ScriptedResponse{500, R"({"error":"boom"})"};
    auto failed = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"});
    EXPECT_EQ(failed.exit_code, 1) << failed;
    EXPECT_EQ(failed.out, "");
    // (The client's own error log line may come first.)
    EXPECT_TRUE(failed.err.ends_with("Error: API error (500): {\"error\":\"boom\"}\n")) << failed;
    EXPECT_EQ(server_->requests().size(), 1u);  // the silence was never sent

    // The failed upload left neither a row nor a recording file.
    auto list = run({"list"});
    EXPECT_EQ(list.exit_code, 0) << list;
    EXPECT_EQ(list.out, "No transcriptions found.\n");
    EXPECT_TRUE(files_in(env_.data_dir() / "recordings").empty());
}

// A service's answer can hold terminal control sequences: the text forms
// show them as U+FFFD, the stored record and the JSON forms keep the text as
// it came.
TEST_F(Transcribe, ControlCharactersInAnAnswerCannotDriveTheTerminal) {
    // The JSON escapes a NUL, an ESC that begins a colour sequence, and a BEL. sent is that text
    // as raw bytes; shown has each of the three replaced by U+FFFD while the printable "[31m"
    // stays.
    answer_ = test::ScriptedResponse{200, R"({"text":"a\u0000b \u001b[31mred\u0007 c"})"};
    const std::string sent = std::string("a") + '\0' + "b \x1b[31mred\x07 c";
    const std::string shown = "a\uFFFDb \uFFFD[31mred\uFFFD c";
    auto r = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, shown + "\n");
    std::smatch stored;
    const std::string err = r.err;
    ASSERT_TRUE(std::regex_search(err, stored, std::regex("Stored as transcription ([0-9a-f-]{36})\n"))) << r;
    const std::string id = stored[1];

    // Text output of get and list shows the replaced form; JSON get and JSON transcribe return the
    // raw bytes.
    EXPECT_EQ(run({"get", id}).out, shown + "\n");
    EXPECT_TRUE(run({"list"}).out.ends_with("\tcomplete\t" + shown + "\n"));
    EXPECT_EQ(nlohmann::json::parse(run({"get", id, "--format", "json"}).out)["text"], sent);
    auto json = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k", "--format", "json", "--stdout-only"});
    ASSERT_EQ(json.exit_code, 0) << json;
    EXPECT_EQ(nlohmann::json::parse(json.out)["text"], sent);
}

TEST_F(Transcribe, AFinishedTranscriptIsPrintedWhenStoringFails) {
    // A file where the recordings folder should be is found before anything
    // is sent. (A row that cannot be stored after the upload is covered with
    // the data directory's tests.)
    fs::create_directories(env_.data_dir());
    // A regular file takes the place of the recordings folder.
    write_file(env_.data_dir() / "recordings", "not a folder");
    auto r = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"});
    // The run fails with exit 1, prints no transcript, sends no request and stores nothing.
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("recordings is not a folder"), std::string::npos) << r;
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(r.err.find("Stored as transcription"), std::string::npos) << r;
}

TEST_F(Transcribe, LocalModelAndTheOfflineFallback) {
    // No model file under HOME yet: the local provider refuses with one error line.
    auto missing = run({"transcribe", "speech.wav", "--provider", "local", "--stdout-only"});
    EXPECT_EQ(missing.exit_code, 1) << missing;
    EXPECT_TRUE(missing.err.ends_with(
        "Error: Invalid provider config: Whisper Tiny (English) model not downloaded. Please download it first.\n"))
        << missing;

    // A random-weight model: it decodes gibberish, quickly with a short text context.
    fs::path model;
    ASSERT_NO_FATAL_FAILURE(model = test::tiny_whisper_model(env_.root() / "gen", {"--n-text-ctx", "24"}));
    // The folder and file name under HOME where the program looks for this local model.
    fs::path folder = env_.home() / ".sorvanta" / "models" / "transcription" / "whisper_tiny_en";
    fs::create_directories(folder);
    fs::copy_file(model, folder / "ggml-tiny.en-q8_0.bin");

    // Only the exit code is checked, since random weights decode gibberish; no request reaches the
    // server.
    auto local = run({"transcribe", "speech.wav", "--provider", "local", "--accelerator", "cpu", "--stdout-only"});
    EXPECT_EQ(local.exit_code, 0) << local;
    EXPECT_TRUE(server_->requests().empty());

    // An overloaded service: --offline-fallback answers with the local model.
    answer_ = test::ScriptedResponse{503, "busy"};
    test::RunOptions logged;
    // At info level the fallback note appears on stderr.
    logged.env["SORVANTA_LOG"] = "info";
    auto fallback = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k", "--offline-fallback",
                         "--stdout-only", "--format", "json"},
                        logged);
    EXPECT_EQ(fallback.exit_code, 0) << fallback;
    // One upload attempt, then the local model answers.
    EXPECT_EQ(server_->requests().size(), 1u);
    EXPECT_NE(fallback.err.find("Falling back from groq to local model WhisperTinyEn"), std::string::npos) << fallback;
    // The JSON still names the requested provider, groq, after the fallback.
    EXPECT_EQ(nlohmann::json::parse(fallback.out)["provider"], "groq");
}

// whisper.cpp's CPU code is a set of modules beside the program. Without
// them a Whisper transcription fails as a damaged model does, with one line
// naming what is missing, and nothing crashes.
TEST_F(Transcribe, WhisperWithoutItsCpuModulesFailsWithOneClearError) {
    fs::path model;
    ASSERT_NO_FATAL_FAILURE(model = test::tiny_whisper_model(env_.root() / "gen", {"--n-text-ctx", "24"}));
    fs::path folder = env_.home() / ".sorvanta" / "models" / "transcription" / "whisper_tiny_en";
    fs::create_directories(folder);
    fs::copy_file(model, folder / "ggml-tiny.en-q8_0.bin");
    // A folder holding only the program's copy, without the libggml-cpu modules beside the
    // original.
    const fs::path dir = env_.root() / "bare";
    fs::create_directories(dir);
    test::RunOptions options;
    // options.binary picks the executable to run; run still adds the endpoint, key and working
    // folder.
    options.binary = program_in(dir);

    auto r = run({"transcribe", "speech.wav", "--provider", "local", "--accelerator", "cpu"}, options);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // The error names the folder searched, so it contains the copy's directory.
    EXPECT_TRUE(r.err.ends_with("Error: API error (0): Local model inference failed: Failed to load Whisper model "
                                "with cpu accelerator: inference error: whisper.cpp's CPU code could not be loaded: "
                                "no libggml-cpu-*.so beside the executable in " + dir.string() + "\n"))
        << r;
    EXPECT_EQ(r.err.find("Stored as transcription"), std::string::npos) << r;

    // The same model beside the modules transcribes.
    auto local = run({"transcribe", "speech.wav", "--provider", "local", "--accelerator", "cpu", "--stdout-only"});
    EXPECT_EQ(local.exit_code, 0) << local;
}

// An ONNX Runtime that loads and passes the version check but cannot create
// its environment: only its status functions and CreateEnvWithCustomLogger
// are filled in.
constexpr const char* kEnvlessOnnxRuntime = R"(
#include <stdlib.h>
#include <string.h>
typedef struct { int code; char* message; } Status;
static void* create_status(int code, const char* message) {
    Status* s = malloc(sizeof(Status));
    s->code = code;
    s->message = strdup(message);
    return s;
}
static int error_code(const void* s) { return ((const Status*)s)->code; }
static const char* error_message(const void* s) { return ((const Status*)s)->message; }
static void release_status(void* s) { if (s) { free(((Status*)s)->message); free(s); } }
static void* create_env(void* logger, void* param, int level, const char* id, void** out) {
    (void)logger; (void)param; (void)level; (void)id;
    *out = 0;
    return create_status(1, "no environment in this build");
}
static void* table[200];
static const void* get_api(unsigned version) {
    (void)version;
    table[0] = (void*)create_status; table[1] = (void*)error_code; table[2] = (void*)error_message;
    table[3] = (void*)create_env; table[4] = (void*)create_env; table[93] = (void*)release_status;
    return table;
}
static const char* version_string(void) { return "1.24.0"; }
static struct { const void* (*get_api)(unsigned); const char* (*version)(void); } base = { get_api, version_string };
const void* OrtGetApiBase(void) { return &base; }
)";

// The environment is created on first use: a library whose environment
// cannot be created costs a command that needs none of it nothing, and the
// first scorer that needs it tells the failure once and falls back as before.
TEST_F(Transcribe, OnnxRuntimeEnvironmentFailsOnlyWhenFirstNeeded) {
    const fs::path dir = env_.root() / "envless";
    fs::create_directories(dir);
    write_file(dir / "ort.c", kEnvlessOnnxRuntime);
    // Compiles the C source into libonnxruntime.so.1 beside the copied program, so that copy finds
    // this library.
    auto built = platform::run_process("cc", {"-shared", "-fPIC", "-o", (dir / "libonnxruntime.so.1").string(),
                                              (dir / "ort.c").string()});
    // built is empty when the compiler could not be started; a started compiler that fails shows
    // its stderr.
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->exit_code, 0) << built->stderr_text;
    test::RunOptions options;
    options.binary = program_in(dir);

    auto version = run({"-v"}, options);
    EXPECT_EQ(version.exit_code, 0) << version;
    // Printing the version never creates the environment, so no warning appears.
    EXPECT_EQ(version.err, "") << version;

    const std::string warning =
        "Warning: ONNX Runtime not available (local models will not work): no environment in this build\n";
    // The rms scorer needs no ONNX Runtime, so stderr never mentions it.
    auto rms = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k", "--batch-vad", "rms", "--stdout-only"},
                   options);
    EXPECT_EQ(rms.exit_code, 0) << rms;
    EXPECT_EQ(rms.err.find("ONNX Runtime"), std::string::npos) << rms;

    auto neural = run({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k", "--batch-vad", "neural",
                       "--stdout-only"},
                      options);
    // The neural scorer needs the environment: the warning comes first, the transcription still
    // succeeds.
    EXPECT_EQ(neural.exit_code, 0) << neural;
    EXPECT_EQ(neural.out, std::string(kTranscript) + "\n");
    EXPECT_TRUE(neural.err.starts_with(warning)) << neural;
    // Searching from index 1 skips the copy at the start, so the warning appears exactly once.
    EXPECT_EQ(neural.err.find(warning, 1), std::string::npos) << neural;
    // The scorer's own fallback, as without the library.
    EXPECT_NE(neural.err.find("Neural VAD unavailable (Failed to create session builder: no environment in this build); "
                              "using RMS voice activity scoring instead"),
              std::string::npos)
        << neural;
}

}  // namespace
}  // namespace sorvanta
