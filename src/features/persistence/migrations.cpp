/*
 * Turns embedded SQL files into ordered, checksummed migrations and applies those not yet recorded
 * in the history table. normalize_migrations parses each file name into a version and description
 * and unifies line endings, and normalize_embedded_migrations does this once for the built-in
 * files. run_migrations creates the history table and stops on any row marked unfinished or any
 * applied migration whose checksum differs. It then applies the rest in list order, each in its
 * own transaction together with its history row. Every runner error is of the Migration kind and
 * quotes the database's text.
 */
#include "features/persistence/migrations.h"

#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

namespace sorvanta::persistence {
namespace {

constexpr const char* kLog = "sorvanta::persistence";

// "20260118000000_add_raw_text.sql" -> (20260118000000, "add raw text").
std::optional<std::pair<std::int64_t, std::string>> parse_file_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".sql";
    // The name needs at least 20 characters: 14 digits, an underscore at index 14, one description
    // character and the suffix.
    if (name.size() < 14 + 1 + 1 + kSuffix.size() || !name.ends_with(kSuffix) || name[14] != '_') return std::nullopt;
    std::int64_t version = 0;
    for (char c : name.substr(0, 14)) {
        if (c < '0' || c > '9') return std::nullopt;
        // Fourteen digits stay below 10^14, far within the range of int64.
        version = version * 10 + (c - '0');
    }
    // The description runs from index 15 up to the suffix.
    std::string description(name.substr(15, name.size() - 15 - kSuffix.size()));
    std::replace(description.begin(), description.end(), '_', ' ');
    return std::pair{version, std::move(description)};
}

std::string history_sql(std::string_view pattern) {
    // The pattern's {} receives the table name. Any literal brace in a pattern would have to be
    // doubled.
    return fmt::format(fmt::runtime(pattern), kMigrationHistoryTable);
}

DatabaseError runner_error(std::string text) { return DatabaseError::migration(std::move(text)); }

// The runner's errors carry the database's own text.
DatabaseError while_executing(std::int64_t version, const DatabaseError& error) {
    return runner_error(fmt::format("while executing migration {}: {}", version, error.detail));
}

DatabaseError while_executing_migrations(const DatabaseError& error) {
    return runner_error(fmt::format("while executing migrations: {}", error.detail));
}

std::expected<void, DatabaseError> apply(Connection& connection, const Migration& migration) {
    auto started = std::chrono::steady_clock::now();
    {
        // The script and its history row share one transaction, so a failed step commits neither.
        auto tx = Transaction::begin(connection);
        if (!tx) return std::unexpected(while_executing(migration.version, tx.error()));
        if (auto done = connection.execute_script(migration.sql); !done)
            return std::unexpected(while_executing(migration.version, done.error()));
        auto recorded = connection.execute(
            history_sql("INSERT INTO {} (version, description, success, checksum, execution_time) "
                        "VALUES (?, ?, TRUE, ?, -1)"),
            {SqlParam{migration.version}, SqlParam{std::string_view(migration.description)},
             SqlParam{std::span<const unsigned char>(migration.checksum)}});
        if (!recorded) return std::unexpected(while_executing(migration.version, recorded.error()));
        if (auto committed = tx->commit(); !committed)
            return std::unexpected(while_executing(migration.version, committed.error()));
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    // The time is written after the commit, outside the transaction. If this fails, an error is
    // returned while the migration and its row, with execution_time -1, stay committed.
    auto timed = connection.execute(history_sql("UPDATE {} SET execution_time = ? WHERE version = ?"),
                                    {SqlParam{static_cast<std::int64_t>(elapsed.count())}, SqlParam{migration.version}});
    if (!timed) return std::unexpected(while_executing(migration.version, timed.error()));
    SV_LOG_DEBUG(kLog, "Applied migration {} ({}) in {:.3f}ms", migration.version, migration.description,
                static_cast<double>(elapsed.count()) / 1e6);
    return {};
}

}  // namespace

std::vector<Migration> normalize_migrations(std::span<const platform::EmbeddedFile> files,
                                            std::span<const std::array<unsigned char, 48>> checksums) {
    // Supplied checksums are used only when there is exactly one per file. They pair with files by
    // index, even across skipped files. Otherwise each checksum is hashed from the normalized
    // text.
    const bool computed = checksums.size() == files.size();
    std::vector<Migration> out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        auto parsed = parse_file_name(file.name);
        // Versions must strictly increase. A duplicate or earlier version is skipped, so the first
        // file with a version is kept.
        if (!parsed || (!out.empty() && parsed->first <= out.back().version)) {
            SV_LOG_ERROR(kLog, "Ignoring embedded migration with a malformed or out-of-order name: {}", file.name);
            continue;
        }
        std::string_view text(reinterpret_cast<const char*>(file.data.data()), file.data.size());
        Migration m;
        m.version = parsed->first;
        m.description = std::move(parsed->second);
        // With CRLF turned into LF before hashing, a text gives the same checksum whichever line
        // endings it was stored with.
        m.sql = platform::replace_all(text, "\r\n", "\n");
        m.checksum = computed ? std::vector<unsigned char>(checksums[i].begin(), checksums[i].end())
                              : platform::sha384(m.sql);
        out.push_back(std::move(m));
    }
    return out;
}

