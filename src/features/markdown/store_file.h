#pragma once
// Reading a store file of the data directory and locking a store for a
// change. The data directory is shared with the desktop application, sync
// tools and scripts: every change of a store holds the store's lock file
// (`platform::FileLock`, "<store>.lock" beside it) across re-read, change and
// write, so that two writers never lose each other's changes. Reading only
// takes no lock: writers replace files by rename, so a reader sees either the
// old file or the new one.
#include "platform/files.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::markdown {

// The largest store file read; a larger one is refused (never overwritten).
inline constexpr std::size_t kMaxStoreFileBytes = std::size_t{64} << 20;
// How long a change waits for another writer to finish.
inline constexpr std::chrono::milliseconds kStoreLockWait{30'000};

// The UTF-8 text of a store file, read without blocking and with a size
// bound; a leading byte-order mark is dropped. None when it does not exist
// (a link that leads nowhere counts as missing: writing it names the link).
// The error says what is wrong: the path with the system's message, that it
// is not a regular file or too large, or kNotUtf8 ("stream did not contain
// valid UTF-8").
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
std::expected<std::optional<std::string>, std::string> read_store_text(const std::filesystem::path& path);

// Holds the lock file `lock_file` ("<store>.lock") for a change, and the
// one beside the store's target when the store is a link; the error names
// the file.
std::expected<platform::FileLock, std::string> lock_store(const std::filesystem::path& lock_file);

}  // namespace sorvanta::markdown
