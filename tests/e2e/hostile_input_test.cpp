// Crafted and unusual inputs through the built program: files that name
// other files, pipes and devices, output that cannot be written. Each case
// must end promptly with one clear error and nothing sent anywhere.
#include "features/persistence/sqlite.h"
#include "support/fixtures.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kAnswer = R"({"text":"stand-in transcript","language":"en","duration":1.0})";

void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int line_count(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::espeak_wav("the quick brown fox jumps over the lazy dog", private_wav()));
        server_ = std::make_unique<test::StandInServer>([this](const test::RecordedRequest&) { return answer_; });
    }

    fs::path private_wav() const { return env_.root() / "private.wav"; }

    test::RunResult run(const Args& args, test::RunOptions options = {}) {
        options.env.emplace("SORVANTA_ENDPOINT_GROQ", server_->base_url());
        options.env.emplace("SORVANTA_GROQ_API_KEY", std::nullopt);
        options.cwd = env_.root();
        options.timeout = std::chrono::seconds(60);
        return test::run_cli(args, options);
    }

    test::RunResult transcribe(const std::string& file, test::RunOptions options = {}) {
        return run({"transcribe", file, "--provider", "groq", "--api-key", "k"}, std::move(options));
    }

    test::ScopedDataDir env_;
    test::ScriptedResponse answer_{200, kAnswer};
    std::unique_ptr<test::StandInServer> server_;
};

// Files dressed as audio whose real format would make the decoder open other
// files: a playlist, a concat list naming a private file, and a concat list
// that names itself.
TEST_F(HostileInput, ListsAndPlaylistsNamedLikeAudioAreRefused) {
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"innocent.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + private_wav().string() +
                             "\n#EXT-X-ENDLIST\n"},
        {"innocent.wav", "ffconcat version 1.0\nfile private.wav\n"},
        {"loop.wav", "ffconcat version 1.0\nfile loop.wav\n"},
        {"innocent.m4a", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"></MPD>\n"},
        {"innocent.ogg", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"},
    };
    // The database is opened before any decoding: a first run's migration
    // notes are not what this test reads.
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(env_.root() / c.name, c.content);
        auto r = transcribe(c.name);
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(r.err.starts_with(std::string("Error: Failed to decode audio: ") + c.name + ": ")) << r;
        EXPECT_EQ(line_count(r.err), 1) << r;
    }
    EXPECT_TRUE(server_->requests().empty());
    // The data folders are checked before decoding, so "recordings" may exist,
    // but nothing may be stored in it.
    EXPECT_TRUE(!fs::exists(env_.data_dir() / "recordings") || fs::is_empty(env_.data_dir() / "recordings"));
}

// A pipe or a device in place of a file is refused by name before any
// decoding; piped audio still comes in through standard input.
TEST_F(HostileInput, PipesAndDevicesAreRefusedButStandardInputWorks) {
    ASSERT_EQ(::mkfifo((env_.root() / "f.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/urandom", env_.root() / "noise.mp3");
    for (const char* name : {"f.wav", "noise.mp3"}) {
        SCOPED_TRACE(name);
        auto r = transcribe(name);
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(r.err.starts_with(std::string("Error: Not a regular file: ") + name)) << r;
        EXPECT_EQ(line_count(r.err), 1) << r;
    }
    EXPECT_TRUE(server_->requests().empty());

    test::RunOptions piped;
    piped.stdin_data = read_file(private_wav());
    auto r = run({"transcribe", "-", "--provider", "groq", "--api-key", "k", "--stdout-only"}, piped);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "stand-in transcript\n") << r;
}

// Output that cannot be written is a failure: a full device or a closed
// standard output gives one error line and status 1, never a silent 0.
TEST_F(HostileInput, OutputThatCannotBeWrittenIsAnError) {
    struct Case {
        const char* redirect;
        Args args;
        const char* reason;
    };
    const Args transcribe = {"transcribe", private_wav().string(), "--provider", "groq", "--api-key", "k", "--stdout-only"};
    const std::vector<Case> cases = {
        {">/dev/full", transcribe, "No space left on device"},
        {">/dev/full", {"list"}, "No space left on device"},
        {">/dev/full", {"--version"}, "No space left on device"},
        {">/dev/full", {"--help"}, "No space left on device"},
        {">&-", {"--version"}, "Bad file descriptor"},
        {">&-", {"list"}, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirect) + " " + c.args.front());
        test::RunOptions options;
        options.binary = "/bin/sh";
        Args args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, test::cli_path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args, options);
        EXPECT_EQ(r.exit_code, 1) << r;
        // The error is the last line (a first run's log lines may come before it).
        EXPECT_TRUE(r.err.ends_with(fmt::format("Error: failed to write output: {} (os error {})\n", c.reason,
                                                std::string(c.reason) == "Bad file descriptor" ? 9 : 28)))
            << r;
    }
}

