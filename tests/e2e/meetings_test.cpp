// The meetings commands through the built program: exact output, exit
// statuses, reconciliation and search on the command line, and deletion to
// the desktop trash.
#include "features/meetings/delete_record.h"
#include "features/persistence/sqlite.h"
#include "platform/hashes.h"
#include "platform/trash.h"
#include "support/bindfs_mount.h"
#include "support/file_system_setups.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class MeetingsCli : public ::testing::Test {
protected:
    void SetUp() override {
        auto first = test::run_cli({"meetings", "list"});
        ASSERT_EQ(first.exit_code, 0) << first;
        auto opened = persistence::Connection::open(env_.data_dir() / "sorvanta.sqlite");
        ASSERT_TRUE(opened.has_value());
        db_ = std::move(*opened);
    }

    test::RunResult run(const Args& args, test::RunOptions options = {}) { return test::run_cli(args, options); }

    // Runs the program as on a file system that renames without flags (NFS,
    // some FUSE mounts); `more` are the launcher's options.
    static test::RunOptions no_rename_flags(std::vector<std::string> more = {}) {
        test::RunOptions options;
        options.launcher = {test::no_rename_flags_path().string()};
        options.launcher.insert(options.launcher.end(), more.begin(), more.end());
        return options;
    }

    // Three deletes of one meeting at once, round after round.
    void simultaneous_deletes(const test::RunOptions& options);

    void sql(std::string_view script) {
        auto done = db_->execute_script(script);
        ASSERT_TRUE(done.has_value()) << done.error().detail << "\n" << script;
    }

    std::string value(std::string_view query) {
        std::string out = "NULL";
        auto done = db_->query_one(query, {}, [&](const persistence::Row& row) -> std::expected<void, persistence::DatabaseError> {
            if (!row.is_null(0)) out = std::string(row.text(0));
            return {};
        });
        EXPECT_TRUE(done.has_value());
        return out;
    }

    fs::path notes() const { return env_.data_dir() / "notes"; }
    fs::path trash() const { return env_.home() / ".local/share/Trash"; }

    std::string rows_of(const std::string& id) { return value("SELECT count(*) FROM meetings WHERE id = '" + id + "'"); }

    // The records of deletes still to be finished.
    std::size_t delete_records() {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(env_.data_dir() / "meeting-deletes", ec))
            n += entry.path().extension() == ".lock" ? 1 : 0;
        return n;
    }

    // Kills a `meetings delete` once `trashed` is in the trash, while the
    // delete waits for the database (held here) to remove the rows: the
    // moment that left deleted meetings listed. `meanwhile` runs while the
    // delete is still alive.
    void kill_delete_after_trash(const std::string& id, const fs::path& trashed,
                                 const std::function<void()>& meanwhile = {}) {
        sql("BEGIN IMMEDIATE");
        const std::string cli = test::cli_path().string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl(cli.c_str(), cli.c_str(), "meetings", "delete", id.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A safety net of a minute, not a measurement.
        for (int i = 0; i < 120000 && !fs::exists(fs::symlink_status(trashed)); ++i) ::usleep(500);
        EXPECT_TRUE(fs::exists(fs::symlink_status(trashed))) << trashed;
        if (meanwhile) meanwhile();
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        sql("ROLLBACK");
    }

    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // The acceptance meeting: adopted from its notes file by a search.
    void adopt_standup() {
        write(notes() / "Work/Standup/Standup.notes.md",
              "---\nid: \"m-1\"\nname: \"Standup\"\n---\n\nBudget review with #Finance\n");
        auto r = run({"meetings", "search", "budget"});
        ASSERT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "m-1\tcomplete\t-\tStandup\n  notes: Budget review with #Finance\n");
    }

    test::ScopedDataDir env_;
    test::ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
    std::unique_ptr<persistence::Connection> db_;
};

TEST_F(MeetingsCli, EmptyDatabaseAndUnknownIds) {
    EXPECT_EQ(run({"meetings", "list"}).out, "No meetings found.\n");
    EXPECT_EQ(run({"--format", "json", "meetings", "list"}).out, "[]\n");
    for (const char* sub : {"get", "transcript", "delete"}) {
        auto r = run({"meetings", sub, "nope"});
        EXPECT_EQ(r.exit_code, 1) << sub;
        EXPECT_EQ(r.err, "Error: Meeting not found: nope\n") << sub;
        EXPECT_EQ(r.out, "") << sub;
    }
    EXPECT_FALSE(fs::exists(trash()));
}

