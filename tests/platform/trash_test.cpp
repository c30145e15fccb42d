// The desktop trash: where items go, the info files, taken names, and the
// rules for a mount's top-directory trash.
#include "platform/files.h"
#include "platform/trash.h"
#include "support/fault_injection.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace sorvanta::platform {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
    // "YYYY-MM-DDThh:mm:ss", then the move's own key with a UUID.
    EXPECT_TRUE(std::regex_match(info->substr(prefix.size()),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\nX-Sorvanta-Move=[0-9a-f-]{36}\n")))
        << *info;
    // The same path moved again within the same second: another text.
    auto again = read_file(trash / "info" / "Standup.2.trashinfo");
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->substr(again->find("\nX-")), info->substr(info->find("\nX-")));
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
    for (const char* path : {"/a b/Caf\xc3\xa9~x_y-z.md", "100%", "/n\xff/%41", ""})
        EXPECT_EQ(trash_path_decode(trash_path_encode(path)), path);
    EXPECT_EQ(trash_path_decode("%zz%4%e9%C3%a9/%"), "%zz%4\xe9\xc3\xa9/%");
}

// The trash holds an item only when one of its entries is that very item
// and its info file records the place the item came from; an item merely
// gone, or another one of the same name, is not in the trash.
TEST(Trash, FindInTrashNeedsTheItemItselfFromItsPlace) {
    test::ScopedDataDir env;
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const fs::path trash = env.home() / ".local/share/Trash";
    touch(env.root() / "a/Standup/Standup.notes.md");
    touch(env.root() / "b/Standup/Standup.notes.md");
    fs::create_directory_symlink(env.root() / "a", env.root() / "link");
    const auto a = identity_of(env.root() / "a/Standup");
    const auto b = identity_of(env.root() / "b/Standup");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);

    EXPECT_EQ(find_in_trash(env.root() / "a/Standup", *a), std::nullopt);  // still in place
    ASSERT_TRUE(move_to_trash(env.root() / "a/Standup").has_value());
    fs::remove_all(env.root() / "b/Standup");  // gone, but not to the trash
    EXPECT_EQ(find_in_trash(env.root() / "a/Standup", *a), trash / "files/Standup");
    EXPECT_EQ(find_in_trash(env.root() / "link/Standup", *a), trash / "files/Standup");
    EXPECT_EQ(find_in_trash(env.root() / "b/Standup", *b), std::nullopt);
    EXPECT_EQ(find_in_trash(env.root() / "b/Standup", *a), std::nullopt);  // that entry came from elsewhere
    EXPECT_EQ(find_in_trash(env.root() / "gone/Standup", *a), std::nullopt);  // a folder that is not there

    // An entry whose info file is gone or names another place proves nothing.
    fs::rename(trash / "info/Standup.trashinfo", trash / "info/kept");
    EXPECT_EQ(find_in_trash(env.root() / "a/Standup", *a), std::nullopt);
    touch(trash / "info/Standup.trashinfo", "[Trash Info]\nPath=" + (env.root() / "b/Standup").string() + "\n");
    EXPECT_EQ(find_in_trash(env.root() / "a/Standup", *a), std::nullopt);
    fs::rename(trash / "info/kept", trash / "info/Standup.trashinfo");
    EXPECT_EQ(find_in_trash(env.root() / "a/Standup", *a), trash / "files/Standup");

    if (::geteuid() != 0) {
        fs::permissions(trash / "files", fs::perms::none);
        const auto unreadable = find_in_trash(env.root() / "a/Standup", *a);
        fs::permissions(trash / "files", fs::perms::owner_all);
        ASSERT_FALSE(unreadable.has_value());
        EXPECT_NE(unreadable.error().find("cannot list " + (trash / "files").string()), std::string::npos)
            << unreadable.error();
    }
}

// Where renames take no flags (NFS, some FUSE mounts), items still go to the
// trash as themselves, and a name taken in the trash (here an empty folder
// with no info file, which a plain rename would replace) is passed over.
// A file that cannot take its place there (no hard links either) stays
// where it is, and the trash keeps no info file for it.
TEST(Trash, ItemsGoWhereRenamesTakeNoFlags) {
    test::ScopedDataDir env;
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const fs::path trash = env.home() / ".local/share/Trash";
    touch(env.root() / "a/Standup/Standup.notes.md", "notes");
    touch(env.root() / "a/loose.md", "loose");
    fs::create_directories(trash / "files/Standup");
    const auto folder = identity_of(env.root() / "a/Standup");
    const auto file = identity_of(env.root() / "a/loose.md");
    ASSERT_TRUE(folder && file);
    {
        const test::NoRenameFlags flags(EINVAL);
        auto moved = move_to_trash(env.root() / "a/Standup");
        ASSERT_TRUE(moved.has_value()) << moved.error();
        EXPECT_EQ(*moved, trash / "files/Standup.2");
        EXPECT_EQ(*read_file(trash / "files/Standup.2/Standup.notes.md"), "notes");
        EXPECT_TRUE(fs::is_empty(trash / "files/Standup"));
        EXPECT_FALSE(fs::exists(trash / "info/Standup.trashinfo"));
        EXPECT_EQ(find_in_trash(env.root() / "a/Standup", *folder), trash / "files/Standup.2");

        auto loose = move_to_trash(env.root() / "a/loose.md");
        ASSERT_TRUE(loose.has_value()) << loose.error();
        EXPECT_EQ(find_in_trash(env.root() / "a/loose.md", *file), trash / "files/loose.md");
        EXPECT_FALSE(fs::exists(env.root() / "a/loose.md"));
    }
    // No hard links are needed.
    touch(env.root() / "a/kept.md", "kept");
    const test::NoRenameFlags flags(EINVAL, EPERM);
    auto moved = move_to_trash(env.root() / "a/kept.md");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*read_file(trash / "files/kept.md"), "kept");
    EXPECT_FALSE(fs::exists(env.root() / "a/kept.md"));
}

