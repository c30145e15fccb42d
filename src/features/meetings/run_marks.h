#pragma once
// The mark a meetings run (an import, a delete) leaves while it lives: a
// file "<folder>/<name>.lock" that the running process holds locked (flock)
// from before the file is seen under that name until it is removed. What
// the run must tell whoever finishes it is written into the file before the
// file gets its name, so a mark that can be seen is whole and on disk.
//
// A run that ends removes its mark. One that was killed leaves it behind,
// unlocked: the next `meetings` command takes its lock and finishes what the
// run left (finish_abandoned_marks). A mark still being made is named
// "<name>.lock.new"; one left by a run killed at that moment is removed once
// it is a minute old.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvanta::meetings {

class RunMark {
public:
    // Writes `contents` into "<name>.lock.new" while holding it, syncs it,
    // and renames it to "<name>.lock" (never over another mark, which
    // fails), the folder synced too. `folder` is made 0700 when missing. The
    // error names the mark's file.
    static std::expected<RunMark, std::string> create(const std::filesystem::path& folder, std::string_view name,
                                                      std::string_view contents);
    RunMark(RunMark&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
    RunMark& operator=(RunMark&&) = delete;
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;
    // Removes the file while still holding it (a sweeper that opened it
    // meanwhile finds it gone and leaves it), then lets the lock go.
    ~RunMark();
    // Lets the lock go and leaves the file, for the next meetings command.
    void abandon();

    const std::filesystem::path& path() const { return path_; }

private:
    RunMark(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// Hands each mark in `folder` whose run is gone to `finish`, with its name
// (without ".lock") and its contents, while this process holds its lock,
// and removes the mark when `finish` returns true (false keeps it for the
// next command). Marks held by a live run, anything but regular files and
// marks that cannot be read are left alone.
void finish_abandoned_marks(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name, std::string_view contents)>& finish);

}  // namespace sorvanta::meetings
