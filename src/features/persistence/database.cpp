#include "features/persistence/database.h"

#include "features/persistence/migrations.h"
#include "features/persistence/repository.h"
#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <vector>

namespace sorvanta::persistence {
namespace {

constexpr const char* kLog = "sorvanta::persistence";
constexpr std::string_view kBackupPrefix = "sorvanta.";
constexpr std::string_view kBackupSuffix = ".sqlite.backup";
constexpr std::size_t kBackupsKept = 2;

constexpr std::string_view kMigrationLockFileName = "sorvanta.sqlite.lock";
// Long enough for another process's migrations and backup of a large database.
constexpr std::chrono::milliseconds kMigrationLockWait{120'000};

// The data directory and its recordings folder; new folders are private to
// the user, like the rest of the data directory.
std::expected<void, DatabaseError> ensure_folder(const std::filesystem::path& dir) {
    auto made = platform::ensure_folder(dir, 0700);
    if (!made) return std::unexpected(DatabaseError::io(made.error()));
    if (*made) SV_LOG_INFO(kLog, "Created directory: {}", dir.string());
    return {};
}

// SQLite creates a missing database file with the process's default mode;
// it is made here first, private to the user. Its journals take the same
// mode. An existing file is left as it is.
std::expected<void, DatabaseError> create_private_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EEXIST) return {};
    return std::unexpected(
        DatabaseError::io(fmt::format("{}: {}", file.string(), std::error_code(errno, std::generic_category()).message())));
}

// SQLite reads the database and its journals with blocking opens, follows a
// link to the database and writes its journal beside the link's target: a
// pipe there would stop the command for ever, a device would be taken for a
// database. Each that exists must be a regular file (a folder in the
// database's place is left to SQLite's own error).
std::expected<void, DatabaseError> check_database_files(const std::filesystem::path& db_path) {
    const auto refuse = [](const std::filesystem::path& path) {
        return std::unexpected(DatabaseError::io(fmt::format("{} is not a regular file", path.string())));
    };
    struct stat st {};
    if (::stat(db_path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refuse(db_path);
    std::error_code ec;
    const auto real = std::filesystem::canonical(db_path, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        auto companion = (ec ? db_path : real);
        companion += suffix;
        if (::lstat(companion.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(companion);
    }
    return {};
}

// Versions on record, whatever their state. Only a missing history table
// means none: any other failure (a database locked for longer than the busy
// time-out, a damaged file) is the open's error, never taken for a new
// database.
std::expected<std::set<std::int64_t>, DatabaseError> recorded_versions(Connection& connection) {
    std::set<std::int64_t> recorded;
    auto exists = table_exists(connection, kMigrationHistoryTable);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return recorded;
    auto read = connection.query(fmt::format("SELECT version FROM {}", kMigrationHistoryTable), {},
                                 [&](const Row& row) -> std::expected<void, DatabaseError> {
                                     recorded.insert(row.int64(0));
                                     return {};
                                 });
    if (!read) return std::unexpected(read.error());
    return recorded;
}

std::size_t pending_count(const std::set<std::int64_t>& recorded) {
    const auto& embedded = normalize_embedded_migrations();
    return static_cast<std::size_t>(std::count_if(embedded.begin(), embedded.end(),
                                                  [&](const Migration& m) { return !recorded.contains(m.version); }));
}

// A copy of the whole database before anything changes in it. The copy is
// made under a temporary name beside it, created empty and private first
// (VACUUM INTO accepts an empty file), and renamed to the backup's name once
// complete: a run killed half-way never leaves a partial copy that pruning
// would count as a backup, only a leftover that a later run removes. When
// the copy fails, the incomplete file is removed.
std::expected<void, DatabaseError> write_backup(Connection& connection, const std::filesystem::path& data_dir,
                                                std::size_t pending) {
    auto backup = data_dir / backup_file_name(std::chrono::system_clock::now());
    std::error_code ec;
    auto target = std::filesystem::absolute(backup, ec);
    if (ec) target = backup;
    auto file = platform::TempFile::create_named(target.parent_path() / platform::atomic_write_temp_name(target));
    if (!file) return std::unexpected(DatabaseError::io(fmt::format("{}: {}", backup.string(), file.error())));
    file->close();
    auto done = connection.execute("VACUUM INTO ?", {SqlParam{std::string_view(file->path().native())}});
    if (!done) return std::unexpected(done.error());
    if (auto moved = file->commit_as(target); !moved)
        return std::unexpected(DatabaseError::io(fmt::format("{}: {}", backup.string(), moved.error())));
    SV_LOG_INFO(kLog, "Backed up database before {} pending migration(s): {}", pending, backup.string());
    return {};
}

// A database migrated by a build whose migration texts had Windows line
// endings recorded the checksums of those texts. Such a recorded checksum is
// taken over for the migration, so that the runner accepts it.
std::expected<void, DatabaseError> accept_windows_line_ending_checksums(Connection& connection,
                                                                        std::vector<Migration>& migrations) {
    auto exists = table_exists(connection, kMigrationHistoryTable);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    std::vector<std::pair<std::int64_t, std::vector<unsigned char>>> rows;
    auto fetched = connection.query(fmt::format("SELECT version, checksum FROM {} WHERE success = 1", kMigrationHistoryTable),
                                    {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                                        auto blob = row.blob(1);
                                        rows.emplace_back(row.int64(0),
                                                          std::vector<unsigned char>(blob.begin(), blob.end()));
                                        return {};
                                    });
    if (!fetched) return std::unexpected(fetched.error());
    for (auto& migration : migrations) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == migration.version; });
        if (row == rows.end() || row->second.size() != 48 || row->second == migration.checksum) continue;
        if (row->second == platform::sha384(platform::replace_all(migration.sql, "\n", "\r\n"))) migration.checksum = row->second;
    }
    return {};
}

bool is_known_failure(const DatabaseError& error) {
    return error.detail.find(fmt::format("while executing migration {}", kKnownFailureVersion)) != std::string::npos &&
           error.detail.find("no such table: main.conversations") != std::string::npos;
}

// Makes the change of the failing migration with the recovery script and
// records the migration as applied, all in one transaction.
std::expected<void, DatabaseError> apply_recovery(Connection& connection) {
    const auto& embedded = normalize_embedded_migrations();
    auto migration = std::find_if(embedded.begin(), embedded.end(),
                                  [](const Migration& m) { return m.version == kKnownFailureVersion; });
    if (migration == embedded.end()) return std::unexpected(DatabaseError::io("Missing embedded migration metadata for recovery"));

    auto tx = Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    if (auto done = connection.execute_script(known_failure_recovery_sql()); !done) return std::unexpected(done.error());
    auto deleted = connection.execute(fmt::format("DELETE FROM {} WHERE version = ?", kMigrationHistoryTable),
                                      {SqlParam{kKnownFailureVersion}});
    if (!deleted) return std::unexpected(deleted.error());
    auto inserted = connection.execute(
        fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) VALUES (?, ?, 1, ?, 0)",
                    kMigrationHistoryTable),
        {SqlParam{kKnownFailureVersion}, SqlParam{std::string_view(migration->description)},
         SqlParam{std::span<const unsigned char>(migration->checksum)}});
    if (!inserted) return std::unexpected(inserted.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    SV_LOG_INFO(kLog, "Applied recovery migration and marked version {} as successful", kKnownFailureVersion);
    return {};
}

std::expected<void, DatabaseError> migrate(Connection& connection, std::vector<Migration>& migrations) {
    auto first = run_migrations(connection, migrations);
    if (first) return {};
    if (!is_known_failure(first.error())) return first;

    SV_LOG_WARN(kLog, "Detected known migration failure for {}. Applying forward-only recovery migration.",
                kKnownFailureVersion);
    auto interpret = table_exists(connection, "interpret_sessions");
    if (!interpret) return std::unexpected(interpret.error());
    bool repair = false;
    if (!*interpret) {
        auto conversations = table_exists(connection, "conversations");
        if (!conversations) return std::unexpected(conversations.error());
        repair = *conversations;
    }
    if (repair) {
        if (auto repaired = apply_recovery(connection); !repaired) return repaired;
    }
    return run_migrations(connection, migrations);
}

}  // namespace

