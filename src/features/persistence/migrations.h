#pragma once
// The embedded schema migrations and the runner that applies them.
//
// Each migration is one SQL file compiled into the program, named
// "<version>_<description>.sql" (the description's words joined by "_"), so
// that the files sort in version order. A migration's checksum is the
// SHA-384 of its text and is recorded in the database when it is applied; a
// released migration therefore never changes.
#include "features/persistence/error.h"
#include "features/persistence/sqlite.h"
#include "platform/embedded.h"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::persistence {

// The table that records which migrations a database has had.
inline constexpr std::string_view kMigrationHistoryTable = "_schema_migrations";

struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;
    std::vector<unsigned char> checksum;  // 48 bytes
};

// Reads migration files (name and text) into records with line endings
// normalised to line feeds and checksums computed over the normalised text.
// Files whose names do not have the form above are skipped with an error log.
// `checksums`, when given, holds those checksums already computed, one per
// file in the same order.
std::vector<Migration> normalize_migrations(std::span<const platform::EmbeddedFile> files,
                                            std::span<const std::array<unsigned char, 48>> checksums = {});

// The process-wide list of the embedded migrations, built on first use.
const std::vector<Migration>& normalize_embedded_migrations();

// Migration 20260214000000 fails on every database when foreign keys are
// enforced (it drops a parent table before its children). This script makes
// the same change in an order that works (known_failure_recovery.sql,
// embedded beside the migrations but not one of them).
inline constexpr std::int64_t kKnownFailureVersion = 20260214000000;
std::string_view known_failure_recovery_sql();

// Applies the migrations that the history table does not list, each in its
// own transaction, after checking that every listed one still has its
// recorded checksum. History rows of versions not in `migrations` (a newer
// program's) are ignored. Failures are `Migration` errors.
std::expected<void, DatabaseError> run_migrations(Connection& connection, std::span<const Migration> migrations);

}  // namespace sorvanta::persistence
