// Opening a data directory: folders, backups and their pruning, the
// migration history and its checks, the known failure and its repair.
#include "db_test_util.h"
#include "features/persistence/database.h"
#include "features/persistence/migrations.h"
#include "features/persistence/repository.h"
#include "platform/hashes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

namespace sorvanta::persistence {
namespace {

using test::backups_in;
using test::connect;
using test::exec;
using test::LogCapture;
using test::rows;
using test::TempDir;
using test::value;

// Creates the file, or truncates it if it exists, and leaves it holding one byte.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// Makes a file impossible to remove, even for root, while it lives (where
// the file system and the process's capabilities allow it).
class Immutable {
public:
    // ok_ records whether the flag was set, so the destructor clears it only in that case.
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) { ok_ = set(true); }
    ~Immutable() {
        if (ok_) set(false);
    }
    bool ok() const { return ok_; }

private:
    // Reads the inode flags, toggles only FS_IMMUTABLE_FL and writes them back. It returns false
    // if the open or either ioctl fails, as it usually does without the capability to change that
    // flag. The descriptor is closed on every path after a successful open.
    bool set(bool on) {
        int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // done short-circuits, so a failed read never leads to writing flags built from 0.
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::filesystem::path path_;
    bool ok_ = false;
};

// Makes the newest migration pending again in a migrated database.
void unapply_last_migration(const std::filesystem::path& data_dir) {
    // Deletes the history row of the newest version and drops the triggers and table named here,
    // so that migration can run again on the next open.
    auto c = connect(data_dir / "sorvanta.sqlite");
    exec(*c, "DELETE FROM _schema_migrations WHERE version = 20260914000001;"
             "DROP TRIGGER meeting_metadata_insert; DROP TRIGGER meeting_metadata_update; DROP TRIGGER meeting_metadata_delete;"
             "DROP TABLE meeting_metadata_fts; DROP TRIGGER meeting_summary_generation_complete");
}

// A fresh, nested path must get its parent folders and a recordings folder. One backup is taken
// before the 72 pending migrations. The known failure of one version is detected and repaired
// forward, and no backup is pruned since only one exists.
TEST(DatabaseOpen, AFreshDataDirectoryIsCreatedMigratedAndBackedUpOnce) {
    TempDir root;
    auto data = root.path() / "nested" / "data";
    LogCapture logs;
    auto repo = Database::open(data);
    ASSERT_TRUE(repo.has_value()) << repo.error().message();
    auto lines = logs.take();

    EXPECT_TRUE(std::filesystem::is_directory(data / "recordings"));
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Created directory: " + data.string()));
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Created directory: " + (data / "recordings").string()));
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Backed up database before 72 pending migration(s): " +
                                                (data / "sorvanta.").string()));
    EXPECT_TRUE(LogCapture::contains(lines, "WARN sorvanta::persistence: Detected known migration failure for 20260214000000. "
                                            "Applying forward-only recovery migration."));
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Applied recovery migration and marked version "
                                            "20260214000000 as successful"));
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Database initialized at: " +
                                                (data / "sorvanta.sqlite").string()));
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Transcription repository ready: 0 transcriptions"));
    EXPECT_FALSE(LogCapture::contains(lines, "Removed old backup"));
    ASSERT_EQ(backups_in(data).size(), 1u);
    EXPECT_TRUE(is_database_backup_name(backups_in(data)[0]));

    auto c = connect(data / "sorvanta.sqlite");
    EXPECT_EQ(value(*c, "SELECT count(*) FROM _schema_migrations"), "72");
    // Every row must be marked successful with a 48-byte checksum, the length of a SHA-384 digest.
    EXPECT_EQ(value(*c, "SELECT count(*) FROM _schema_migrations WHERE success = 1 AND length(checksum) = 48"), "72");
    EXPECT_EQ(value(*c, "SELECT execution_time FROM _schema_migrations WHERE version = 20260214000000"), "0");
    // Only the repaired version has a zero execution time.
    EXPECT_EQ(value(*c, "SELECT count(*) FROM _schema_migrations WHERE execution_time <= 0"), "1");
    EXPECT_EQ(value(*c, "SELECT description FROM _schema_migrations WHERE version = 20260214000000"),
              "rename conversations to interpret");
    // Each embedded migration must have exactly one history row whose checksum matches byte for
    // byte, compared as hex.
    const auto& embedded = normalize_embedded_migrations();
    for (const auto& m : embedded) {
        auto stored = rows(*c, "SELECT hex(checksum) FROM _schema_migrations WHERE version = ?", {SqlParam{m.version}});
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0][0], value(*c, "SELECT hex(?)", {SqlParam{std::span<const unsigned char>(m.checksum)}}));
    }

    // Up to date: no folder, no backup, no history row.
    auto again = Database::open(data);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    auto second = logs.take();
    EXPECT_FALSE(LogCapture::contains(second, "Created directory"));
    EXPECT_FALSE(LogCapture::contains(second, "Backed up database"));
    EXPECT_FALSE(LogCapture::contains(second, "Detected known migration failure"));
    EXPECT_EQ(backups_in(data).size(), 1u);
    EXPECT_EQ(value(*c, "SELECT count(*) FROM _schema_migrations"), "72");
}

