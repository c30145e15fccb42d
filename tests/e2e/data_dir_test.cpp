// The data directory and the database under parallel runs, outside locks,
// damaged files and paths that are not folders, through the built program.
#include "features/persistence/database.h"
#include "features/persistence/sqlite.h"
#include "support/fixtures.h"
#include "support/ordinary_user.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kAnswer = R"({"text":"Stand-in transcript.","language":"en","duration":2.5})";

std::vector<fs::path> backups_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().ends_with(".sqlite.backup")) out.push_back(entry.path());
    return out;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every command that keeps its files in the data directory, each once.
const std::vector<Args>& commands_that_keep_files() {
    static const std::vector<Args> commands = {
        {"list"},
        {"get", "x"},
        {"search", "q"},
        {"transcribe", "missing.wav", "--provider", "groq", "--api-key", "k"},
        {"whoami"},
        {"--format", "json", "whoami"},
        {"logout"},
        {"login", "--no-browser", "--timeout", "1"},
        {"meetings", "list"},
        {"meetings", "search", "q"},
        {"meetings", "import", "missing.wav"},
        {"skills", "list"},
        {"skills", "create", "--name", "n", "--prompt", "{text}"},
        {"styles", "list"},
        {"dictionary", "lists"},
        {"dictionary", "entries", "add", "w"},
    };
    return commands;
}

// Each command that keeps its files in the data directory ends with `says`
// alone and status 1; what keeps nothing there runs as before.
void expect_one_error_from_each_command(const test::RunOptions& options, const std::string& says,
                                        const std::string& what) {
    for (const auto& args : commands_that_keep_files()) {
        auto r = test::run_cli(args, options);
        EXPECT_EQ(r.exit_code, 1) << what << ": " << args[0] << r;
        EXPECT_EQ(r.out, "") << what << ": " << args[0] << r;
        EXPECT_EQ(r.err, says) << what << ": " << args[0] << r;
    }
    EXPECT_EQ(test::run_cli({"--version"}, options).exit_code, 0) << what;
    EXPECT_EQ(test::run_cli({"--help"}, options).exit_code, 0) << what;
    EXPECT_EQ(test::run_cli({"list", "--limit"}, options).exit_code, 2) << what;
}

// Everything under `dir` with its kind, size, mode and time of change:
// equal before and after when nothing was written there.
std::map<std::string, std::string> state_of(const fs::path& dir) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        state[fs::relative(entry.path(), dir).string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
            "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return state;
}

// Runs the program `count` times at once with the same arguments.
std::vector<test::RunResult> run_parallel(int count, const Args& args, const test::RunOptions& options = {}) {
    std::vector<std::future<test::RunResult>> runs;
    for (int i = 0; i < count; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return test::run_cli(args, options); }));
    std::vector<test::RunResult> results;
    for (auto& run : runs) results.push_back(run.get());
    return results;
}

class DataDir : public ::testing::Test {
protected:
    test::RunOptions stand_in_options() {
        if (!server_)
            server_ = std::make_unique<test::StandInServer>(
                [](const test::RecordedRequest&) { return test::ScriptedResponse{200, kAnswer}; });
        test::RunOptions options;
        options.env.emplace("SORVANTA_ENDPOINT_GROQ", server_->base_url());
        options.cwd = env_.root();
        options.timeout = std::chrono::seconds(60);
        return options;
    }
    fs::path speech() {
        fs::path wav = env_.root() / "speech.wav";
        if (!fs::exists(wav)) test::espeak_wav("the quick brown fox jumps over the lazy dog", wav);
        return wav;
    }

    test::ScopedDataDir env_;
    std::unique_ptr<test::StandInServer> server_;
};

TEST_F(DataDir, ParallelFirstRunsMigrateOnceAndAllSucceed) {
    for (const auto& r : run_parallel(30, {"list"})) {
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "No transcriptions found.\n") << r;
    }
    // One run migrated (and backed up the new, empty file); the others found the work done.
    auto backups = backups_in(env_.data_dir());
    EXPECT_EQ(backups.size(), 1u);
    for (const auto& backup : backups) EXPECT_GT(fs::file_size(backup), 0u) << backup;
}

