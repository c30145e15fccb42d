// The marks of running meetings commands: written whole before they are
// seen, held while their run lives, finished once it is gone.
#include "features/meetings/run_marks.h"
#include "platform/os_error.h"
#include "support/fault_injection.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

class RunMarks : public ::testing::Test {
protected:
    fs::path folder() const { return dir_.path() / "marks"; }

    // What a sweep hands over, by name; `finished` says which it may remove.
    std::map<std::string, std::string> sweep(bool finished = true) {
        std::map<std::string, std::string> seen;
        finish_abandoned_marks(folder(), [&](std::string_view name, std::string_view contents, const MarkAppend&) -> MarkOutcome {
            seen.emplace(name, contents);
            return finished;
        });
        return seen;
    }

    // Runs of one name made and ended over and over at once, each checking
    // that it holds its own mark or is told another run is live.
    void runs_of_one_name_at_once();
    // A sweep by another user sets aside a mark it cannot open.
    void mark_of_another_user_is_set_aside();

    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    test::TempDir dir_;
};

TEST_F(RunMarks, ALiveMarkIsLeftAloneAndAnAbandonedOneFinished) {
    std::optional<RunMark> mark;
    {
        auto made = RunMark::create(folder(), "m-1", "what to finish\n");
        ASSERT_TRUE(made.has_value()) << made.error().message;
        mark.emplace(std::move(*made));
    }
    const fs::path path = folder() / "m-1.lock";
    EXPECT_EQ(mark->path(), path);
    EXPECT_EQ(test::read_file(path), "what to finish\n");
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(folder() / "m-1.lock.new"));

    // Held: no sweep sees it, and a second run cannot take the name.
    EXPECT_TRUE(sweep().empty());
    EXPECT_TRUE(fs::exists(path));
    auto second = RunMark::create(folder(), "m-1", "other");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, MarkError::Kind::running);
    EXPECT_NE(second.error().message.find(path.string()), std::string::npos) << second.error().message;
    EXPECT_EQ(test::read_file(path), "what to finish\n");

    // Abandoned: handed over with its contents, kept while not finished.
    mark->abandon();
    EXPECT_EQ(sweep(false), (std::map<std::string, std::string>{{"m-1", "what to finish\n"}}));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(sweep(true).size(), 1u);
    EXPECT_FALSE(fs::exists(path));
    mark.reset();
    EXPECT_FALSE(fs::exists(path));

    // A run that ends takes its mark along.
    {
        auto ended = RunMark::create(folder(), "m-2", "");
        ASSERT_TRUE(ended.has_value()) << ended.error().message;
    }
    EXPECT_TRUE(fs::is_empty(folder()));
}

