#include "support/bindfs_mount.h"

#include "support/test_env.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sorvanta::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBindfs = "/usr/bin/bindfs";

std::optional<std::string> why_not_mountable() {
    if (::geteuid() != 0) return "mounting a FUSE file system needs root here";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no FUSE device (/dev/fuse)";
    if (::access(kBindfs, X_OK) != 0) return std::string("bindfs is not installed (") + kBindfs + ")";
    return std::nullopt;
}

// Mounts `source` at `mount_point` with bindfs: why it could not, or nothing.
std::optional<std::string> mount(const fs::path& source, const fs::path& mount_point,
                                 const std::vector<std::string>& options) {
    RunOptions bindfs;
    bindfs.binary = kBindfs;
    bindfs.timeout = std::chrono::seconds(60);
    std::vector<std::string> args = options;
    args.insert(args.end(), {source.string(), mount_point.string()});
    const auto mounted = run_cli(args, bindfs);
    struct stat below {}, above {};
    if (mounted.exit_code != 0 || ::stat(source.c_str(), &below) != 0 || ::stat(mount_point.c_str(), &above) != 0 ||
        below.st_dev == above.st_dev)
        return "bindfs could not mount " + mount_point.string() + ": " + mounted.err;
    return std::nullopt;
}

RunResult unmount(const fs::path& mount_point, bool lazily) {
    RunOptions options;
    options.binary = "/bin/umount";
    options.timeout = std::chrono::seconds(60);
    std::vector<std::string> args;
    if (lazily) args.push_back("-l");
    args.push_back(mount_point.string());
    return run_cli(args, options);
}

}  // namespace

BindfsMount::BindfsMount(const fs::path& source, const fs::path& mount_point, const std::vector<std::string>& options)
    : source_(source), mount_point_(mount_point), options_(options) {
    unavailable_ = why_not_mountable();
    if (unavailable_) return;
    fs::create_directories(source);
    fs::create_directories(mount_point);
    unavailable_ = mount(source, mount_point, options);
}

BindfsMount::~BindfsMount() {
    if (unavailable_) return;
    // Lazily: a process the test killed may still be letting go of it.
    (void)unmount(mount_point_, true);
}

std::optional<std::string> BindfsMount::remount() {
    if (unavailable_) return unavailable_;
    struct stat before {}, after {};
    if (::stat(mount_point_.c_str(), &before) != 0) return "cannot look at " + mount_point_.string();
    // Mounts made and taken down by other tests meanwhile may hand the old
    // number back: tried again, another mount taking it each time.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Not lazily: the mount must be gone for its device number to be free.
        if (const auto down = unmount(mount_point_, false); down.exit_code != 0)
            return "cannot unmount " + mount_point_.string() + ": " + down.err;
        const fs::path squatter = mount_point_.parent_path() / ("squatter-" + std::to_string(squatters_.size()));
        squatters_.push_back(std::make_unique<BindfsMount>(squatter.string() + "-below", squatter));
        if (const auto& why = squatters_.back()->unavailable()) return why;
        if ((unavailable_ = mount(source_, mount_point_, options_))) return unavailable_;
        if (::stat(mount_point_.c_str(), &after) != 0) return "cannot look at " + mount_point_.string();
        if (after.st_dev != before.st_dev) return std::nullopt;
    }
    return mount_point_.string() + " keeps coming back with its device number";
}

}  // namespace sorvanta::test