TEST(DatabaseOpen, AModifiedMigrationIsRefused) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    auto c = connect(dir.path() / "sorvanta.sqlite");
    // A zeroed checksum no longer matches the embedded one, so the open fails with a Migration
    // error.
    exec(*c, "UPDATE _schema_migrations SET checksum = zeroblob(48) WHERE version = 20260116000000");
    auto opened = Database::open(dir.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, DatabaseError::Kind::Migration);
    EXPECT_EQ(opened.error().message(),
              "Migration error: migration 20260116000000 was previously applied but has been modified");
}

TEST(DatabaseOpen, AChecksumOfTheWindowsLineEndingTextIsAccepted) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    auto c = connect(dir.path() / "sorvanta.sqlite");
    const auto& first = normalize_embedded_migrations().front();
    std::string crlf;
    // Rebuilds the first migration with CRLF line endings. Its digest must be accepted as equal to
    // the stored form.
    for (char ch : first.sql) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    auto digest = platform::sha384(crlf);
    ASSERT_TRUE(c->execute("UPDATE _schema_migrations SET checksum = ? WHERE version = ?",
                           {SqlParam{std::span<const unsigned char>(digest)}, SqlParam{first.version}}));
    auto opened = Database::open(dir.path());
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    // Nothing is pending, so no backup is taken.
    EXPECT_TRUE(backups_in(dir.path()).empty());
}

TEST(DatabaseOpen, APartiallyAppliedMigrationBlocksTheOpenAfterABackup) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    auto c = connect(dir.path() / "sorvanta.sqlite");
    // The row stays on record (nothing is pending for it); the newest one is
    // removed so that the open has something to migrate.
    exec(*c, "UPDATE _schema_migrations SET success = 0 WHERE version = 20260320000000;"
             "DELETE FROM _schema_migrations WHERE version = 20260914000001");
    LogCapture logs;
    auto opened = Database::open(dir.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(),
              "Migration error: migration 20260320000000 is partially applied; fix and remove row from "
              "`_schema_migrations` table");
    // The backup is taken before the partial row is found, so one backup exists even though the
    // open fails.
    EXPECT_TRUE(LogCapture::contains(logs.take(), "Backed up database before 1 pending migration(s): "));
    EXPECT_EQ(backups_in(dir.path()).size(), 1u);
}

TEST(DatabaseOpen, VersionsOfANewerProgramAreIgnored) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    auto c = connect(dir.path() / "sorvanta.sqlite");
    // A version unknown to this program is skipped: it is not checked and does not count as
    // pending.
    exec(*c, "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
             "VALUES (20991231000000, 'from the future', 1, zeroblob(48), 5)");
    LogCapture logs;
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    EXPECT_FALSE(LogCapture::contains(logs.take(), "Backed up database"));
}