// What a run killed while making its mark left, what is no mark of ours,
// and what cannot be finished: a leftover too young to tell stays, other
// files are not looked at, and every mark that would keep its name taken for
// good is set aside under a name no sweep reads, with a warning naming it.
TEST_F(RunMarks, LeftoversStrangersAndUnusableMarks) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    fs::create_directories(folder() / "dir.lock");
    test::write_file(folder() / "notes.txt", "x");
    test::write_file(folder() / "other.new", "x");
    test::write_leftover(folder() / "old.lock.new", true);
    test::write_leftover(folder() / "fresh.lock.new", false);
    fs::create_directories(folder() / "dirnew.lock.new");
    test::write_file(folder() / "target", "what to finish\n");
    fs::create_symlink(folder() / "target", folder() / "link.lock");
    ASSERT_EQ(::mkfifo((folder() / "fifo.lock").c_str(), 0600), 0);
    test::write_file(folder() / "large.lock", std::string(64 * 1024 + 1, 'x'));
    test::write_file(folder() / "refused.lock", "no use");
    test::write_file(folder() / "later.lock", "not now");

    std::map<std::string, std::string> seen;
    finish_abandoned_marks(folder(), [&](std::string_view name, std::string_view contents, const MarkAppend&) -> MarkOutcome {
        seen.emplace(name, contents);
        if (name == "refused") return std::unexpected(std::string("it names nothing"));
        return name != "later";
    });
    // Only the readable regular marks reach the finisher.
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"later", "not now"}, {"refused", "no use"}}));

    const auto lines = logs.take();
    std::map<std::string, std::string> set_aside;  // original name -> its new name
    for (const auto& entry : fs::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".set-aside")) continue;
        set_aside.emplace(name.substr(0, name.find(".lock") + 5), name);
        EXPECT_EQ(sorvanta::test::LogCapture::count(lines, (folder() / name).string()), 1u) << name;
    }
    const struct {
        const char* name;
        const char* why;
    } unusable[] = {{"dir.lock", "it is a folder"},      {"link.lock", "it is a link"},
                    {"fifo.lock", "it is a FIFO"},       {"large.lock", "it is larger than 64 KiB"},
                    {"refused.lock", "it names nothing"}, {"dirnew.lock", "it is a folder"}};
    for (const auto& u : unusable) {
        SCOPED_TRACE(u.name);
        const std::string original = std::string(u.name) == "dirnew.lock" ? "dirnew.lock.new" : u.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / original)));
        ASSERT_TRUE(set_aside.contains(u.name));
        EXPECT_EQ(sorvanta::test::LogCapture::count(
                      lines, "Set aside " + (folder() / original).string() + ": " + u.why + "; it is kept as"),
                  1u);
    }
    EXPECT_EQ(set_aside.size(), std::size(unusable));
    EXPECT_EQ(test::read_file(folder() / "target"), "what to finish\n");  // a link is never followed
    EXPECT_FALSE(fs::exists(folder() / "old.lock.new"));
    for (const char* kept : {"fresh.lock.new", "notes.txt", "other.new", "later.lock"})
        EXPECT_TRUE(fs::exists(folder() / kept)) << kept;

    // Set aside, the names are free for new marks; a second sweep leaves
    // the set-aside files alone.
    for (const char* name : {"dir", "link", "fifo", "large", "refused"})
        EXPECT_TRUE(RunMark::create(folder(), name, "").has_value()) << name;
    seen.clear();
    finish_abandoned_marks(folder(), [&](std::string_view name, std::string_view contents, const MarkAppend&) -> MarkOutcome {
        seen.emplace(name, contents);
        return false;
    });
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"later", "not now"}}));
    EXPECT_TRUE(logs.take().empty());

    // A leftover of the very mark being made is taken over.
    auto made = RunMark::create(folder(), "fresh", "again");
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(test::read_file(folder() / "fresh.lock"), "again");
    EXPECT_FALSE(fs::exists(folder() / "fresh.lock.new"));
}

// A mark that cannot be made says why: a live run holds the name or is
// making that very mark, or the name is taken by a mark no run holds.
TEST_F(RunMarks, WhyAMarkCannotBeMade) {
    auto held = RunMark::create(folder(), "held", "");
    ASSERT_TRUE(held.has_value());
    const int making = ::open((folder() / "making.lock.new").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(making, 0);
    ASSERT_EQ(::flock(making, LOCK_EX), 0);
    test::write_file(folder() / "left.lock", "x");
    fs::create_directories(folder() / "folder.lock");
    for (const auto& [name, kind] : {std::pair{"held", MarkError::Kind::running}, std::pair{"making", MarkError::Kind::running},
                                     std::pair{"left", MarkError::Kind::left}, std::pair{"folder", MarkError::Kind::left}}) {
        auto made = RunMark::create(folder(), name, "");
        ASSERT_FALSE(made.has_value()) << name;
        EXPECT_EQ(made.error().kind, kind) << name << ": " << made.error().message;
        EXPECT_EQ(made.error().path, folder() / (std::string(name) + ".lock"));
    }
    ::close(making);
    EXPECT_TRUE(fs::exists(folder() / "held.lock"));
    EXPECT_EQ(test::read_file(folder() / "left.lock"), "x");
    fs::remove(folder() / "making.lock.new");

    // The folder itself unusable: a plain failure.
    test::write_file(dir_.path() / "file", "x");
    auto failed = RunMark::create(dir_.path() / "file", "m", "");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, MarkError::Kind::failed);
}

