#include "features/local_model/cuda_pack.h"

#include "fakes.h"
#include "features/local_model/models_paths.h"
#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/process.h"
#include "support/test_env.h"

#include <sys/stat.h>

#include <chrono>

namespace sorvanta::local_model {
namespace {

using test::LogCapture;
using test::ScratchDir;
using test::write_file;
namespace fs = std::filesystem;

// Last written two hours ago: what an interrupted copy left.
void make_old(const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

// Builds a shared library from C source with the system compiler.
void compile_shared(const fs::path& dir, const std::string& name, const std::string& source,
                    const std::vector<std::string>& libs = {}) {
    write_file(dir / (name + ".c"), source);
    std::vector<std::string> args = {"-shared", "-fPIC", "-o", (dir / name).string(), (dir / (name + ".c")).string(),
                                     "-L" + dir.string(), "-Wl,--no-as-needed"};
    for (const auto& l : libs) args.push_back("-l" + l);
    auto run = platform::run_process("cc", args);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
    fs::remove(dir / (name + ".c"));
}

// A pack of the CPU ONNX Runtime, a stand-in bridge library and a CUDA
// provider library that needs `needs` (libraries removed after linking).
void make_pack(const fs::path& dir, const std::vector<std::string>& needs = {}) {
    fs::create_directories(dir);
    fs::copy_file(sorvanta::test::ort_library_path(), dir / "libonnxruntime.so.1", fs::copy_options::overwrite_existing);
    write_file(dir / "libonnxruntime_providers_shared.so", "bridge");
    std::string decls, calls;
    for (const auto& lib : needs) {
        compile_shared(dir, "lib" + lib + ".so", "int " + lib + "_fn(void) { return 1; }\n");
        decls += "int " + lib + "_fn(void);\n";
        calls += " + " + lib + "_fn()";
    }
    compile_shared(dir, "libonnxruntime_providers_cuda.so", decls + "int provider(void) { return 0" + calls + "; }\n",
                   needs);
    for (const auto& lib : needs) fs::remove(dir / ("lib" + lib + ".so"));
}

CudaPackDigests digests_of(const fs::path& dir, std::array<std::string, 3>& storage) {
    for (size_t i = 0; i < 3; ++i) storage[i] = platform::sha256_hex(*platform::read_file(dir / kCudaPackFiles[i]));
    return {storage[0], storage[1], storage[2]};
}

void make_fake_pack_files(const fs::path& dir, const std::string& tag) {
    for (auto name : kCudaPackFiles) write_file(dir / name, tag + std::string(name));
}

TEST(CudaPack, LddNotFoundLines) {
    const std::string output =
        "\tlinux-vdso.so.1 (0x00007ffd)\n"
        "\tlibcudnn.so.9 => not found\r\n"
        "\tlibcublas.so.12 => not found\n"
        "\tlibstdc++.so.6 => /lib/x86_64-linux-gnu/libstdc++.so.6 (0x00007f)\n"
        "\tlibcudnn.so.9 => not found\n"
        "\t/lib64/ld-linux-x86-64.so.2 (0x00007f)\n"
        "   => not found\n"
        "\tlibtail.so => not found";
    EXPECT_EQ(ldd_not_found_names(output),
              (std::vector<std::string>{"libcudnn.so.9", "libcublas.so.12", "libcudnn.so.9", "libtail.so"}));
    EXPECT_TRUE(ldd_not_found_names("").empty());
}

TEST(CudaPack, MissingLibrariesOfTheProviderAreSortedAndUnique) {
    ScratchDir root("ldd");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    EXPECT_TRUE(find_missing_cuda_libraries_in(where).empty());  // no pack at all
    make_pack(where.in_data_dir, {"zz_sorvanta_missing", "aa_sorvanta_missing"});
    EXPECT_EQ(find_missing_cuda_libraries_in(where),
              (std::vector<std::string>{"libaa_sorvanta_missing.so", "libzz_sorvanta_missing.so"}));
    // An `ldd` that cannot run or fails means nothing missing.
    EXPECT_TRUE(find_missing_cuda_libraries_in(where, (root.path() / "no-ldd").string()).empty());
    EXPECT_TRUE(find_missing_cuda_libraries_in(where, "false").empty());
    // The pack itself is installed; start-up keeps the default library
    // because something is missing.
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_data_dir);
    // A pack others could have changed is never handed to `ldd`.
    ::chmod((where.in_data_dir / "libonnxruntime_providers_cuda.so").c_str(), 0777);
    EXPECT_TRUE(find_missing_cuda_libraries_in(where).empty());
}

TEST(CudaPack, ACompleteTrustedPackOffersItsRuntimeAndAWritableOneDoesNot) {
    ScratchDir root("startup");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_pack(where.in_models);
    EXPECT_TRUE(find_missing_cuda_libraries_in(where).empty());
    EXPECT_EQ(onnxruntime_dylib_path_in(where), where.in_models / "libonnxruntime.so.1");

    // The recorded runtime is the pack's when both resolve to one file.
    fs::create_symlink(where.in_models / "libonnxruntime.so.1", root.path() / "link.so");
    EXPECT_TRUE(same_library(onnxruntime_dylib_path_in(where), root.path() / "link.so"));
    EXPECT_FALSE(same_library(onnxruntime_dylib_path_in(where), sorvanta::test::ort_library_path()));
    EXPECT_FALSE(same_library(onnxruntime_dylib_path_in(where), std::nullopt));

    // Native code that others can change is never loaded or handed to `ldd`.
    LogCapture logs(log::Level::warn);
    ::chmod((where.in_models / "libonnxruntime_providers_cuda.so").c_str(), 0775);
    EXPECT_EQ(cuda_pack_untrusted_reason(where.in_models),
              (where.in_models / "libonnxruntime_providers_cuda.so").string() + " is writable by group or others");
    EXPECT_EQ(onnxruntime_dylib_path_in(where), std::nullopt);
    EXPECT_EQ(onnxruntime_dylib_path_in(where), std::nullopt);
    auto warnings = LogCapture::matching_in(logs.take(), "Not loading the CUDA accelerator pack");
    EXPECT_EQ(warnings.size(), 1u);
}

// Whose files are trusted, decided from the owner and the mode bits, for a
// process of any user.
TEST(CudaPack, OnlyRootsAndTheUsersOwnFilesThatNoOtherMayWriteAreTrusted) {
    const fs::path item = "/pack/libonnxruntime.so.1";
    struct Case {
        unsigned owner, mode, me;
        std::optional<std::string> reason;
    };
    for (const auto& c : std::vector<Case>{
             {1000, 0100755, 1000, std::nullopt},
             {0, 0100755, 1000, std::nullopt},
             {0, 0040700, 0, std::nullopt},
             {4242, 0100755, 1000, "/pack/libonnxruntime.so.1 is owned by another user (uid 4242)"},
             {4242, 0100755, 0, "/pack/libonnxruntime.so.1 is owned by another user (uid 4242)"},
             {1000, 0100775, 1000, "/pack/libonnxruntime.so.1 is writable by group or others"},
             {0, 0100757, 1000, "/pack/libonnxruntime.so.1 is writable by group or others"},
             {4242, 0100777, 1000, "/pack/libonnxruntime.so.1 is owned by another user (uid 4242)"},
         })
        EXPECT_EQ(untrusted_item_reason(item, c.owner, c.mode, c.me), c.reason) << c.owner << " " << c.mode << " " << c.me;
}

// A pack whose folder another user owns is not loaded. Giving a folder to
// another user takes root.
TEST(CudaPack, APackInAnotherUsersFolderIsNotLoaded) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    ScratchDir root("owner");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_pack(where.in_models);
    ASSERT_EQ(::chown(where.in_models.c_str(), 4242, 4242), 0);
    EXPECT_EQ(cuda_pack_untrusted_reason(where.in_models),
              where.in_models.string() + " is owned by another user (uid 4242)");
    EXPECT_EQ(onnxruntime_dylib_path_in(where), std::nullopt);
}

TEST(CudaPack, PresenceDecidesWhichFolderIsUsed) {
    ScratchDir root("presence");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    EXPECT_EQ(find_cuda_pack_dir(where), std::nullopt);
    make_fake_pack_files(where.in_data_dir, "old");
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_data_dir);
    // Two of three files, or a folder in place of a file, is no pack.
    write_file(where.in_models / kCudaPackFiles[0]);
    write_file(where.in_models / kCudaPackFiles[1]);
    fs::create_directories(where.in_models / kCudaPackFiles[2]);
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_data_dir);
    fs::remove(where.in_models / kCudaPackFiles[2]);
    write_file(where.in_models / kCudaPackFiles[2]);
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_models);  // digests are not compared
}

