// `meetings import` through the built program: the meeting, its files and
// rows, the segments sent one by one to a loopback speech service, the
// transcript file, automatic titles from a loopback language model, and the
// printed results.
#include "features/audio/wav.h"
#include "persistence/db_test_util.h"
#include "support/cloud_stand_in.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;
using nlohmann::ordered_json;

// The two-phrase recording that SetUp writes into the work folder. Its stem, "Weekly sync",
// becomes the meeting name, the notes folder and the notes file stem that the tests below look
// for.
constexpr const char* kSpeech = "Weekly sync.wav";
// Paths the loopback server records: speech uploads arrive at the first, title requests at the
// second. The server's handler compares only against kChatPath, so any other path gets the speech
// answer.
constexpr const char* kTranscriptionPath = "/openai/v1/audio/transcriptions";
constexpr const char* kChatPath = "/v1/chat/completions";

// Reads a WAV file into 16-bit samples. Both a header that will not parse and samples that cannot
// be read give an empty vector, so callers test for emptiness instead of handling an error.
std::vector<int16_t> wav_samples(const fs::path& file) {
    const std::string bytes = test::read_file(file);
    // The parser takes unsigned bytes, so the span views the string's own storage without copying
    // it; `bytes` lives until the function returns.
    std::span<const unsigned char> view(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    auto parsed = audio::parse_wav(view);
    if (!parsed) return {};
    auto samples = audio::read_wav_i16(*parsed);
    return samples ? *samples : std::vector<int16_t>{};
}

// The transcript file beside a notes file (both relative to the notes folder).
std::string transcript_of(const std::string& notes_file) {
    // For example "Team/Sync/Weekly sync/Weekly sync.notes.md" becomes "Team/Sync/Weekly
    // sync/Weekly sync.transcript.md". The `$` anchor replaces only a trailing suffix, so a path
    // without it comes back unchanged.
    return std::regex_replace(notes_file, std::regex("\\.notes\\.md$"), ".transcript.md");
}

std::vector<std::string> keys_of(const std::string& json_text) {
    // ordered_json keeps keys in the order they appear in the text, so the list shows the order in
    // which the program printed them; the JSON checks compare it against a sorted list.
    const ordered_json object = ordered_json::parse(json_text);
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Each test gets its own data folder through env_, a work folder that holds the input audio, a
// database made by one earlier run, and a loopback server. The server reads speech_answer_ and
// chat_answer_ on every request, so a test body can change an answer between two runs.
class MeetingsImport : public ::testing::Test {
protected:
    void SetUp() override {
        // The work folder must exist before the WAV files are written into it.
        fs::create_directories(work());
        // Two spoken phrases with two seconds of silence between them.
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav("Good morning everyone, let us begin.", env_.tmp() / "a.wav"));
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav("The budget is ready for review.", env_.tmp() / "b.wav"));
        // The first phrase, two seconds of silence, then the second phrase. The transcribing tests
        // expect at least two uploads from this one file.
        std::vector<int16_t> samples = wav_samples(env_.tmp() / "a.wav");
        ASSERT_FALSE(samples.empty());
        const auto gap = test::silence(2.0);
        samples.insert(samples.end(), gap.begin(), gap.end());
        const auto second = wav_samples(env_.tmp() / "b.wav");
        samples.insert(samples.end(), second.begin(), second.end());
        test::write_wav(work() / kSpeech, samples);
        // Three seconds with no speech, used to check that an import sends no request when nothing
        // is heard.
        test::write_wav(work() / "silence.wav", test::silence(3.0));

        // A new database reports a repaired migration once: make it here.
        auto first = test::run_cli({"meetings", "list"});
        // This run also creates sorvanta.sqlite, so rows(), value() and the direct inserts can
        // connect before any import. Because it runs before server_ exists, requests() later holds
        // only requests from test bodies.
        ASSERT_EQ(first.exit_code, 0) << first;

        // The lambda captures `this` and returns whichever answer member is current when the
        // request arrives.
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest& request) {
            return request.path == kChatPath ? chat_answer_ : speech_answer_;
        });
    }

    // Relative input names such as kSpeech resolve against this folder, because run() uses it as
    // the working directory.
    fs::path work() const { return env_.root() / "work"; }
    // The program writes each meeting's folder, notes file and transcript file under this folder.
    // The notes_file column is stored relative to it.
    fs::path notes() const { return env_.data_dir() / "notes"; }

    // Runs the program in the work folder with the Groq service at the stand-in.
    test::RunResult run(const Args& args, test::RunOptions options = {}) {
        // Points the speech service endpoint at the loopback server, so every upload is recorded
        // there.
        options.env.emplace("SORVANTA_ENDPOINT_GROQ", server_->base_url());
        // Passes the key variable as nullopt. The "No API key for groq" case below expects no key
        // to be found when --api-key is absent.
        options.env.emplace("SORVANTA_GROQ_API_KEY", std::nullopt);
        // Error messages echo the name as given, for example "File not found: missing.wav",
        // because the program resolves names against this folder.
        options.cwd = work();
        return test::run_cli(args, options);
    }

    // The meeting id of a successful run that printed its result as JSON.
    std::string json_id(const test::RunResult& r) {
        EXPECT_EQ(r.exit_code, 0) << r;
        return ordered_json::parse(r.out).value("id", "");
    }

    // Opens a fresh connection for each query, so it sees whatever the last program run committed.
    Rows rows(std::string_view sql, std::initializer_list<persistence::SqlParam> params = {}) {
        auto connection = persistence::test::connect(env_.data_dir() / "sorvanta.sqlite");
        return persistence::test::rows(*connection, sql, params);
    }
    std::string value(std::string_view sql, std::initializer_list<persistence::SqlParam> params = {}) {
        auto result = rows(sql, params);
        // Anything other than exactly one row with one column yields a sentinel string. A query
        // about a missing meeting then fails as a readable mismatch instead of indexing out of
        // range.
        return result.size() == 1 && result[0].size() == 1 ? result[0][0] : "<no single value>";
    }

    // Makes a custom language-model provider the active one, with its base URL at the server plus
    // "/v1". The title requests then arrive at kChatPath, as the chat counts below confirm.
    void use_chat_model() {
        test::write_file(env_.data_dir() / "settings.json",
                         R"({"llm": {"activeProvider": "custom", "providers": {"custom": {"api_key": "k", "model": "m", )"
                         R"("base_url": ")" +
                             server_->base_url() + R"(/v1"}}}})");
    }
    void answer_chat(const std::string& content) {
        // Wraps the content in a chat completion with a single assistant choice. That content is
        // the text the program parses for a title and description.
        chat_answer_.body = ordered_json{{"model", "m"},
                                         {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
                                .dump();
    }

    // Queries the server again on every call, so counts grow across runs within one test. Tests
    // that need one run's count subtract an earlier count.
    std::vector<test::RecordedRequest> requests_to(std::string_view path) {
        std::vector<test::RecordedRequest> out;
        for (auto& r : server_->requests())
            if (r.path == path) out.push_back(std::move(r));
        return out;
    }

    test::ScopedDataDir env_;
    // By default every segment is transcribed as "hello there", which the tests then look for in
    // the printed output, the segment rows and the transcript file.
    test::ScriptedResponse speech_answer_{200, R"({"text":"hello there"})"};
    // An empty object until answer_chat fills it in. Titling also needs use_chat_model, or the
    // program sends no chat request at all.
    test::ScriptedResponse chat_answer_{200, "{}"};
    // Held by pointer, so it can be built in SetUp after the first program run and with a handler
    // that captures the fixture.
    std::unique_ptr<test::StandInServer> server_;
};

TEST_F(MeetingsImport, AMissingFileFailsBeforeAnythingIsCreated) {
    test::RunOptions fresh;
    // Points the data folder at a place nothing has touched. The absence of sorvanta.sqlite
    // afterwards shows that the missing file was reported before any database was opened.
    fresh.env.emplace("SORVANTA_DATA_DIR", (env_.root() / "fresh").string());
    auto r = run({"meetings", "import", "missing.wav"}, fresh);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: File not found: missing.wav\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(env_.root() / "fresh/sorvanta.sqlite"));
}

