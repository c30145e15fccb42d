#pragma once
// Moving model assets (a file or a folder) inside or out of the models
// folder: a plain rename when possible, else a byte-for-byte copy through a
// "<name>.part" file with a size check, then removal of what was copied. A
// folder is merged into an existing destination folder entry by entry; a
// destination that exists and differs is never overwritten, and a source
// file goes in its favour only when their bytes are equal.
//
// The models folder is shared with the desktop application, which downloads
// into it without a lock. So a source file is removed only while it is still
// the one copied (device, inode, size, modification time), a source folder
// only once empty; what arrived meanwhile stays and is listed in
// `not_removed`. A destination "<name>.part" is taken for a leftover only
// when unlocked and over an hour old; a younger one fails that file's copy
// as busy.
//
// Symbolic links inside a copied tree are recreated as links, and a source
// tree holding anything that could not be copied is kept, so a fallback copy
// never loses data. Folder sizes are counted once per folder, so a link
// cycle cannot make the count run forever.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanta::local_model {

// An I/O failure: its kind and its display text ("No such file or directory
// (os error 2)", or a fixed text such as "destination cannot be inside the
// source directory").
struct MoveError {
    std::error_code code;
    std::string message;
};

// Where progress events go: the desktop application's event channel. This
// program never has one; tests install a sink.
using MoveEventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr const char* kMoveProgressEvent = "models-directory-move-progress-event";

struct ModelsMoveTracker {
    std::string stage;                      // "Preparing {}" / "Copying {}"
    std::vector<std::string> skipped;       // destinations that blocked a move
    std::vector<std::string> not_removed;   // sources copied but not removed
    std::optional<MoveEventSink> app_handle;
    std::uint64_t bytes_moved = 0;
    std::uint64_t last_reported_bytes = 0;
    std::uint64_t total_bytes = 0;
};

struct ModelsMoveStatus {
    enum class Kind { scanning, moving, ready, failed } kind = Kind::scanning;
    std::string error;  // with `failed`
};

std::expected<void, MoveError> move_models_directory(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination,
                                                     ModelsMoveTracker& tracker);

// Bytes below a path (0 when it does not exist), following links.
std::expected<std::uint64_t, MoveError> directory_size(const std::filesystem::path& path);

std::expected<void, MoveError> copy_file_with_progress(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       ModelsMoveTracker& tracker, bool remove_source);
std::expected<void, MoveError> copy_tree_with_progress(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       ModelsMoveTracker& tracker);

void remove_moved_directory(const std::filesystem::path& directory, ModelsMoveTracker& tracker);
void remove_moved_file(const std::filesystem::path& file, ModelsMoveTracker& tracker);
void note_removal_failure(ModelsMoveTracker& tracker, const std::filesystem::path& path, const MoveError& error);

// Sends a progress event when the tracker has a handle; otherwise nothing.
void emit_move_progress(const ModelsMoveTracker& tracker, const ModelsMoveStatus& status,
                        const std::optional<std::string>& message = std::nullopt);
// The event payload: status, progress (percent, 32-bit float), bytesMoved,
// totalBytes, stage, message.
nlohmann::ordered_json move_progress_payload(const ModelsMoveTracker& tracker, const ModelsMoveStatus& status,
                                             const std::optional<std::string>& message);

std::filesystem::path absolute_path(const std::filesystem::path& path);
std::string display_file_name(const std::filesystem::path& path);

}  // namespace sorvanta::local_model
