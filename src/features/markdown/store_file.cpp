/*
 * Reads store files as checked UTF-8 text and takes a store's lock file for a change, turning
 * platform failures into message strings.
 */
#include "features/markdown/store_file.h"

#include "platform/utf8.h"

#include <string_view>

namespace sorvanta::markdown {

std::expected<std::optional<std::string>, std::string> read_store_text(const std::filesystem::path& path) {
    auto text = platform::read_shared_text(path, kMaxStoreFileBytes);
    if (!text) {
        // A missing file gives none rather than an error; every other read failure keeps its own
        // message.
        if (text.error().kind == platform::SharedReadFailureKind::Missing) return std::nullopt;
        // The stores put their own "Failed to read ...: " before this text.
        return std::unexpected(std::move(text.error().message));
    }
    if (!platform::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
    return std::move(*text);
}

std::expected<platform::FileLock, std::string> lock_store(const std::filesystem::path& lock_file) {
    // Passes kStoreLockWait as the longest wait for another holder.
    return platform::FileLock::acquire_for_shared_file(lock_file, kStoreLockWait);
}

}  // namespace sorvanta::markdown