TEST_F(DataDir, ParallelFirstTranscriptionsAreAllStored) {
    ASSERT_NO_FATAL_FAILURE(speech());
    auto options = stand_in_options();
    std::set<std::string> ids;
    for (const auto& r : run_parallel(8, {"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"}, options)) {
        EXPECT_EQ(r.exit_code, 0) << r;
        std::smatch stored;
        if (std::regex_search(r.err, stored, std::regex("Stored as transcription ([0-9a-f-]{36})"))) ids.insert(stored[1]);
    }
    EXPECT_EQ(ids.size(), 8u);
    auto list = test::run_cli({"list", "--limit", "100"});
    ASSERT_EQ(list.exit_code, 0) << list;
    for (const auto& id : ids) EXPECT_NE(list.out.find(id + "\t"), std::string::npos) << id << list;
}

TEST_F(DataDir, DatabaseLockedLongerThanTheBusyTimeOutIsReportedAndNothingIsBackedUp) {
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    const auto before = backups_in(env_.data_dir());
    ASSERT_EQ(before.size(), 1u);

    auto outside = persistence::Connection::open(env_.data_dir() / "sorvanta.sqlite");
    ASSERT_TRUE(outside.has_value());
    ASSERT_TRUE((*outside)->execute("BEGIN EXCLUSIVE").has_value());
    auto results = run_parallel(3, {"list"});
    (void)(*outside)->execute("ROLLBACK");

    for (const auto& r : results) {
        EXPECT_EQ(r.exit_code, 1) << r;
        EXPECT_NE(r.err.find("Error: "), std::string::npos) << r;
        EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r;
    }
    EXPECT_EQ(backups_in(env_.data_dir()), before);
    EXPECT_EQ(test::run_cli({"list"}).exit_code, 0);
}

TEST_F(DataDir, DamagedDatabaseFailsWithoutLeavingBackups) {
    fs::create_directories(env_.data_dir());
    std::string noise(5000, '\0');
    std::mt19937 random(17);
    for (auto& c : noise) c = static_cast<char>(random());
    std::ofstream(env_.data_dir() / "sorvanta.sqlite", std::ios::binary) << noise;
    for (int i = 0; i < 2; ++i) {
        auto r = test::run_cli({"list"});
        EXPECT_EQ(r.exit_code, 1) << r;
    }
    EXPECT_TRUE(backups_in(env_.data_dir()).empty());
}

TEST_F(DataDir, EmptyAndForeignBackupFilesAreNeverCountedOrRemoved) {
    fs::create_directories(env_.data_dir());
    // An empty file with our name (a copy that never started) and a user's own backup.
    const fs::path empty = env_.data_dir() / "sorvanta.20000101_000000_000000000.sqlite.backup";
    const fs::path foreign = env_.data_dir() / "mine.sqlite.backup";
    std::ofstream(empty).flush();
    std::ofstream(foreign) << "keep";
    const fs::path old1 = env_.data_dir() / "sorvanta.20000101_000000_000000001.sqlite.backup";
    const fs::path old2 = env_.data_dir() / "sorvanta.20000101_000000_000000002.sqlite.backup";
    std::ofstream(old1) << "x";
    std::ofstream(old2) << "x";
    auto r = test::run_cli({"list"});
    ASSERT_EQ(r.exit_code, 0) << r;
    // The new backup and old2 are kept; old1 is pruned; the empty and the foreign file are not ours to count.
    EXPECT_FALSE(fs::exists(old1));
    EXPECT_TRUE(fs::exists(old2));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(DataDir, UnusableDataDirectoryIsNamed) {
    const fs::path file = env_.root() / "f";
    std::ofstream(file) << "x";
    const fs::path dangling = env_.root() / "dangling";
    fs::create_symlink(env_.root() / "missing", dangling);
    const fs::path recordings_file = env_.root() / "data2";
    fs::create_directories(recordings_file);
    std::ofstream(recordings_file / "recordings") << "x";
    struct Case {
        fs::path dir;
        std::string says;
    };
    const Case cases[] = {
        {file, file.string() + " is not a folder"},
        {"/dev/null", "/dev/null is not a folder"},
        {dangling, dangling.string() + " is a link to a missing folder"},
        {file / "below", (file / "below").string() + " cannot be used: Not a directory"},
        {recordings_file, (recordings_file / "recordings").string() + " is not a folder"},
        {env_.root() / std::string(300, 'a'), "File name too long"},
    };
    for (const auto& c : cases) {
        test::RunOptions options;
        options.env.emplace("SORVANTA_DATA_DIR", c.dir.string());
        auto r = test::run_cli({"list"}, options);
        EXPECT_EQ(r.exit_code, 1) << c.dir << r;
        EXPECT_NE(r.err.find("Error: "), std::string::npos) << c.dir << r;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.dir << r;
    }
}

// A data directory that is a file, or a link to one, stops every command
// that keeps its files there with the one error naming it, before anything
// is read or written in it: no settings warning, nothing made beside it.
TEST_F(DataDir, ADataDirectoryThatIsAFileStopsEveryCommandWithOneError) {
    const fs::path file = env_.root() / "f";
    std::ofstream(file) << "x";
    const fs::path link = env_.root() / "link";
    fs::create_symlink(file, link);
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(env_.root())) names.insert(entry.path().filename().string());
        return names;
    };
    const auto before = entries();
    for (const auto& dir : {file, link}) {
        test::RunOptions options;
        options.env.emplace("SORVANTA_DATA_DIR", dir.string());
        options.cwd = env_.root();
        for (const auto& args : commands_that_keep_files()) {
            auto r = test::run_cli(args, options);
            EXPECT_EQ(r.exit_code, 1) << args[0] << r;
            EXPECT_EQ(r.out, "") << args[0] << r;
            EXPECT_EQ(r.err, "Error: " + dir.string() + " is not a folder\n") << args[0] << r;
        }
        // What needs no data directory runs as before.
        EXPECT_EQ(test::run_cli({"--version"}, options).exit_code, 0);
        EXPECT_EQ(test::run_cli({"list", "--limit"}, options).exit_code, 2);
    }
    EXPECT_EQ(test::read_file(file), "x");
    EXPECT_EQ(entries(), before);
}

