/*
 * Finds, checks and moves the CUDA accelerator pack, and decides whether its ONNX Runtime library
 * may be loaded. A pack counts as present in a folder when all three files of kCudaPackFiles are
 * regular files there, and the models folder is preferred over the data directory. The entry
 * points that return a library path or report installation first try migrate_cuda_pack. That
 * function moves a digest-verified data-directory pack by one rename or, across file systems, by
 * per-file copies through ".part" files. Before a pack is loaded or handed to ldd,
 * cuda_pack_untrusted_reason checks the owner and write bits of its folder and files.
 */
#include "features/local_model/cuda_pack.h"

#include "features/local_model/loaded_onnxruntime.h"
#include "features/local_model/models_paths.h"
#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace sorvanta::local_model {
namespace {

constexpr const char* kTarget = "sorvanta::local_model::cuda_pack";

// stat follows symbolic links, so a link to a regular file counts, while a dangling link, a
// directory or a FIFO does not.
bool is_regular_file_followed(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only ASCII letters are compared without case, so a digest written "AB12" matches a computed
// "ab12"; strings of different length never match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// replace_extension swaps only the last extension: "libonnxruntime.so.1" gives
// "libonnxruntime.so.part" and "manifest.json" gives "manifest.part".
std::filesystem::path part_path(const std::filesystem::path& destination) {
    auto tmp = destination;
    tmp.replace_extension("part");
    return tmp;
}

// Far above any library of the pack.
constexpr std::size_t kMaxCudaPackFileBytes = std::size_t{4} << 30;

}  // namespace

CudaPackLocations CudaPackLocations::current() {
    CudaPackLocations where;
    if (auto dir = local_model::cuda_pack_dir_in_models()) where.in_models = *dir;
    if (auto dir = local_model::cuda_pack_dir_in_data_dir()) where.in_data_dir = *dir;
    return where;
}

bool cuda_pack_files_present(const std::filesystem::path& dir) {
    // An empty path would turn dir / name into a bare relative name looked up from the working
    // directory, so it is refused first.
    if (dir.empty()) return false;
    return std::all_of(kCudaPackFiles.begin(), kCudaPackFiles.end(),
                       [&](std::string_view name) { return is_regular_file_followed(dir / name); });
}

std::optional<std::filesystem::path> find_cuda_pack_dir(const CudaPackLocations& where) {
    if (cuda_pack_files_present(where.in_models)) return where.in_models;
    if (cuda_pack_files_present(where.in_data_dir)) return where.in_data_dir;
    return std::nullopt;
}

bool verify_cuda_pack_checksums(const std::filesystem::path& dir, const CudaPackDigests& digests) {
    if (dir.empty()) return false;
    // An unknown digest matches nothing: no file is read for it.
    if (std::any_of(digests.begin(), digests.end(), [](std::string_view d) { return d.empty(); })) return false;
    // digests[i] belongs to kCudaPackFiles[i]; the first file that cannot be read within the size
    // cap, or that does not match, ends the check with false.
    for (size_t i = 0; i < kCudaPackFiles.size(); ++i) {
        // Every command looks at the pack at start-up: a FIFO or a device in
        // the shared data folder must not stall or exhaust it.
        auto bytes = platform::read_shared_file(dir / kCudaPackFiles[i], kMaxCudaPackFileBytes);
        if (!bytes) return false;
        if (!equal_ignoring_ascii_case(platform::sha256_hex(*bytes), digests[i])) return false;
    }
    return true;
}

std::expected<void, std::string> copy_file_via_part(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The parent folder must exist before the part file can be created in it.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    auto tmp = part_path(destination);
    // A copy killed midway left it; one written within the hour, or held
    // locked, may be another process's copy or download into the shared
    // models folder, and stays.
    auto removed = platform::remove_leftover(tmp);
    // remove_leftover gives an error, or whether the old part file was removed; a part file it
    // kept fails the copy with the busy error instead of being overwritten.
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (!*removed) return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy).message());
    // symlink_status looks at the link itself, so a link at the destination, even a dangling one,
    // is removed rather than copied through to its target.
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
        fs::remove(destination, ec);
        if (ec) return std::unexpected(ec.message());
    }
    // Removed on every failure; renamed over the destination once complete.
    auto part = platform::TempFile::create_named(tmp);
    if (!part) return std::unexpected(std::move(part.error()));
    fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
    // The source's permission bits replace the part file's, so an executable library stays
    // executable after the rename.
    fs::permissions(tmp, fs::status(source, ec).permissions(), fs::perm_options::replace, ec);
    if (ec) return std::unexpected(ec.message());
    // commit_as renames the finished part file onto the destination, so the destination only
    // appears once complete.
    return part->commit_as(destination);
}