// Only regular files with an exact backup name can be pruned. The folder, the symlink and the
// user's file stay. Of the regular backups, including the one just written, the two newest are
// kept, so only the oldest goes.
TEST(DatabaseOpen, PruningKeepsTheTwoNewestOfOurOwnBackupsOnly) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    touch(dir.path() / "sorvanta.20250101_000000_000000000.sqlite.backup");
    touch(dir.path() / "sorvanta.20250102_000000_000000000.sqlite.backup");
    touch(dir.path() / "zzz-mine.sqlite.backup");                         // a user's file
    std::filesystem::create_directory(dir.path() / "sorvanta.20240101_000000_000000000.sqlite.backup");  // a folder
    std::filesystem::create_symlink(dir.path() / "zzz-mine.sqlite.backup",
                                    dir.path() / "sorvanta.20240102_000000_000000000.sqlite.backup");
    unapply_last_migration(dir.path());

    LogCapture logs;
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    auto lines = logs.take();
    EXPECT_TRUE(LogCapture::contains(lines, "INFO sorvanta::persistence: Removed old backup: " +
                                                (dir.path() / "sorvanta.20250101_000000_000000000.sqlite.backup").string()));
    auto left = backups_in(dir.path());
    // backups_in returns the names in sorted order, which the indices below rely on.
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0], "sorvanta.20240101_000000_000000000.sqlite.backup");
    EXPECT_EQ(left[1], "sorvanta.20240102_000000_000000000.sqlite.backup");
    EXPECT_EQ(left[2], "sorvanta.20250102_000000_000000000.sqlite.backup");
    EXPECT_TRUE(is_database_backup_name(left[3]));  // the one just written
    EXPECT_EQ(left[4], "zzz-mine.sqlite.backup");
}

TEST(DatabaseOpen, ABackupThatCannotBeRemovedOnlyWarns) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    unapply_last_migration(dir.path());
    for (const char* name : {"sorvanta.20250101_000000_000000000.sqlite.backup", "sorvanta.20250102_000000_000000000.sqlite.backup"})
        touch(dir.path() / name);
    // One old backup is made impossible to delete, so pruning must fail.
    Immutable stuck(dir.path() / "sorvanta.20250101_000000_000000000.sqlite.backup");
    // Without that flag the failure cannot be produced, so the test is skipped rather than failed.
    if (!stuck.ok()) GTEST_SKIP() << "this file system or process cannot make a file immutable";

    LogCapture logs;
    auto opened = Database::open(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // A pruning failure is only a warning: the open still succeeds and leaves both old backups
    // plus the new one.
    EXPECT_TRUE(LogCapture::contains(logs.take(), "WARN sorvanta::persistence: Failed to prune old database backups: IO error: "));
    EXPECT_EQ(backups_in(dir.path()).size(), 3u);
    // Migrated all the same: the next open has nothing to do.
    ASSERT_TRUE(Database::open(dir.path()).has_value());
    EXPECT_FALSE(LogCapture::contains(logs.take(), "Backed up database"));
}

TEST(DatabaseOpen, BackupNames) {
    using std::chrono::system_clock;
    // The fraction is written as nine zero-padded digits of nanoseconds, so 42 ns appears as
    // 000000042.
    auto t = system_clock::time_point(std::chrono::nanoseconds(1'767'225'600'000'000'042LL));  // 2026-01-01
    EXPECT_EQ(backup_file_name(t), "sorvanta.20260101_000000_000000042.sqlite.backup");
    struct Case {
        const char* name;
        bool ours;
    };
    // A name counts as ours only with the exact prefix, a digit in every digit position, a
    // nine-digit fraction and the lowercase suffix.
    for (auto [name, ours] : {Case{"sorvanta.20260101_000000_000000042.sqlite.backup", true},
                              Case{"sorvanta.20260101_000000_00000004.sqlite.backup", false},
                              Case{"other.20260101_000000_000000042.sqlite.backup", false},
                              Case{"sorvanta.2026010a_000000_000000042.sqlite.backup", false},
                              Case{"sorvanta.20260101_000000_000000042.sqlite.BACKUP", false},
                              Case{".sqlite.backup", false}})
        EXPECT_EQ(is_database_backup_name(name), ours) << name;
}

TEST(DatabaseOpen, ThePathIsOpenedAsItIsWritten) {
    TempDir root;
    // The path is made of '?', '&', '%' and a "file:" prefix, which would mean something in an
    // SQLite URI. The open must still treat it as a plain path.
    auto data = root.path() / "odd?mode=ro&x=%41" / "file:data";
    ASSERT_TRUE(Database::open(data).has_value());
    EXPECT_TRUE(std::filesystem::exists(data / "sorvanta.sqlite"));
}