// A mark that cannot get its name for any reason but a name already taken
// (a folder that takes no renames, a read-only or full file system) fails
// at once with the system's reason, naming the mark: no other run is
// involved, and the name is free for the next run.
TEST_F(RunMarks, ARenameThatFailsIsTheRunsOwnFailure) {
    for (const int error : {EPERM, EROFS, ENOSPC, EIO}) {
        SCOPED_TRACE(error);
        test::fail_renames(100, "m.lock", error);
        auto made = RunMark::create(folder(), "m", "x");
        EXPECT_EQ(test::failed_renames(), 1);
        test::stop_failing_renames();
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().kind, MarkError::Kind::failed);
        EXPECT_EQ(made.error().message,
                  "Could not create lock file " + (folder() / "m.lock").string() + ": " + platform::os_error_text(error));
        EXPECT_FALSE(fs::exists(folder() / "m.lock.new"));
        EXPECT_TRUE(RunMark::create(folder(), "m", "x").has_value());
    }
}

// A sweep never opens a pending mark younger than a minute, so it never
// holds the lock that the run making it is about to take.
TEST_F(RunMarks, ASweepLeavesAFreshPendingMarkUntouched) {
    fs::create_directories(folder());
    test::write_leftover(folder() / "fresh.lock.new", false);
    const platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(watch.get(), (folder() / "fresh.lock.new").c_str(), IN_OPEN), 0);
    EXPECT_TRUE(sweep().empty());
    char events[4096];
    EXPECT_EQ(::read(watch.get(), events, sizeof events), -1) << "the sweep opened it";
    EXPECT_TRUE(fs::exists(folder() / "fresh.lock.new"));
}

// The folder of marks replaced by a link to a folder elsewhere that holds
// files of mark-like names: no sweep renames, removes or hands over
// anything there, and no run makes its mark there; a run says which folder
// is in the way.
TEST_F(RunMarks, ALinkInPlaceOfTheFolderIsNeverFollowed) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere / "sub.lock");
    test::write_file(elsewhere / "app.lock", "someone's");
    test::write_leftover(elsewhere / "job.lock.new", true);
    fs::create_directory_symlink(elsewhere, folder());
    const auto listing = [&] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(elsewhere))
            found.emplace(entry.path().filename().string(),
                          entry.is_regular_file() ? test::read_file(entry.path()) : std::string("(folder)"));
        return found;
    };
    const auto before = listing();

    EXPECT_TRUE(sweep().empty());
    auto made = RunMark::create(folder(), "m-1", "x");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, MarkError::Kind::failed);
    EXPECT_EQ(made.error().message,
              folder().string() + " is a link, not the program's own folder: remove the link");
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(fs::is_symlink(folder()));

    // Once the link is gone, the folder is made anew and used as usual.
    fs::remove(folder());
    EXPECT_TRUE(RunMark::create(folder(), "m-1", "x").has_value());
    EXPECT_EQ(listing(), before);
}

// Runs of one name made and ended over and over at once: each either
// holds the mark with its own contents or is told another run is live;
// none fails over a file the others made and removed meanwhile.
TEST_F(RunMarks, RunsOfOneNameAtOnceEitherHoldTheMarkOrSeeAnotherLive) { runs_of_one_name_at_once(); }

void RunMarks::runs_of_one_name_at_once() {
    constexpr int kRuns = 8;
    constexpr int kTries = 2000;
    std::vector<std::vector<std::string>> problems(kRuns);
    std::vector<int> held(kRuns, 0);
    {
        std::vector<std::jthread> runs;
        for (int run = 0; run < kRuns; ++run)
            runs.emplace_back([&, run] {
                const std::string mine = "run " + std::to_string(run);
                for (int i = 0; i < kTries; ++i) {
                    auto made = RunMark::create(folder(), "m-1", mine);
                    if (!made) {
                        if (made.error().kind != MarkError::Kind::running) problems[run].push_back(made.error().message);
                        continue;
                    }
                    ++held[run];
                    if (const auto there = test::read_file(folder() / "m-1.lock"); there != mine)
                        problems[run].push_back("the mark holds \"" + there + "\"");
                }
            });
    }
    for (int run = 0; run < kRuns; ++run)
        EXPECT_TRUE(problems[run].empty())
            << "run " << run << ": " << problems[run].size() << " problems, the first: " << problems[run].front();
    EXPECT_GT(std::accumulate(held.begin(), held.end(), 0), 0);
    EXPECT_FALSE(fs::exists(folder() / "m-1.lock"));
    EXPECT_FALSE(fs::exists(folder() / "m-1.lock.new"));
}