TEST_F(MeetingsCli, AdoptionSearchAndOutput) {
    adopt_standup();
    auto tag = run({"meetings", "search", "#finance"});
    EXPECT_EQ(tag.out, "m-1\tcomplete\t-\tStandup\n  tag: #finance\n");
    auto title = run({"meetings", "search", "standup"});
    EXPECT_EQ(title.out, "m-1\tcomplete\t-\tStandup\n  title: Standup\n");
    EXPECT_EQ(run({"meetings", "get", "m-1"}).out, "ID:          m-1\nName:        Standup\nStatus:      complete\nDuration:    -\n\n");
    auto json = run({"--format", "json", "meetings", "get", "m-1"}).out;
    EXPECT_NE(json.find("\"folderPath\": \"Work\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"notesFile\": \"Work/Standup/Standup.notes.md\""), std::string::npos);
    EXPECT_NE(json.find("\"sortOrder\": 1"), std::string::npos);
    EXPECT_NE(json.find("\"tags\": [\n    \"finance\"\n  ]"), std::string::npos);

    auto none = run({"--format", "json", "meetings", "search", "zzz"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "{\n  \"results\": [],\n  \"total\": 0,\n  \"hasMore\": false\n}\n");
    auto none_text = run({"meetings", "search", "zzz"});
    EXPECT_EQ(none_text.exit_code, 0);
    EXPECT_EQ(none_text.out, "");

    std::string words;
    for (int i = 1; i <= 32; ++i) words += (i > 1 ? " " : "") + std::to_string(i);
    EXPECT_EQ(run({"meetings", "search", words}).exit_code, 0);
    auto many = run({"meetings", "search", words + " 33"});
    EXPECT_EQ(many.exit_code, 1);
    EXPECT_EQ(many.err, "Error: Use at most 32 search terms\n");
    EXPECT_EQ(run({"meetings", "search", "a\"b"}).exit_code, 0);
}

TEST_F(MeetingsCli, TranscriptsListAndUnreadableRows) {
    adopt_standup();
    sql("INSERT INTO meeting_transcript_segments (id, meeting_id, speaker, text, start_s, end_s, sort_order, "
        "transcription_status) VALUES ('s1','m-1','mic','  Hello ',65.4,66,1,'complete'), "
        "('s2','m-1','speaker_2','Bye',4503,4504,2,'complete'), ('s3','m-1','system','lost',80,81,3,'failed')");
    EXPECT_EQ(run({"meetings", "transcript", "m-1"}).out, "[You] 01:05\nHello\n\nspeaker_2 75:03\nBye\n\n\n");
    auto json = run({"--format", "json", "meetings", "transcript", "m-1"}).out;
    auto s1 = json.find("\"id\": \"s1\""), s3 = json.find("\"id\": \"s3\""), s2 = json.find("\"id\": \"s2\"");
    EXPECT_TRUE(s1 < s3 && s3 < s2) << json;
    EXPECT_NE(json.find("\"transcriptionStatus\": \"failed\""), std::string::npos);
    EXPECT_EQ(run({"meetings", "search", "bye"}).out, "m-1\tcomplete\t-\tStandup\n  transcript \u00b7 75:03: Bye\n");

    sql("INSERT INTO meetings (id, name) VALUES ('m-2', 'Quiet');"
        "INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s, transcription_status) VALUES "
        "('q1', 'm-2', 'gone', 1, 'failed')");
    EXPECT_EQ(run({"meetings", "transcript", "m-2"}).out, "(No transcript available)\n");
    sql("DELETE FROM meetings WHERE id = 'm-2'");

    sql("UPDATE meetings SET duration_s = 3725.9");
    EXPECT_EQ(run({"meetings", "list"}).out, "m-1\tcomplete\t1h02m05s\tStandup\n");
    EXPECT_EQ(run({"meetings", "list", "--status", "Complete"}).out, "No meetings found.\n");
    EXPECT_EQ(run({"meetings", "list", "--limit", "0"}).out, "No meetings found.\n");
    sql("UPDATE meetings SET sort_order = 'x'");
    auto broken = run({"meetings", "list"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(broken.err.starts_with("Error: ")) << broken;
    EXPECT_NE(broken.err.find("sort_order"), std::string::npos) << broken;
}

TEST_F(MeetingsCli, ReconciliationOnTheCommandLine) {
    adopt_standup();
    sql("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status) VALUES "
        "('s1', 'm-1', 'Summary', 'Work/Standup/Summary.md', 'complete')");
    fs::create_directories(notes() / "Team");
    fs::rename(notes() / "Work/Standup", notes() / "Team/Standup");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    auto json = run({"meetings", "get", "m-1", "--format", "json"}).out;
    EXPECT_NE(json.find("\"notesFile\": \"Team/Standup/Standup.notes.md\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"folderPath\": \"Team\""), std::string::npos);
    EXPECT_EQ(value("SELECT file_path FROM meeting_summaries WHERE id = 's1'"), "Team/Standup/Summary.md");

    // An empty copy goes to the trash with its folder; one with a body stays.
    write(notes() / "Archive/Standup/Standup.notes.md", "---\nid: \"m-1\"\nname: \"Standup\"\n---\n\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(notes() / "Archive/Standup"));
    EXPECT_TRUE(fs::exists(trash() / "files/Standup.notes.md"));
    write(notes() / "Archive/Standup/Standup.notes.md", "---\nid: \"m-1\"\n---\n\nkept\n");
    test::RunOptions warn;
    warn.env["SORVANTA_LOG"] = "warn";
    auto kept = run({"meetings", "search", "x"}, warn);
    EXPECT_NE(kept.err.find("Found duplicate meeting notes for m-1; keeping current path Team/Standup/Standup.notes.md"),
              std::string::npos)
        << kept;
    fs::remove_all(notes() / "Archive");

    write(notes() / "NoId/NoId.notes.md", "---\nname: \"x\"\n---\n");
    write(notes() / ".hidden/H/H.notes.md", "---\nid: \"hidden\"\n---\n");
    write(env_.root() / "linked/L.notes.md", "---\nid: \"linked\"\n---\n");
    fs::create_symlink(env_.root() / "linked", notes() / "Link");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    EXPECT_EQ(value("SELECT group_concat(id) FROM meetings"), "m-1");
}

TEST_F(MeetingsCli, DeleteToTheTrash) {
    adopt_standup();
    fs::create_directories(notes() / "Team");
    fs::rename(notes() / "Work/Standup", notes() / "Team/Standup");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    sql("INSERT INTO meeting_external_imports (id, meeting_id, source, external_id) VALUES "
        "('i1', 'm-1', 'cal', 'a'), ('i2', 'm-1', 'cal', 'b');"
        "INSERT INTO app_state (key, value) VALUES ('meeting_calendar_snapshot_v1:m-1', '{}')");
    auto r = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Deleted meeting m-1\n");
    EXPECT_TRUE(fs::exists(trash() / "files/Standup/Standup.notes.md"));
    std::ifstream info(trash() / "info/Standup.trashinfo");
    std::string line1, line2, line3;
    std::getline(info, line1);
    std::getline(info, line2);
    std::getline(info, line3);
    EXPECT_EQ(line1, "[Trash Info]");
    EXPECT_EQ(line2, "Path=" + (notes() / "Team/Standup").string());
    EXPECT_TRUE(line3.starts_with("DeletionDate=")) << line3;
    EXPECT_TRUE(fs::is_directory(notes() / "Team"));
    EXPECT_EQ(value("SELECT count(*) FROM meetings"), "0");
    EXPECT_EQ(value("SELECT count(DISTINCT id) FROM meeting_external_import_deletions"), "2");
    EXPECT_EQ(value("SELECT count(*) FROM app_state WHERE key LIKE 'meeting_calendar_snapshot_v1:%'"), "0");

    // A second folder of the same name gets its own name in the trash.
    write(notes() / "Other/Standup/Standup.notes.md", "---\nid: \"m-2\"\n---\n\nsecond\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    ASSERT_EQ(run({"meetings", "delete", "m-2"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(trash() / "files/Standup.2/Standup.notes.md"));
    EXPECT_TRUE(fs::exists(trash() / "files/Standup/Standup.notes.md"));

    test::RunOptions xdg;
    xdg.env["XDG_DATA_HOME"] = (env_.root() / "xdg").string();
    write(notes() / "X/X.notes.md", "---\nid: \"m-3\"\n---\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    ASSERT_EQ(run({"meetings", "delete", "m-3"}, xdg).exit_code, 0);
    EXPECT_TRUE(fs::exists(env_.root() / "xdg/Trash/files/X/X.notes.md"));
}

TEST_F(MeetingsCli, PathsLeadingOutsideAreNotTrashed) {
    write(env_.root() / "outside/x.notes.md", "outside");
    sql("INSERT INTO meetings (id, name, notes_file) VALUES ('out', 'Out', '../outside/x.notes.md'),"
        " ('root', 'Root', 'Root.notes.md')");
    test::RunOptions warn;
    warn.env["SORVANTA_LOG"] = "warn";
    auto out = run({"meetings", "delete", "out"}, warn);
    EXPECT_EQ(out.exit_code, 0) << out;
    EXPECT_NE(out.err.find("Failed to trash meeting folder"), std::string::npos) << out;
    EXPECT_NE(out.err.find("outside"), std::string::npos);
    EXPECT_TRUE(fs::exists(env_.root() / "outside/x.notes.md"));

    write(notes() / "Root.notes.md", "root");
    write(notes() / "Root.transcript.md", "transcript");
    write(notes() / "Keep.md", "keep");
    ASSERT_EQ(run({"meetings", "delete", "root"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(trash() / "files/Root.notes.md"));
    EXPECT_TRUE(fs::exists(trash() / "files/Root.transcript.md"));
    EXPECT_TRUE(fs::exists(notes() / "Keep.md"));
}

// The storage folder on another device, named directly or through a link:
// the trash of that mount's top directory, with the item's real path.
TEST_F(MeetingsCli, AnotherDeviceUsesTheMountsTrash) {
    const fs::path shm = "/dev/shm";
    struct stat home_st {}, shm_st {};
    if (::stat(env_.home().c_str(), &home_st) != 0 || ::stat(shm.c_str(), &shm_st) != 0 ||
        home_st.st_dev == shm_st.st_dev || ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no separate writable mount";
    const test::TempDir storage_dir("sorvanta-test", shm);
    const fs::path storage = storage_dir.path();
    const fs::path own = shm / (".Trash-" + std::to_string(::getuid()));
    const fs::path link = env_.root() / "linked-notes";
    fs::create_directory_symlink(storage, link);
    for (const fs::path& named : {storage, link}) {
        SCOPED_TRACE(named.string());
        write(env_.data_dir() / "settings.json", "{\"meetings\": {\"storageDirectory\": \"" + named.string() + "\"}}");
        write(storage / "Dev/Dev.notes.md", "---\nid: \"dev\"\n---\n");
        ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
        auto r = run({"meetings", "delete", "dev"});
        EXPECT_EQ(r.exit_code, 0) << r;
        const std::string name = storage.filename().string();
        EXPECT_TRUE(fs::exists(own / "files/Dev/Dev.notes.md"));
        EXPECT_FALSE(fs::exists(storage / (".Trash-" + std::to_string(::getuid()))));
        std::ifstream info(own / "info/Dev.trashinfo");
        std::string line;
        std::getline(info, line);
        std::getline(info, line);
        EXPECT_EQ(line, "Path=" + name + "/Dev");
        std::error_code ec;
        fs::remove_all(own / "files/Dev", ec);
        fs::remove(own / "info/Dev.trashinfo", ec);
    }
}

// A meeting whose notes lie loose in a folder that holds another meeting
// takes only its own files along; the other meeting is untouched.
TEST_F(MeetingsCli, ADeleteTakesOnlyItsOwnFiles) {
    adopt_standup();
    write(notes() / "Work/Loose.notes.md", "---\nid: \"m-2\"\nname: \"Loose\"\n---\n\nloose text\n");
    write(notes() / "Work/Loose.transcript.md", "transcript");
    write(notes() / "Work/Loose.summary.md", "summary");
    write(notes() / "Work/Unrelated.md", "someone else's");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    sql("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status) VALUES "
        "('s2', 'm-2', 'Summary', 'Work/Loose.summary.md', 'complete')");
    auto r = run({"meetings", "delete", "m-2"});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "Deleted meeting m-2\n");
    for (const char* kept : {"Work/Standup/Standup.notes.md", "Work/Unrelated.md"})
        EXPECT_TRUE(fs::exists(notes() / kept)) << kept;
    for (const char* moved : {"Loose.notes.md", "Loose.transcript.md", "Loose.summary.md"}) {
        EXPECT_TRUE(fs::exists(trash() / "files" / moved)) << moved;
        EXPECT_FALSE(fs::exists(notes() / "Work" / moved)) << moved;
    }
    EXPECT_FALSE(fs::exists(trash() / "files/Work"));
    // The other meeting still reads and searches without a warning.
    auto search = run({"meetings", "search", "budget"});
    EXPECT_EQ(search.out, "m-1\tcomplete\t-\tStandup\n  notes: Budget review with #Finance\n");
    EXPECT_EQ(search.err, "");
}

// A stored notes path that names a folder, or steps through "." or "..",
// trashes nothing and says so; the row goes as before.
TEST_F(MeetingsCli, NotesPathsThatNameNoFileTrashNothing) {
    adopt_standup();
    write(notes() / "Other/Inner/Inner.notes.md", "inner");
    write(notes() / "A/a.md", "a");
    sql("INSERT INTO meetings (id, name, notes_file) VALUES ('p1', 'P1', 'Work'), ('p2', 'P2', 'Other/..'),"
        " ('p3', 'P3', 'A/.'), ('p4', 'P4', 'Other/Inner')");
    for (const char* id : {"p1", "p2", "p3", "p4"}) {
        auto r = run({"meetings", "delete", id});
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_NE(r.err.find("Failed to trash meeting folder"), std::string::npos) << r;
        EXPECT_TRUE(r.err.ends_with(std::string("Deleted meeting ") + id + "\n")) << r;
    }
    EXPECT_FALSE(fs::exists(trash()));
    for (const char* kept : {"Work/Standup/Standup.notes.md", "Other/Inner/Inner.notes.md", "A/a.md"})
        EXPECT_TRUE(fs::exists(notes() / kept)) << kept;
    EXPECT_EQ(value("SELECT group_concat(id) FROM meetings"), "m-1");
}

// When the trash refuses the folder, the meeting stays whole and the
// command fails with the trash's reason.
TEST_F(MeetingsCli, ARefusingTrashKeepsTheMeeting) {
    adopt_standup();
    fs::create_directories(trash());
    fs::create_directories(env_.root() / "elsewhere");
    fs::create_directory_symlink(env_.root() / "elsewhere", trash() / "files");
    auto r = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: Failed to trash meeting folder " + (notes() / "Work/Standup").string() + ": "))
        << r;
    EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("Deleted meeting"), std::string::npos) << r;
    EXPECT_TRUE(fs::exists(notes() / "Work/Standup/Standup.notes.md"));
    EXPECT_EQ(value("SELECT count(*) FROM meetings"), "1");
}

// Notes that lead to a device or are a FIFO: every command finishes, under a
// memory limit, and the other meetings are still found.
TEST_F(MeetingsCli, DevicesAndPipesAmongNotesNeitherCrashNorHang) {
    adopt_standup();
    fs::create_directories(notes() / "S");
    fs::create_symlink("/dev/zero", notes() / "S/S.notes.md");
    fs::create_directories(notes() / "F");
    ASSERT_EQ(::mkfifo((notes() / "F/F.notes.md").c_str(), 0600), 0);
    std::string up;
    for (const auto& part : notes().relative_path()) {
        (void)part;
        up += "../";
    }
    sql("INSERT INTO meetings (id, name, notes_file) VALUES ('zero', 'Zero', 'S/S.notes.md'), "
        "('fifo', 'Fifo', 'F/F.notes.md'), ('dev', 'Dev', '" + up + "dev/zero');"
        "INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status, content_hash) VALUES "
        "('sz', 'm-1', 'Zero', 'S/S.notes.md', 'complete', 'h')");
    test::RunOptions limited;
    limited.binary = "/usr/bin/prlimit";
    limited.env["SORVANTA_LOG"] = "warn";
    const std::string as_limit = "--as=" + std::to_string(4ull << 30);
    auto r = run({as_limit, "--", test::cli_path().string(), "meetings", "search", "budget"}, limited);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "m-1\tcomplete\t-\tStandup\n  notes: Budget review with #Finance\n");
    EXPECT_NE(r.err.find("Meeting content index retained its prior document after a refresh failure"),
              std::string::npos)
        << r;
    for (const char* id : {"zero", "fifo"}) {
        auto get = run({as_limit, "--", test::cli_path().string(), "meetings", "get", id}, limited);
        EXPECT_EQ(get.exit_code, 0) << get;
    }
}

// The text forms keep each hit on its line and print control characters
// from notes as U+FFFD, and a tab in a row's field as a blank (the one
// meeting's form keeps it); JSON keeps the texts.
TEST_F(MeetingsCli, TextFormsShowNotesTextsSafely) {
    write(notes() / "Red/Red.notes.md",
          "---\nid: \"red\"\nname: \"Red\x1b[31m\tTab\"\n---\n\nfirst budget line\nsecond budget line\nthird\n");
    auto search = run({"meetings", "search", "budget"});
    ASSERT_EQ(search.exit_code, 0) << search;
    const std::string row = "red\tcomplete\t-\tRed\uFFFD[31m Tab\n";
    ASSERT_TRUE(search.out.starts_with(row + "  notes: ")) << search.out;
    const std::string snippet_line = search.out.substr(row.size());
    EXPECT_EQ(std::count(snippet_line.begin(), snippet_line.end(), '\n'), 1) << search.out;
    EXPECT_NE(snippet_line.find("first budget line second budget line"), std::string::npos) << search.out;
    EXPECT_EQ(search.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run({"meetings", "list"}).out, row);
    EXPECT_EQ(run({"meetings", "get", "red"}).out,
              "ID:          red\nName:        Red\uFFFD[31m\tTab\nStatus:      complete\nDuration:    -\n\n");

    auto json = run({"--format", "json", "meetings", "search", "budget"}).out;
    EXPECT_NE(json.find("\"name\": \"Red\\u001b[31m\\tTab\""), std::string::npos) << json;
    EXPECT_NE(json.find("line\\nsecond"), std::string::npos) << json;
}

// Temporary files of notes writes that a killed run left behind go once
// they are an hour old; fresh ones and other files stay. A search removes
// them anywhere below the notes folder during its reconciliation's scan.
TEST_F(MeetingsCli, StaleNotesTemporaryFilesAreRemoved) {
    const std::string uuid = "0b0e3c55-9c1f-4d0c-8b1a-2f0d6f4c1e7a";
    const std::vector<std::pair<fs::path, bool>> files = {
        {notes() / ("M/M.notes." + uuid + ".tmp"), false},
        {notes() / ("Team/T/T.transcript." + uuid + ".tmp"), false},
        {notes() / ("M/Other." + uuid + ".tmp"), true},
        {notes() / "M/M.notes.not-a-uuid.tmp", true},
    };
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& [path, kept] : files) {
        write(path, "x");
        fs::last_write_time(path, two_hours_ago);
    }
    const fs::path fresh = notes() / ("M/Fresh.notes." + uuid + ".tmp");
    write(fresh, "x");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    for (const auto& [path, kept] : files) EXPECT_EQ(fs::exists(path), kept) << path;
    EXPECT_TRUE(fs::exists(fresh));
}

// A delete killed after its files went to the trash is finished by the next
// meetings command, whichever form its files took; one still running is
// left alone; one that had moved nothing keeps its meeting. The desktop
// application's meetings, which have no record, are never touched.
TEST_F(MeetingsCli, AKilledDeleteIsFinishedByTheNextCommand) {
    adopt_standup();
    write(notes() / "Work/Loose.notes.md", "---\nid: \"m-2\"\n---\n\nloose\n");
    write(notes() / "Work/Loose.transcript.md", "transcript");
    // Beside the loose notes, so that those go file by file.
    write(notes() / "Work/Kept/Kept.notes.md", "---\nid: \"m-3\"\n---\n\nkept\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    sql("INSERT INTO meetings (id, name, notes_file) VALUES ('desktop', 'Desktop', 'Gone/Gone.notes.md')");

    const struct {
        std::string id;
        std::string in_trash;  // what the trash takes last
        std::string gone;      // and where it was
    } cases[] = {
        {"m-1", "Standup", "Work/Standup"},
        {"m-2", "Loose.notes.md", "Work/Loose.notes.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        kill_delete_after_trash(c.id, trash() / "files" / c.in_trash, [&] {
            auto list = run({"meetings", "list"});
            EXPECT_EQ(list.exit_code, 0) << list;
            EXPECT_EQ(delete_records(), 1u);
        });
        EXPECT_EQ(rows_of(c.id), "1");
        EXPECT_FALSE(fs::exists(notes() / c.gone));
        EXPECT_EQ(delete_records(), 1u);

        auto list = run({"meetings", "list"});
        EXPECT_EQ(list.exit_code, 0) << list;
        EXPECT_EQ(list.err, "") << list;
        EXPECT_EQ(rows_of(c.id), "0");
        EXPECT_EQ(delete_records(), 0u);
    }
    EXPECT_FALSE(fs::exists(notes() / "Work/Loose.transcript.md"));
    EXPECT_TRUE(fs::exists(trash() / "files/Loose.transcript.md"));

    // Killed before the trash took anything: the folder is put back as it
    // was before the move.
    kill_delete_after_trash("m-3", trash() / "files/Kept");
    fs::rename(trash() / "files/Kept", notes() / "Work/Kept");
    fs::remove(trash() / "info/Kept.trashinfo");
    auto list = run({"meetings", "list"});
    EXPECT_EQ(list.exit_code, 0) << list;
    EXPECT_EQ(rows_of("m-3"), "1");
    EXPECT_EQ(value("SELECT notes_file FROM meetings WHERE id = 'm-3'"), "Work/Kept/Kept.notes.md");
    EXPECT_TRUE(fs::exists(notes() / "Work/Kept/Kept.notes.md"));
    EXPECT_EQ(delete_records(), 0u);
    EXPECT_EQ(rows_of("desktop"), "1");

    // The meeting kept is deleted as usual.
    auto again = run({"meetings", "delete", "m-3"});
    EXPECT_EQ(again.exit_code, 0) << again;
    EXPECT_EQ(rows_of("m-3"), "0");
    EXPECT_EQ(rows_of("desktop"), "1");
}

// Deletes killed at moments spread over their whole run: afterwards every
// meeting is either still whole (row and folder) or gone from both.
TEST_F(MeetingsCli, DeletesKilledAtAnyMomentLeaveNoDeletedMeetingListed) {
    constexpr int kMeetings = 48;
    auto id_of = [](int i) { return "k-" + std::to_string(i); };
    auto folder_of = [](int i) { return "K" + std::to_string(i); };
    for (int i = 0; i < kMeetings; ++i)
        write(notes() / folder_of(i) / (folder_of(i) + ".notes.md"), "---\nid: \"" + id_of(i) + "\"\n---\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    ASSERT_EQ(value("SELECT count(*) FROM meetings"), std::to_string(kMeetings));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kMeetings; i += 4) {
                const std::string after = std::to_string(0.03 + 0.008 * i);
                test::RunOptions options;
                options.binary = "/usr/bin/timeout";
                test::run_cli({"-s", "KILL", after, test::cli_path().string(), "meetings", "delete", id_of(i)}, options);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    auto list = run({"meetings", "list"});
    ASSERT_EQ(list.exit_code, 0) << list;
    int deleted = 0;
    for (int i = 0; i < kMeetings; ++i) {
        const bool row = rows_of(id_of(i)) == "1";
        deleted += row ? 0 : 1;
        EXPECT_EQ(row, fs::exists(notes() / folder_of(i))) << id_of(i);
    }
    EXPECT_EQ(delete_records(), 0u);
    RecordProperty("deleted", deleted);
}

// A killed import can leave a failed row without its notes path. Its delete
// takes the meeting's folder, found by the meeting's id, and the meeting
// does not come back with the next search.
TEST_F(MeetingsCli, ADeleteOfARowWithoutNotesTakesItsFolder) {
    adopt_standup();
    sql("UPDATE meetings SET notes_file = NULL, status = 'failed' WHERE id = 'm-1'");
    auto r = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Deleted meeting m-1\n");
    EXPECT_FALSE(fs::exists(notes() / "Work/Standup"));
    EXPECT_TRUE(fs::exists(trash() / "files/Standup/Standup.notes.md"));
    auto search = run({"meetings", "search", "budget"});
    EXPECT_EQ(search.exit_code, 0) << search;
    EXPECT_EQ(search.out, "");
    EXPECT_EQ(run({"meetings", "list"}).out, "No meetings found.\n");
}

// Deletes killed before they moved anything left their records; then the
// data directory moved, so that the paths those records name are gone (one
// never existed at all). The meetings stay whole, transcripts included, and
// delete as usual.
TEST_F(MeetingsCli, KilledDeletesKeepTheirMeetingsWhenTheDataDirectoryMoved) {
    adopt_standup();
    write(notes() / "Never/Never.notes.md", "---\nid: \"m-2\"\n---\n\nnever\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    sql("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'm-1', 'hello', 0)");
    for (const auto& [id, notes_file, last] :
         {std::tuple{"m-1", "Work/Standup/Standup.notes.md", notes() / "Work/Standup"},
          std::tuple{"m-2", "Never/Never.notes.md", fs::path("/nonexistent/Never")}}) {
        auto record = meetings::record_delete(env_.data_dir(), {id, notes_file, notes_file, last});
        ASSERT_TRUE(record.has_value()) << record.error().message;
        record->abandon();
    }
    db_.reset();
    const fs::path moved = env_.root() / "moved";
    fs::rename(env_.data_dir(), moved);
    auto reopened = persistence::Connection::open(moved / "sorvanta.sqlite");
    ASSERT_TRUE(reopened.has_value());
    db_ = std::move(*reopened);
    test::RunOptions options;
    options.env["SORVANTA_DATA_DIR"] = moved.string();

    auto list = run({"meetings", "list"}, options);
    EXPECT_EQ(list.exit_code, 0) << list;
    EXPECT_EQ(list.err, "") << list;
    EXPECT_EQ(rows_of("m-1"), "1");
    EXPECT_EQ(rows_of("m-2"), "1");
    EXPECT_TRUE(fs::is_empty(moved / "meeting-deletes"));
    const auto transcript = run({"meetings", "transcript", "m-1"}, options);
    EXPECT_NE(transcript.out.find("hello"), std::string::npos) << transcript;

    auto deleted = run({"meetings", "delete", "m-1"}, options);
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(deleted.err, "Deleted meeting m-1\n");
    EXPECT_FALSE(fs::exists(moved / "notes/Work/Standup"));
    EXPECT_EQ(rows_of("m-1"), "0");
}

// Records that no delete can settle (here a folder and a FIFO in a record's
// place): any meetings command sets them aside with a warning naming each,
// and so does a delete of their meeting, which then goes on as usual.
TEST_F(MeetingsCli, UnusableDeleteRecordsAreSetAsideWithAWarning) {
    adopt_standup();
    write(notes() / "Other/Other.notes.md", "---\nid: \"m-2\"\n---\n\nother\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    const fs::path dir = env_.data_dir() / "meeting-deletes";
    fs::create_directories(dir);
    const fs::path first = dir / (platform::sha256_hex("m-1") + ".lock");
    const fs::path second = dir / (platform::sha256_hex("m-2") + ".lock");
    fs::create_directory(first);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);

    auto list = run({"meetings", "list"});
    EXPECT_EQ(list.exit_code, 0) << list;
    EXPECT_NE(list.err.find("Set aside " + first.string() + ": it is a folder; it is kept as " + first.string() + "."),
              std::string::npos)
        << list;
    EXPECT_NE(list.err.find("Set aside " + second.string() + ": it is a FIFO; it is kept as "), std::string::npos)
        << list;
    EXPECT_EQ(rows_of("m-1"), "1");
    EXPECT_EQ(rows_of("m-2"), "1");

    fs::create_directory(first);
    auto deleted = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_NE(deleted.err.find("Set aside " + first.string() + ": it is a folder"), std::string::npos) << deleted;
    EXPECT_TRUE(deleted.err.ends_with("\nDeleted meeting m-1\n")) << deleted;
    EXPECT_EQ(rows_of("m-1"), "0");
    EXPECT_FALSE(fs::exists(notes() / "Work/Standup"));
    std::size_t set_aside = 0;
    for (const auto& entry : fs::directory_iterator(dir)) set_aside += entry.path().extension() == ".set-aside";
    EXPECT_EQ(set_aside, 3u);
    EXPECT_EQ(delete_records(), 0u);
}

// A delete killed after writing its record and before it moved anything;
// then the meeting's folder was renamed, as a file manager or the desktop
// application renaming the meeting does. The meeting stays whole,
// transcript included, and its next delete takes the renamed folder.
TEST_F(MeetingsCli, AKilledDeleteKeepsAMeetingWhoseFolderWasRenamed) {
    adopt_standup();
    sql("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'm-1', 'hello', 0)");
    const std::string notes_file = "Work/Standup/Standup.notes.md";
    auto record = meetings::record_delete(env_.data_dir(), {"m-1", notes_file, notes_file, notes() / "Work/Standup"});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    record->abandon();
    fs::rename(notes() / "Work/Standup", notes() / "Work/Renamed");

    auto list = run({"meetings", "list"});
    EXPECT_EQ(list.exit_code, 0) << list;
    EXPECT_EQ(list.err, "") << list;
    EXPECT_NE(list.out.find("m-1"), std::string::npos) << list;
    EXPECT_EQ(rows_of("m-1"), "1");
    EXPECT_EQ(delete_records(), 0u);
    EXPECT_NE(run({"meetings", "transcript", "m-1"}).out.find("hello"), std::string::npos);

    auto deleted = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(deleted.err, "Deleted meeting m-1\n");
    EXPECT_FALSE(fs::exists(notes() / "Work/Renamed"));
    EXPECT_TRUE(fs::exists(trash() / "files/Renamed/Standup.notes.md"));
    EXPECT_EQ(run({"meetings", "search", "budget"}).out, "");
}

// A delete killed after writing its record and before it moved anything;
// then the meeting's files went out of sight: the notes folder away (a
// drive not mounted), the meeting's folder renamed to a hidden name, or
// renamed with its notes file made unreadable. Nothing shows that the delete
// moved them to the trash, so the meeting stays, transcript included; every
// meetings command says so, and it is whole again once its files are back.
// One kept that way is deleted when the user asks again.
TEST_F(MeetingsCli, AKilledDeleteDropsAMeetingOnlyOnProofOfTheTrash) {
    const struct {
        std::string name;
        std::function<void(const fs::path& folder)> take_away;
        std::function<void(const fs::path& folder)> put_back;
    } cases[] = {
        {"Away", [&](const fs::path&) { fs::rename(notes(), env_.root() / "notes-away"); },
         [&](const fs::path&) { fs::rename(env_.root() / "notes-away", notes()); }},
        {"Hidden", [](const fs::path& folder) { fs::rename(folder, folder.parent_path() / ".Hidden"); },
         [](const fs::path& folder) { fs::rename(folder.parent_path() / ".Hidden", folder); }},
        {"Unreadable",
         [](const fs::path& folder) {
             fs::rename(folder, folder.parent_path() / "Renamed");
             fs::permissions(folder.parent_path() / "Renamed/Unreadable.notes.md", fs::perms::none);
         },
         [](const fs::path& folder) {
             fs::permissions(folder.parent_path() / "Renamed/Unreadable.notes.md", fs::perms::owner_read | fs::perms::owner_write);
             fs::rename(folder.parent_path() / "Renamed", folder);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "m-" + c.name;
        const fs::path folder = notes() / "Work" / c.name;
        const std::string notes_file = "Work/" + c.name + "/" + c.name + ".notes.md";
        write(notes() / notes_file, "---\nid: \"" + id + "\"\nname: \"" + c.name + "\"\n---\n\nBudget review\n");
        ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
        sql("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s-" + c.name + "', '" + id +
            "', 'hello', 0)");
        auto record = meetings::record_delete(env_.data_dir(), {id, notes_file, notes_file, folder, platform::identity_of(folder)});
        ASSERT_TRUE(record.has_value()) << record.error().message;
        record->abandon();
        c.take_away(folder);

        const bool readable = c.name != "Unreadable" || ::geteuid() == 0;
        for (int twice = 0; twice < 2; ++twice) {
            auto list = run({"meetings", "list"});
            EXPECT_EQ(list.exit_code, 0) << list;
            EXPECT_NE(list.out.find(id), std::string::npos) << list;
            if (readable) {
                // Root reads the renamed notes: found there, the meeting is whole.
                if (c.name == "Unreadable") {
                    EXPECT_EQ(list.err, "") << list;
                    break;
                }
                EXPECT_NE(list.err.find("Meeting " + id + " stays: " + folder.string() +
                                        ", which its delete was moving to the trash, is gone from its place"),
                          std::string::npos)
                    << list;
                EXPECT_NE(list.err.find("`meetings delete " + id + "` deletes it"), std::string::npos) << list;
            }
            EXPECT_EQ(delete_records(), 1u);
        }
        c.put_back(folder);

        auto search = run({"meetings", "search", "budget"});
        EXPECT_EQ(search.err, "") << search;
        EXPECT_NE(search.out.find(id), std::string::npos) << search;
        EXPECT_EQ(delete_records(), 0u);
        auto transcript = run({"meetings", "transcript", id});
        EXPECT_EQ(transcript.exit_code, 0) << transcript;
        EXPECT_NE(transcript.out.find("hello"), std::string::npos) << transcript;
    }

    // Kept until the user deletes it; its record goes with the rows.
    const fs::path folder = notes() / "Work/Hidden";
    auto record = meetings::record_delete(env_.data_dir(), {"m-Hidden", "Work/Hidden/Hidden.notes.md",
                                                            "Work/Hidden/Hidden.notes.md", folder,
                                                            platform::identity_of(folder)});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    record->abandon();
    fs::remove_all(folder);
    ASSERT_EQ(run({"meetings", "list"}).exit_code, 0);
    EXPECT_EQ(delete_records(), 1u);
    auto deleted = run({"meetings", "delete", "m-Hidden"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_TRUE(deleted.err.ends_with("Deleted meeting m-Hidden\n")) << deleted;
    EXPECT_EQ(rows_of("m-Hidden"), "0");
    auto list = run({"meetings", "list"});
    EXPECT_EQ(list.err, "") << list;
    EXPECT_EQ(delete_records(), 0u);
}

// A delete killed once the trash held the meeting's folder; then a folder
// of the same name was made again in its place (by hand, a sync tool, the
// desktop application), and a copy of its notes came back elsewhere. The
// trash's record of the very folder moved decides: the next command
// finishes the delete, and the meeting is not listed.
TEST_F(MeetingsCli, AKilledDeleteIsFinishedWhateverNowSitsAtItsPlace) {
    adopt_standup();
    kill_delete_after_trash("m-1", trash() / "files/Standup", [&] {
        write(notes() / "Work/Standup/later.txt", "made again");
        write(notes() / "Copy/Standup.notes.md", "---\nid: \"m-1\"\nname: \"Standup\"\n---\n\ncopy\n");
    });
    EXPECT_EQ(rows_of("m-1"), "1");
    EXPECT_EQ(delete_records(), 1u);
    auto list = run({"meetings", "list"});
    EXPECT_EQ(list.exit_code, 0) << list;
    EXPECT_EQ(list.err, "") << list;
    EXPECT_EQ(rows_of("m-1"), "0");
    EXPECT_EQ(delete_records(), 0u);
    EXPECT_TRUE(fs::exists(notes() / "Work/Standup/later.txt"));
}

// The notes folder removed by hand: the user's delete takes the meetings'
// rows, their files being simply not there.
TEST_F(MeetingsCli, ADeleteTakesAMeetingWhoseNotesFolderIsGone) {
    adopt_standup();
    write(notes() / "Other/Other.notes.md", "---\nid: \"m-2\"\n---\n\nother\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    fs::remove_all(notes());
    for (const std::string id : {"m-1", "m-2"}) {
        auto deleted = run({"meetings", "delete", id});
        EXPECT_EQ(deleted.exit_code, 0) << deleted;
        EXPECT_EQ(deleted.out, "");
        EXPECT_EQ(deleted.err, "Deleted meeting " + id + "\n");
        EXPECT_EQ(rows_of(id), "0");
    }
    EXPECT_FALSE(fs::exists(notes()));
    EXPECT_EQ(run({"meetings", "list"}).out, "No meetings found.\n");
}

// Notes that may well be there but cannot be reached: the notes folder, or
// a folder in it, is a link to a place that is not there (a drive away),
// or, for an ordinary user, a folder on the way cannot be searched. The
// delete says what is wrong and how to go on, and the meeting stays,
// transcript included; once the way is clear it deletes as usual.
TEST_F(MeetingsCli, ADeleteWhoseNotesAreOutOfReachKeepsTheMeeting) {
    adopt_standup();
    sql("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'm-1', 'hello', 0)");
    const fs::path away = env_.root() / "away";
    const fs::path drive = env_.root() / "drive";
    const struct {
        std::string name;
        fs::path link;     // replaced by a link to `drive`, which is not there
        std::string what;  // how the error names it
    } cases[] = {
        {"notes folder", notes(), "the notes folder " + notes().string()},
        {"folder in it", notes() / "Work", (notes() / "Work").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::rename(c.link, away);
        fs::create_directory_symlink(drive, c.link);
        auto refused = run({"meetings", "delete", "m-1"});
        EXPECT_EQ(refused.exit_code, 1) << refused;
        EXPECT_EQ(refused.err, "Error: Failed to trash meeting folder " + (notes() / "Work/Standup").string() + ": " +
                                   c.what + " is a link to " + drive.string() +
                                   ", which is not there; reconnect it and run the delete again, or remove the link to "
                                   "delete the meeting without its files\n");
        fs::remove(c.link);
        fs::rename(away, c.link);
    }
    // A folder on the way that is a link to itself.
    fs::rename(notes() / "Work", away);
    fs::create_directory_symlink("Work", notes() / "Work");
    auto looped = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(looped.exit_code, 1) << looped;
    EXPECT_EQ(looped.err, "Error: Failed to trash meeting folder " + (notes() / "Work/Standup").string() + ": " +
                              (notes() / "Work").string() +
                              " is a link that loops: Too many levels of symbolic links (os error 40); the meeting "
                              "is kept: mend the link and run the delete again\n");
    fs::remove(notes() / "Work");
    fs::rename(away, notes() / "Work");
    EXPECT_EQ(rows_of("m-1"), "1");
    EXPECT_NE(run({"meetings", "transcript", "m-1"}).out.find("hello"), std::string::npos);
    EXPECT_EQ(delete_records(), 0u);

    auto deleted = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(deleted.err, "Deleted meeting m-1\n");
    EXPECT_TRUE(fs::exists(trash() / "files/Standup/Standup.notes.md"));
}

// As an ordinary user: a folder that may not be searched, on the way to
// the meeting's folder or the meeting's folder itself, is named with what
// it needs; the meeting stays, and once that is given it deletes as usual.
TEST_F(MeetingsCli, ADeleteNamesTheFolderThatMayNotBeSearched) {
    const test::OrdinaryUser user;
    const fs::path own = env_.root() / "user";
    const fs::path data = own / "data";
    for (const auto& folder : {data / "notes/Work/Standup", own / "home", own / "tmp"}) fs::create_directories(folder);
    write(data / "notes/Work/Standup/Standup.notes.md", "---\nid: \"m-1\"\nname: \"Standup\"\n---\n\nBudget\n");
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    test::RunOptions options;
    options.env.emplace("SORVANTA_DATA_DIR", data.string());
    options.env.emplace("HOME", (own / "home").string());
    options.env.emplace("TMPDIR", (own / "tmp").string());
    user.apply(options);
    auto adopted = run({"meetings", "search", "budget"}, options);
    ASSERT_EQ(adopted.exit_code, 0) << adopted;
    const fs::path work = data / "notes/Work", standup = work / "Standup";
    for (const auto& [closed, mode] : {std::pair{work, fs::perms::owner_read | fs::perms::owner_write},
                                       std::pair{standup, fs::perms::none}}) {
        SCOPED_TRACE(closed.string());
        fs::permissions(closed, mode);
        auto refused = run({"meetings", "delete", "m-1"}, options);
        fs::permissions(closed, fs::perms::owner_all);
        EXPECT_EQ(refused.exit_code, 1) << refused;
        EXPECT_EQ(refused.err, "Error: Failed to trash meeting folder " + standup.string() + ": " + closed.string() +
                                   " cannot be searched: Permission denied (os error 13); the meeting is kept: give this "
                                   "user search (execute) permission on it and run the delete again\n");
    }
    auto listed = run({"meetings", "list"}, options);
    EXPECT_NE(listed.out.find("m-1"), std::string::npos) << listed;
    auto deleted = run({"meetings", "delete", "m-1"}, options);
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(deleted.err, "Deleted meeting m-1\n");
    EXPECT_TRUE(fs::exists(own / "home/.local/share/Trash/files/Standup/Standup.notes.md"));
}

// A delete whose record cannot be written (here its folder takes no
// renames) says why, naming the record, and changes nothing; no other
// delete is running.
TEST_F(MeetingsCli, ADeleteThatCannotWriteItsRecordSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder append-only needs root";
    adopt_standup();
    const fs::path records = env_.data_dir() / "meeting-deletes";
    fs::create_directories(records);
    if (std::system(("chattr +a '" + records.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system has no append-only folders";
    auto refused = run({"meetings", "delete", "m-1"});
    (void)std::system(("chattr -a '" + records.string() + "'").c_str());
    EXPECT_EQ(refused.exit_code, 1) << refused;
    EXPECT_EQ(refused.err, "Error: Could not create lock file " + (records / (platform::sha256_hex("m-1") + ".lock")).string() +
                               ": Operation not permitted (os error 1); the meeting is kept: run the delete again once that is mended\n");
    EXPECT_EQ(rows_of("m-1"), "1");
    EXPECT_TRUE(fs::exists(notes() / "Work/Standup/Standup.notes.md"));

    auto deleted = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(deleted.err, "Deleted meeting m-1\n");
    EXPECT_TRUE(fs::is_empty(records));
}

// The folders of delete records and import marks replaced by links to a
// folder elsewhere holding files of such names: nothing there is renamed,
// removed or written. Listing works as usual; a delete that needs its
// folder says which one is in the way and changes nothing.
TEST_F(MeetingsCli, LinkedBookkeepingFoldersAreNeverFollowed) {
    adopt_standup();
    const fs::path elsewhere = env_.root() / "elsewhere";
    fs::create_directories(elsewhere / "sub.lock");
    write(elsewhere / "app.lock", "someone's");
    test::write_leftover(elsewhere / "job.lock.new", true);
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(elsewhere)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    for (const char* folder : {"meeting-deletes", "meeting-imports"}) {
        SCOPED_TRACE(folder);
        const fs::path link = env_.data_dir() / folder;
        fs::remove_all(link);
        fs::create_directory_symlink(elsewhere, link);
        for (const Args& args : {Args{"meetings", "list"}, Args{"meetings", "search", "budget"}}) {
            auto r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r;
            EXPECT_EQ(r.err, "") << r;
            EXPECT_NE(r.out.find("m-1"), std::string::npos) << r;
        }
        if (std::string(folder) == "meeting-deletes") {
            auto deleted = run({"meetings", "delete", "m-1"});
            EXPECT_EQ(deleted.exit_code, 1) << deleted;
            EXPECT_EQ(deleted.err, "Error: " + link.string() + " is a link, not the program's own folder: remove the link; the meeting is kept: run the delete again once that is mended\n");
            EXPECT_EQ(rows_of("m-1"), "1");
            EXPECT_TRUE(fs::exists(notes() / "Work/Standup/Standup.notes.md"));
        }
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(test::read_file(elsewhere / "app.lock"), "someone's");
        fs::remove(link);
    }
    // With the links gone, the delete goes on as usual.
    auto deleted = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(rows_of("m-1"), "0");
}

// On a file system that renames without flags, a delete makes its record
// and moves the meeting's folder to the trash as anywhere else. Where hard
// links are refused too, the delete cannot make its record: it says why
// and changes nothing.
TEST_F(MeetingsCli, DeleteWhereRenamesTakeNoFlags) {
    adopt_standup();
    write(notes() / "Work/Loose.notes.md", "---\nid: \"m-2\"\n---\n\nloose\n");
    ASSERT_EQ(run({"meetings", "search", "x"}).exit_code, 0);
    // The loose notes go file by file (their folder holds the other meeting),
    // with hard links refused too: nothing needs them.
    for (const auto& [id, launcher] : {std::pair{"m-2", std::vector<std::string>{"--no-hard-links"}},
                                       std::pair{"m-1", std::vector<std::string>{}}}) {
        SCOPED_TRACE(id);
        auto r = run({"meetings", "delete", id}, no_rename_flags(launcher));
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Deleted meeting ") + id + "\n");
        EXPECT_EQ(rows_of(id), "0");
    }
    EXPECT_EQ(test::read_file(trash() / "files/Standup/Standup.notes.md"),
              "---\nid: \"m-1\"\nname: \"Standup\"\n---\n\nBudget review with #Finance\n");
    EXPECT_TRUE(fs::exists(trash() / "info/Standup.trashinfo"));
    EXPECT_FALSE(fs::exists(notes() / "Work/Standup"));
    EXPECT_EQ(test::read_file(trash() / "files/Loose.notes.md"), "---\nid: \"m-2\"\n---\n\nloose\n");
    EXPECT_FALSE(fs::exists(notes() / "Work/Loose.notes.md"));
    EXPECT_EQ(delete_records(), 0u);
}

// Three deletes of one meeting at once, its row without a notes path, so
// that each finds the folder by the meeting's id: the folder goes to the
// trash once, and every delete says the meeting was deleted, is being
// deleted or is not found, never that its files could not be moved.
TEST_F(MeetingsCli, SimultaneousDeletesNeverReportWhatTheWinnerMoved) { simultaneous_deletes({}); }

// The same where renames take no flags (NFS, some FUSE mounts).
TEST_F(MeetingsCli, SimultaneousDeletesWhereRenamesTakeNoFlags) { simultaneous_deletes(no_rename_flags()); }

void MeetingsCli::simultaneous_deletes(const test::RunOptions& options) {
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "r-" + std::to_string(round);
        const std::string folder = "R" + std::to_string(round);
        write(notes() / folder / (folder + ".notes.md"), "---\nid: \"" + id + "\"\n---\n");
        sql("INSERT INTO meetings (id, name, notes_file) VALUES ('" + id + "', 'R', NULL)");
        std::vector<test::RunResult> results(3);
        std::vector<std::thread> threads;
        for (auto& result : results) threads.emplace_back([&] { result = run({"meetings", "delete", id}, options); });
        for (auto& thread : threads) thread.join();
        int deleted = 0;
        for (const auto& r : results) {
            if (r.exit_code == 0) {
                ++deleted;
                EXPECT_EQ(r.err, "Deleted meeting " + id + "\n") << r;
                continue;
            }
            EXPECT_EQ(r.exit_code, 1) << r;
            EXPECT_TRUE(r.err == "Error: Another delete of meeting " + id + " is running\n" ||
                        r.err == "Error: Meeting not found: " + id + "\n")
                << r;
        }
        EXPECT_GE(deleted, 1);
        EXPECT_EQ(rows_of(id), "0");
        EXPECT_FALSE(fs::exists(notes() / folder));
        EXPECT_TRUE(fs::exists(trash() / "files" / folder));
        EXPECT_FALSE(fs::exists(trash() / "files" / (folder + ".2")));
    }
    EXPECT_EQ(delete_records(), 0u);
}

// What is there when a delete starts, or what befalls the trash before the
// next commands settle a delete that was stopped.
enum class BeforeDelete {
    empty_trash,            // nothing of anyone else's in the trash
    stranger_without_info,  // at each name the delete takes first, an entry put there by hand, without an info file
    earlier_same_second,    // an earlier delete of the same paths, in the same second (Path and DeletionDate equal)
    trash_closed,           // the trash's files cannot be looked into while the next commands run, then can again
    notes_refused,          // the trash refuses the notes (the transcript went), and the user deletes again
    record_cut_short,       // the record's last claim cut short, then a command killed while settling it
    saved_anew,             // the notes saved anew (a new inode) between their claim and the rename that moved them
    remounted,              // the file system mounted again after the stop (a new device number), as after a reboot
    folder_renamed,         // the meeting's folder renamed after the stop, the next command run, the name given back
};
constexpr BeforeDelete kAllBeforeDelete[] = {
    BeforeDelete::empty_trash,   BeforeDelete::stranger_without_info, BeforeDelete::earlier_same_second,
    BeforeDelete::trash_closed,  BeforeDelete::notes_refused,         BeforeDelete::record_cut_short,
    BeforeDelete::saved_anew,    BeforeDelete::remounted,             BeforeDelete::folder_renamed};

// A meeting alone in its folder goes whole; one whose folder holds another
// meeting's notes goes file by file (transcript first, notes last).
enum class Layout { alone, one_by_one };

struct KilledDeleteCase {
    test::FileSystemKind kind;
    BeforeDelete before;
    Layout layout;
};

// Every file system, state and layout; a refusal at a later file, or a
// stop between files, needs a later file, which only the files going one
// by one have; only a mount can be mounted again.
std::vector<KilledDeleteCase> killed_delete_cases() {
    std::vector<KilledDeleteCase> cases;
    for (const auto kind : test::kAllFileSystems)
        for (const auto before : kAllBeforeDelete)
            for (const auto layout : {Layout::alone, Layout::one_by_one}) {
                const bool between_files = before == BeforeDelete::notes_refused || before == BeforeDelete::folder_renamed;
                const bool mounted = kind == test::FileSystemKind::bindfs || kind == test::FileSystemKind::bindfs_own_modes;
                if (between_files && layout != Layout::one_by_one) continue;
                if (before == BeforeDelete::remounted && !mounted) continue;
                cases.push_back({kind, before, layout});
            }
    return cases;
}

// "Plain_EmptyTrash_Alone", ...: for test names, and GoogleTest's printing.
std::string killed_delete_name(const KilledDeleteCase& c) {
    static constexpr const char* kStates[] = {"EmptyTrash",   "StrangerWithoutInfo", "EarlierSameSecond",
                                              "TrashClosed",  "NotesRefused",        "RecordCutShort",
                                              "SavedAnew",    "Remounted",           "FolderRenamed"};
    static_assert(std::size(kStates) == std::size(kAllBeforeDelete));
    return test::file_system_name(c.kind) + "_" + kStates[static_cast<int>(c.before)] + "_" +
           (c.layout == Layout::alone ? "Alone" : "OneByOne");
}
void PrintTo(const KilledDeleteCase& c, std::ostream* os) { *os << killed_delete_name(c); }

// The names in `folder`, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The line of `text` that starts with `key` ("Path=", "DeletionDate="), or "".
std::string line_with(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key)) return line;
    return "";
}

// `text` without its line that starts with `key`.
std::string without_line(std::string text, std::string_view key) {
    const std::string line = line_with(text, key);
    if (!line.empty()) text.erase(text.find(line), line.size() + 1);
    return text;
}

bool set_immutable(const fs::path& file, bool on) {
    return std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + file.string() + "' 2>/dev/null").c_str()) == 0;
}

// Why no file can be made immutable (chattr +i) in `folder` here; none when
// one can.
std::optional<std::string> why_no_immutable_files(const fs::path& folder) {
    if (::geteuid() != 0) return "making a file immutable (chattr +i) needs root";
    const fs::path probe = folder / "immutable-probe";
    test::write_file(probe, "x");
    const bool made = set_immutable(probe, true);
    set_immutable(probe, false);
    fs::remove(probe);
    if (!made) return "this file system has no immutable files (chattr +i fails)";
    return std::nullopt;
}

// A file the system refuses to move for the scope (chattr +i).
class ImmutableFile {
public:
    explicit ImmutableFile(fs::path file) : file_(std::move(file)) { made_ = set_immutable(file_, true); }
    ~ImmutableFile() { set_immutable(file_, false); }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool made() const { return made_; }

private:
    fs::path file_;
    bool made_ = false;
};

// The trash's files folder that cannot be looked into for the scope: mode
// 000 for an ordinary user; root, whom no mode stops, finds a regular file
// in its place (ENOTDIR), the folder kept aside with everything in it.
class ClosedTrash {
public:
    explicit ClosedTrash(fs::path files) : files_(std::move(files)), aside_(files_.string() + ".aside") {
        fs::create_directories(files_);
        if (::geteuid() == 0) {
            fs::rename(files_, aside_);
            test::write_file(files_, "no folder");
        } else {
            fs::permissions(files_, fs::perms::none);
        }
    }
    ~ClosedTrash() {
        std::error_code ec;
        if (::geteuid() == 0) {
            fs::remove(files_, ec);
            fs::rename(aside_, files_, ec);
        } else {
            fs::permissions(files_, fs::perms::owner_all, ec);
        }
    }
    ClosedTrash(const ClosedTrash&) = delete;
    ClosedTrash& operator=(const ClosedTrash&) = delete;

private:
    fs::path files_, aside_;
};

// Cuts the last 30 bytes off `record` when its last line is a claim whose
// info file is not made yet: a delete stopped while it was writing that
// claim leaves it so. Whether it did.
bool cut_after_claim(const fs::path& record) {
    const std::string text = test::read_file(record);
    const auto decoded = meetings::decode_delete_record(text);
    if (!decoded || decoded->claims.empty() || !text.ends_with('\n')) return false;
    const std::size_t last = text.rfind('\n', text.size() - 2);
    if (last == std::string::npos || !std::string_view(text).substr(last + 1).starts_with("claim ")) return false;
    const platform::TrashClaim& claim = decoded->claims.back().claim;
    if (fs::exists(fs::symlink_status(claim.trash / "info" / (claim.name + ".trashinfo")))) return false;
    fs::resize_file(record, text.size() - 30);
    return true;
}

// A delete killed at each of its file steps in turn (renames, links,
// unlinks, folders made, exclusive creates), in each file-system setup
// (renames with flags and without), with each of the states above, of a
// meeting of each layout. After the next commands each meeting is whole
// (row, segments, notes and transcript file in place) or deleted (no row, no
// segments, its files in the trash), never half; the entries in the trash
// that are not the delete's keep their names and their info files, or their
// lack of one; no delete record, set-aside file or warning is left, and
// every trash entry has its info file (but the stranger's without one) and
// every info file its entry.
class MeetingsKilledAtEachStep : public MeetingsCli, public ::testing::WithParamInterface<KilledDeleteCase> {};

INSTANTIATE_TEST_SUITE_P(All, MeetingsKilledAtEachStep, ::testing::ValuesIn(killed_delete_cases()),
                         [](const ::testing::TestParamInfo<KilledDeleteCase>& info) { return killed_delete_name(info.param); });

TEST_P(MeetingsKilledAtEachStep, EachMeetingEndsWholeOrDeleted) {
    const auto [kind, before, layout] = GetParam();
    const bool alone = layout == Layout::alone;
    test::FileSystemSetup setup(kind, env_.root() / "setup");
    if (setup.unavailable()) GTEST_SKIP() << *setup.unavailable();
    const test::RunOptions& options = setup.options();
    const auto stopped_at = [&](int step) {
        test::RunOptions stopped = options;
        stopped.launcher.insert(stopped.launcher.end(), {"--stop-at", std::to_string(step)});
        return stopped;
    };
    const fs::path& data = setup.data_dir();
    const fs::path records = data / "meeting-deletes";
    const fs::path trash = setup.home() / ".local/share/Trash";
    ASSERT_EQ(run({"meetings", "list"}, options).exit_code, 0);
    if (before == BeforeDelete::notes_refused)
        if (auto why = why_no_immutable_files(setup.underlying(data))) GTEST_SKIP() << *why;
    // Closed while the file system is mounted again, and opened anew.
    std::unique_ptr<persistence::Connection> db;
    const auto open_db = [&] {
        auto opened = persistence::Connection::open(data / "sorvanta.sqlite");
        EXPECT_TRUE(opened.has_value());
        if (opened) db = std::move(*opened);
        return db != nullptr;
    };
    ASSERT_TRUE(open_db());
    const auto count = [&](const std::string& query) {
        std::string out;
        auto done = db->query_one(query, {}, [&](const persistence::Row& row) -> std::expected<void, persistence::DatabaseError> {
            out = std::string(row.text(0));
            return {};
        });
        EXPECT_TRUE(done.has_value());
        return out;
    };
    // The trash's files that hold `text`, at any depth.
    const auto trashed_with = [&](const std::string& text) {
        std::size_t found = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(trash / "files", ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            found += it->is_regular_file() && test::read_file(it->path()) == text ? 1 : 0;
        return found;
    };
    const auto set_aside = [&] {
        const auto names = names_in(records);
        return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".set-aside"); });
    };
    // The trash's entries that are not the delete's, as they must stay: the
    // entry, and its info file's text or none.
    struct Kept {
        std::string name;
        std::optional<platform::EntryIdentity> entry;
        std::optional<std::string> info;
    };
    std::vector<Kept> kept;
    const auto keep = [&](const std::string& name) {
        const fs::path info = trash / "info" / (name + ".trashinfo");
        kept.push_back({name, platform::identity_of(trash / "files" / name),
                        fs::exists(fs::symlink_status(info)) ? std::optional(test::read_file(info)) : std::nullopt});
    };
    std::size_t cut_short = 0, saved = 0;
    bool finished = false;
    for (int step = 1; step <= 200 && !finished; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        const std::string n = std::to_string(step);
        const std::string id = "a-" + n, other = "b-" + n;
        const fs::path folder = data / "notes" / ("S-" + n);
        const fs::path notes = folder / (id + ".notes.md"), transcript = folder / (id + ".transcript.md");
        const std::string notes_text = "---\nid: \"" + id + "\"\n---\n\nagenda " + id + "\n";
        const std::string transcript_text = "transcript of " + id;
        const fs::path record = records / (platform::sha256_hex(id) + ".lock");
        // The names the delete takes first in the trash.
        const std::vector<std::string> first_names =
            alone ? std::vector<std::string>{folder.filename()}
                  : std::vector<std::string>{transcript.filename(), notes.filename()};
        if (!alone) write(folder / (other + ".notes.md"), "---\nid: \"" + other + "\"\n---\n\nother\n");
        if (before == BeforeDelete::earlier_same_second) {
            // An earlier meeting with files of the same paths, deleted just before.
            const std::string earlier = "e-" + n;
            write(notes, "---\nid: \"" + earlier + "\"\n---\n\nearlier\n");
            write(transcript, "transcript of " + earlier);
            ASSERT_EQ(run({"meetings", "search", "x"}, options).exit_code, 0);
            auto gone = run({"meetings", "delete", earlier}, options);
            ASSERT_EQ(gone.exit_code, 0) << gone;
            for (const auto& name : first_names) keep(name);
        } else if (before == BeforeDelete::stranger_without_info) {
            write(trash / "files" / first_names[0] / "stranger.txt", "a stranger's");
            if (!alone) write(trash / "files" / first_names[1], "a stranger's file");
            for (const auto& name : first_names) keep(name);
        }
        write(notes, notes_text);
        write(transcript, transcript_text);
        ASSERT_EQ(run({"meetings", "search", "x"}, options).exit_code, 0);
        for (const auto& meeting : alone ? std::vector<std::string>{id} : std::vector<std::string>{id, other})
            ASSERT_TRUE(db->execute_script("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES "
                                          "('s-" + meeting + "', '" + meeting + "', 'hello', 0)")
                            .has_value());
        std::optional<ImmutableFile> immutable;
        if (before == BeforeDelete::notes_refused) {
            immutable.emplace(setup.underlying(notes));
            ASSERT_TRUE(immutable->made());
        }
        const std::string refusal = "Error: Failed to trash meeting file " + notes.string() + ": cannot move " +
                                    notes.string() +
                                    " to the trash: Operation not permitted (os error 1); the meeting's other files are "
                                    "in the trash already, and the next meetings command finishes the delete once the "
                                    "trash can take it\n";

        auto r = run({"meetings", "delete", id}, stopped_at(step));
        if (r.signal == SIGKILL) {
            EXPECT_NE(r.err.find("no_rename_flags: stopped at step " + std::to_string(step) + " ("), std::string::npos) << r;
        } else if (before == BeforeDelete::notes_refused) {
            EXPECT_EQ(r.exit_code, 1) << r;
            EXPECT_EQ(r.err, refusal) << r;
            finished = true;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r;
            EXPECT_EQ(r.err, "Deleted meeting " + id + "\n") << r;
            finished = true;
        }

        switch (before) {
            case BeforeDelete::earlier_same_second: {
                // In the same second: each earlier info file gets the date
                // of this delete's info file for the same path (its claim's
                // text, or the info file made), so that the two differ in
                // their moves' own keys alone.
                const auto written = meetings::decode_delete_record(test::read_file(record));
                for (auto& k : kept) {
                    if (std::find(first_names.begin(), first_names.end(), k.name) == first_names.end() || !k.info) continue;
                    std::string ours = test::read_file(trash / "info" / (k.name + ".2.trashinfo"));
                    if (written)
                        for (const auto& claim : written->claims)
                            if (claim.claim.name == k.name + ".2") ours = claim.claim.info;
                    if (ours.empty()) continue;
                    const std::string old_date = line_with(*k.info, "DeletionDate=");
                    k.info->replace(k.info->find(old_date), old_date.size(), line_with(ours, "DeletionDate="));
                    write(trash / "info" / (k.name + ".trashinfo"), *k.info);
                    EXPECT_EQ(without_line(*k.info, "X-Sorvanta-Move="), without_line(ours, "X-Sorvanta-Move="));
                }
                break;
            }
            case BeforeDelete::trash_closed: {
                // While the trash cannot be looked into, a record whose items
                // are all in their places settles without a word; only one
                // of which an item really moved may stay, saying so (and a
                // search cannot index notes that went).
                const bool notes_moved = !fs::exists(fs::symlink_status(notes));
                const bool moved = notes_moved || !fs::exists(fs::symlink_status(transcript));
                const ClosedTrash closed(trash / "files");
                for (const auto& next : {Args{"meetings", "list"}, Args{"meetings", "search", "x"}}) {
                    auto later = run(next, options);
                    EXPECT_EQ(later.exit_code, 0) << later;
                    if (!moved) {
                        EXPECT_EQ(later.err, "") << later;
                    }
                    std::istringstream lines(later.err);
                    for (std::string line; std::getline(lines, line);)
                        EXPECT_TRUE(line.find("Meeting " + id + " stays for now: ") != std::string::npos ||
                                    (notes_moved && line.ends_with("Meeting content index retained its prior document "
                                                                   "after a refresh failure")))
                            << later;
                }
                if (!moved) {
                    EXPECT_FALSE(fs::exists(record));
                }
                break;
            }
            case BeforeDelete::notes_refused: {
                // Asked again while the trash still refuses the notes: the
                // same refusal, said once, and the record kept as it is.
                auto again = run({"meetings", "delete", id}, options);
                EXPECT_EQ(again.exit_code, 1) << again;
                EXPECT_EQ(again.err, refusal) << again;
                EXPECT_TRUE(fs::exists(record));
                EXPECT_EQ(set_aside(), 0);
                immutable.reset();
                break;
            }
            case BeforeDelete::record_cut_short: {
                if (!cut_after_claim(record)) break;
                ++cut_short;
                // Commands killed while settling it, each a step further:
                // the record stays readable all along.
                bool settled = false;
                for (int settle_step = 1; settle_step <= 50 && !settled; ++settle_step) {
                    SCOPED_TRACE("settling killed at step " + std::to_string(settle_step));
                    auto settling = run({"meetings", "list"}, stopped_at(settle_step));
                    if (settling.signal != SIGKILL) {
                        EXPECT_EQ(settling.exit_code, 0) << settling;
                        EXPECT_EQ(settling.err, "") << settling;
                        settled = true;
                    }
                    if (fs::exists(record)) {
                        EXPECT_TRUE(meetings::decode_delete_record(test::read_file(record)));
                    }
                    EXPECT_EQ(set_aside(), 0);
                }
                EXPECT_TRUE(settled);
                break;
            }
            case BeforeDelete::saved_anew: {
                // Stopped right before the rename that moves the notes (or
                // their folder): the notes are saved anew, a new file put
                // over them, and the rename then goes, as if the delete had
                // been stopped right after it.
                const auto written = meetings::decode_delete_record(test::read_file(record));
                if (!written || written->claims.empty()) break;
                const auto& [move, claim] = written->claims.back();
                const fs::path item = written->intent.moves[move].path;
                const fs::path entry = trash / "files" / claim.name;
                if (move + 1 != written->intent.moves.size() || platform::identity_of(item) != claim.item ||
                    !fs::exists(fs::symlink_status(trash / "info" / (claim.name + ".trashinfo"))) ||
                    fs::exists(fs::symlink_status(entry)))
                    break;
                ++saved;
                write(notes.string() + ".saving", notes_text);
                fs::rename(notes.string() + ".saving", notes);
                fs::rename(item, entry);
                break;
            }
            case BeforeDelete::remounted: {
                db.reset();
                const auto why = setup.remount();
                ASSERT_FALSE(why) << *why;
                ASSERT_TRUE(open_db());
                break;
            }
            case BeforeDelete::folder_renamed: {
                // Renamed by hand or by the desktop application before the
                // next command, itself killed at each step in turn until one
                // runs to its end: the meeting stays whole or is deleted
                // there too. The name goes back for the checks below.
                const fs::path renamed = folder.string() + " renamed";
                fs::rename(folder, renamed);
                bool settled = false;
                for (int settle_step = 1; settle_step <= 50 && !settled; ++settle_step) {
                    SCOPED_TRACE("settling killed at step " + std::to_string(settle_step));
                    auto settling = run({"meetings", "list"}, stopped_at(settle_step));
                    if (settling.signal != SIGKILL) {
                        EXPECT_EQ(settling.exit_code, 0) << settling;
                        EXPECT_EQ(settling.err, "") << settling;
                        settled = true;
                    }
                    EXPECT_EQ(set_aside(), 0);
                }
                EXPECT_TRUE(settled);
                fs::rename(renamed, folder);
                break;
            }
            default: break;
        }

        for (const auto& next : {Args{"meetings", "list"}, Args{"meetings", "search", "x"}, Args{"meetings", "list"}}) {
            auto later = run(next, options);
            EXPECT_EQ(later.exit_code, 0) << later;
            EXPECT_EQ(later.err, "") << later;
        }
        const bool row = count("SELECT count(*) FROM meetings WHERE id = '" + id + "'") == "1";
        const std::string segments = count("SELECT count(*) FROM meeting_transcript_segments WHERE meeting_id = '" + id + "'");
        if (row) {
            EXPECT_EQ(test::read_file(notes), notes_text);
            EXPECT_EQ(test::read_file(transcript), transcript_text);
            EXPECT_EQ(segments, "1");
            EXPECT_EQ(trashed_with(notes_text) + trashed_with(transcript_text), 0u);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(notes)));
            EXPECT_FALSE(fs::exists(fs::symlink_status(transcript)));
            EXPECT_EQ(segments, "0");
            EXPECT_EQ(trashed_with(notes_text), 1u);
            EXPECT_EQ(trashed_with(transcript_text), 1u);
        }
        EXPECT_TRUE(!finished || !row);
        EXPECT_TRUE(before != BeforeDelete::notes_refused || !row) << "the delete the user asked for again is not finished";
        if (!alone) {
            EXPECT_EQ(count("SELECT count(*) FROM meeting_transcript_segments WHERE meeting_id = '" + other + "'"), "1");
            EXPECT_TRUE(fs::exists(folder / (other + ".notes.md")));
        }
        // The entries that are not the delete's keep their names and info
        // files, or their lack of one.
        std::vector<std::string> without_info;
        for (const auto& k : kept) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(platform::identity_of(trash / "files" / k.name), k.entry);
            const fs::path info = trash / "info" / (k.name + ".trashinfo");
            if (k.info) {
                EXPECT_EQ(test::read_file(info), *k.info);
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(info)));
                without_info.push_back(k.name);
            }
        }
        // Each other entry of the trash with its info file, and each info file with its entry.
        std::vector<std::string> infos;
        for (const auto& name : names_in(trash / "files"))
            if (std::find(without_info.begin(), without_info.end(), name) == without_info.end())
                infos.push_back(name + ".trashinfo");
        std::sort(infos.begin(), infos.end());
        EXPECT_EQ(names_in(trash / "info"), infos);
        // Only a pending record of a run killed while making it may stay, for its minute.
        for (const auto& name : names_in(records)) EXPECT_TRUE(name.ends_with(".lock.new")) << name;
    }
    EXPECT_TRUE(finished) << "the delete never ran to its end";
    if (before == BeforeDelete::record_cut_short) {
        EXPECT_GT(cut_short, 0u) << "no stop came right after a claim";
    }
    if (before == BeforeDelete::saved_anew) {
        EXPECT_GT(saved, 0u) << "no stop came right before the notes moved";
    }
}

// As an ordinary user: at the name a delete takes first, an info file of
// another owner that this user may not read, without its entry (what a
// desktop program run with sudo, or a trash's files emptied by hand,
// leaves). The delete moves the meeting's folder to the next name, and a
// stop at any of its steps is settled by the next command: the file it
// cannot read hides no proof of the move, and is neither warned of nor
// touched.
TEST_F(MeetingsCli, AnotherOwnersUnreadableInfoFileHidesNoProof) {
    if (::geteuid() != 0) GTEST_SKIP() << "an info file of another owner needs root to make";
    const test::OrdinaryUser user;
    const fs::path own = env_.root() / "user";
    const fs::path data = own / "data", trash = own / "home/.local/share/Trash";
    for (const auto& folder : {data / "notes", trash / "files", trash / "info", own / "tmp"}) fs::create_directories(folder);
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    test::RunOptions options;
    options.env.emplace("SORVANTA_DATA_DIR", data.string());
    options.env.emplace("HOME", (own / "home").string());
    options.env.emplace("TMPDIR", (own / "tmp").string());
    options.launcher = {test::no_rename_flags_path().string(), "--rename-flags"};
    user.apply(options);
    bool finished = false;
    for (int step = 1; step <= 100 && !finished; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        // No id is part of another's, for the look at the listing.
        const std::string n = std::to_string(step), id = "m" + n + "x", name = "S-" + n;
        const fs::path folder = data / "notes" / name;
        const std::string notes_text = "---\nid: \"" + id + "\"\n---\n\nagenda\n";
        write(folder / (id + ".notes.md"), notes_text);
        if (auto why = user.take(folder)) GTEST_SKIP() << *why;
        const fs::path foreign = trash / "info" / (name + ".trashinfo");
        const std::string foreign_text = "[Trash Info]\nPath=/elsewhere/" + name + "\nDeletionDate=2026-12-01T10:00:00\n";
        write(foreign, foreign_text);
        fs::permissions(foreign, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(run({"meetings", "search", "x"}, options).exit_code, 0);

        test::RunOptions stopped = options;
        stopped.launcher.insert(stopped.launcher.end(), {"--stop-at", n});
        auto r = run({"meetings", "delete", id}, stopped);
        if (r.signal != SIGKILL) {
            EXPECT_EQ(r.exit_code, 0) << r;
            EXPECT_EQ(r.err, "Deleted meeting " + id + "\n") << r;
            finished = true;
        }
        bool listed = false;
        for (const auto& next : {Args{"meetings", "list"}, Args{"meetings", "list"}}) {
            auto later = run(next, options);
            EXPECT_EQ(later.exit_code, 0) << later;
            EXPECT_EQ(later.err, "") << later;
            listed = later.out.find(id) != std::string::npos;
        }
        if (listed) {
            EXPECT_EQ(test::read_file(folder / (id + ".notes.md")), notes_text);
            EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "files" / (name + ".2"))));
            EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "info" / (name + ".2.trashinfo"))));
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
            EXPECT_EQ(test::read_file(trash / "files" / (name + ".2") / (id + ".notes.md")), notes_text);
            EXPECT_TRUE(fs::exists(trash / "info" / (name + ".2.trashinfo")));
        }
        EXPECT_TRUE(!finished || !listed);
        EXPECT_EQ(test::read_file(foreign), foreign_text);
        EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "files" / name)));
        for (const auto& left : names_in(data / "meeting-deletes")) EXPECT_TRUE(left.ends_with(".lock.new")) << left;
    }
    EXPECT_TRUE(finished) << "the delete never ran to its end";
}

// Two deletes of one meeting at once: while the first holds the meeting's
// record, the second says so and changes nothing; other commands go on
// without a word.
TEST_F(MeetingsCli, ASecondDeleteOfTheSameMeetingSaysAnotherIsRunning) {
    adopt_standup();
    {
        const std::string notes_file = "Work/Standup/Standup.notes.md";
        auto running = meetings::record_delete(env_.data_dir(), {"m-1", notes_file, notes_file, notes() / "Work/Standup"});
        ASSERT_TRUE(running.has_value()) << running.error().message;
        auto second = run({"meetings", "delete", "m-1"});
        EXPECT_EQ(second.exit_code, 1) << second;
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(second.err, "Error: Another delete of meeting m-1 is running\n");
        auto list = run({"meetings", "list"});
        EXPECT_EQ(list.exit_code, 0) << list;
        EXPECT_EQ(list.err, "");
        EXPECT_EQ(rows_of("m-1"), "1");
        EXPECT_TRUE(fs::exists(notes() / "Work/Standup/Standup.notes.md"));
    }
    auto deleted = run({"meetings", "delete", "m-1"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted;
    EXPECT_EQ(deleted.err, "Deleted meeting m-1\n");
}

}  // namespace
}  // namespace sorvanta
