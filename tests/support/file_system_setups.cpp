/*
 * Builds, for each file system kind, the folders and run options a test uses. The bindfs kinds
 * first mount root/below at root/mounted and move the base into the mount; data, home and tmp are
 * then placed under the base, and the launcher arguments and environment are set. A failed mount
 * is recorded in unavailable_, and the folders are left uncreated, while the paths and options are
 * still filled in.
 */
#include "support/file_system_setups.h"

#include <vector>

namespace sorvanta::test {

namespace fs = std::filesystem;

std::string file_system_name(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::plain: return "Plain";
        case FileSystemKind::no_rename_flags: return "NoRenameFlags";
        case FileSystemKind::bindfs: return "Bindfs";
        case FileSystemKind::bindfs_own_modes: return "BindfsOwnModes";
        case FileSystemKind::nfs_locks: return "NfsLocks";
    }
    return "Unknown";
}

void PrintTo(FileSystemKind kind, std::ostream* os) { *os << file_system_name(kind); }

FileSystemSetup::FileSystemSetup(FileSystemKind kind, const fs::path& root) : kind_(kind), below_(root), base_(root) {
    if (kind == FileSystemKind::bindfs || kind == FileSystemKind::bindfs_own_modes) {
        std::vector<std::string> bindfs_options;
        if (kind == FileSystemKind::bindfs_own_modes) bindfs_options.push_back("--perms=u+rw");
        below_ = root / "below";
        mount_ = std::make_unique<BindfsMount>(below_, root / "mounted", bindfs_options);
        unavailable_ = mount_->unavailable();
        base_ = mount_->path();
    }
    data_ = base_ / "data";
    home_ = base_ / "home";
    const fs::path tmp = base_ / "tmp";
    // Every kind runs under the launcher; only the flag added after it differs.
    options_.launcher = {no_rename_flags_path().string()};
    if (kind == FileSystemKind::plain) options_.launcher.push_back("--rename-flags");
    if (kind == FileSystemKind::nfs_locks) options_.launcher.push_back("--nfs-locks");
    options_.env["SORVANTA_DATA_DIR"] = data_.string();
    options_.env["HOME"] = home_.string();
    options_.env["TMPDIR"] = tmp.string();
    if (unavailable_) return;
    fs::create_directories(home_);
    fs::create_directories(tmp);
}

fs::path FileSystemSetup::underlying(const fs::path& path) const {
    const fs::path inside = path.lexically_relative(base_);
    // A path outside the base, or one with no relative form, stays as it is. With base
    // root/mounted, root/mounted/data/x becomes root/below/data/x.
    if (inside.empty() || *inside.begin() == "..") return path;
    return below_ / inside;
}

std::optional<std::string> FileSystemSetup::remount() {
    if (!mount_) return file_system_name(kind_) + " has no mount to mount again";
    return mount_->remount();
}

}  // namespace sorvanta::test