TEST_F(MeetingsImport, WithoutTranscriptionTheMeetingAndItsFilesAreMade) {
    auto r = run({"--format", "json", "meetings", "import", "--no-transcribe", kSpeech});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "");
    std::smatch match;
    // Pins the whole output: exactly two keys, id then transcribed, two-space indentation and a
    // trailing newline. The 36-character class fits a hyphenated UUID.
    ASSERT_TRUE(std::regex_match(r.out, match, std::regex("\\{\n  \"id\": \"([0-9a-f-]{36})\",\n  \"transcribed\": false\n\\}\n")))
        << r.out;
    const std::string id = match[1];

    const std::string notes_text = test::read_file(notes() / "Weekly sync/Weekly sync.notes.md");
    std::smatch front;
    // The notes file opens with front matter that carries the printed id, the meeting name, a UTC
    // createdAt and an updatedAt.
    ASSERT_TRUE(std::regex_search(notes_text, front,
                                  std::regex("^---\nid: \"" + id +
                                             "\"\nname: \"Weekly sync\"\ncreatedAt: \"([^\"]+\\+00:00)\"\nupdatedAt: "
                                             "\"([^\"]+)\"\n")))
        << notes_text;
    // On a meeting that has just been made, both timestamps are equal.
    EXPECT_EQ(front[1], front[2]);

    auto get = run({"meetings", "get", id});
    EXPECT_NE(get.out.find("Name:        Weekly sync\nStatus:      complete\n"), std::string::npos) << get;
    // An import records one audio source: session 1, type "import", the file name as given, and an
    // end time.
    EXPECT_EQ(rows("SELECT session, source_type, source_name, end_s IS NOT NULL FROM meeting_audio_sources WHERE "
                   "meeting_id = ?",
                   {std::string_view(id)}),
              (Rows{{"1", "import", kSpeech, "1"}}));
    // The lifetime counter of imports reaches 1 here and 2 after the second import below.
    EXPECT_EQ(value("SELECT imported FROM meeting_lifetime_counts WHERE id = 1"), "1");
    // quote() turns SQL NULL into the text "NULL". The imported recording has no mic path, and its
    // duration exceeds four seconds.
    EXPECT_EQ(rows("SELECT audio_mode, quote(mic_recording_path), duration_s > 4, started_at LIKE '%+00:00', "
                   "ended_at IS NOT NULL, notes_file FROM meetings WHERE id = ?",
                   {std::string_view(id)}),
              (Rows{{"dual", "NULL", "1", "1", "1", "Weekly sync/Weekly sync.notes.md"}}));
    // With --no-transcribe, nothing reaches the server.
    EXPECT_TRUE(server_->requests().empty());

    // Text form: the id alone; the same file again gets the next folder and sort order.
    auto again = run({"meetings", "import", "--no-transcribe", kSpeech});
    ASSERT_EQ(again.exit_code, 0) << again;
    // Without --format json, the output is only the id and a newline, so the first 36 characters
    // are the id.
    ASSERT_TRUE(std::regex_match(again.out, std::regex("[0-9a-f-]{36}\n"))) << again.out;
    const std::string second = again.out.substr(0, 36);
    EXPECT_NE(second, id);
    // The same name again gets a "_2" suffix on both the folder and the notes file.
    EXPECT_TRUE(fs::exists(notes() / "Weekly sync_2/Weekly sync_2.notes.md"));
    // The second meeting's sort_order is exactly one above the first's.
    EXPECT_EQ(value("SELECT (SELECT sort_order FROM meetings WHERE id = ?) - (SELECT sort_order FROM meetings WHERE "
                    "id = ?)",
                    {std::string_view(second), std::string_view(id)}),
              "1");
    EXPECT_EQ(value("SELECT imported FROM meeting_lifetime_counts WHERE id = 1"), "2");
}

