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
// it is a minute old. A run may add to its mark as it goes (RunMark::append),
// each addition synced before what it tells of is done, and so may the
// command that finishes the run's work: a mark read back ends with what was
// whole when its writer stopped, and perhaps part of what it was adding,
// which that command cuts off before it adds anything (additions are
// lines, each ending in a line feed).
//
// A mark that no run of ours can have left, or that cannot be finished (a
// folder, a link, a FIFO, a file over 64 KiB or one that cannot be opened,
// a record whose outcome cannot be told), would keep its name taken for
// good and so stop every later run of its name. The sweep sets it aside
// instead: renamed to "<name>.lock.<random>.set-aside", which nothing reads
// again, with a warning naming both names. What such a mark was about is
// left as it is.
//
// The folder of marks is the program's own, in the data directory: a link
// in its place is never followed, so that neither a run nor a sweep makes,
// renames or removes anything outside it. A run that needs the folder fails
// naming it; a sweep leaves such a folder alone.
#include "platform/files.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvanta::meetings {

// Why a mark could not be made.
struct MarkError {
    enum class Kind {
        failed,   // the file could not be written, or the folder is unusable
        running,  // a live run holds a mark of that name, or is making one
        left,     // a mark of that name is there that no live run holds
    };
    Kind kind = Kind::failed;
    std::string message;          // names the file that failed
    std::filesystem::path path;   // the mark's file, "<folder>/<name>.lock"
};

class RunMark {
public:
    // Writes `contents` into "<name>.lock.new" while holding it, syncs it,
    // and renames it to "<name>.lock" (never over another mark, which
    // fails), the folder synced too. What another run of the name frees
    // while this one makes its mark (it ended) is tried again, a few times.
    // `folder` is made 0700 when missing; one that is a link or no folder
    // is a failure naming it.
    static std::expected<RunMark, MarkError> create(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view contents);
    RunMark(RunMark&& other) noexcept
        : path_(std::move(other.path_)), dir_(std::move(other.dir_)), fd_(std::exchange(other.fd_, -1)) {}
    RunMark& operator=(RunMark&&) = delete;
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;
    // Removes the file while still holding it (a sweeper that opened it
    // meanwhile finds it gone and leaves it), then lets the lock go. A name
    // that no longer leads to this mark's file (set aside, then taken by
    // another run) is left to its new owner.
    ~RunMark();
    // Lets the lock go and leaves the file, for the next meetings command.
    void abandon();
    // Adds `text` at the end of the mark's file, synced; the error names
    // what failed.
    std::expected<void, std::string> append(std::string_view text);

    const std::filesystem::path& path() const { return path_; }

private:
    RunMark(std::filesystem::path path, platform::UniqueFd dir, int fd)
        : path_(std::move(path)), dir_(std::move(dir)), fd_(fd) {}
    std::filesystem::path path_;
    platform::UniqueFd dir_;  // the folder, held open: the name is removed there
    int fd_ = -1;
};

// What `finish` made of an abandoned mark: true when the run's work is
// finished or nothing is left to do (the mark goes), false when that cannot
// be done now but may be by the next command (the mark stays), or the
// reason it can never be finished (the mark is set aside).
using MarkOutcome = std::expected<bool, std::string>;

// Adds text at the end of a mark, synced (RunMark::append's promise).
using MarkAppend = std::function<std::expected<void, std::string>(std::string_view text)>;
// Told a mark whose run is gone: its name (without ".lock"), its contents,
// and how to add to it while finishing.
using MarkFinish =
    std::function<MarkOutcome(std::string_view name, std::string_view contents, const MarkAppend& append)>;

// Hands each mark in `folder` whose run is gone to `finish` while this
// process holds its lock, and removes, keeps or sets aside the mark as
// `finish` says. Marks held by a live run are left alone; marks that cannot
// be used are set aside without `finish` seeing them.
void finish_abandoned_marks(const std::filesystem::path& folder, const MarkFinish& finish);

// The same for the one mark "<name>.lock" in `folder`: nothing there is
// success; a live run holding it is `running`.
std::expected<void, MarkError> finish_abandoned_mark(const std::filesystem::path& folder, std::string_view name,
                                                    const MarkFinish& finish);

}  // namespace sorvanta::meetings