// Each "nothing to do" case returns success: no models folder, a pack already there, or a
// data-directory pack that does not verify.
std::expected<void, std::string> migrate_cuda_pack(const CudaPackLocations& where, const CudaPackDigests& digests) {
    namespace fs = std::filesystem;
    const auto& fresh = where.in_models;
    const auto& old = where.in_data_dir;
    if (fresh.empty()) return {};
    // A pack already in the models folder is never overwritten, verified or not.
    if (cuda_pack_files_present(fresh)) return {};
    if (!verify_cuda_pack_checksums(old, digests)) return {};
    std::error_code ec;
    fs::create_directories(fresh.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Failed to create accelerator directory: {}", ec.message()));
    // On one file system this single rename moves the whole folder, including any files outside
    // kCudaPackFiles.
    fs::rename(old, fresh, ec);
    if (!ec) return {};
    const auto rename_error = ec.message();

    // Across file systems: copy every file, then drop the old folder.
    auto copy_failed = [&](const std::string& why) {
        // The message carries both errors, the rename's first.
        return std::unexpected(fmt::format(
            "Failed to move accelerator pack from app data to the models folder: rename failed with {}; copy failed with {}",
            rename_error, why));
    };
    fs::create_directories(fresh, ec);
    if (ec) return copy_failed(ec.message());
    // Names copied so far; only these are later removed from the old folder.
    std::vector<std::string_view> copied;
    for (auto name : kCudaPackFiles) {
        // The first file that fails to copy ends the migration with an error.
        if (auto done = copy_file_via_part(old / name, fresh / name); !done) return copy_failed(done.error());
        copied.push_back(name);
    }
    // The manifest is optional: it is copied when present, and a failed manifest copy neither
    // fails the migration nor has its source removed.
    if (fs::exists(old / "manifest.json", ec) && copy_file_via_part(old / "manifest.json", fresh / "manifest.json"))
        copied.push_back("manifest.json");
    // The copy is checked against the same digests that admitted the original.
    if (verify_cuda_pack_checksums(fresh, digests)) {
        // Only what was copied goes; the old folder with it when nothing
        // else is in it.
        for (auto name : copied) fs::remove(old / name, ec);
        // fs::remove fails on a folder that still holds files; ec absorbs that failure, so the old
        // folder then stays.
        fs::remove(old, ec);
        return {};
    }
    // A copy that does not verify must not shadow the verified original:
    // remove what was copied so the data-directory pack stays in use.
    for (auto name : kCudaPackFiles) fs::remove(fresh / name, ec);
    fs::remove(fresh / "manifest.json", ec);
    fs::remove(fresh, ec);  // only when nothing else is left in it
    return std::unexpected(std::string("Moved accelerator pack failed checksum verification"));
}

// Root (uid 0) and the process's own uid are accepted owners; mode 0755 passes, while 0775 fails
// on its group-write bit.
std::optional<std::string> untrusted_item_reason(const std::filesystem::path& item, unsigned owner, unsigned mode,
                                                 unsigned me) {
    if (owner != me && owner != 0) return fmt::format("{} is owned by another user (uid {})", item.string(), owner);
    if (mode & (S_IWGRP | S_IWOTH)) return fmt::format("{} is writable by group or others", item.string());
    return std::nullopt;
}

std::optional<std::string> cuda_pack_untrusted_reason(const std::filesystem::path& dir) {
    const auto me = ::geteuid();
    // The folder comes first, then each file in kCudaPackFiles order; the first problem found is
    // the one reported.
    std::vector<std::filesystem::path> items{dir};
    for (auto name : kCudaPackFiles) items.push_back(dir / name);
    for (const auto& item : items) {
        struct stat st {};
        // stat follows links, so a linked file is judged by its target; a missing file also makes
        // the pack untrusted.
        if (::stat(item.c_str(), &st) != 0) return fmt::format("{} cannot be examined", item.string());
        if (auto why = untrusted_item_reason(item, st.st_uid, st.st_mode, me)) return why;
    }
    return std::nullopt;
}

std::vector<std::string> ldd_not_found_names(std::string_view ldd_output) {
    std::vector<std::string> names;
    size_t start = 0;
    // Using <= lets the last line be read even without a trailing newline; empty input yields one
    // empty line and stops.
    while (start <= ldd_output.size()) {
        auto end = ldd_output.find('\n', start);
        auto line = ldd_output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line such as "\tlibcudnn.so.9 => not found" yields "libcudnn.so.9" once the spaces
        // around it are trimmed.
        if (auto at = line.find("=> not found"); at != std::string_view::npos) {
            auto name = line.substr(0, at);
            auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
            while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
            while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
            if (!name.empty()) names.emplace_back(name);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

std::vector<std::string> find_missing_cuda_libraries_in(const CudaPackLocations& where, const std::string& ldd) {
    auto dir = find_cuda_pack_dir(where);
    if (!dir) return {};
    auto provider = *dir / "libonnxruntime_providers_cuda.so";
    struct stat st {};
    if (::stat(provider.c_str(), &st) != 0) return {};
    // `ldd` may run code of the file it inspects: never on a pack that may not be loaded.
    if (cuda_pack_untrusted_reason(*dir)) return {};
    platform::ProcessOptions options;
    options.null_stdin = true;
    auto run = platform::run_process(ldd, {provider.string()}, options);
    // A failed start or a non-zero exit yields an empty list, the same as nothing missing.
    if (!run || run->exit_code != 0) return {};
    auto names = ldd_not_found_names(platform::to_utf8_lossy(run->stdout_text));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::optional<std::filesystem::path> onnxruntime_dylib_path_in(const CudaPackLocations& where) {
    (void)migrate_cuda_pack(where);
    // Looked up after the migration attempt, so a freshly moved pack is found in the models
    // folder.
    auto dir = find_cuda_pack_dir(where);
    if (!dir) return std::nullopt;
    if (auto why = cuda_pack_untrusted_reason(*dir)) {
        // The static flag logs the warning once per process, even if later calls find another
        // folder or reason.
        static std::once_flag warned;
        std::call_once(warned, [&] {
            SV_LOG_WARN(kTarget, "Not loading the CUDA accelerator pack at {}: {}; using the default ONNX Runtime library",
                        dir->string(), *why);
        });
        return std::nullopt;
    }
    return *dir / "libonnxruntime.so.1";
}

bool cuda_pack_installed() {
    auto where = CudaPackLocations::current();
    (void)migrate_cuda_pack(where);
    return find_cuda_pack_dir(where).has_value();
}

std::vector<std::string> find_missing_cuda_libraries() {
    return find_missing_cuda_libraries_in(CudaPackLocations::current());
}

std::optional<std::filesystem::path> onnxruntime_dylib_path() {
    return onnxruntime_dylib_path_in(CudaPackLocations::current());
}

// canonical resolves symbolic links and fails on a missing file, so two spellings of one existing
// file match and any absent path gives false.
bool same_library(const std::optional<std::filesystem::path>& pack_library,
                  const std::optional<std::filesystem::path>& loaded_library) {
    if (!pack_library) return false;
    std::error_code ec;
    auto a = std::filesystem::canonical(*pack_library, ec);
    if (ec || !loaded_library) return false;
    auto b = std::filesystem::canonical(*loaded_library, ec);
    if (ec) return false;
    return a == b;
}

bool cuda_pack_runtime_loaded() { return same_library(onnxruntime_dylib_path(), loaded_onnxruntime_path()); }

}  // namespace sorvanta::local_model
