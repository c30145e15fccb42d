/*
 * Test fixture base that points the settings store at a private temporary tree and gives tests
 * helpers to write, read and stamp the settings file and to take the captured log lines. The
 * constructor sets the two environment variables before it clears the cache. The destructor clears
 * the cache again before the members restore the environment and remove the tree.
 */
#pragma once
// A fresh data directory and home folder per test, an empty settings cache,
// and every log line captured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "support/temp_dir.h"
#include "features/settings/store.h"
#include "platform/log.h"
#include "support/test_env.h"

namespace sorvanta::test {

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
        : folder_("sorvanta-settings"),
          root_(folder_.path()),
          data_env_("SORVANTA_DATA_DIR", (root_ / "data").string()),
          home_env_("HOME", (root_ / "home").string()) {
        // Only the home folder is created here; the data directory stays absent until a test
        // writes a file or the store creates it, which the first-load log in store_test expects.
        std::filesystem::create_directories(root_ / "home");
        settings::reset_settings_cache_for_tests();
        // Logging at trace level, so every INFO and WARN line the tests compare reaches the
        // capture.
        log::init({{"", log::Level::trace}}, false);
        log::start_capture();
    }
    ~SettingsTest() override {
        log::stop_capture();
        // This reset runs in the body, before the members restore the variables and remove the
        // tree, so no cached document outlives its test.
        settings::reset_settings_cache_for_tests();
    }

    std::filesystem::path data_dir() const { return root_ / "data"; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path settings_file() const { return root_ / "data" / "settings.json"; }

    void write_settings(const std::string& text) {
        std::filesystem::create_directories(data_dir());
        // Binary mode writes the text byte for byte, which the tests with damaged or prefixed
        // files rely on.
        std::ofstream(settings_file(), std::ios::binary) << text;
    }
    void write_settings(const settings::Json& doc) { write_settings(doc.dump()); }
    std::string read_settings_text() const {
        std::ifstream in(settings_file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    settings::Json read_settings() const { return settings::Json::parse(read_settings_text()); }

    // take_captured hands over the lines gathered so far, so a bare logs() call discards them
    // before the step whose output a test counts.
    std::vector<std::string> logs() { return log::take_captured(); }
    static size_t count_containing(const std::vector<std::string>& lines, const std::string& needle) {
        size_t n = 0;
        // Counts matching lines, not occurrences: a line holding the needle twice adds one.
        for (const auto& l : lines) n += l.find(needle) != std::string::npos;
        return n;
    }

    // Inode plus modification time: a replace through a temporary file and rename gives the file a
    // new inode, so equal stamps show the file was not rewritten.
    struct FileStamp {
        ino_t inode = 0;
        struct timespec mtime {};
        bool operator==(const FileStamp& o) const {
            return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };
    FileStamp stamp() const {
        struct stat st {};
        ::stat(settings_file().c_str(), &st);
        return {st.st_ino, st.st_mtim};
    }

private:
    // Declared before root_ and the two ScopedEnv members, which are built from its path; member
    // order is initialisation order.
    TempDir folder_;
    std::filesystem::path root_;
    ScopedEnv data_env_;
    ScopedEnv home_env_;
};

}  // namespace sorvanta::test
