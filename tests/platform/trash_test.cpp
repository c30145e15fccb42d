// The desktop trash: where items go, the info files, taken names, and the
// rules for a mount's top-directory trash.
#include "platform/files.h"
#include "platform/trash.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace sorvanta::platform {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(Trash, HomeTrashTakesTheItemWithItsInfoAndFreshNames) {
    test::ScopedDataDir env;
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const fs::path trash = env.home() / ".local/share/Trash";
    touch(env.root() / "a" / "Standup" / "Standup.notes.md", "first");
    touch(env.root() / "b" / "Standup" / "Standup.notes.md", "second");
    touch(trash / "files" / "Standup.3" / "stray");  // a stray entry without its info file

    auto first = move_to_trash(env.root() / "a" / "Standup");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, trash / "files" / "Standup");
    auto second = move_to_trash(env.root() / "b" / "Standup");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, trash / "files" / "Standup.2");
    EXPECT_EQ(*read_file(trash / "files" / "Standup" / "Standup.notes.md"), "first");
    EXPECT_FALSE(fs::exists(env.root() / "a" / "Standup"));

    auto info = read_file(trash / "info" / "Standup.trashinfo");
    ASSERT_TRUE(info.has_value());
    const std::string prefix = "[Trash Info]\nPath=" + (env.root() / "a" / "Standup").string() + "\nDeletionDate=";
    EXPECT_TRUE(info->starts_with(prefix)) << *info;
    EXPECT_EQ(info->size(), prefix.size() + 20);  // "YYYY-MM-DDThh:mm:ss\n"
    struct stat st {};
    ASSERT_EQ(::stat((trash / "info").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The stray entry is never overwritten, and its name is passed over.
    touch(env.root() / "c" / "Standup" / "x");
    touch(trash / "info" / "Standup.2.trashinfo.keep");
    auto third = move_to_trash(env.root() / "c" / "Standup");
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(*third, trash / "files" / "Standup.4");
    EXPECT_TRUE(fs::exists(trash / "files" / "Standup.3" / "stray"));
    EXPECT_FALSE(fs::exists(trash / "info" / "Standup.3.trashinfo"));
}

TEST(Trash, XdgDataHomeOnlyWhenAbsolute) {
    test::ScopedDataDir env;
    {
        test::ScopedEnv xdg("XDG_DATA_HOME", (env.root() / "xdg").string());
        EXPECT_EQ(*home_trash_dir(), env.root() / "xdg" / "Trash");
    }
    test::ScopedEnv xdg("XDG_DATA_HOME", "relative/xdg");
    EXPECT_EQ(*home_trash_dir(), env.home() / ".local/share/Trash");
}

TEST(Trash, MissingItemIsAnError) {
    test::ScopedDataDir env;
    EXPECT_FALSE(move_to_trash(env.root() / "nothing").has_value());
    EXPECT_FALSE(fs::exists(env.home() / ".local/share/Trash"));
}

TEST(Trash, TopDirectoryTrashRules) {
    test::ScopedDataDir env;
    const uid_t uid = ::getuid();
    const fs::path top = env.root() / "mount";
    fs::create_directories(top);
    // No .Trash: the user's own .Trash-$uid.
    auto own = top_directory_trash(top, uid);
    ASSERT_TRUE(own.has_value()) << own.error();
    EXPECT_EQ(*own, top / (".Trash-" + std::to_string(uid)));
    EXPECT_TRUE(fs::is_directory(*own / "files"));
    EXPECT_TRUE(fs::is_directory(*own / "info"));

    // A .Trash without the sticky bit is passed over; with it, .Trash/$uid.
    fs::create_directories(top / ".Trash");
    EXPECT_EQ(*top_directory_trash(top, uid), top / (".Trash-" + std::to_string(uid)));
    ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
    EXPECT_EQ(*top_directory_trash(top, uid), top / ".Trash" / std::to_string(uid));

    // A sticky .Trash reached through a link does not count; a .Trash-$uid
    // that is a link is refused.
    const fs::path other = env.root() / "other";
    fs::create_directories(other / "real");
    ASSERT_EQ(::chmod((other / "real").c_str(), 01777), 0);
    fs::create_symlink(other / "real", other / ".Trash");
    fs::create_symlink(env.root() / "elsewhere", other / (".Trash-" + std::to_string(uid)));
    EXPECT_FALSE(top_directory_trash(other, uid).has_value());
    EXPECT_FALSE(fs::exists(other / "real" / std::to_string(uid)));
}

TEST(Trash, PathEncoding) {
    EXPECT_EQ(trash_path_encode("/a b/Caf\xc3\xa9~x_y-z.md"), "/a%20b/Caf%C3%A9~x_y-z.md");
    EXPECT_EQ(trash_path_encode("100%"), "100%25");
}

}  // namespace
}  // namespace sorvanta::platform
