#pragma once
// Small helpers for the database tests: a private folder per test, direct
// SQL on a database file, and captured log lines.
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "features/persistence/sqlite.h"
#include "platform/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvanta::persistence::test {

using sorvanta::test::TempDir;

inline std::unique_ptr<Connection> connect(const std::filesystem::path& file) {
    auto connection = Connection::open(file);
    if (!connection) throw std::runtime_error(connection.error().message());
    return std::move(*connection);
}

inline void exec(Connection& connection, std::string_view sql) {
    auto done = connection.execute_script(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message() << "\n" << sql;
}

// Every row of a query, each column as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> rows(Connection& connection, std::string_view sql,
                                                   std::initializer_list<SqlParam> params = {}) {
    std::vector<std::vector<std::string>> out;
    auto done = connection.query(sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        std::vector<std::string> values;
        for (int i = 0; i < row.column_count(); ++i)
            values.push_back(row.is_null(i) ? std::string("NULL") : std::string(row.text(i)));
        out.push_back(std::move(values));
        return {};
    });
    if (!done) ADD_FAILURE() << done.error().message() << "\n" << sql;
    return out;
}

// The single value of a one-row, one-column query.
inline std::string value(Connection& connection, std::string_view sql, std::initializer_list<SqlParam> params = {}) {
    auto result = rows(connection, sql, params);
    if (result.size() != 1 || result[0].size() != 1) {
        ADD_FAILURE() << "expected one value from " << sql;
        return {};
    }
    return result[0][0];
}

// Captures log lines at info level and above for the test's duration.
class LogCapture {
public:
    LogCapture() {
        log::init({{"", log::Level::info}}, false);
        log::start_capture();
    }
    ~LogCapture() {
        log::stop_capture();
        log::init({{"", log::Level::warn}}, false);
    }
    std::vector<std::string> take() { return log::take_captured(); }
    static bool contains(const std::vector<std::string>& lines, std::string_view text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

// A data directory migrated once per test process. Migrating a new database
// commits 72 transactions, so tests that only need the result start from a
// copy of this one (see `copy_migrated_database`).
const std::filesystem::path& migrated_data_dir();
// Copies the migrated database into `data_dir` (which must exist).
void copy_migrated_database(const std::filesystem::path& data_dir);

inline std::vector<std::string> backups_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        if (name.ends_with(".sqlite.backup")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline const std::filesystem::path& migrated_data_dir() {
    static TempDir dir;
    static const bool migrated = [] {
        auto opened = Database::open(dir.path());
        if (!opened) ADD_FAILURE() << opened.error().message();
        return opened.has_value();
    }();
    (void)migrated;
    return dir.path();
}

inline void copy_migrated_database(const std::filesystem::path& data_dir) {
    std::filesystem::copy_file(migrated_data_dir() / "sorvanta.sqlite", data_dir / "sorvanta.sqlite");
}

}  // namespace sorvanta::persistence::test