std::expected<bool, DatabaseError> table_exists(Connection& connection, std::string_view name) {
    return connection.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1",
                                {SqlParam{name}}, [](const Row&) -> std::expected<void, DatabaseError> { return {}; });
}

std::string backup_file_name(std::chrono::system_clock::time_point time) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return fmt::format("sorvanta.{:04}{:02}{:02}_{:02}{:02}{:02}_{:09}.sqlite.backup", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ns % 1'000'000'000);
}

bool is_database_backup_name(std::string_view name) {
    // sorvanta.YYYYMMDD_HHMMSS_NNNNNNNNN.sqlite.backup
    constexpr std::string_view kStamp = "dddddddd_dddddd_ddddddddd";
    if (name.size() != kBackupPrefix.size() + kStamp.size() + kBackupSuffix.size()) return false;
    if (!name.starts_with(kBackupPrefix) || !name.ends_with(kBackupSuffix)) return false;
    auto stamp = name.substr(kBackupPrefix.size(), kStamp.size());
    for (std::size_t i = 0; i < kStamp.size(); ++i) {
        bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (kStamp[i] == 'd' ? !digit : stamp[i] != '_') return false;
    }
    return true;
}

std::expected<void, DatabaseError> prune_database_backups(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(DatabaseError::io(ec.message()));
    std::vector<std::string> backups;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().string();
        if (!is_database_backup_name(name)) continue;
        // Only our own files: never a folder, never through a link, and never
        // an empty file (the start of a copy, or a failed one).
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (it->file_size(type_ec) == 0 || type_ec) continue;
        backups.push_back(std::move(name));
    }
    if (ec) return std::unexpected(DatabaseError::io(ec.message()));
    if (backups.size() <= kBackupsKept) return {};
    std::sort(backups.begin(), backups.end());
    for (std::size_t i = 0; i + kBackupsKept < backups.size(); ++i) {
        auto path = dir / backups[i];
        if (::unlink(path.c_str()) != 0) return std::unexpected(DatabaseError::io(std::error_code(errno, std::generic_category()).message()));
        SV_LOG_INFO(kLog, "Removed old backup: {}", path.string());
    }
    return {};
}