// A data directory the user may not list, enter or write in, or one in a
// folder the user may not pass, stops every command that keeps its files
// there with one error naming it, before anything is read or written: no
// settings warning, no file of its own, no sign-in left waiting.
TEST_F(DataDir, ADataDirectoryTheUserCannotUseStopsEveryCommandWithOneError) {
    using fs::perms;
    const test::OrdinaryUser user;
    const fs::path own = env_.root() / "user";
    const fs::path box = own / "box";
    const fs::path data = box / "data";
    for (const auto& folder : {box, data, own / "home", own / "tmp"}) {
        fs::create_directories(folder);
        fs::permissions(folder, perms::owner_all);
    }
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    test::RunOptions options;
    options.env.emplace("SORVANTA_DATA_DIR", data.string());
    options.env.emplace("HOME", (own / "home").string());
    options.env.emplace("TMPDIR", (own / "tmp").string());
    options.cwd = own;
    user.apply(options);
    // A data directory in use: settings, the database, a skill.
    for (const Args& args : {Args{"list"}, Args{"skills", "create", "--name", "s", "--prompt", "{text}"}}) {
        auto r = test::run_cli(args, options);
        ASSERT_EQ(r.exit_code, 0) << args[0] << r;
    }
    const auto before = state_of(own);

    struct Case {
        const char* what;
        fs::path folder;
        perms mode;
    };
    const Case cases[] = {
        {"closed", data, perms::none},
        {"readable, not writable", data, perms::owner_read | perms::owner_exec},
        {"not listed", data, perms::owner_write | perms::owner_exec},
        {"not entered", data, perms::owner_read | perms::owner_write},
        {"in a folder not passed", box, perms::owner_read | perms::owner_write},
    };
    const std::string says = "Error: " + data.string() + " cannot be used: Permission denied (os error 13)\n";
    for (const auto& c : cases) {
        fs::permissions(c.folder, c.mode);
        expect_one_error_from_each_command(options, says, c.what);
        fs::permissions(c.folder, perms::owner_all);
    }
    EXPECT_EQ(state_of(own), before);
    auto skills = test::run_cli({"skills", "list"}, options);
    EXPECT_EQ(skills.exit_code, 0) << skills;
}

