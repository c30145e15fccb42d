#pragma once
// Opening the database: the data directory and its `recordings` folder, a
// pool of connections to `sorvanta.sqlite`, a backup before any pending
// migration, the migrations themselves (with the one known failure
// repaired), and the database handle handed back. The repositories (one per
// table family) are built on that handle.
//
// The desktop application opens the same file with the same migrations;
// SQLite's own locking orders the two programs' writes. Runs of this program
// migrate one at a time under an advisory lock on `sorvanta.sqlite.lock`
// beside the database, and read the history again under it. New files (the
// database, its backups) are created 0600.
#include "features/persistence/error.h"
#include "features/persistence/sqlite.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sorvanta::persistence {

inline constexpr std::string_view kDatabaseFileName = "sorvanta.sqlite";

// The shared handle of one open database. Copies share the connection pool,
// which closes its connections when the last copy (and the last borrowed
// connection) is gone. Safe to use from several threads.
class Database {
public:
    Database(std::filesystem::path data_dir, std::shared_ptr<ConnectionPool> pool)
        : data_dir_(std::move(data_dir)), pool_(std::move(pool)) {}

    // Opens (creating and migrating as needed) the database in `data_dir`.
    static std::expected<Database, DatabaseError> open(const std::filesystem::path& data_dir);

    // Borrows a connection for a few statements; it goes back when the
    // returned object is destroyed. Waits at most 30 s for a free one.
    std::expected<PooledConnection, DatabaseError> acquire() const { return pool_->acquire(); }
    const std::filesystem::path& path() const { return pool_->file(); }
    // The data directory the database lies in (recordings are stored below it).
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
    std::shared_ptr<ConnectionPool> pool_;
};

// Makes sure the data directory and its `recordings` folder are folders,
// creating them (0700) when missing; the error names the path that cannot be
// used. The first step of `Database::open`, and a check a command can make
// before work that would be lost if nothing could be stored.
std::expected<void, DatabaseError> prepare_data_dir(const std::filesystem::path& data_dir);

// Whether a table of this name exists in the main database.
std::expected<bool, DatabaseError> table_exists(Connection& connection, std::string_view name);

// "sorvanta.<UTC time as %Y%m%d_%H%M%S and nanoseconds>.sqlite.backup".
std::string backup_file_name(std::chrono::system_clock::time_point time);
// True for names of that form only: a user's other "*.sqlite.backup" files
// are never taken for ours.
bool is_database_backup_name(std::string_view name);

// Keeps the two backups with the greatest names (the newest, as the names
// start with their UTC time) among the regular files of `dir` named like our
// backups, and removes the others.
std::expected<void, DatabaseError> prune_database_backups(const std::filesystem::path& dir);

}  // namespace sorvanta::persistence