// A run whose mark was set aside (it could not be opened by a sweep of
// another user) leaves alone the mark that took its name since.
TEST_F(RunMarks, AnEndingRunRemovesOnlyItsOwnMark) {
    std::optional<RunMark> mark;
    {
        auto made = RunMark::create(folder(), "m-1", "first");
        ASSERT_TRUE(made.has_value());
        mark.emplace(std::move(*made));
    }
    fs::rename(folder() / "m-1.lock", folder() / "m-1.lock.x.set-aside");
    auto second = RunMark::create(folder(), "m-1", "second");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    mark.reset();
    EXPECT_EQ(test::read_file(folder() / "m-1.lock"), "second");
}

// A mark of another user that this user cannot open: no run of this user
// can finish it, so it is set aside and the name is free again. Run in a
// child that gives up root, skipped where the user id cannot change.
TEST_F(RunMarks, AMarkOfAnotherUserIsSetAside) { mark_of_another_user_is_set_aside(); }

void RunMarks::mark_of_another_user_is_set_aside() {
    constexpr uid_t kOther = 65534;
    ASSERT_TRUE(RunMark::create(folder(), "prime", "").has_value());
    test::write_file(folder() / "m-1.lock", "root's");
    ::chmod((folder() / "m-1.lock").c_str(), 0600);
    if (::geteuid() != 0 || ::chown(folder().c_str(), kOther, kOther) != 0 || ::chmod(dir_.path().c_str(), 0711) != 0)
        GTEST_SKIP() << "needs root to make a mark of another user";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0 || ::access(folder().c_str(), W_OK | X_OK) != 0) ::_exit(3);
        if (::open((folder() / "m-1.lock").c_str(), O_RDONLY) >= 0) ::_exit(4);
        bool handed_over = false;
        finish_abandoned_marks(folder(), [&](std::string_view, std::string_view, const MarkAppend&) -> MarkOutcome {
            handed_over = true;
            return true;
        });
        auto made = RunMark::create(folder(), "m-1", "mine");
        ::_exit(!handed_over && made.has_value() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 3) GTEST_SKIP() << "cannot act as another user here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::size_t set_aside = 0;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("m-1.lock.") && entry.path().extension() == ".set-aside") {
            ++set_aside;
            EXPECT_EQ(test::read_file(entry.path()), "root's");
        }
    EXPECT_EQ(set_aside, 1u);
}

// Where the file system renames without flags (EINVAL from the NFS client,
// ENOSYS from some FUSE file systems) and takes exclusive locks only on
// descriptors open for writing (the NFS client), marks behave as anywhere
// else.
class RunMarksWithoutRenameFlags : public RunMarks, public ::testing::WithParamInterface<int> {
protected:
    test::NoRenameFlags refused_{GetParam()};
    test::NfsLockRule nfs_locks_;
};

INSTANTIATE_TEST_SUITE_P(RefusedWith, RunMarksWithoutRenameFlags, ::testing::Values(EINVAL, ENOSYS),
                         [](const auto& info) { return info.param == EINVAL ? "EINVAL" : "ENOSYS"; });