// A reader that leaves early (`| head`) ends the program by SIGPIPE, as it
// ends any writer, but only after the command's work: the transcription is
// stored and the piped audio's temporary copy is gone.
TEST_F(HostileInput, AReaderThatLeavesEndsTheProgramAfterItsWorkIsDone) {
    test::RunOptions piped;
    piped.stdin_data = read_file(private_wav());
    piped.binary = "/bin/bash";
    auto r = run({"-c", "\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}", test::cli_path().string(), "transcribe", "-",
                  "--provider", "groq", "--api-key", "k"},
                 piped);
    EXPECT_EQ(r.exit_code, 128 + SIGPIPE) << r;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r;
    for (const auto& entry : fs::directory_iterator(env_.tmp()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("sorvanta_cli_stdin_")) << entry.path();
    auto listed = run({"--format", "json", "list"});
    EXPECT_NE(listed.out.find("stand-in transcript"), std::string::npos) << listed;
}

// A redirect is not followed, and the error says so instead of showing the
// answer's empty body.
TEST_F(HostileInput, RedirectAnswerIsExplained) {
    answer_ = test::ScriptedResponse{307, ""};
    auto r = run({"transcribe", private_wav().string(), "--provider", "groq", "--api-key", "k", "--stdout-only"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_TRUE(r.err.ends_with(
        "\nError: API error (307): the service redirected the request elsewhere; redirects are not followed\n"))
        << r;
}

// A file name that is not UTF-8 still has its extension, and the record
// (read by the desktop application too) stores the name as UTF-8 text.
TEST_F(HostileInput, NameThatIsNotUtf8KeepsItsExtension) {
    fs::copy_file(private_wav(), env_.root() / "\xff\xfe.wav");
    auto r = run({"transcribe", "\xff\xfe.wav", "--provider", "groq", "--api-key", "k"});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "stand-in transcript\n") << r;
    auto db = persistence::Connection::open(env_.data_dir() / "sorvanta.sqlite");
    ASSERT_TRUE(db.has_value());
    std::string stored;
    ASSERT_TRUE((*db)->query_one("SELECT source_notes FROM transcription_index", {},
                                 [&](const persistence::Row& row) -> std::expected<void, persistence::DatabaseError> {
                                     stored = row.text(0);
                                     return {};
                                 }));
    EXPECT_EQ(stored, "\xef\xbf\xbd\xef\xbf\xbd.wav");
}

// The running program started by this test: the one whose folder is the
// test's own.
std::vector<pid_t> programs_in(const fs::path& cwd) {
    std::vector<pid_t> out;
    const fs::path exe = fs::canonical(test::cli_path());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e1, e2;
        if (fs::read_symlink(entry.path() / "exe", e1) == exe && fs::read_symlink(entry.path() / "cwd", e2) == cwd)
            out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

// The program's own files in a temporary folder (other tools, such as the
// speech synthesiser making the fixture, leave theirs).
std::vector<fs::path> program_temp_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("sorvanta")) out.push_back(entry.path());
    return out;
}

// Stopped while it waits for the service, the command keeps and prints
// nothing of the answer, however soon after the signal that answer comes and
// however long the program then waits for a processor: it removes the piped
// audio's temporary file and dies of the signal. The stand-in sends the
// signal when the request arrives (kill returns once it is pending) and
// only then answers.
TEST_F(HostileInput, SignalsRemoveTemporaryFilesAndDieOfTheSignal) {
    const fs::path cwd = fs::canonical(env_.root());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Counted before the signal goes: the program may be gone, and this
        // round over, before kill returns to the stand-in's thread.
        std::atomic<int> signalled{0};
        server_->set_handler([this, &cwd, &signalled, sig](const test::RecordedRequest&) {
            const std::vector<pid_t> programs = programs_in(cwd);
            signalled += static_cast<int>(programs.size());
            for (pid_t pid : programs) ::kill(pid, sig);
            return answer_;
        });
        test::RunOptions piped;
        piped.stdin_data = read_file(private_wav());
        auto r = run({"transcribe", "-", "--provider", "groq", "--api-key", "k"}, piped);
        EXPECT_EQ(signalled.load(), 1);
        EXPECT_EQ(r.signal, sig) << r;
        EXPECT_EQ(r.exit_code, -1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err.find("Stored as"), std::string::npos) << r;
        EXPECT_EQ(program_temp_files(env_.tmp()), std::vector<fs::path>{});
        // Nothing stored: no record, and no recording (nor its staged copy).
        auto db = persistence::Connection::open(env_.data_dir() / "sorvanta.sqlite");
        ASSERT_TRUE(db.has_value());
        std::int64_t records = -1;
        ASSERT_TRUE((*db)->query_one("SELECT count(*) FROM transcription_index", {},
                                     [&](const persistence::Row& row) -> std::expected<void, persistence::DatabaseError> {
                                         records = row.int64(0);
                                         return {};
                                     }));
        EXPECT_EQ(records, 0);
        std::vector<fs::path> recordings;
        for (const auto& entry : fs::recursive_directory_iterator(env_.data_dir() / "recordings"))
            if (!entry.is_directory()) recordings.push_back(entry.path());
        EXPECT_EQ(recordings, std::vector<fs::path>{});
    }
}