// On a file system that renames without flags (NFS, some FUSE mounts), an
// import holds its mark and writes its meeting's files as anywhere else.
TEST_F(MeetingsImport, ImportsWhereRenamesTakeNoFlags) {
    test::RunOptions no_flags;
    // Runs the program through the helper at no_rename_flags_path instead of starting it directly.
    no_flags.launcher = {test::no_rename_flags_path().string()};
    auto r = run({"--format", "json", "meetings", "import", "--no-transcribe", kSpeech}, no_flags);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "");
    const std::string id = json_id(r);
    ASSERT_EQ(id.size(), 36u) << r.out;
    EXPECT_NE(test::read_file(notes() / "Weekly sync/Weekly sync.notes.md").find("id: \"" + id + "\""), std::string::npos);
    EXPECT_EQ(value("SELECT status FROM meetings WHERE id = ?", {std::string_view(id)}), "complete");
    // The import leaves no mark behind in the meeting-imports folder once it succeeds.
    EXPECT_TRUE(fs::is_empty(env_.data_dir() / "meeting-imports"));
}

TEST_F(MeetingsImport, SilenceGivesAnEmptyMeetingWithoutARequest) {
    // Transcription is requested, but only silence is heard.
    auto r = run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", "silence.wav"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "No speech detected in silence.wav\n");
    // Unlike the transcribed run further down, this output has no duration_s key; the keys still
    // come sorted.
    EXPECT_EQ(keys_of(r.out), (std::vector<std::string>{"id", "segments", "transcribed"}));
    auto result = ordered_json::parse(r.out);
    // Zero segments, yet "transcribed" is true, and the meeting is complete without any upload.
    EXPECT_EQ(result["segments"], 0);
    EXPECT_EQ(result["transcribed"], true);
    EXPECT_EQ(value("SELECT status FROM meetings"), "complete");
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(MeetingsImport, SegmentsAreSentOneByOneAndStored) {
    auto r = run({"meetings", "import", "--provider", "groq", "--api-key", "k", kSpeech});
    ASSERT_EQ(r.exit_code, 0) << r;
    // Only this run has happened so far, so every transcription request belongs to it.
    const auto uploads = requests_to(kTranscriptionPath);
    const std::size_t n = uploads.size();
    ASSERT_GE(n, 2u);
    std::string progress;
    // For example, n = 3 gives "Transcribed segment 1/3" through "3/3", one per line. regex_match
    // then requires stderr to be exactly these lines followed by the Created line. The built text
    // contains no regex metacharacters.
    for (std::size_t i = 1; i <= n; ++i) progress += "Transcribed segment " + std::to_string(i) + "/" + std::to_string(n) + "\n";
    std::smatch created;
    ASSERT_TRUE(std::regex_match(r.err, created, std::regex(progress + "Created meeting ([0-9a-f-]{36})\n"))) << r;
    const std::string id = created[1];
    // Text output starts with the first segment: speaker mic shown as "[You]" and a timestamp of
    // the form 00:0x.
    EXPECT_TRUE(r.out.starts_with("[You] 00:0")) << r.out;
    EXPECT_NE(r.out.find("hello there"), std::string::npos);

    for (const auto& upload : uploads) {
        // Each upload is multipart, and the audio travels in the part named "file".
        ASSERT_EQ(upload.parts.size() >= 1, true);
        const auto* file = test::form_part(upload, "file");
        ASSERT_NE(file, nullptr);
        const std::string& wav = file->content;
        // 44 bytes is the size of a canonical WAV header, so anything shorter cannot hold a full
        // header.
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        auto parsed = audio::parse_wav(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(wav.data()), wav.size()));
        ASSERT_TRUE(parsed.has_value());
        // Whatever the source file's format, each segment is sent as 16 kHz mono 16-bit audio.
        EXPECT_EQ(parsed->format.sample_rate, 16000u);
        EXPECT_EQ(parsed->format.channels, 1);
        EXPECT_EQ(parsed->format.bits_per_sample, 16);
    }
    // No two uploads were in flight at the same time.
    EXPECT_EQ(server_->peak_concurrency(), 1);

    // Every segment stored in time order with the import's session.
    const Rows segments = rows("SELECT speaker, text, session, sort_order, transcription_status, start_s < end_s FROM "
                               "meeting_transcript_segments WHERE meeting_id = ? ORDER BY start_s",
                               {std::string_view(id)});
    ASSERT_EQ(segments.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(segments[i], (std::vector<std::string>{"mic", "hello there", "1", std::to_string(i + 1), "complete", "1"}));
    EXPECT_EQ(value("SELECT status FROM meetings WHERE id = ?", {std::string_view(id)}), "complete");
    // The transcript file sits beside the notes file and repeats the meeting name in its front
    // matter.
    const std::string transcript = test::read_file(notes() / "Weekly sync/Weekly sync.transcript.md");
    EXPECT_NE(transcript.find("# Transcript\n\n**[You]** 00:0"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("name: \"Weekly sync\"\n"), std::string::npos);

    // JSON: keys in sorted order; the language goes with every segment.
    auto json = run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", "--language",
                     "de", kSpeech});
    ASSERT_EQ(json.exit_code, 0) << json;
    // With a transcription, the JSON gains duration_s, and the four keys come in sorted order.
    EXPECT_EQ(keys_of(json.out), (std::vector<std::string>{"duration_s", "id", "segments", "transcribed"}));
    auto result = ordered_json::parse(json.out);
    EXPECT_EQ(result["segments"], n);
    EXPECT_GT(result["duration_s"].get<double>(), 4.0);
    const auto all = requests_to(kTranscriptionPath);
    // The first run's n uploads plus this run's. Equality means the same file was cut into the
    // same number of segments both times.
    ASSERT_EQ(all.size(), 2 * n);
    // Checks only this run's uploads, each of which must carry a "language" part set to "de".
    for (std::size_t i = n; i < all.size(); ++i) {
        const auto* language = test::form_part(all[i], "language");
        ASSERT_NE(language, nullptr);
        EXPECT_EQ(language->content, "de");
    }
}

