#pragma once
// Where the program keeps its files. Pure look-ups: nothing is created or cached.
#include <expected>
#include <filesystem>
#include <string>

namespace sorvanta::paths {

inline constexpr const char* kHomeDirError = "Could not find home directory";

// SORVANTA_DATA_DIR when set, valid UTF-8 and non-empty (verbatim), else
// `.sorvanta` in the home directory.
std::expected<std::filesystem::path, std::string> data_dir();
// HOME when set and non-empty (raw bytes), else the password database entry
// of the real user id, else the error "Could not find home directory".
std::expected<std::filesystem::path, std::string> home_dir();
// `settings.json` in the data directory.
std::expected<std::filesystem::path, std::string> settings_path();

}  // namespace sorvanta::paths