TEST(CudaPack, ChecksumsAreComparedWholeAndCaseBlind) {
    ScratchDir root("digests");
    make_fake_pack_files(root.path(), "pack");
    std::array<std::string, 3> storage;
    auto digests = digests_of(root.path(), storage);
    EXPECT_TRUE(verify_cuda_pack_checksums(root.path(), digests));
    std::string upper = storage[1];
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_cuda_pack_checksums(root.path(), {storage[0], upper, storage[2]}));
    EXPECT_FALSE(verify_cuda_pack_checksums(root.path(), {storage[0], storage[1], storage[2].substr(1)}));
    EXPECT_FALSE(verify_cuda_pack_checksums(root.path()));  // the built-in table is empty until known
    fs::remove(root.path() / kCudaPackFiles[2]);
    EXPECT_FALSE(verify_cuda_pack_checksums(root.path(), digests));
    // Every command checks the data folder's pack at start-up: a FIFO there
    // is refused, not waited on.
    ASSERT_EQ(::mkfifo((root.path() / kCudaPackFiles[2]).c_str(), 0600), 0);
    EXPECT_FALSE(verify_cuda_pack_checksums(root.path(), digests));
}

TEST(CudaPack, CopyGoesThroughAPartFileAndKeepsPermissions) {
    ScratchDir root("copy");
    write_file(root.path() / "src" / "libonnxruntime.so.1", "library");
    ::chmod((root.path() / "src" / "libonnxruntime.so.1").c_str(), 0750);
    write_file(root.path() / "dst" / "libonnxruntime.so.part", "stale");  // an interrupted earlier copy
    make_old(root.path() / "dst" / "libonnxruntime.so.part");
    write_file(root.path() / "dst" / "libonnxruntime.so.1", "old");
    ASSERT_TRUE(copy_file_via_part(root.path() / "src" / "libonnxruntime.so.1", root.path() / "dst" / "libonnxruntime.so.1"));
    EXPECT_EQ(*platform::read_file(root.path() / "dst" / "libonnxruntime.so.1"), "library");
    EXPECT_FALSE(fs::exists(root.path() / "dst" / "libonnxruntime.so.part"));
    EXPECT_EQ(fs::status(root.path() / "dst" / "libonnxruntime.so.1").permissions() & fs::perms::all,
              fs::perms(0750));
    // Into a folder that does not exist yet; a missing source fails.
    write_file(root.path() / "src" / "manifest.json", "{}");
    EXPECT_TRUE(copy_file_via_part(root.path() / "src" / "manifest.json", root.path() / "new" / "a" / "manifest.json"));
    EXPECT_FALSE(copy_file_via_part(root.path() / "src" / "absent", root.path() / "new" / "absent"));
    EXPECT_FALSE(fs::exists(root.path() / "new" / "absent.part"));  // a failed copy leaves nothing

    // A fresh one may be another process's copy or download: it stays, and
    // so does the destination.
    write_file(root.path() / "dst" / "libonnxruntime.so.part", "being written");
    auto busy = copy_file_via_part(root.path() / "src" / "libonnxruntime.so.1", root.path() / "dst" / "libonnxruntime.so.1");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), "Device or resource busy");
    EXPECT_EQ(*platform::read_file(root.path() / "dst" / "libonnxruntime.so.part"), "being written");
}