// A move's claim is told before its info file is made. Stopped before its
// rename, the move leaves the item in place and the info file, which the
// claim settles (removed: it names nothing) so that the next move takes the
// name again; a move that went through is proven by its claim. An info
// file of that name with another text (another program's) is not the
// claim's and stays; an empty mode-000 entry of another program's in the
// trash is an entry like any other, never replaced or removed.
// What settle_trash_claim says, where the trash can be looked at.
ClaimOutcome settled(const TrashClaim& claim) {
    auto settled = settle_trash_claim(claim);
    EXPECT_TRUE(settled.has_value()) << settled.error();
    return settled.value_or(ClaimOutcome{});
}

TEST(Trash, AStoppedMoveIsSettledFromItsClaim) {
    test::ScopedDataDir env;
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const fs::path trash = env.home() / ".local/share/Trash";
    const fs::path item = env.root() / "a/Standup";
    touch(item / "Standup.notes.md", "notes");
    for (const int refused : {0, EINVAL}) {
        SCOPED_TRACE(refused);
        const fs::path told = env.root() / "claim";
        const auto write_down = [&](const TrashClaim& claim) -> std::expected<void, std::string> {
            EXPECT_TRUE(claim.traits);
            const EntryTraits traits = claim.traits.value_or(EntryTraits{});
            test::write_file(told, fmt::format("{} {} {} {} {} {}\n{}\n{}\n{}", claim.item.device, claim.item.inode,
                                               traits.inode, traits.type, traits.size, traits.mtime_ns,
                                               claim.trash.string(), claim.name, claim.info));
            return {};
        };
        const auto claim_told = [&] {
            std::istringstream text(test::read_file(told));
            TrashClaim claim;
            std::string trash_path;
            text >> claim.item.device >> claim.item.inode;
            EntryTraits traits;
            text >> traits.inode >> traits.type >> traits.size >> traits.mtime_ns;
            claim.traits = traits;
            text.ignore();
            std::getline(text, trash_path);
            std::getline(text, claim.name);
            claim.trash = trash_path;
            claim.info.assign(std::istreambuf_iterator<char>(text), {});
            return claim;
        };
        EXPECT_TRUE(test::run_stopped(
            [](std::string_view call, const char* path) {
                return (call == "renameat" || call == "renameat2") && std::string_view(path).find("/files/") != std::string_view::npos;
            },
            [&] {
                const test::NoRenameFlags flags(refused);
                (void)move_to_trash(item, write_down);
            }));
        const TrashClaim stopped = claim_told();
        EXPECT_EQ(stopped.trash, trash);
        EXPECT_EQ(stopped.name, "Standup");
        EXPECT_EQ(stopped.item, identity_of(item));
        EXPECT_EQ(*read_file(item / "Standup.notes.md"), "notes");
        EXPECT_EQ(*read_file(trash / "info/Standup.trashinfo"), stopped.info);
        EXPECT_EQ(settled(stopped), ClaimOutcome{});
        EXPECT_FALSE(fs::exists(trash / "info/Standup.trashinfo"));

        const test::NoRenameFlags flags(refused);
        auto moved = move_to_trash(item, write_down);
        ASSERT_TRUE(moved.has_value()) << moved.error();
        EXPECT_EQ(*moved, trash / "files/Standup");
        const ClaimOutcome proven{ClaimOutcome::Kind::moved, trash / "files/Standup"};
        const ClaimOutcome other{ClaimOutcome::Kind::other_entry, trash / "files/Standup"};
        EXPECT_EQ(settled(claim_told()), proven);
        // Proof is the move's own info file beside the item claimed: the
        // very entry, or the same entry on a file system mounted again (a
        // new device number, every trait kept). Another move's text (of the
        // same path, in the same second) proves nothing; another entry
        // under the name, or one whose traits changed too, is for the
        // mover to tell. Nothing is removed but an info file of the move's
        // own where nothing is under its name.
        TrashClaim other_text = claim_told();
        other_text.info.replace(other_text.info.find("X-Sorvanta-Move="), 20, "X-Sorvanta-Move=0000");
        TrashClaim other_item = claim_told();
        ++other_item.item.inode;
        ++other_item.traits->inode;
        TrashClaim remounted = claim_told();
        ++remounted.item.device;
        TrashClaim remounted_and_changed = remounted;
        ++remounted_and_changed.traits->size;
        TrashClaim remounted_without_traits = remounted;
        remounted_without_traits.traits.reset();
        // A files folder put aside, a file in its place: nothing can be
        // told, and nothing goes.
        fs::rename(trash / "files", trash / "files.aside");
        touch(trash / "files");
        EXPECT_FALSE(settle_trash_claim(claim_told()).has_value());
        EXPECT_TRUE(fs::exists(trash / "info/Standup.trashinfo"));
        fs::remove(trash / "files");
        fs::rename(trash / "files.aside", trash / "files");
        for (const auto& [claim, outcome] : {std::pair{other_text, ClaimOutcome{}}, std::pair{other_item, other},
                                             std::pair{remounted, proven}, std::pair{remounted_and_changed, other},
                                             std::pair{remounted_without_traits, other}}) {
            EXPECT_EQ(settled(claim), outcome);
            EXPECT_TRUE(fs::exists(trash / "info/Standup.trashinfo"));
            EXPECT_EQ(test::read_file(*moved / "Standup.notes.md"), "notes");
        }
        // Restored, as the desktop's trash restores it.
        fs::rename(*moved, item);
        fs::remove(trash / "info/Standup.trashinfo");
    }
    // Another program's entries: an empty mode-000 file with its info file,
    // and an info file with nothing under its name yet.
    touch(trash / "files/Standup.notes.md", "");
    ::chmod((trash / "files/Standup.notes.md").c_str(), 0);
    touch(trash / "info/Standup.notes.md.trashinfo", "[Trash Info]\nPath=/elsewhere/Standup.notes.md\n");
    touch(trash / "info/Standup.notes.md.2.trashinfo", "[Trash Info]\nPath=/elsewhere/Standup.notes.md\n");
    const test::NoRenameFlags flags(EINVAL);
    auto moved = move_to_trash(item / "Standup.notes.md");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, trash / "files/Standup.notes.md.3");
    EXPECT_EQ(entries_of(trash / "info"), (std::vector<std::string>{"Standup.notes.md.2.trashinfo",
                                                                    "Standup.notes.md.3.trashinfo",
                                                                    "Standup.notes.md.trashinfo"}));
    struct stat theirs {};
    ASSERT_EQ(::lstat((trash / "files/Standup.notes.md").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_mode & 07777, 0u);
    EXPECT_EQ(theirs.st_size, 0);
    EXPECT_EQ(settled({trash, "Standup.notes.md.2", "[Trash Info]\nPath=/mine\n", {}, {}}), ClaimOutcome{});
    EXPECT_TRUE(fs::exists(trash / "info/Standup.notes.md.2.trashinfo"));
}