TEST(DatabaseOpen, AFolderThatCannotBeCreatedIsAnIoError) {
    TempDir root;
    touch(root.path() / "file");
    // The parent is a regular file, so the folders cannot be created and the error kind is Io.
    auto opened = Database::open(root.path() / "file" / "data");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, DatabaseError::Kind::Io);
    EXPECT_TRUE(opened.error().message().starts_with("IO error: ")) << opened.error().message();
}

TEST(DatabaseOpen, NotADatabaseIsAnSqliteError) {
    TempDir dir;
    // 4096 bytes of 'x' do not form an SQLite header. Code 26 is SQLITE_NOTADB.
    std::ofstream(dir.path() / "sorvanta.sqlite") << std::string(4096, 'x');
    auto opened = Database::open(dir.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message().starts_with("SQLite error: error returned from database: (code: 26) "))
        << opened.error().message();
}

TEST(DatabaseOpen, ADatabaseOrJournalThatIsNotARegularFileIsRefusedUntouched) {
    // Each case: what stands in place of a file, and which name the error gives.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& data, const std::filesystem::path& outside)> make;
        const char* refused;
    };
    const Case cases[] = {
        {"pipe as journal",
         [](auto& data, auto&) { ASSERT_EQ(::mkfifo((data / "sorvanta.sqlite-journal").c_str(), 0600), 0); },
         "sorvanta.sqlite-journal"},
        {"pipe as write-ahead log",
         [](auto& data, auto&) { ASSERT_EQ(::mkfifo((data / "sorvanta.sqlite-wal").c_str(), 0600), 0); },
         "sorvanta.sqlite-wal"},
        {"link to a device as database",
         [](auto& data, auto&) {
             std::filesystem::remove(data / "sorvanta.sqlite");
             std::filesystem::create_symlink("/dev/null", data / "sorvanta.sqlite");
         },
         "sorvanta.sqlite"},
        {"pipe beside the database a link leads to",
         [](auto& data, auto& outside) {
             // The database is moved out and reached through a link, so the journal beside the
             // link's target is checked too.
             std::filesystem::rename(data / "sorvanta.sqlite", outside / "real.sqlite");
             std::filesystem::create_symlink(outside / "real.sqlite", data / "sorvanta.sqlite");
             ASSERT_EQ(::mkfifo((outside / "real.sqlite-journal").c_str(), 0600), 0);
         },
         "real.sqlite-journal"},
    };
    // Each case first opens normally to create the database, then puts something that is not a
    // regular file in place of it or beside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto data = root.path() / "data";
        const auto outside = root.path() / "outside";
        std::filesystem::create_directories(outside);
        ASSERT_TRUE(Database::open(data).has_value());
        c.make(data, outside);
        auto opened = Database::open(data);  // returns at once, never blocked on a pipe
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind, DatabaseError::Kind::Io);
        EXPECT_TRUE(opened.error().message().ends_with(std::string(c.refused) + " is not a regular file"))
            << opened.error().message();
        // Nothing may be created beside the device a link leads to.
        EXPECT_FALSE(std::filesystem::exists("/dev/null-journal"));
    }
}

TEST(DatabasePool, ThreadsShareOneDatabase) {
    TempDir dir;
    test::copy_migrated_database(dir.path());
    auto opened = Database::open(dir.path());
    ASSERT_TRUE(opened.has_value());
    auto repo = std::make_optional<TranscriptionRepository>(*opened);
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    // 8 threads each save and read back 6 records through one repository, 48 in all.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 6; ++i) {
                auto record = TranscriptionRecord::new_record();
                record.text = "concurrent";
                if (!repo->save_transcription(record) || !repo->get_transcription(record.id)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(repo->count_transcriptions({}).value_or(-1), 48);
}

TEST(DatabasePool, WaitsForAFreeConnectionAndTimesOut) {
    TempDir dir;
    auto pool = ConnectionPool::create(dir.path() / "db.sqlite",
                                       PoolOptions{.max_connections = 1, .acquire_timeout = std::chrono::milliseconds(50)});
    auto held = pool->acquire();
    ASSERT_TRUE(held.has_value());
    auto waited = pool->acquire();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message(), "SQLite error: pool timed out while waiting for an open connection");
    { auto released = std::move(*held); }
    EXPECT_TRUE(pool->acquire().has_value());
}

}  // namespace
}  // namespace sorvanta::persistence