// The mark takes its name as the very file its run locked, so the lock is
// on the mark: held, it stops other runs and sweeps; abandoned, it is
// handed over; ended, it goes.
TEST_P(RunMarksWithoutRenameFlags, AMarkIsTheFileItsRunHolds) {
    std::optional<RunMark> mark;
    {
        auto made = RunMark::create(folder(), "m-1", "what to finish\n");
        ASSERT_TRUE(made.has_value()) << made.error().message;
        mark.emplace(std::move(*made));
    }
    const fs::path path = folder() / "m-1.lock";
    EXPECT_EQ(test::read_file(path), "what to finish\n");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(folder() / "m-1.lock.new"));
    {
        const platform::UniqueFd other(::open(path.c_str(), O_RDONLY));
        ASSERT_GE(other.get(), 0);
        EXPECT_NE(::flock(other.get(), LOCK_SH | LOCK_NB), 0) << "the run's lock is not on its mark";
    }
    EXPECT_TRUE(sweep().empty());
    auto second = RunMark::create(folder(), "m-1", "other");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, MarkError::Kind::running);
    EXPECT_EQ(test::read_file(path), "what to finish\n");

    mark->abandon();
    EXPECT_EQ(sweep(), (std::map<std::string, std::string>{{"m-1", "what to finish\n"}}));
    EXPECT_FALSE(fs::exists(path));
    mark.reset();
    {
        auto ended = RunMark::create(folder(), "m-2", "");
        ASSERT_TRUE(ended.has_value()) << ended.error().message;
    }
    EXPECT_TRUE(fs::is_empty(folder()));
}

// A name already taken is never replaced: by a live run it reads as
// running, by a mark or folder no run holds as left. Marks that cannot be
// used (a folder, a link, a FIFO) are set aside all the same, and their
// names are free again.
TEST_P(RunMarksWithoutRenameFlags, TakenNamesAreNeverReplaced) {
    auto held = RunMark::create(folder(), "held", "");
    ASSERT_TRUE(held.has_value());
    test::write_file(folder() / "left.lock", "x");
    fs::create_directories(folder() / "folder.lock");
    for (const auto& [name, kind] : {std::pair{"held", MarkError::Kind::running}, std::pair{"left", MarkError::Kind::left},
                                     std::pair{"folder", MarkError::Kind::left}}) {
        auto made = RunMark::create(folder(), name, "mine");
        ASSERT_FALSE(made.has_value()) << name;
        EXPECT_EQ(made.error().kind, kind) << name << ": " << made.error().message;
        EXPECT_FALSE(fs::exists(folder() / (std::string(name) + ".lock.new"))) << name;
    }
    EXPECT_EQ(test::read_file(folder() / "held.lock"), "");
    EXPECT_EQ(test::read_file(folder() / "left.lock"), "x");
    EXPECT_TRUE(fs::is_directory(folder() / "folder.lock"));

    test::write_file(folder() / "target", "someone's");
    fs::create_symlink(folder() / "target", folder() / "link.lock");
    ASSERT_EQ(::mkfifo((folder() / "fifo.lock").c_str(), 0600), 0);
    const sorvanta::test::LogCapture logs(log::Level::warn);
    EXPECT_EQ(sweep(false), (std::map<std::string, std::string>{{"left", "x"}}));
    std::map<std::string, fs::file_type> set_aside;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().extension() == ".set-aside")
            set_aside.emplace(entry.path().filename().string().substr(0, entry.path().filename().string().find('.')),
                              entry.symlink_status().type());
    EXPECT_EQ(set_aside, (std::map<std::string, fs::file_type>{{"fifo", fs::file_type::fifo},
                                                                {"folder", fs::file_type::directory},
                                                                {"link", fs::file_type::symlink}}));
    EXPECT_EQ(test::read_file(folder() / "target"), "someone's");
    for (const char* name : {"folder", "link", "fifo"})
        EXPECT_TRUE(RunMark::create(folder(), name, "").has_value()) << name;
}

TEST_P(RunMarksWithoutRenameFlags, RunsOfOneNameAtOnceEitherHoldTheMarkOrSeeAnotherLive) { runs_of_one_name_at_once(); }

// A file of another user that this user may rename but not hard-link.
TEST_P(RunMarksWithoutRenameFlags, AMarkOfAnotherUserIsSetAside) { mark_of_another_user_is_set_aside(); }