// The trash's record is found by the place the item came from even once
// the folders above that place are gone (tidied away after the move).
TEST(Trash, FindInTrashOnceTheFoldersAboveAreGone) {
    test::ScopedDataDir env;
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const fs::path notes = env.root() / "notes";
    touch(notes / "Work/Standup/Standup.notes.md");
    fs::create_directory_symlink(notes, env.root() / "via");
    const auto identity = identity_of(notes / "Work/Standup");
    ASSERT_TRUE(identity.has_value());
    auto moved = move_to_trash(env.root() / "via/Work/Standup");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(find_in_trash(notes / "Work/Standup", *identity), *moved);
    fs::remove(notes / "Work");
    EXPECT_EQ(find_in_trash(notes / "Work/Standup", *identity), *moved);
    EXPECT_EQ(find_in_trash(env.root() / "via/Work/Standup", *identity), *moved);
    fs::remove(notes);
    EXPECT_EQ(find_in_trash(notes / "Work/Standup", *identity), *moved);
    EXPECT_EQ(find_in_trash(notes / "Other/Standup", *identity), std::nullopt);
}

// On another device the item goes to the trash of its mount's top
// directory, which records the place relative to that directory.
TEST(Trash, FindInTrashLooksInTheMountsTrash) {
    const fs::path shm = "/dev/shm";
    test::ScopedDataDir env;
    struct stat home_st {}, shm_st {};
    if (::stat(env.home().c_str(), &home_st) != 0 || ::stat(shm.c_str(), &shm_st) != 0 ||
        home_st.st_dev == shm_st.st_dev || ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no separate writable mount";
    const test::TempDir dir("sorvanta-test", shm);
    touch(dir.path() / "Dev/Dev.notes.md");
    const auto identity = identity_of(dir.path() / "Dev");
    ASSERT_TRUE(identity.has_value());
    auto moved = move_to_trash(dir.path() / "Dev");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    const fs::path info = moved->parent_path().parent_path() / "info" / (moved->filename().string() + ".trashinfo");
    EXPECT_EQ(find_in_trash(dir.path() / "Dev", *identity), *moved);
    std::error_code ec;
    fs::remove_all(*moved, ec);
    fs::remove(info, ec);
}

}  // namespace
}  // namespace sorvanta::platform