std::expected<void, DatabaseError> prepare_data_dir(const std::filesystem::path& data_dir) {
    if (auto made = ensure_folder(data_dir); !made) return made;
    return ensure_folder(data_dir / "recordings");
}

std::expected<Database, DatabaseError> Database::open(const std::filesystem::path& data_dir) {
    if (auto ready = prepare_data_dir(data_dir); !ready) return std::unexpected(ready.error());

    const auto db_path = data_dir / kDatabaseFileName;
    if (auto made = create_private_file(db_path); !made) return std::unexpected(made.error());
    if (auto checked = check_database_files(db_path); !checked) return std::unexpected(checked.error());
    auto pool = ConnectionPool::create(db_path);
    bool wrote_backup = false;
    {
        // The whole open runs on one connection, which also creates the file.
        auto connection = pool->acquire();
        if (!connection) return std::unexpected(connection.error());
        Connection& conn = **connection;

        auto recorded = recorded_versions(conn);
        if (!recorded) return std::unexpected(recorded.error());
        std::optional<platform::FileLock> lock;
        if (pending_count(*recorded) > 0) {
            // Several processes (parallel runs, the desktop application
            // starting at the same moment) may find the same migrations
            // pending. One at a time migrates; the history is read again
            // under the lock, so the others find the work done.
            auto locked = platform::FileLock::acquire(data_dir / kMigrationLockFileName, kMigrationLockWait);
            if (!locked) return std::unexpected(DatabaseError::io(locked.error()));
            lock = std::move(*locked);
            recorded = recorded_versions(conn);
            if (!recorded) return std::unexpected(recorded.error());
            if (auto pending = pending_count(*recorded); pending > 0) {
                if (auto backed_up = write_backup(conn, data_dir, pending); !backed_up)
                    return std::unexpected(backed_up.error());
                wrote_backup = true;
            }
        }
        // The runner also checks the applied migrations' checksums, so it
        // runs on every open.
        std::vector<Migration> migrations = normalize_embedded_migrations();
        if (auto accepted = accept_windows_line_ending_checksums(conn, migrations); !accepted)
            return std::unexpected(accepted.error());
        if (auto migrated = migrate(conn, migrations); !migrated) return std::unexpected(migrated.error());
        // Still under the lock: no other run of this program is writing a
        // backup that this could remove.
        if (wrote_backup) {
            if (auto pruned = prune_database_backups(data_dir); !pruned)
                SV_LOG_WARN(kLog, "Failed to prune old database backups: {}", pruned.error().message());
        }
    }

    SV_LOG_INFO(kLog, "Database initialized at: {}", db_path.string());

    Database database(data_dir, std::move(pool));
    // Counting reads every row of the table, which on a large database costs
    // more than the command's own query; the number only serves this line,
    // so it is counted only when the line is written.
    if (log::enabled(log::Level::info, kLog)) {
        auto count = TranscriptionRepository(database).count_transcriptions(TranscriptionQuery{});
        if (!count) return std::unexpected(count.error());
        SV_LOG_INFO(kLog, "Transcription repository ready: {} transcriptions", *count);
    }
    return database;
}

}  // namespace sorvanta::persistence