TEST(CudaPack, AVerifiedDataDirectoryPackMovesByRename) {
    ScratchDir root("migrate-rename");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_fake_pack_files(where.in_data_dir, "pack");
    write_file(where.in_data_dir / "manifest.json", "{\"v\":1}");
    std::array<std::string, 3> storage;
    auto digests = digests_of(where.in_data_dir, storage);
    ASSERT_TRUE(migrate_cuda_pack(where, digests));
    EXPECT_FALSE(fs::exists(where.in_data_dir));
    EXPECT_TRUE(cuda_pack_files_present(where.in_models));
    EXPECT_EQ(*platform::read_file(where.in_models / "manifest.json"), "{\"v\":1}");
}

TEST(CudaPack, WhenRenameFailsEachFileIsCopiedAndTheOldFolderGoes) {
    ScratchDir root("migrate-copy");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_fake_pack_files(where.in_data_dir, "pack");
    write_file(where.in_data_dir / "manifest.json", "{}");
    // A non-empty destination folder makes the folder rename fail.
    write_file(where.in_models / "libonnxruntime.so.part", "stale");
    make_old(where.in_models / "libonnxruntime.so.part");
    std::array<std::string, 3> storage;
    auto digests = digests_of(where.in_data_dir, storage);
    ASSERT_TRUE(migrate_cuda_pack(where, digests));
    EXPECT_FALSE(fs::exists(where.in_data_dir));
    EXPECT_TRUE(verify_cuda_pack_checksums(where.in_models, digests));
    EXPECT_TRUE(fs::exists(where.in_models / "manifest.json"));
    EXPECT_FALSE(fs::exists(where.in_models / "libonnxruntime.so.part"));
}