// A service that fails every segment fails the import, with the first
// failure; segments answered without words leave a complete, empty meeting.
TEST_F(MeetingsImport, FailedOrEmptySegmentsStoreNothing) {
    // Each case has a scripted answer and a progress-line template, where {i} and {n} are filled
    // in per segment, and it says whether the import should fail.
    const struct {
        test::ScriptedResponse answer;
        std::string line;
        bool fails;
    } cases[] = {
        // The service's answer is outside text: its escape sequence never reaches the terminal.
        {{500, "{\"error\":{\"message\":\"down\x1b]0;title\x07\x1b[2J\"}}"}, "Segment {i}/{n} failed: ", true},
        {{200, R"({"text":"https://example.com"})"}, "Transcribed segment {i}/{n}\n", false},
    };
    for (const auto& c : cases) {
        // Replaces the server's answer for this case. `before` lets n count only this run's
        // uploads.
        speech_answer_ = c.answer;
        const std::size_t before = requests_to(kTranscriptionPath).size();
        auto r = run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", kSpeech});
        ASSERT_EQ(r.exit_code, c.fails ? 1 : 0) << r;
        // Stderr must carry none of the escape or bell bytes, even though the error message in the
        // answer contains them.
        for (const char* escape : {"\x1b]", "\x1b[2J", "\x07"}) EXPECT_EQ(r.err.find(escape), std::string::npos) << r;
        const std::size_t n = requests_to(kTranscriptionPath).size() - before;
        ASSERT_GE(n, 2u) << r;
        for (std::size_t i = 1; i <= n; ++i) {
            // For example, i = 2 and n = 3 turn "Segment {i}/{n} failed: " into "Segment 2/3
            // failed: ".
            std::string line = std::regex_replace(c.line, std::regex("\\{i\\}"), std::to_string(i));
            line = std::regex_replace(line, std::regex("\\{n\\}"), std::to_string(n));
            EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r;
        }
        std::string id;
        if (c.fails) {
            EXPECT_EQ(r.out, "");
            // The final error quotes the failure of segment 1, not a later one.
            const std::string error = "Error: No segment could be transcribed: Segment 1/" + std::to_string(n) + " failed: ";
            EXPECT_NE(r.err.find(error), std::string::npos) << r;
            // The last "Error: " in stderr is this one, so no other error follows it.
            EXPECT_TRUE(r.err.ends_with("\n") && r.err.rfind("Error: ") == r.err.find(error)) << r;
            // A failed run prints no id, so the newest meeting by sort_order is the one this run
            // made.
            id = value("SELECT id FROM meetings ORDER BY sort_order DESC LIMIT 1");
        } else {
            id = json_id(r);
            EXPECT_EQ(ordered_json::parse(r.out)["segments"], 0) << r.out;
        }
        // Either way, the meeting is ended. A failed service leaves it "failed"; this answer
        // leaves it "complete".
        EXPECT_EQ(value("SELECT status FROM meetings WHERE id = ?", {std::string_view(id)}), c.fails ? "failed" : "complete");
        EXPECT_EQ(value("SELECT ended_at IS NOT NULL FROM meetings WHERE id = ?", {std::string_view(id)}), "1");
        // Counts the whole table, so neither run stored any segment.
        EXPECT_EQ(value("SELECT COUNT(*) FROM meeting_transcript_segments"), "0");
        const std::string notes_file = value("SELECT notes_file FROM meetings WHERE id = ?", {std::string_view(id)});
        EXPECT_TRUE(fs::is_regular_file(notes() / notes_file)) << notes_file;
        // Only the notes file exists, because no transcript file is written when no segment is
        // stored.
        EXPECT_FALSE(fs::exists(notes() / transcript_of(notes_file)));
    }
}

TEST_F(MeetingsImport, FoldersAndNamesStayInsideTheNotesFolder) {
    auto unknown = run({"meetings", "import", "--no-transcribe", "--folder", "nope", kSpeech});
    // An unknown folder id is refused by the database's foreign key, and neither a meeting row nor
    // a notes folder is left.
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(unknown.err.starts_with("Error: ")) << unknown;
    EXPECT_NE(unknown.err.find("FOREIGN KEY constraint failed"), std::string::npos) << unknown;
    EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");
    EXPECT_FALSE(fs::exists(notes() / "Weekly sync"));

    auto connection = persistence::test::connect(env_.data_dir() / "sorvanta.sqlite");
    // Adds folder "Team" with child "Sync", so "--folder sync" resolves to the nested path
    // "Team/Sync".
    persistence::test::exec(*connection, "INSERT INTO meeting_folders (id, parent_id, name) VALUES ('team', NULL, "
                                         "'Team'), ('sync', 'team', 'Sync')");
    const std::string in_folder = json_id(run({"--format", "json", "meetings", "import", "--no-transcribe", "--folder",
                                               "sync", kSpeech}));
    // folder_path joins the folder names, and the notes file sits under that path.
    EXPECT_EQ(rows("SELECT folder_id, folder_path, notes_file FROM meetings WHERE id = ?", {std::string_view(in_folder)}),
              (Rows{{"sync", "Team/Sync", "Team/Sync/Weekly sync/Weekly sync.notes.md"}}));
    EXPECT_TRUE(fs::is_regular_file(notes() / "Team/Sync/Weekly sync/Weekly sync.notes.md"));

    const std::string dots = json_id(run({"--format", "json", "meetings", "import", "--no-transcribe", "--name", "..",
                                          kSpeech}));
    // The name ".." is kept in the row, but the folder and files fall back to "Meeting".
    EXPECT_TRUE(fs::is_regular_file(notes() / "Meeting/Meeting.notes.md"));
    EXPECT_EQ(value("SELECT name FROM meetings WHERE id = ?", {std::string_view(dots)}), "..");
    const std::string empty = json_id(run({"--format", "json", "meetings", "import", "--no-transcribe", "--name", "",
                                           kSpeech}));
    // An empty name is also kept as given. Since "Meeting" is already taken, it gets the
    // "Meeting_2" folder.
    EXPECT_EQ(value("SELECT quote(name) FROM meetings WHERE id = ?", {std::string_view(empty)}), "''");
    EXPECT_TRUE(fs::is_regular_file(notes() / "Meeting_2/Meeting_2.notes.md"));
    // Neither name let a folder escape the notes folder into the data folder or the root.
    EXPECT_FALSE(fs::exists(env_.data_dir() / "Meeting"));
    EXPECT_FALSE(fs::exists(env_.root() / "Meeting"));
}

TEST_F(MeetingsImport, AFileThatIsNotAudioFailsTheMeeting) {
    // Text with a .wav name, so the failure comes while decoding, after the meeting is made.
    test::write_file(work() / "notes.wav", "this is not audio");
    auto r = run({"meetings", "import", "--provider", "groq", "--api-key", "k", "notes.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: Failed to decode audio: ")) << r;
    // The decode message appears once, not nested inside itself.
    EXPECT_EQ(r.err.find("Failed to decode audio: Failed to decode audio"), std::string::npos) << r;
    EXPECT_EQ(rows("SELECT name, status, notes_file, ended_at IS NOT NULL FROM meetings"),
              (Rows{{"notes", "failed", "notes/notes.notes.md", "1"}}));
    EXPECT_TRUE(fs::is_regular_file(notes() / "notes/notes.notes.md"));
    // The lock file named after the meeting id is gone after the failure.
    EXPECT_FALSE(fs::exists(env_.data_dir() / "meeting-imports/" / (value("SELECT id FROM meetings") + ".lock")));
}

// A failed import names the file it could not decode, as `transcribe` does,
// and says which meeting it kept as failed: a retry makes another one.
TEST_F(MeetingsImport, AFailedImportSaysWhichMeetingItKept) {
    // The error and what follows it: the last lines of standard error.
    auto error_of = [](const test::RunResult& r) { return r.err.substr(std::min(r.err.rfind("Error: "), r.err.size())); };
    // A failed run prints no id, so the highest sort_order gives the meeting it made.
    auto newest = [&] { return value("SELECT id FROM meetings ORDER BY sort_order DESC LIMIT 1"); };
    // An empty file, whose decode error names the file "empty.wav".
    test::write_file(work() / "empty.wav", "");
    std::vector<std::string> ids;
    // Each of the two attempts makes its own meeting, and the error names the meeting it kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = run({"meetings", "import", "--provider", "groq", "--api-key", "k", "empty.wav"});
        EXPECT_EQ(r.exit_code, 1) << r;
        ids.push_back(newest());
        const std::string error = error_of(r);
        EXPECT_TRUE(error.starts_with("Error: Failed to decode audio: empty.wav: ")) << r;
        EXPECT_TRUE(error.ends_with(" (meeting " + ids.back() + " kept as failed)\n")) << r;
        EXPECT_EQ(value("SELECT status FROM meetings WHERE id = ?", {std::string_view(ids.back())}), "failed");
    }
    // Retrying the same file made a second meeting rather than reusing the first.
    EXPECT_NE(ids[0], ids[1]);

    // Every segment refused: the line gives the first segment's failure.
    speech_answer_ = {500, R"({"error":{"message":"down"}})"};
    // Every segment now gets a 500, so the import fails after its meeting exists.
    auto refused = run({"meetings", "import", "--provider", "groq", "--api-key", "k", kSpeech});
    EXPECT_EQ(refused.exit_code, 1) << refused;
    const std::size_t first = refused.err.find("Segment 1/");
    ASSERT_NE(first, std::string::npos) << refused;
    // Cuts out the first segment's whole line, for example "Segment 1/3 failed: ...", which must
    // reappear verbatim inside the final error.
    const std::string segment = refused.err.substr(first, refused.err.find('\n', first) - first);
    EXPECT_EQ(error_of(refused),
              "Error: No segment could be transcribed: " + segment + " (meeting " + newest() + " kept as failed)\n");

    // Refused before its meeting was made: no meeting to speak of.
    auto unknown = run({"meetings", "import", "--no-transcribe", "--folder", "nope", kSpeech});
    // The foreign-key failure happens before any meeting exists, so its error has no "kept as
    // failed" suffix.
    EXPECT_EQ(unknown.exit_code, 1) << unknown;
    EXPECT_EQ(unknown.err.find("kept as failed"), std::string::npos) << unknown;
    // Two meetings from empty.wav plus one from the refused import. The unknown-folder run added
    // none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "3");
}

// An import whose meeting cannot be marked failed when it fails (a full disk,
// a busy database) leaves its lock file, and the next meetings command marks it.
TEST_F(MeetingsImport, AFailedImportThatCannotBeMarkedIsMarkedByTheNextCommand) {
    test::write_file(work() / "notes.wav", "this is not audio");
    auto connection = persistence::test::connect(env_.data_dir() / "sorvanta.sqlite");
    // Aborts any update that sets a meeting's status to "failed", so the failing import cannot
    // mark its own meeting.
    persistence::test::exec(*connection, "CREATE TRIGGER refuse_failed BEFORE UPDATE OF status ON meetings "
                                         "WHEN NEW.status = 'failed' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto r = run({"meetings", "import", "--provider", "groq", "--api-key", "k", "notes.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: Failed to decode audio: ")) << r;
    const std::string id = value("SELECT id FROM meetings");
    // The meeting stays in "setup" because the update to "failed" was aborted.
    EXPECT_EQ(value("SELECT status FROM meetings"), "setup");
    // The lock file named after the meeting id stays in place while the meeting is unmarked.
    EXPECT_TRUE(fs::is_regular_file(env_.data_dir() / "meeting-imports" / (id + ".lock")));

    persistence::test::exec(*connection, "DROP TRIGGER refuse_failed");
    // With the trigger gone, the next meetings command finds the lock, marks the meeting failed
    // and removes the lock.
    ASSERT_EQ(run({"meetings", "list"}).exit_code, 0);
    EXPECT_EQ(value("SELECT status FROM meetings"), "failed");
    EXPECT_FALSE(fs::exists(env_.data_dir() / "meeting-imports" / (id + ".lock")));
}

// What can be checked before anything is written is checked first: such an
// import leaves no meeting and no notes folder behind.
TEST_F(MeetingsImport, AnImportThatCannotStartWritesNothing) {
    // A directory used as an input file, to reach the "Not a regular file" check.
    fs::create_directories(work() / "Folder");
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"meetings", "import", "--provider", "bogus", kSpeech}, "Error: Unknown provider: bogus. Options: "},
        {{"meetings", "import", "--provider", "groq", kSpeech}, "Error: No API key for groq. "},
        {{"meetings", "import", "--provider", "local", kSpeech},
         "Error: Invalid provider config: Whisper Tiny (English) model not downloaded. Please download it first.\n"},
        {{"meetings", "import", "--provider", "groq", "--api-key", "k", "Folder"}, "Error: Not a regular file: Folder\n"},
        {{"meetings", "import", "--no-transcribe", "Folder"}, "Error: Not a regular file: Folder\n"},
        {{"meetings", "import", "--provider", "groq", "--api-key", "k", "/dev/null"},
         "Error: Not a regular file: /dev/null\n"},
    };
    for (const auto& c : cases) {
        // Each case must fail with exit 1 and no output, and stderr must begin with the expected
        // text. Some messages go on after the prefix.
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(c.error)) << c.error << "\n" << r;
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");
    // The notes folder may exist, but it must be empty.
    EXPECT_FALSE(fs::exists(notes()) && !fs::is_empty(notes()));
    EXPECT_TRUE(server_->requests().empty());
}

