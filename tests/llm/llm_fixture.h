/*
 * Each LlmTest starts and ends with the settings cache cleared, so a test reads only the settings
 * it writes. write_settings must run before the code under test reads settings, since it clears
 * the cache after writing so the file is loaded on the next read. database() opens the database on
 * first use and then reuses it, and metric_rows reads every row back through it.
 */
#pragma once
// A fresh data directory per test with an empty settings cache, the real
// database on demand, and the rows of `provider_metrics` read back with SQL.
#include "features/persistence/database.h"
#include "features/settings/store.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::test {

class LlmTest : public ::testing::Test {
protected:
    LlmTest() { settings::reset_settings_cache_for_tests(); }
    ~LlmTest() override { settings::reset_settings_cache_for_tests(); }

    void write_settings(const std::string& text) {
        std::filesystem::create_directories(env_.data_dir());
        // The directory is created first because the per-test data directory may not exist yet.
        std::ofstream(env_.data_dir() / "settings.json", std::ios::binary) << text;
        settings::reset_settings_cache_for_tests();
    }

    const persistence::Database& database() {
        if (!database_) {
            auto opened = persistence::Database::open(env_.data_dir());
            // An open failure throws, which fails the test that asked for the database.
            if (!opened) throw std::runtime_error(opened.error().message());
            database_.emplace(std::move(*opened));
        }
        return *database_;
    }

    // Every metrics row as texts ("NULL" for NULL): created_at,
    // operation_type, transcription_id, provider, model, success, error_type.
    std::vector<std::vector<std::string>> metric_rows() {
        std::vector<std::vector<std::string>> out;
        auto connection = database().acquire();
        if (!connection) {
            // Records a non-fatal failure and returns no rows, so a later size check fails too.
            ADD_FAILURE() << connection.error().message();
            return out;
        }
        // Ten columns in id order, so rows appear in insertion order; indexes 7 to 9 are
        // latency_ms, audio_duration_s and word_count.
        auto done = (*connection)->query(
            "SELECT created_at, operation_type, transcription_id, provider, model, success, error_type, "
            "latency_ms, audio_duration_s, word_count FROM provider_metrics ORDER BY id",
            {}, [&](const persistence::Row& row) -> std::expected<void, persistence::DatabaseError> {
                std::vector<std::string> values;
                for (int i = 0; i < row.column_count(); ++i)
                    values.push_back(row.is_null(i) ? std::string("NULL") : std::string(row.text(i)));
                out.push_back(std::move(values));
                return {};
            });
        if (!done) ADD_FAILURE() << done.error().message();
        return out;
    }

    ScopedDataDir env_;
    std::optional<persistence::Database> database_;
};

}  // namespace sorvanta::test
