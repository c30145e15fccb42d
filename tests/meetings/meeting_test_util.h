/*
 * Each test gets its own data directory holding a copy of a database migrated once for the whole
 * run, opened both through persistence::Database and through a raw connection used to seed and
 * check rows. SetUp builds these in order: shared copy, directory, copied database, Database,
 * connection. TearDown releases them in reverse, so nothing is open when the directory goes.
 * Helpers insert meeting rows with defaults, write files under the notes folder and build minimal
 * notes text for the tests to reuse.
 */
#pragma once
// A fresh data directory with a migrated database for the meeting tests,
// its notes folder, and direct SQL for seeding and checking rows.
#include "features/persistence/database.h"
#include "persistence/db_test_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace sorvanta::meetings::test {

using persistence::test::rows;
using persistence::test::value;

class MeetingDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared migrated copy must live outside the per-test folder.
        (void)persistence::test::migrated_data_dir();
        env_.emplace();
        std::filesystem::create_directories(env_->data_dir());
        persistence::test::copy_migrated_database(env_->data_dir());
        auto opened = persistence::Database::open(env_->data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        // db() and sql() dereference without checks, so they assume SetUp got this far.
        db_.emplace(std::move(*opened));
        sql_ = persistence::test::connect(env_->data_dir() / "sorvanta.sqlite");
    }

    const persistence::Database& db() const { return *db_; }
    persistence::Connection& sql() { return *sql_; }
    std::filesystem::path notes_dir() const { return env_->data_dir() / "notes"; }

    void exec(std::string_view script) { persistence::test::exec(*sql_, script); }

    // Defaults give no notes file, the root folder, sort order 0 and equal creation and update
    // stamps; status is always 'complete'.
    void insert_meeting(std::string_view id, std::string_view name, std::optional<std::string> notes_file = std::nullopt,
                        std::string_view folder_path = "", int sort_order = 0,
                        std::string_view created_at = "2026-01-01 00:00:00") {
        auto done = sql_->execute(
            "INSERT INTO meetings (id, name, folder_path, notes_file, status, sort_order, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'complete', ?, ?, ?)",
            {id, name, folder_path, persistence::param(notes_file), std::int64_t{sort_order}, created_at, created_at});
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }

    // Writes a file below the notes folder, creating its folders.
    std::filesystem::path write_note(const std::string& relative, const std::string& text) {
        auto path = notes_dir() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Only id and name go into the block, quoted without escaping, followed by an empty line and
    // the body.
    static std::string notes_text(std::string_view id, std::string_view name, std::string_view body) {
        return "---\nid: \"" + std::string(id) + "\"\nname: \"" + std::string(name) + "\"\n---\n\n" + std::string(body);
    }

    // The connection and database close before the directory is removed, the reverse of SetUp.
    void TearDown() override {
        sql_.reset();
        db_.reset();
        env_.reset();
    }

    std::optional<sorvanta::test::ScopedDataDir> env_;
    std::optional<persistence::Database> db_;
    std::unique_ptr<persistence::Connection> sql_;
};

}  // namespace sorvanta::meetings::test

namespace sorvanta::meetings {
using persistence::test::rows;
using persistence::test::value;
}  // namespace sorvanta::meetings