// The folder of import marks replaced by a link to a folder elsewhere: the
// import says which folder is in the way before it makes anything, and
// nothing is written through the link.
TEST_F(MeetingsImport, ALinkInPlaceOfTheImportMarksFolderStopsTheImport) {
    const fs::path elsewhere = env_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // A file in the folder the link points to; it must come through untouched.
    test::write_file(elsewhere / "app.lock", "someone's");
    const fs::path link = env_.data_dir() / "meeting-imports";
    fs::remove_all(link);
    // Replaces the import marks folder with a link to "elsewhere".
    fs::create_directory_symlink(elsewhere, link);
    auto r = run({"meetings", "import", "--no-transcribe", kSpeech});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    // The whole stderr is this one line, naming the link path.
    EXPECT_EQ(r.err,
              "Error: " + link.string() + " is a link, not the program's own folder: remove the link\n");
    EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");
    EXPECT_FALSE(fs::exists(notes()) && !fs::is_empty(notes()));
    EXPECT_EQ(test::read_file(elsewhere / "app.lock"), "someone's");
    // Only app.lock is in the folder, so nothing was created through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

// The meeting's folder and files are private; a name longer than a file
// name may be is cut for the folder and files and kept whole in the notes.
TEST_F(MeetingsImport, FilesArePrivateAndLongNamesFit) {
    std::string long_name;
    while (long_name.size() + 3 <= 240) long_name += "\u4f1a";  // 240 bytes, with ".wav" 244
    fs::copy_file(work() / kSpeech, work() / (long_name + ".wav"));
    auto r = run({"--format", "json", "meetings", "import", "--no-transcribe", long_name + ".wav"});
    const std::string id = json_id(r);
    // The row keeps the full name.
    EXPECT_EQ(value("SELECT name FROM meetings WHERE id = ?", {std::string_view(id)}), long_name);
    const fs::path notes_file = notes() / value("SELECT notes_file FROM meetings WHERE id = ?", {std::string_view(id)});
    ASSERT_TRUE(fs::is_regular_file(notes_file));
    // The folder name is shorter than the meeting name and is a prefix of it.
    const std::string stem = notes_file.parent_path().filename().string();
    EXPECT_LT(stem.size(), long_name.size());
    EXPECT_TRUE(long_name.starts_with(stem));
    // The notes front matter carries the full name.
    EXPECT_NE(test::read_file(notes_file).find("name: \"" + long_name + "\"\n"), std::string::npos);

    // The transcribed road writes the transcript beside it.
    auto transcribed = run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k",
                            long_name + ".wav"});
    const std::string second = json_id(transcribed);
    const fs::path second_notes =
        notes() / value("SELECT notes_file FROM meetings WHERE id = ?", {std::string_view(second)});
    // Finds the transcript from the second import's notes path, taken relative to the notes
    // folder.
    const fs::path transcript = notes() / transcript_of(fs::relative(second_notes, notes()).string());
    ASSERT_TRUE(fs::is_regular_file(transcript)) << transcript;

    // Keeps only the permission bits, leaving out file type and special bits.
    auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
    const auto file_mode = fs::perms::owner_read | fs::perms::owner_write;
    // Files are read-write for the owner only (0600), and their folders are owner-only (0700).
    EXPECT_EQ(mode(notes_file), file_mode);
    EXPECT_EQ(mode(transcript), file_mode);
    EXPECT_EQ(mode(notes_file.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(second_notes.parent_path()), fs::perms::owner_all);
}