// No hard links are needed: where they are refused too, marks are made,
// held and finished as anywhere else.
TEST_P(RunMarksWithoutRenameFlags, WithoutHardLinksMarksWorkToo) {
    const test::NoRenameFlags no_links(GetParam(), EPERM);
    {
        auto made = RunMark::create(folder(), "m", "x");
        ASSERT_TRUE(made.has_value()) << made.error().message;
        EXPECT_EQ(test::read_file(folder() / "m.lock"), "x");
        made->abandon();
    }
    EXPECT_EQ(sweep(), (std::map<std::string, std::string>{{"m", "x"}}));
    EXPECT_TRUE(fs::is_empty(folder()));
}

// A run killed right before its mark takes its name leaves only its pending
// mark: no mark is there, no sweep takes the fresh pending file, and the
// next run of the name takes it over and makes its mark.
TEST_P(RunMarksWithoutRenameFlags, AMarkStoppedBeforeItsRenameIsNoMark) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    EXPECT_TRUE(test::run_stopped([](std::string_view call, const char*) { return call == "renameat"; },
                                  [&] { (void)RunMark::create(folder(), "m-1", "killed"); }));
    EXPECT_EQ(test::read_file(folder() / "m-1.lock.new"), "killed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "m-1.lock")));
    EXPECT_TRUE(sweep().empty());
    {
        auto made = RunMark::create(folder(), "m-1", "mine");
        ASSERT_TRUE(made.has_value()) << made.error().message;
        EXPECT_EQ(test::read_file(folder() / "m-1.lock"), "mine");
        EXPECT_FALSE(fs::exists(folder() / "m-1.lock.new"));
    }
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

// What a run adds to its mark as it goes is there for whoever finishes it,
// who may add more; an addition cut short reads as it was left.
TEST_F(RunMarks, AdditionsReachWhoeverFinishesTheMark) {
    {
        auto made = RunMark::create(folder(), "m-1", "start\n");
        ASSERT_TRUE(made.has_value()) << made.error().message;
        ASSERT_TRUE(made->append("step 1\n").has_value());
        made->abandon();
    }
    std::vector<std::string> seen;
    const auto finish = [&](std::string_view, std::string_view contents, const MarkAppend& append) -> MarkOutcome {
        seen.emplace_back(contents);
        if (!append("step 2\n")) return std::unexpected(std::string("no append"));
        return seen.size() == 2;
    };
    finish_abandoned_marks(folder(), finish);
    finish_abandoned_marks(folder(), finish);
    EXPECT_EQ(seen, (std::vector<std::string>{"start\nstep 1\n", "start\nstep 1\nstep 2\n"}));
    EXPECT_TRUE(fs::is_empty(folder()));
}

// What a writer stopped while adding left after the last whole line is cut
// off before the finishing command adds its own line, so that a record
// stopped twice still reads line by line; a mark with nothing cut short
// is added to as it is.
TEST_F(RunMarks, AnAdditionAfterOneCutShortStartsOnALineOfItsOwn) {
    const struct {
        std::string contents;
        std::string after;  // once the finishing command added "step 2\n"
    } cases[] = {
        {"start\nstep 1\nst", "start\nstep 1\nstep 2\n"},
        {"start\nstep 1\n", "start\nstep 1\nstep 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        {
            auto made = RunMark::create(folder(), "m-1", c.contents);
            ASSERT_TRUE(made.has_value()) << made.error().message;
            made->abandon();
        }
        std::string seen;
        const auto add = [&](std::string_view, std::string_view contents, const MarkAppend& append) -> MarkOutcome {
            seen = contents;
            if (!append("step 2\n")) return std::unexpected(std::string("no append"));
            return false;
        };
        finish_abandoned_marks(folder(), add);
        EXPECT_EQ(seen, c.contents);
        EXPECT_EQ(test::read_file(folder() / "m-1.lock"), c.after);
        fs::remove(folder() / "m-1.lock");
    }
}

}  // namespace
}  // namespace sorvanta::meetings
