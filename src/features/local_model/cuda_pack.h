#pragma once
// The CUDA accelerator pack for ONNX Runtime: a folder holding a CUDA-enabled
// ONNX Runtime build that the desktop application installs. Where it lies,
// whether it is complete and genuine, moving it from the data directory into
// the models folder, which system libraries its CUDA provider cannot find,
// and whether the ONNX Runtime loaded at start-up is the pack's.
//
// The pack is native code loaded into this process, so a pack whose folder or
// files belong to another user (root aside) or can be written by group or
// others is never loaded and never handed to `ldd`: start-up warns and uses
// the default library.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::local_model {

// The pack's files, in the order every check takes them.
inline constexpr std::array<std::string_view, 3> kCudaPackFiles = {
    "libonnxruntime.so.1", "libonnxruntime_providers_shared.so", "libonnxruntime_providers_cuda.so"};
// SHA-256 of each pack file, as 64 hexadecimal characters, in the order of
// kCudaPackFiles. Empty until the digests of the pack the product installs
// are known: an empty digest matches nothing, so a data-directory pack is
// then used where it lies and never moved.
inline constexpr std::array<std::string_view, 3> kCudaPackDigests = {"", "", ""};
using CudaPackDigests = std::array<std::string_view, 3>;

// Both candidate folders of the pack.
struct CudaPackLocations {
    std::filesystem::path in_models;    // where it belongs
    std::filesystem::path in_data_dir;  // where older installations put it
    // The folders for the configured models folder and data directory; a
    // folder that cannot be found (no home folder) is left empty.
    static CudaPackLocations current();
};

// Each pack file exists in `dir` as a regular file (symbolic links followed).
bool cuda_pack_files_present(const std::filesystem::path& dir);
// The models-folder pack when complete, else the data-directory pack when
// complete, else nothing. Digests are not compared.
std::optional<std::filesystem::path> find_cuda_pack_dir(const CudaPackLocations& where);
// Every pack file readable and equal to its digest (case ignored).
bool verify_cuda_pack_checksums(const std::filesystem::path& dir, const CudaPackDigests& digests = kCudaPackDigests);
// Copies through "<destination with its last extension replaced by part>" so
// that the destination is either complete or absent. Keeps permission bits.
// A ".part" there already is a leftover only when an hour old and unlocked;
// a fresher one fails the copy ("Device or resource busy") and stays.
std::expected<void, std::string> copy_file_via_part(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);
// Moves a verified data-directory pack into the models folder when the
// models folder has none; an error text otherwise (callers drop it). A copy
// that fails verification is removed again, so the original stays in use;
// one that verifies removes only the files it copied from the old folder.
std::expected<void, std::string> migrate_cuda_pack(const CudaPackLocations& where,
                                                   const CudaPackDigests& digests = kCudaPackDigests);
// Why the pack in `dir` must not be loaded (foreign owner, writable by
// group or others), or nothing when it may be.
std::optional<std::string> cuda_pack_untrusted_reason(const std::filesystem::path& dir);
// The same decision for one folder or file of the pack, from its owner's uid
// and its mode bits, for the process running as `me`: root's files and the
// user's own are trusted, and none that group or others may write.
std::optional<std::string> untrusted_item_reason(const std::filesystem::path& item, unsigned owner, unsigned mode,
                                                 unsigned me);

// The library names of the lines of `ldd` output that report "=> not found".
std::vector<std::string> ldd_not_found_names(std::string_view ldd_output);
// Sorted, unique names of the system libraries that the pack's CUDA provider
// needs and the dynamic linker cannot find (`ldd` on it); empty when nothing
// is missing or nothing could be found out.
std::vector<std::string> find_missing_cuda_libraries_in(const CudaPackLocations& where, const std::string& ldd = "ldd");

// The same for the configured folders (migrating first where noted). Start-up
// loads the pack's library only when it is installed, nothing is missing and
// onnxruntime_dylib_path gives a path.
bool cuda_pack_installed();                    // migrates, then finds a pack
std::vector<std::string> find_missing_cuda_libraries();
// The pack's libonnxruntime.so.1 (after migrating), or nothing; nothing, with
// a warning, for a pack that may not be loaded.
std::optional<std::filesystem::path> onnxruntime_dylib_path();
std::optional<std::filesystem::path> onnxruntime_dylib_path_in(const CudaPackLocations& where);

// The library start-up recorded (loaded_onnxruntime.h) is the pack's
// libonnxruntime.so.1, comparing canonical paths.
bool cuda_pack_runtime_loaded();
bool same_library(const std::optional<std::filesystem::path>& pack_library,
                  const std::optional<std::filesystem::path>& loaded_library);

}  // namespace sorvanta::local_model