// Imports killed at any moment: the next meetings command marks each one it
// finds unfinished as failed; a meeting that is not this program's import
// (the desktop application's) is left as it is.
TEST_F(MeetingsImport, KilledImportsAreMarkedFailed) {
    // Each upload is answered 150 ms late, so a run is often killed while its meeting is still in
    // progress.
    speech_answer_.delay_ms = 150;  // keeps each import in "processing" a while
    auto connection = persistence::test::connect(env_.data_dir() / "sorvanta.sqlite");
    // A meeting in "processing" with no import lock, which the clean-up must leave alone.
    persistence::test::exec(*connection, "INSERT INTO meetings (id, name, status) VALUES ('desktop', 'Desktop', "
                                         "'processing')");
    // Sixty runs on four threads: thread t takes i = t, t+4, …, so fifteen runs each.
    constexpr int kImports = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kImports; i += 4) {
                // Kill moments spread from start-up to well past the first request.
                const std::string after = std::to_string(0.02 + 0.025 * i);
                test::RunOptions options;
                // Runs /usr/bin/timeout, which sends SIGKILL after the given seconds. This call
                // goes through run_cli directly, so run()'s key and cwd settings are repeated here
                // by hand.
                options.binary = "/usr/bin/timeout";
                options.env.emplace("SORVANTA_ENDPOINT_GROQ", server_->base_url());
                options.cwd = work();
                test::run_cli({"-s", "KILL", after, test::cli_path().string(), "meetings", "import", "--provider",
                               "groq", "--api-key", "k", kSpeech},
                              options);
            }
        });
    }
    // Every killed run is over before the list command.
    for (auto& thread : threads) thread.join();

    // The list command marks each unfinished import as failed before printing the list.
    auto list = run({"--format", "json", "meetings", "list"});
    ASSERT_EQ(list.exit_code, 0) << list;
    std::map<std::string, int> statuses;
    for (const auto& meeting : ordered_json::parse(list.out)) {
        if (meeting["id"] == "desktop") continue;
        ++statuses[meeting["status"].get<std::string>()];
    }
    // No import is left in "processing" or "setup".
    EXPECT_EQ(statuses.count("processing"), 0u) << list.out;
    EXPECT_EQ(statuses.count("setup"), 0u) << list.out;
    EXPECT_EQ(value("SELECT status FROM meetings WHERE id = 'desktop'"), "processing");
    // Every lock file of an ended import is gone.
    std::error_code ec;
    // The error_code overload makes a missing folder yield no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(env_.data_dir() / "meeting-imports", ec))
        EXPECT_FALSE(entry.path().extension() == ".lock") << entry.path();
}

