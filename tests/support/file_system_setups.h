#pragma once
// The file systems a user's data folder may sit on, a local one and those
// that refuse what local ones allow, for the tests that run the built
// program there (a command killed at each of its file steps, run again on
// each kind):
//
//   plain             a plain folder, which takes rename flags; the program
//                     runs under the launcher with --rename-flags, which only
//                     counts its steps (for --stop-at)
//   no_rename_flags   a plain folder; the program runs under the launcher
//                     (no_rename_flags_path()): renames without flags
//   bindfs            a bindfs FUSE mount, which refuses rename flags itself
//                     and keeps the modes below; under the launcher too
//   bindfs_own_modes  the same mount with --perms=u+rw: it shows modes of its
//                     own (every entry at least readable and writable for its
//                     owner), so a mode written down is not what is read back
//   nfs_locks         a plain folder; the launcher with --nfs-locks too: the
//                     NFS client's lock rule (LOCK_EX needs a descriptor open
//                     for writing, LOCK_SH one open for reading; else EBADF)
//
// A test appends "--stop-at N" to options().launcher itself. The bindfs
// kinds need root, the FUSE device and bindfs; elsewhere unavailable() says
// why and the test skips with it. With a value-parameterised test:
//
//     INSTANTIATE_TEST_SUITE_P(All, Suite, ::testing::ValuesIn(test::kAllFileSystems),
//                              ::testing::PrintToStringParamName());
#include "support/bindfs_mount.h"
#include "support/test_env.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace sorvanta::test {

enum class FileSystemKind { plain, no_rename_flags, bindfs, bindfs_own_modes, nfs_locks };

inline constexpr FileSystemKind kAllFileSystems[] = {FileSystemKind::plain, FileSystemKind::no_rename_flags,
                                                     FileSystemKind::bindfs, FileSystemKind::bindfs_own_modes,
                                                     FileSystemKind::nfs_locks};

// A short name, usable in a test's name: "Plain", "NoRenameFlags", "Bindfs",
// "BindfsOwnModes", "NfsLocks".
std::string file_system_name(FileSystemKind kind);
// For GoogleTest's printing (and ::testing::PrintToStringParamName()).
void PrintTo(FileSystemKind kind, std::ostream* os);

// One setup under `root`, a test's own folder (ScopedDataDir::root(), which
// outlives it). On the kinds without a mount, data, home and tmp are
// root/"data", root/"home" and root/"tmp" (as ScopedDataDir has them); on the bindfs
// kinds root/"below" is mounted at root/"mounted" and they are in the mount
// (mounted/"data", ...), so that the home trash is on the same file system.
// The mount goes with the setup.
class FileSystemSetup {
public:
    FileSystemSetup(FileSystemKind kind, const std::filesystem::path& root);
    FileSystemSetup(const FileSystemSetup&) = delete;
    FileSystemSetup& operator=(const FileSystemSetup&) = delete;

    FileSystemKind kind() const { return kind_; }
    // Why this kind cannot be had here (not root, no /dev/fuse, no bindfs,
    // the mount failed); nothing when it is there.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    const std::filesystem::path& data_dir() const { return data_; }  // SORVANTA_DATA_DIR (not created)
    const std::filesystem::path& home() const { return home_; }      // HOME (created)
    // SORVANTA_DATA_DIR, HOME and TMPDIR set to this setup's folders; the
    // launcher as the kind needs it.
    const RunOptions& options() const { return options_; }
    // Where `path`, a path in this setup, really is: below the mount on the
    // bindfs kinds (for what a mount does not pass on, such as a file's
    // attributes set with chattr), `path` itself elsewhere.
    std::filesystem::path underlying(const std::filesystem::path& path) const;
    // The bindfs kinds' mount taken down and mounted again, as after a
    // reboot, with a new device number (BindfsMount::remount). Why it could
    // not be; the kinds without a mount have none to mount again.
    std::optional<std::string> remount();

private:
    FileSystemKind kind_;
    std::unique_ptr<BindfsMount> mount_;
    std::optional<std::string> unavailable_;
    std::filesystem::path below_, base_, data_, home_;
    RunOptions options_;
};

}  // namespace sorvanta::test