const std::vector<Migration>& normalize_embedded_migrations() {
    // Built on first use only, and kept for the rest of the program's run.
    static const std::vector<Migration> migrations = normalize_migrations(embedded::migrations(), embedded::migrations_sha384());
    return migrations;
}

std::expected<void, DatabaseError> run_migrations(Connection& connection, std::span<const Migration> migrations) {
    auto created = connection.execute(history_sql(
        "CREATE TABLE IF NOT EXISTS {} (\n"
        "    version BIGINT PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    success BOOLEAN NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time BIGINT NOT NULL\n"
        ")"));
    if (!created) return std::unexpected(while_executing_migrations(created.error()));

    // A migration that did not finish blocks everything after it until
    // someone has looked at the database.
    std::optional<std::int64_t> dirty;
    // dirty is set only when the callback runs, that is, when an unfinished row exists. The lowest
    // such version is reported.
    auto checked = connection.query_one(
        history_sql("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1"), {},
        [&](const Row& row) -> std::expected<void, DatabaseError> {
            dirty = row.int64(0);
            return {};
        });
    if (!checked) return std::unexpected(while_executing_migrations(checked.error()));
    if (dirty)
        return std::unexpected(runner_error(fmt::format(
            "migration {} is partially applied; fix and remove row from `{}` table", *dirty, kMigrationHistoryTable)));

    std::map<std::int64_t, std::vector<unsigned char>> applied;
    auto listed = connection.query(history_sql("SELECT version, checksum FROM {} ORDER BY version"), {},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       auto blob = row.blob(1);
                                       applied.emplace(row.int64(0),
                                                       std::vector<unsigned char>(blob.begin(), blob.end()));
                                       return {};
                                   });
    if (!listed) return std::unexpected(while_executing_migrations(listed.error()));

    // Migrations are applied in the order given. Recorded versions missing from the list are
    // ignored.
    for (const auto& migration : migrations) {
        if (auto it = applied.find(migration.version); it != applied.end()) {
            // A byte-for-byte mismatch stops the run before any later migration is applied.
            if (it->second != migration.checksum)
                return std::unexpected(runner_error(
                    fmt::format("migration {} was previously applied but has been modified", migration.version)));
            continue;
        }
        // The first failure ends the run, and migrations applied before it stay committed.
        if (auto done = apply(connection, migration); !done) return done;
    }
    return {};
}

// The first embedded recovery file is used, or an empty view when there is none. The view points
// at that file's bytes.
std::string_view known_failure_recovery_sql() {
    const auto files = embedded::migration_recovery();
    if (files.empty()) return {};
    return std::string_view(reinterpret_cast<const char*>(files.front().data.data()), files.front().data.size());
}

}  // namespace sorvanta::persistence