TEST_F(MeetingsImport, ADefaultNamedMeetingIsTitledByTheLanguageModel) {
    use_chat_model();
    const std::string reply = R"({"title":"Budget review","description":"Team discussed budget."})";
    // The same reply, once plain and once inside a fenced json block; both must be parsed into a
    // title.
    for (const std::string& answer : {reply, "```json\n" + reply + "\n```"}) {
        answer_chat(answer);
        // An explicit name that is not the file's name, so the meeting is sent for titling.
        auto r = run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", "--name",
                      "Meeting, Mar 3", kSpeech});
        const std::string id = json_id(r);
        auto get = run({"meetings", "get", id});
        EXPECT_NE(get.out.find("Name:        Budget review\n"), std::string::npos) << get;
        EXPECT_NE(get.out.find("Description: Team discussed budget.\n"), std::string::npos) << get;
        // The transcript file was written before the title.
        const std::string notes_file = value("SELECT notes_file FROM meetings WHERE id = ?", {std::string_view(id)});
        const std::string transcript = transcript_of(notes_file);
        EXPECT_NE(test::read_file(notes() / transcript).find("name: \"Meeting, Mar 3\"\n"), std::string::npos)
            << transcript;
    }

    const auto chats = requests_to(kChatPath);
    // One chat request per import.
    ASSERT_EQ(chats.size(), 2u);
    const auto body = nlohmann::json::parse(chats[0].body);
    // Checks the first request's body: temperature 0.3, a system prompt of 246 characters with the
    // expected opening, and a user message that starts with the transcript excerpt.
    EXPECT_EQ(body["temperature"], 0.3);
    bool saw_prompt = false, saw_excerpt = false;
    for (const auto& message : body["messages"]) {
        const std::string content = message.value("content", "");
        if (message["role"] == "system")
            saw_prompt = content.size() == 246 && content.starts_with("You generate concise titles and descriptions");
        if (message["role"] == "user") saw_excerpt = content.starts_with("Here is a meeting transcript excerpt:\n\nhello there");
    }
    EXPECT_TRUE(saw_prompt) << body.dump();
    EXPECT_TRUE(saw_excerpt) << body.dump();
    // Each title request is recorded as one "meeting_ai" metric row.
    EXPECT_EQ(value("SELECT COUNT(*) FROM provider_metrics WHERE operation_type = 'meeting_ai'"), "2");
}