// Only what was copied leaves the old folder: anything else in it stays,
// and with it the folder.
TEST(CudaPack, TheCopyRemovesOnlyWhatItCopied) {
    ScratchDir root("migrate-keep");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_fake_pack_files(where.in_data_dir, "pack");
    write_file(where.in_data_dir / "notes.txt", "the user's");
    write_file(where.in_models / "other.bin", "x");  // the folder rename fails
    std::array<std::string, 3> storage;
    auto digests = digests_of(where.in_data_dir, storage);
    ASSERT_TRUE(migrate_cuda_pack(where, digests));
    EXPECT_TRUE(verify_cuda_pack_checksums(where.in_models, digests));
    EXPECT_EQ(*platform::read_file(where.in_data_dir / "notes.txt"), "the user's");
    for (auto name : kCudaPackFiles) EXPECT_FALSE(fs::exists(where.in_data_dir / name)) << name;
}

TEST(CudaPack, AnUnverifiedPackStaysWhereItIsAndIsUsedThere) {
    ScratchDir root("migrate-none");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_fake_pack_files(where.in_data_dir, "pack");
    EXPECT_TRUE(migrate_cuda_pack(where));  // built-in digests: nothing verifies, nothing moves
    EXPECT_TRUE(migrate_cuda_pack(where, {"00", "11", "22"}));
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_data_dir);
    EXPECT_FALSE(fs::exists(where.in_models));
    // A models-folder pack is kept as it is, whatever its digests.
    make_fake_pack_files(where.in_models, "other");
    std::array<std::string, 3> storage;
    ASSERT_TRUE(migrate_cuda_pack(where, digests_of(where.in_data_dir, storage)));
    EXPECT_TRUE(fs::exists(where.in_data_dir));
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_models);
}

TEST(CudaPack, ACopyIntoAnUnwritableFolderReportsBothFailures) {
    ScratchDir root("migrate-fail");
    CudaPackLocations where{root.path() / "models" / local_model::kCudaPackRelativeDir, root.path() / "data" / local_model::kCudaPackRelativeDir};
    make_fake_pack_files(where.in_data_dir, "pack");
    // A file where the pack folder should be: neither rename nor copy can work.
    write_file(where.in_models, "in the way");
    std::array<std::string, 3> storage;
    auto result = migrate_cuda_pack(where, digests_of(where.in_data_dir, storage));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(
        "Failed to move accelerator pack from app data to the models folder: rename failed with "))
        << result.error();
    EXPECT_NE(result.error().find("; copy failed with "), std::string::npos);
    EXPECT_EQ(find_cuda_pack_dir(where), where.in_data_dir);
}

// Start-up takes the pack's runtime only when nothing it needs is missing and
// the pack is trusted; otherwise the default library beside the program.
TEST(CudaPackAtStartUp, ThePackIsLoadedOnlyWhenComplete) {
    sorvanta::test::ScopedDataDir env;
    const auto pack = env.home() / ".sorvanta" / "models" / local_model::kCudaPackRelativeDir;
    const std::string warning = "Warning: ONNX Runtime not available (local models will not work): ";
    make_pack(pack, {"sorvanta_missing_cudart"});
    // A broken runtime in the pack shows whether start-up tried it.
    write_file(pack / "libonnxruntime.so.1", "not a library");
    auto skipped = sorvanta::test::run_cli({"-v"});
    EXPECT_EQ(skipped.exit_code, 0) << skipped;
    EXPECT_EQ(skipped.err, "") << skipped;

    fs::remove(pack / "libonnxruntime_providers_cuda.so");
    compile_shared(pack, "libonnxruntime_providers_cuda.so", "int provider(void) { return 0; }\n");
    auto tried = sorvanta::test::run_cli({"-v"});
    EXPECT_TRUE(tried.err.starts_with(warning)) << tried;

    ::chmod(pack.c_str(), 0777);
    auto refused = sorvanta::test::run_cli({"-v"});
    EXPECT_EQ(refused.err.find(warning), std::string::npos) << refused;
    EXPECT_NE(refused.err.find("Not loading the CUDA accelerator pack at " + pack.string() + ": " + pack.string() +
                               " is writable by group or others; using the default ONNX Runtime library"),
              std::string::npos)
        << refused;
}

}  // namespace
}  // namespace sorvanta::local_model
