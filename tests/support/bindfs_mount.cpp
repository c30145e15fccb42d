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

}  // namespace

BindfsMount::BindfsMount(const fs::path& source, const fs::path& mount_point, const std::vector<std::string>& options)
    : mount_point_(mount_point) {
    unavailable_ = why_not_mountable();
    if (unavailable_) return;
    fs::create_directories(source);
    fs::create_directories(mount_point);
    RunOptions bindfs;
    bindfs.binary = kBindfs;
    bindfs.timeout = std::chrono::seconds(60);
    std::vector<std::string> args = options;
    args.insert(args.end(), {source.string(), mount_point.string()});
    const auto mounted = run_cli(args, bindfs);
    struct stat below {}, above {};
    if (mounted.exit_code != 0 || ::stat(source.c_str(), &below) != 0 || ::stat(mount_point.c_str(), &above) != 0 ||
        below.st_dev == above.st_dev)
        unavailable_ = "bindfs could not mount " + mount_point.string() + ": " + mounted.err;
}

BindfsMount::~BindfsMount() {
    if (unavailable_) return;
    RunOptions options;
    options.binary = "/bin/umount";
    options.timeout = std::chrono::seconds(60);
    // Lazily: a process the test killed may still be letting go of it.
    (void)run_cli({"-l", mount_point_.string()}, options);
}

}  // namespace sorvanta::test