// A data directory not made yet, where the user may not make it (the
// nearest folder above it that is there is read-only to them), stops every
// command that keeps its files there with the error of a data directory the
// user cannot use, naming it, before anything is read or written: nothing
// made, no sign-in started. What keeps nothing there runs as before.
TEST_F(DataDir, ADataDirectoryTheUserCannotMakeStopsEveryCommandWithOneError) {
    ASSERT_NO_FATAL_FAILURE(speech());
    const test::OrdinaryUser user;
    const fs::path own = env_.root() / "user";
    const fs::path box = own / "box";
    for (const auto& folder : {box, own / "home", own / "tmp"}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    fs::copy_file(speech(), own / "speech.wav");
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    fs::permissions(box, fs::perms::owner_read | fs::perms::owner_exec);
    auto options = stand_in_options();
    options.env.emplace("HOME", (own / "home").string());
    options.env.emplace("TMPDIR", (own / "tmp").string());
    user.apply(options);

    struct Case {
        const char* what;
        fs::path data;  // as the user sets it
        fs::path cwd;
    };
    const Case cases[] = {
        {"in a read-only folder", box / "data", own},
        {"with a folder above it to make too", box / "new" / "data", own},
        {"relative, in a read-only working folder", "data", box},
    };
    for (const auto& c : cases) {
        options.env.insert_or_assign("SORVANTA_DATA_DIR", c.data.string());
        options.cwd = c.cwd;
        const std::string says = "Error: " + c.data.string() + " cannot be used: Permission denied (os error 13)\n";
        const auto before = state_of(own);
        expect_one_error_from_each_command(options, says, c.what);
        EXPECT_EQ(state_of(own), before) << c.what;
        // Transcribing to the screen alone keeps nothing there (its
        // temporary files are the temporary folder's).
        auto only = test::run_cli(
            {"transcribe", (own / "speech.wav").string(), "--provider", "groq", "--api-key", "k", "--stdout-only"},
            options);
        EXPECT_EQ(only.exit_code, 0) << c.what << only;
        EXPECT_EQ(only.out, "Stand-in transcript.\n") << c.what << only;
        EXPECT_FALSE(fs::exists(c.cwd / c.data)) << c.what;
    }
    fs::permissions(box, fs::perms::owner_all);
}

// Root passes a folder's permissions, so its data directory is used
// whatever the folder's mode, as it always was, and one not made yet is
// made wherever the system lets root create it.
TEST_F(DataDir, RootUsesItsDataDirectoryWhateverItsMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root passes a folder's permissions";
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    fs::permissions(env_.data_dir(), fs::perms::none);
    for (const Args& args : {Args{"list"}, Args{"skills", "create", "--name", "s", "--prompt", "{text}"}}) {
        auto r = test::run_cli(args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << r;
    }
    fs::permissions(env_.data_dir(), fs::perms::owner_all);

    const fs::path box = env_.root() / "box";
    fs::create_directories(box);
    fs::permissions(box, fs::perms::owner_read | fs::perms::owner_exec);
    test::RunOptions options;
    options.env.emplace("SORVANTA_DATA_DIR", (box / "data").string());
    for (const Args& args : {Args{"list"}, Args{"skills", "create", "--name", "s", "--prompt", "{text}"}}) {
        auto r = test::run_cli(args, options);
        EXPECT_EQ(r.exit_code, 0) << args[0] << r;
    }
    EXPECT_TRUE(fs::is_regular_file(box / "data" / "sorvanta.sqlite"));
    EXPECT_TRUE(fs::is_regular_file(box / "data" / "skills.md"));
    fs::permissions(box, fs::perms::owner_all);
}

TEST_F(DataDir, TranscribeChecksTheDataDirectoryBeforeUploading) {
    ASSERT_NO_FATAL_FAILURE(speech());
    const fs::path file = env_.root() / "f";
    std::ofstream(file) << "x";
    auto options = stand_in_options();
    options.env.emplace("SORVANTA_DATA_DIR", file.string());
    auto r = test::run_cli({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"}, options);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_NE(r.err.find(file.string() + " is not a folder"), std::string::npos) << r;
    EXPECT_TRUE(server_->requests().empty());
    // Without storing, the folder does not matter.
    auto only = test::run_cli({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k", "--stdout-only"},
                              options);
    EXPECT_EQ(only.exit_code, 0) << only;
}

TEST_F(DataDir, NewFilesArePrivateAndExistingModesAreKept) {
    ASSERT_NO_FATAL_FAILURE(speech());
    auto r = test::run_cli({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"}, stand_in_options());
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(mode_of(env_.data_dir() / "sorvanta.sqlite"), 0600u);
    for (const auto& backup : backups_in(env_.data_dir())) EXPECT_EQ(mode_of(backup), 0600u) << backup;
    int recordings = 0;
    for (const auto& entry : fs::recursive_directory_iterator(env_.data_dir() / "recordings")) {
        if (!entry.is_regular_file()) continue;
        ++recordings;
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
    EXPECT_EQ(recordings, 1);

    // A database file that the user made readable to others stays so.
    test::ScopedDataDir other;
    fs::create_directories(other.data_dir());
    const fs::path db = other.data_dir() / "sorvanta.sqlite";
    std::ofstream(db).flush();
    fs::permissions(db, static_cast<fs::perms>(0644));
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    EXPECT_EQ(mode_of(db), 0644u);
}

TEST_F(DataDir, OldTemporaryFilesOfKilledRunsAreRemovedAndNothingElse) {
    const fs::path data = env_.data_dir();
    fs::create_directories(data / "recordings");
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto make = test::write_leftover;
    const std::vector<fs::path> removed = {
        make(data / (".settings.json." + uuid + ".tmp"), true),
        make(data / "recordings" / (".2026-01-01_000000_abcdefgh.wav." + uuid + ".tmp"), true),
        make(env_.tmp() / ("sorvanta_cli_stdin_" + uuid + ".mp3"), true),
        // A backup copy cut short, and its journal.
        make(data / (".sorvanta.20260101_000000_000000000.sqlite.backup." + uuid + ".tmp"), true),
        make(data / (".sorvanta.20260101_000000_000000000.sqlite.backup." + uuid + ".tmp-journal"), true),
    };
    const std::vector<fs::path> kept = {
        make(data / (".settings.json." + uuid + ".tmp.bak"), true),
        make(data / (".settings.json.not-a-uuid.tmp"), true),
        make(data / ("settings.json." + uuid + ".tmp"), true),
        make(data / "recordings" / (".fresh.wav." + uuid + ".tmp"), false),
        make(env_.tmp() / ("sorvanta_cli_stdin_" + uuid), true),
        make(env_.tmp() / ("other_" + uuid + ".mp3"), true),
    };
    fs::create_directories(data / (".folder." + uuid + ".tmp"));

    // `list` writes only the data directory; the temporary folder is left alone.
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(removed[0]));
    EXPECT_FALSE(fs::exists(removed[1]));
    EXPECT_TRUE(fs::exists(removed[2]));
    EXPECT_FALSE(fs::exists(removed[3]));
    EXPECT_FALSE(fs::exists(removed[4]));
    // `transcribe` pipes audio through the temporary folder: its old files go too.
    auto r = test::run_cli({"transcribe", (env_.root() / "missing.wav").string()});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_FALSE(fs::exists(removed[2]));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_directory(data / (".folder." + uuid + ".tmp")));
}

// A run killed while it copies the database before migrating it leaves no
// partial copy under a backup's name, which pruning would count as a backup.
TEST_F(DataDir, ABackupCopyCutShortIsNeverTakenForABackup) {
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    const fs::path data = env_.data_dir();
    constexpr int kRows = 25000;
    {
        auto c = persistence::Connection::open(data / "sorvanta.sqlite");
        ASSERT_TRUE(c.has_value());
        // About 100 MB, so that the copy takes a while, and one migration to run.
        for (const char* sql :
             {"CREATE TABLE filler (b BLOB)",
              "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 25000) "
              "INSERT INTO filler SELECT randomblob(4000) FROM n",
              "DELETE FROM _schema_migrations WHERE version = 20260914000001"})
            ASSERT_TRUE((*c)->execute(sql).has_value()) << sql;
    }
    // The new database's own first backup is there already.
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(data)) before.insert(entry.path().filename().string());
    const std::string cli = test::cli_path().string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(cli.c_str(), cli.c_str(), "list", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed as soon as a copy shows in the folder, under whatever name.
    bool begun = false;
    for (int i = 0; i < 20000 && !begun; ++i) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data, ec)) {
            const std::string name = entry.path().filename().string();
            if (!before.contains(name) && name.find(".sqlite.backup") != std::string::npos) begun = true;
        }
        if (!begun) ::usleep(500);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(begun);

    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (before.contains(name) || !persistence::is_database_backup_name(name)) continue;
        auto copy = persistence::Connection::open(entry.path());
        ASSERT_TRUE(copy.has_value()) << name;
        std::string count;
        auto read = (*copy)->query_one("SELECT COUNT(*) FROM filler", {}, [&](const persistence::Row& row) {
            count = std::to_string(row.int64(0));
            return std::expected<void, persistence::DatabaseError>{};
        });
        EXPECT_TRUE(read.has_value() && count == std::to_string(kRows)) << name << " is not a whole copy";
    }
}

// The store commands never open the database, and clear the data
// directory's old leftovers themselves (here of a killed `skills` write).
TEST_F(DataDir, StoreCommandsRemoveOldTemporaryFilesToo) {
    const fs::path data = env_.data_dir();
    fs::create_directories(data);
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"skills", "list"}, {"styles", "list"}, {"dictionary", "lists"}}) {
        SCOPED_TRACE(args.front());
        const fs::path old = test::write_leftover(data / (".skills.md." + uuid + ".tmp"), true);
        const fs::path fresh = test::write_leftover(data / (".styles.md." + uuid + ".tmp"), false);
        auto r = test::run_cli(args);
        ASSERT_EQ(r.exit_code, 0) << r;
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(fs::exists(fresh));
        fs::remove(fresh);
    }

    // A store file that is a link is written beside its target: that
    // folder's old leftovers go too.
    const fs::path shared = env_.root() / "synced";
    fs::create_directories(shared);
    fs::rename(data / "skills.md", shared / "skills.md");
    fs::create_symlink(shared / "skills.md", data / "skills.md");
    const fs::path old = test::write_leftover(shared / (".skills.md." + uuid + ".tmp"), true);
    const fs::path other = test::write_leftover(shared / "notes.tmp", true);
    const fs::path foreign = test::write_leftover(shared / (".notes.md." + uuid + ".tmp"), true);
    auto r = test::run_cli({"skills", "list"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(DataDir, RecordingWhoseRowCouldNotBeStoredIsNamed) {
    ASSERT_NO_FATAL_FAILURE(speech());
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    {
        auto outside = persistence::Connection::open(env_.data_dir() / "sorvanta.sqlite");
        ASSERT_TRUE(outside.has_value());
        ASSERT_TRUE((*outside)
                        ->execute("CREATE TRIGGER refuse BEFORE INSERT ON transcription_index "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .has_value());
    }
    auto r = test::run_cli({"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"}, stand_in_options());
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "Stand-in transcript.\n") << r;
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(r.err, kept, std::regex("refused \\(the recording was kept at ([^)]+)\\)"))) << r;
    EXPECT_TRUE(fs::exists(fs::path(kept[1].str()))) << r;
}

// The database is opened before anything is decoded or sent: one that an
// outside program holds locked past the busy time-out fails the command with
// no request made. Locked only once the request is under way, the store
// fails, and the recording is kept and named.
TEST_F(DataDir, TranscribeFindsALockedDatabaseBeforeSendingAnything) {
    ASSERT_NO_FATAL_FAILURE(speech());
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    auto options = stand_in_options();
    const Args transcribe{"transcribe", "speech.wav", "--provider", "groq", "--api-key", "k"};

    auto outside = persistence::Connection::open(env_.data_dir() / "sorvanta.sqlite");
    ASSERT_TRUE(outside.has_value());
    ASSERT_TRUE((*outside)->execute("BEGIN EXCLUSIVE").has_value());
    auto r = test::run_cli(transcribe, options);
    (void)(*outside)->execute("ROLLBACK");
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r;
    EXPECT_NE(r.err.find("database is locked"), std::string::npos) << r;
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_TRUE(fs::is_empty(env_.data_dir() / "recordings"));

    bool locked = false;
    server_->set_handler([&](const test::RecordedRequest&) {
        locked = (*outside)->execute("BEGIN EXCLUSIVE").has_value();
        return test::ScriptedResponse{200, kAnswer};
    });
    r = test::run_cli(transcribe, options);
    (void)(*outside)->execute("ROLLBACK");
    EXPECT_TRUE(locked);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "Stand-in transcript.\n") << r;
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(r.err, kept, std::regex("\\(the recording was kept at ([^)]+)\\)"))) << r;
    EXPECT_TRUE(fs::exists(fs::path(kept[1].str()))) << r;
}

}  // namespace
}  // namespace sorvanta