// Beyond the file-size limit a write fails and is reported; the process is
// not killed and leaves no partial file behind.
TEST_F(HostileInput, FileSizeLimitIsAReportedFailure) {
    test::RunOptions options;
    options.binary = "/bin/sh";
    options.stdin_data = std::string(400 * 1024, '\0');
    options.stdin_data->replace(0, 44, read_file(private_wav()).substr(0, 44));
    // Piped audio is written to a temporary file, which the limit cuts short.
    auto r = run({"-c", "ulimit -f 100; exec \"$0\" \"$@\"", test::cli_path().string(), "transcribe", "-", "--stdin-format",
                  "wav", "--provider", "groq", "--api-key", "k"},
                 options);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r;
    EXPECT_EQ(line_count(r.err), 1) << r;
    EXPECT_EQ(program_temp_files(env_.tmp()), std::vector<fs::path>{});
}

// A settings document nested far too deep is unreadable like any damaged
// one: the command runs on defaults instead of crashing.
TEST_F(HostileInput, DeeplyNestedSettingsAreUnreadableNotACrash) {
    fs::create_directories(env_.data_dir());
    const std::size_t depth = 100000;
    write_file(env_.data_dir() / "settings.json",
               "{\"zzDeep\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
    for (const Args& args : {Args{"--version"}, Args{"list"}}) {
        SCOPED_TRACE(args.front());
        auto r = run(args);
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_FALSE(r.out.empty()) << r;
    }
}

// A settings value that does not read is named by its key and what was
// expected in the warning, and never quoted: it may be a secret typed into
// the wrong field.
TEST_F(HostileInput, SettingsTypeWarningsNameTheKeyNeverTheValue) {
    fs::create_directories(env_.data_dir());
    const std::string secret = "sk-live-0123456789";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"general":{"barLivePreviewLines":")" + secret + R"("}})",
         "Failed to deserialize 'general' settings, using defaults: invalid type for `barLivePreviewLines`: string, "
         "expected u32"},
        {R"({"general":{"telemetryLevel":")" + secret + R"("}})",
         "Failed to deserialize 'general' settings, using defaults: unknown variant for `telemetryLevel`, expected "
         "`off` or `on`"},
    };
    for (const auto& [settings, warning] : cases) {
        SCOPED_TRACE(settings);
        write_file(env_.data_dir() / "settings.json", settings);
        test::RunOptions options;
        options.env["SORVANTA_LOG"] = "warn";
        auto r = run({"meetings", "list"}, options);
        EXPECT_NE(r.err.find(warning), std::string::npos) << r;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r;
    }
}

}  // namespace
}  // namespace sorvanta