TEST_F(MeetingsImport, TitlingIsSkippedOrLoggedWithoutFailingTheImport) {
    use_chat_model();
    // A reply that cannot be parsed as JSON.
    answer_chat("not json");
    test::RunOptions debug;
    // With debug logging, the skipped title shows up on stderr, and the import still exits 0.
    debug.env.emplace("SORVANTA_LOG", "debug");
    auto r = run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", "--name",
                  "Meeting, Mar 3", kSpeech},
                 debug);
    const std::string id = json_id(r);
    EXPECT_NE(r.err.find("Auto-title skipped: Failed to parse auto-title response: not json"), std::string::npos) << r;
    // The meeting keeps the name given on the command line.
    EXPECT_EQ(value("SELECT name FROM meetings WHERE id = ?", {std::string_view(id)}), "Meeting, Mar 3");
    ASSERT_EQ(requests_to(kChatPath).size(), 1u);

    // A meeting named after its file is not titled.
    json_id(run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", kSpeech}));
    EXPECT_EQ(requests_to(kChatPath).size(), 1u);

    // Without a language model nothing is asked and nothing is measured.
    test::write_file(env_.data_dir() / "settings.json", "{}");
    json_id(run({"--format", "json", "meetings", "import", "--provider", "groq", "--api-key", "k", "--name",
                 "Meeting, Mar 4", kSpeech}));
    // No new chat request, and the metric count stays at the one row from the first import.
    EXPECT_EQ(requests_to(kChatPath).size(), 1u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM provider_metrics WHERE operation_type = 'meeting_ai'"), "1");
}

}  // namespace
}  // namespace sorvanta
