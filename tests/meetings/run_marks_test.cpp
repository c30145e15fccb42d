// The marks of running meetings commands: written whole before they are
// seen, held while their run lives, finished once it is gone.
#include "features/meetings/run_marks.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

class RunMarks : public ::testing::Test {
protected:
    fs::path folder() const { return dir_.path() / "marks"; }

    // What a sweep hands over, by name; `finished` says which it may remove.
    std::map<std::string, std::string> sweep(bool finished = true) {
        std::map<std::string, std::string> seen;
        finish_abandoned_marks(folder(), [&](std::string_view name, std::string_view contents) {
            seen.emplace(name, contents);
            return finished;
        });
        return seen;
    }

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
        ASSERT_TRUE(made.has_value()) << made.error();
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
    EXPECT_NE(second.error().find(path.string()), std::string::npos) << second.error();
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
        ASSERT_TRUE(ended.has_value()) << ended.error();
    }
    EXPECT_TRUE(fs::is_empty(folder()));
}

// What a run killed while making its mark left, and what is no mark at all.
TEST_F(RunMarks, LeftoversAndStrangersOfTheFolder) {
    fs::create_directories(folder() / "dir.lock");
    test::write_file(folder() / "notes.txt", "x");
    test::write_leftover(folder() / "old.lock.new", true);
    test::write_leftover(folder() / "fresh.lock.new", false);
    fs::create_symlink(folder() / "notes.txt", folder() / "link.lock");

    EXPECT_TRUE(sweep().empty());
    EXPECT_FALSE(fs::exists(folder() / "old.lock.new"));
    for (const char* kept : {"fresh.lock.new", "dir.lock", "notes.txt", "link.lock"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder() / kept))) << kept;

    // A leftover of the very mark being made is taken over.
    auto made = RunMark::create(folder(), "fresh", "again");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(test::read_file(folder() / "fresh.lock"), "again");
    EXPECT_FALSE(fs::exists(folder() / "fresh.lock.new"));
}

}  // namespace
}  // namespace sorvanta::meetings
