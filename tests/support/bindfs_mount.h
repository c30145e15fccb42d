#pragma once
// A test folder seen through a bindfs mount: a FUSE file system over a real
// one that refuses rename flags (EINVAL), as the NFS client does, and takes
// one server round trip per step. The tests that run the program there show
// what a user with the data folder on such a mount sees. Mounting needs root
// and the FUSE device; where either is missing the test skips, saying why.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::test {

class BindfsMount {
public:
    // Mounts `source` (created if missing) at `mount_point` (created too),
    // with further bindfs `options` before them: {"--perms=u+rw"} makes a
    // mount that shows modes of its own (every entry at least readable and
    // writable for its owner, whatever its real mode; a change of mode
    // still reaches the file below).
    BindfsMount(const std::filesystem::path& source, const std::filesystem::path& mount_point,
                const std::vector<std::string>& options = {});
    ~BindfsMount();
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;

    // Why there is no mount (nothing when it is there).
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    const std::filesystem::path& path() const { return mount_point_; }

    // Takes the mount down and mounts it again, as a reboot does. Meanwhile
    // another mount (kept until this one goes) takes its device number, so
    // that it comes back with a new one, as NFS and FUSE mounts do; bindfs
    // keeps inode numbers. Nothing must be open in it. Why it could not;
    // nothing once it is back with a new device number.
    std::optional<std::string> remount();

private:
    std::filesystem::path source_;
    std::filesystem::path mount_point_;
    std::vector<std::string> options_;
    std::optional<std::string> unavailable_;
    std::vector<std::unique_ptr<BindfsMount>> squatters_;
};

}  // namespace sorvanta::test
