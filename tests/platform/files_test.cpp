#include "platform/files.h"
#include "support/fault_injection.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <utility>
#include <functional>
#include <variant>

namespace sorvanta::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Names in `dir` other than the ones expected: leftovers such as temporary files.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below `dir`, links not followed: equal before and after when
// nothing was made there.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(fs::relative(e.path(), dir).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The error of a result, "" for a success: `result | error_text`.
struct ErrorText {};
constexpr ErrorText error_text;
template <typename T>
std::string operator|(const std::expected<T, std::string>& result, ErrorText) {
    return result ? std::string() : result.error();
}

// Caps the size of files this process may write, so a write fails half-way
// as it would on a full disk. The signal the kernel would send is ignored
// for the scope so the write reports EFBIG instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
};

TEST(AtomicWrite, ReplacesContentsAndLeavesNoTemporaryFile) {
    test::ScopedDataDir env;
    auto target = env.root() / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "first"));
    ASSERT_TRUE(write_file_atomic(target, "second, longer"));
    EXPECT_EQ(slurp(target), "second, longer");
    EXPECT_EQ(entries(env.root()), (std::vector<std::string>{"home", "settings.json", "tmp"}));
}

// A write that must not replace creates its file, and leaves one that is
// there (another process wrote it meanwhile) as it is, saying so; also
// where renames take no flags (NFS, some FUSE file systems).
TEST(AtomicWrite, WithoutReplaceAFileThereIsLeftAsItIs) {
    for (const int refused : {0, EINVAL, ENOSYS}) {
        SCOPED_TRACE(refused);
        test::ScopedDataDir env;
        const test::NoRenameFlags flags(refused);
        AtomicWriteOptions create_only;
        create_only.replace = false;
        auto target = env.root() / "notes.md";
        ASSERT_TRUE(write_file_atomic(target, "template", create_only));
        EXPECT_EQ(slurp(target), "template");
        EXPECT_EQ(mode_of(target), 0600u);
        { std::ofstream(target) << "the user's notes"; }
        auto again = write_file_atomic(target, "template", create_only);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "File exists (os error 17)");
        EXPECT_EQ(slurp(target), "the user's notes");
        EXPECT_EQ(entries(env.root()), (std::vector<std::string>{"home", "notes.md", "tmp"}));
    }
}

TEST(AtomicWrite, PiecesAreWrittenInOrderAsOneFile) {
    test::ScopedDataDir env;
    auto target = env.root() / "recording.wav";
    const std::array<std::string_view, 4> pieces = {"RIFF", "", std::string_view("\0\1", 2), "tail"};
    AtomicWriteOptions private_file;
    private_file.new_file_mode = 0600;
    ASSERT_TRUE(write_file_atomic(target, std::span<const std::string_view>(pieces), private_file));
    EXPECT_EQ(slurp(target), std::string("RIFF\0\1tail", 10));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(env.root()), (std::vector<std::string>{"home", "recording.wav", "tmp"}));
}

TEST(AtomicWrite, FailedRenameOverADirectoryKeepsItAndLeavesNoTemporaryFile) {
    test::ScopedDataDir env;
    auto target = env.root() / "notes.md";
    fs::create_directory(target);
    { std::ofstream(target / "inside.txt") << "keep me"; }

    auto written = write_file_atomic(target, "new contents");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(slurp(target / "inside.txt"), "keep me");
    EXPECT_EQ(entries(env.root()), (std::vector<std::string>{"home", "notes.md", "tmp"}));
}

TEST(AtomicWrite, APipeOrDeviceInPlaceOrBehindALinkIsNeverReplaced) {
    test::ScopedDataDir env;
    const auto outside = env.root() / "home";
    const auto pipe = outside / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto direct = env.root() / "order.json";
    ASSERT_EQ(::mkfifo(direct.c_str(), 0600), 0);
    const auto linked = env.root() / "linked.json";
    fs::create_symlink(pipe, linked);
    const auto to_device = env.root() / "device.json";
    fs::create_symlink("/dev/null", to_device);

    for (const auto& target : {direct, linked, to_device}) {
        auto written = write_file_atomic(target, "[]");
        ASSERT_FALSE(written) << target;
        EXPECT_EQ(written.error(), target.string() + " is not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_fifo(direct));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(entries(env.root()), (std::vector<std::string>{"device.json", "home", "linked.json", "order.json", "tmp"}));
}

TEST(AtomicWrite, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    test::ScopedDataDir env;
    auto target = env.root() / "transcript.txt";
    ASSERT_TRUE(write_file_atomic(target, "old transcript"));

    std::expected<void, std::string> written;
    {
        FileSizeLimit limit(1024);
        written = write_file_atomic(target, std::string(64 * 1024, 'x'));
    }
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("too large"), std::string::npos) << written.error();
    EXPECT_EQ(slurp(target), "old transcript");
    EXPECT_EQ(entries(env.root()), (std::vector<std::string>{"home", "tmp", "transcript.txt"}));
}

TEST(AtomicWrite, ExistingModeIsKeptAndNewFilesGetTheRequestedMode) {
    test::ScopedDataDir env;
    struct Case {
        std::optional<unsigned> existing;  // mode of the file before the write
        unsigned requested;
        unsigned expected;
    };
    const Case cases[] = {
        {std::nullopt, 0600, 0600},  // a new secrets file
        {std::nullopt, 0644, 0644},  // where a caller asks for it
        {0600, 0644, 0600},          // never widened
        {0640, 0600, 0640},          // kept as the user set it
        {0604, 0644, 0604},
    };
    // A permissive umask must not leak into the result either way.
    mode_t old_umask = ::umask(0);
    int i = 0;
    for (const auto& c : cases) {
        auto target = env.root() / ("file" + std::to_string(i++));
        if (c.existing) {
            { std::ofstream(target) << "old"; }
            ::chmod(target.c_str(), *c.existing);
        }
        AtomicWriteOptions options;
        options.new_file_mode = c.requested;
        ASSERT_TRUE(write_file_atomic(target, "new", options));
        EXPECT_EQ(mode_of(target), c.expected) << std::oct << "existing " << c.existing.value_or(0) << " requested "
                                               << c.requested;
        EXPECT_EQ(slurp(target), "new");
    }
    ::umask(old_umask);
}

TEST(AtomicWrite, DefaultsToAPrivateFileAndWritesThroughLinks) {
    test::ScopedDataDir env;
    mode_t old_umask = ::umask(0);
    ASSERT_TRUE(write_file_atomic(env.root() / "fresh.md", "x"));
    EXPECT_EQ(mode_of(env.root() / "fresh.md"), 0600u);
    ::umask(old_umask);

    // A link into another folder keeps being a link; its target gets the text.
    fs::create_directories(env.root() / "synced");
    { std::ofstream(env.root() / "synced" / "real.md") << "old"; }
    fs::create_symlink(env.root() / "synced" / "real.md", env.root() / "link.md");
    ASSERT_TRUE(write_file_atomic(env.root() / "link.md", "new"));
    EXPECT_TRUE(fs::is_symlink(env.root() / "link.md"));
    EXPECT_EQ(slurp(env.root() / "synced" / "real.md"), "new");
    EXPECT_EQ(entries(env.root() / "synced"), (std::vector<std::string>{"real.md"}));

    // A link that leads nowhere is named, never replaced.
    fs::create_symlink(env.root() / "missing" / "gone.md", env.root() / "dangling.md");
    auto written = write_file_atomic(env.root() / "dangling.md", "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("dangling.md is a link that leads nowhere"), std::string::npos) << written.error();
    EXPECT_TRUE(fs::is_symlink(env.root() / "dangling.md"));
}

// A link that leads nowhere at the first look but is removed by another
// process before the second is taken as it is then: nothing, so the write
// makes the file. One that stays is named, as above.
TEST(AtomicWrite, ALinkRemovedBetweenTwoLooksIsNoLink) {
    test::ScopedDataDir env;
    const fs::path link = env.root() / "dangling.md";
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed);
        fs::create_symlink(env.root() / "missing" / "gone.md", link);
        int looks = 0;
        test::on_lstat([&](const char* path) {
            if (link == path && ++looks == 2 && removed) fs::remove(link);
        });
        auto written = write_file_atomic(link, "new");
        test::on_lstat({});
        EXPECT_GE(looks, 2);
        if (removed) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_FALSE(fs::is_symlink(link));
            EXPECT_EQ(slurp(link), "new");
            fs::remove(link);
        } else {
            ASSERT_FALSE(written);
            EXPECT_NE(written.error().find("dangling.md is a link that leads nowhere"), std::string::npos);
            fs::remove(link);
        }
    }
}

TEST(SharedRead, RefusesWhatIsNotABoundedRegularFile) {
    test::ScopedDataDir env;
    const auto dir = env.root();
    { std::ofstream(dir / "bom.md") << "\xEF\xBB\xBF## text"; }
    { std::ofstream(dir / "big.md") << std::string(100, 'x'); }
    ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.md");
    fs::create_directories(dir / "folder.md");

    auto bom = read_shared_text(dir / "bom.md", 1000);
    ASSERT_TRUE(bom);
    EXPECT_EQ(*bom, "## text");
    EXPECT_EQ(read_shared_file(dir / "bom.md", 1000)->size(), 10u);  // raw bytes kept

    struct Case {
        const char* name;
        SharedReadFailureKind kind;
    };
    for (const Case& c : {Case{"big.md", SharedReadFailureKind::TooLarge}, Case{"fifo.md", SharedReadFailureKind::NotRegular},
                          Case{"zero.md", SharedReadFailureKind::NotRegular},
                          Case{"folder.md", SharedReadFailureKind::NotRegular},
                          Case{"absent.md", SharedReadFailureKind::Missing}}) {
        auto read = read_shared_text(dir / c.name, 99);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
        EXPECT_NE(read.error().message.find(c.name), std::string::npos) << read.error().message;
    }
}

// The test of a folder before anything is read or written in it: only a
// folder, a link to one, or nothing yet passes, and nothing is created.
TEST(Folders, CheckedWithoutCreatingAnything) {
    test::ScopedDataDir env;
    const auto dir = env.root();
    { std::ofstream(dir / "file") << "x"; }
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "to-folder");
    fs::create_symlink(dir / "file", dir / "to-file");
    fs::create_symlink(dir / "gone", dir / "dangling");
    const auto before = entries(dir);

    struct Case {
        fs::path path;
        std::variant<bool, std::string> result;  // there already, or the error
    };
    const Case cases[] = {
        {dir / "folder", true},
        {dir / "to-folder", true},
        {dir / "new" / "deeper", false},
        {dir / "file", (dir / "file").string() + " is not a folder"},
        {dir / "to-file", (dir / "to-file").string() + " is not a folder"},
        {"/dev/null", "/dev/null is not a folder"},
        {dir / "dangling", (dir / "dangling").string() + " is a link to a missing folder"},
        {dir / "file" / "below", (dir / "file" / "below").string() + " cannot be used: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto checked = check_folder(c.path);
        if (const bool* there = std::get_if<bool>(&c.result)) {
            ASSERT_TRUE(checked) << c.path << ": " << checked.error();
            EXPECT_EQ(*checked, *there) << c.path;
        } else {
            ASSERT_FALSE(checked) << c.path;
            EXPECT_EQ(checked.error(), std::get<std::string>(c.result));
        }
    }
    EXPECT_EQ(entries(dir), before);
}

// Whether a folder may be listed, entered and written in is the system's
// answer for the user's ids: lacking any of the three refuses it, and so
// does a folder above it that the user may not pass, in the same words.
// Root passes whatever the mode, as its own opens do.
TEST(Folders, AccessIsWhatTheSystemAllowsTheUser) {
    test::ScopedDataDir env;
    const test::OrdinaryUser user;
    const fs::path own = env.root() / "own";
    struct Case {
        const char* name;
        fs::perms mode;
        bool usable;
    };
    using fs::perms;
    const Case cases[] = {
        {"all", perms::owner_all, true},
        {"none", perms::none, false},
        {"read-only", perms::owner_read | perms::owner_exec, false},
        {"not-listed", perms::owner_write | perms::owner_exec, false},
        {"not-entered", perms::owner_read | perms::owner_write, false},
        {"enter-only", perms::owner_exec, false},
    };
    for (const auto& c : cases) fs::create_directories(own / c.name);
    const fs::path closed = own / "closed";
    const fs::path behind = closed / "inner";
    fs::create_directories(behind);
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    for (const auto& c : cases) fs::permissions(own / c.name, c.mode);
    fs::permissions(closed, perms::owner_read | perms::owner_write);

    auto answers = user.run([&] {
        std::string out;
        auto line = [&out](const std::expected<void, std::string>& r) { out += (r ? std::string("usable") : r.error()) + "\n"; };
        for (const auto& c : cases) line(check_folder_access(own / c.name));
        line(check_folder_access(behind));
        auto there = check_folder(behind);
        out += (there ? std::string("there") : there.error()) + "\n";
        return out;
    });
    ASSERT_TRUE(answers) << answers.error();
    const std::string denied = " cannot be used: Permission denied (os error 13)\n";
    std::string expected;
    for (const auto& c : cases) expected += c.usable ? std::string("usable\n") : (own / c.name).string() + denied;
    expected += behind.string() + denied + behind.string() + denied;
    EXPECT_EQ(*answers, expected);

    if (::geteuid() == 0) {
        for (const auto& c : cases) EXPECT_TRUE(check_folder_access(own / c.name)) << c.name;
        EXPECT_TRUE(check_folder_access(behind));
    }
    fs::permissions(closed, perms::owner_all);
    for (const auto& c : cases) fs::permissions(own / c.name, perms::owner_all);
}

// Whether a folder not there yet could be made is asked of the nearest
// folder above it that is there (links followed, "." for a relative path),
// for the user's ids, and nothing is made. A link on the way that leads
// nowhere, or a file, is named instead. Root may create in a folder whatever
// its mode, so only those two refuse it.
TEST(Folders, ANewFolderCanBeMadeWhereTheSystemLetsTheUserCreate) {
    test::ScopedDataDir env;
    const test::OrdinaryUser user;
    const fs::path own = env.root() / "own";
    using fs::perms;
    const std::pair<const char*, perms> above[] = {
        {"open", perms::owner_all},
        {"read-only", perms::owner_read | perms::owner_exec},
        {"not-listed", perms::owner_write | perms::owner_exec},
        {"not-entered", perms::owner_read | perms::owner_write},
    };
    for (const auto& [name, mode] : above) fs::create_directories(own / name);
    std::ofstream(own / "file") << "x";
    fs::create_symlink(own / "read-only", own / "to-read-only");
    fs::create_symlink(own / "gone", own / "dangling");
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    const auto before = tree(own);
    for (const auto& [name, mode] : above) fs::permissions(own / name, mode);

    struct Case {
        fs::path dir;
        fs::path cwd;          // where a relative `dir` is looked up from
        std::string refused;   // what the ordinary user is told ("" when it can be made)
        bool by_mode;          // refused for a folder's mode, which root passes
    };
    const std::string denied = " cannot be used: Permission denied (os error 13)";
    const fs::path deep = fs::path("new") / "deeper";
    const Case cases[] = {
        {own / "open" / deep, {}, "", false},
        {own / "not-listed" / "new", {}, "", false},
        {deep, own / "open", "", false},
        {own / "read-only" / "new", {}, (own / "read-only" / "new").string() + denied, true},
        {own / "read-only" / deep, {}, (own / "read-only" / deep).string() + denied, true},
        {own / "to-read-only" / deep, {}, (own / "to-read-only" / deep).string() + denied, true},
        {own / "not-entered" / "new", {}, (own / "not-entered" / "new").string() + denied, true},
        {deep, own / "read-only", deep.string() + denied, true},
        {own / "dangling" / deep, {},
         (own / "dangling" / deep).string() + " cannot be used: " + (own / "dangling").string() +
             " is a link to a missing folder",
         false},
        {own / "file" / "below", {}, (own / "file" / "below").string() + " cannot be used: Not a directory (os error 20)",
         false},
    };
    // One line per case: "made" when it could be, else the error. It moves
    // into the cases' folders, so the test's own process goes back after.
    auto answers = [&] {
        std::string out;
        for (const auto& c : cases) {
            if (!c.cwd.empty()) fs::current_path(c.cwd);
            auto made = check_folder_creatable(c.dir);
            out += (made ? std::string("made") : made.error()) + "\n";
        }
        return out;
    };
    std::string for_user;
    std::string for_root;
    for (const auto& c : cases) {
        for_user += (c.refused.empty() ? std::string("made") : c.refused) + "\n";
        for_root += (c.refused.empty() || c.by_mode ? std::string("made") : c.refused) + "\n";
    }
    auto as_user = user.run(answers);
    ASSERT_TRUE(as_user) << as_user.error();
    EXPECT_EQ(*as_user, for_user);
    if (::geteuid() == 0) {
        const fs::path home = fs::current_path();
        EXPECT_EQ(answers(), for_root);
        fs::current_path(home);
    }
    for (const auto& [name, mode] : above) fs::permissions(own / name, perms::owner_all);
    EXPECT_EQ(tree(own), before);
}

// Another process may make the folder, a link or a file between the look
// that follows links and the look at the entry itself (commands started
// together on a new data folder make it and its stores' folders side by
// side): what is there at the last look is the answer, and only a link whose
// target is still missing is called one that leads nowhere. Each case runs
// its change at the second look of the data folder, of a missing folder
// above it, and of a store's folder inside it.
TEST(Folders, WhatAppearsBetweenTwoLooksIsTakenAsItIsThen) {
    test::ScopedDataDir env;
    const fs::path root = env.root();
    fs::create_directories(root / "existing");
    enum class Ends { Folder, Missing, Dangling, File };
    using Change = std::function<void(const fs::path&)>;
    const Change nothing = [](const fs::path&) {};
    // Each path's link leads to a name of its own.
    const auto gone = [](const fs::path& p) { return fs::path(p.string() + "-gone"); };
    const Change dangling = [&](const fs::path& p) { fs::create_symlink(gone(p), p); };
    struct Case {
        const char* name;
        Change before;     // what is at the path at the first look
        Change meanwhile;  // what another process does to it before the second
        Ends ends;
    };
    const Case cases[] = {
        {"folder made", nothing, [](const fs::path& p) { fs::create_directory(p); }, Ends::Folder},
        {"link to a folder made", nothing,
         [&](const fs::path& p) { fs::create_symlink(root / "existing", p); }, Ends::Folder},
        {"file made", nothing, [](const fs::path& p) { std::ofstream(p) << "x"; }, Ends::File},
        {"link to nothing made", nothing, dangling, Ends::Dangling},
        {"target of a link made", dangling, [&](const fs::path& p) { fs::create_directory(gone(p)); },
         Ends::Folder},
        {"link to nothing removed", dangling, [](const fs::path& p) { fs::remove(p); }, Ends::Missing},
        {"link to nothing kept", dangling, nothing, Ends::Dangling},
    };
    // Runs `look` with `c`'s change made at the first lstat of `path`.
    auto with_change = [](const Case& c, const fs::path& path, const auto& look) {
        c.before(path);
        bool done = false;
        test::on_lstat([&](const char* seen) {
            if (done || path != seen) return;
            done = true;
            c.meanwhile(path);
        });
        auto answer = look();
        test::on_lstat({});
        EXPECT_TRUE(done) << c.name << ": no second look at " << path;
        return answer;
    };
    // The error each look gives at the end `ends`, "" where it passes.
    auto refusal = [](Ends ends, const std::string& dangling, const std::string& file) {
        if (ends == Ends::Dangling) return dangling;
        if (ends == Ends::File) return file;
        return std::string();
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = root / std::to_string(++n);
        fs::create_directories(base / "store-data");

        const fs::path data = base / "data";
        const auto there = with_change(c, data, [&] { return check_folder(data); });
        EXPECT_EQ(there | error_text, refusal(c.ends, data.string() + " is a link to a missing folder",
                                              data.string() + " is not a folder"));
        if (there) {
            EXPECT_EQ(*there, c.ends == Ends::Folder);
        }

        const fs::path parent = base / "parent";
        const auto creatable = with_change(c, parent, [&] { return check_folder_creatable(parent / "data"); });
        const std::string refused = (parent / "data").string() + " cannot be used: ";
        EXPECT_EQ(creatable | error_text, refusal(c.ends, refused + parent.string() + " is a link to a missing folder",
                                                  refused + "Not a directory (os error 20)"));

        const fs::path store = base / "store-data" / "recordings";
        const auto ensured = with_change(c, store, [&] { return ensure_folder(store, 0700); });
        EXPECT_EQ(ensured | error_text, refusal(c.ends, store.string() + " is a link to a missing folder",
                                                store.string() + " is not a folder"));
        if (ensured) {
            EXPECT_TRUE(fs::is_directory(store));
        }
        if (c.ends == Ends::Dangling) {
            EXPECT_FALSE(fs::exists(gone(store))) << "nothing is made through a link that leads nowhere";
        }
    }
}

// Two folders linking one shared file exclude each other's writers: each
// takes its own lock file and the one beside the file the link leads to.
TEST(FileLock, ASharedFileReachedThroughLinksIsLockedAtItsTarget) {
    test::ScopedDataDir env;
    const fs::path root = env.root();
    for (const char* sub : {"a", "b", "shared"}) fs::create_directory(root / sub);
    std::ofstream(root / "shared" / "store.md") << "x";
    for (const char* sub : {"a", "b"}) fs::create_symlink(root / "shared" / "store.md", root / sub / "store.md");
    auto held = FileLock::acquire_for_shared_file(root / "a" / "store.md.lock", std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error();
    auto other = FileLock::acquire_for_shared_file(root / "b" / "store.md.lock", std::chrono::milliseconds(0));
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().find("shared/store.md.lock"), std::string::npos) << other.error();
    // The target's own folder takes just its lock, the same one.
    EXPECT_FALSE(FileLock::acquire_for_shared_file(root / "shared" / "store.md.lock", std::chrono::milliseconds(0)));
    held = std::unexpected(std::string("released"));
    EXPECT_TRUE(FileLock::acquire_for_shared_file(root / "b" / "store.md.lock", std::chrono::milliseconds(0)));
    // A lock beside the target that cannot be opened at all (here a folder
    // holds its name) leaves the lock beside the link alone in charge.
    fs::create_directories(root / "other" / "kept.md.lock");
    std::ofstream(root / "other" / "kept.md") << "x";
    fs::create_symlink(root / "other" / "kept.md", root / "a" / "kept.md");
    EXPECT_TRUE(FileLock::acquire_for_shared_file(root / "a" / "kept.md.lock", std::chrono::milliseconds(0)));
    // A plain file, or a link that leads nowhere, takes only the lock beside it.
    fs::create_symlink(root / "gone.md", root / "a" / "dangling.md");
    EXPECT_TRUE(FileLock::acquire_for_shared_file(root / "a" / "dangling.md.lock", std::chrono::milliseconds(0)));
    EXPECT_FALSE(fs::exists(root / "gone.md.lock"));
}

TEST(TempFile, IsExclusivePrivateAndRemovedUnlessKept) {
    test::ScopedDataDir env;
    fs::path path;
    {
        auto t = TempFile::create("rec-", ".wav");
        ASSERT_TRUE(t) << t.error();
        path = t->path();
        EXPECT_EQ(path.parent_path(), env.tmp());  // $TMPDIR is honoured
        EXPECT_EQ(mode_of(path), 0600u);
        ASSERT_TRUE(t->write("abc"));
        EXPECT_EQ(slurp(path), "abc");

        // A second exclusive create of the same name fails and leaves the first alone.
        auto clash = TempFile::create_named(path);
        EXPECT_FALSE(clash);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));

    // A symbolic link planted at the name is not followed.
    auto planted = env.tmp() / "planted";
    fs::create_symlink(env.root() / "victim", planted);
    EXPECT_FALSE(TempFile::create_named(planted));
    EXPECT_FALSE(fs::exists(env.root() / "victim"));

    auto kept = TempFile::create("keep-", ".txt", env.root());
    ASSERT_TRUE(kept);
    auto kept_path = kept->keep();
    { auto gone = std::move(*kept); }
    EXPECT_TRUE(fs::exists(kept_path));
}

// A lock taken through a path is on the file the path names once it is
// granted: a file put in its place, or the name removed, while the lock
// was waited for is seen, and the lock taken again on what is there (or
// ENOENT). Exclusive locks are taken through a descriptor open for
// writing, as the NFS client needs; shared ones through one open for
// reading.
TEST(LockNamed, TheLockIsOnTheFileThePathNamesOnceGranted) {
    const test::NfsLockRule nfs_locks;
    test::TempDir dir;
    const fs::path path = dir / "mark";
    struct Case {
        const char* what;
        std::function<void()> meanwhile;  // once, right after the first lock is granted
        int error;
    };
    const Case cases[] = {
        {"left alone", [] {}, 0},
        {"another file put in its place", [&] {
             std::ofstream(dir / "other") << "other";
             fs::rename(dir / "other", path);
         }, 0},
        {"removed", [&] { fs::remove(path); }, ENOENT},
    };
    for (const int operation : {LOCK_EX | LOCK_NB, LOCK_SH | LOCK_NB, LOCK_EX}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", operation " + std::to_string(operation));
            std::ofstream(path) << "first";
            bool done = false;
            test::on_lock_granted([&](int) {
                if (!std::exchange(done, true)) c.meanwhile();
            });
            auto locked = lock_named_at(AT_FDCWD, path, operation);
            test::on_lock_granted({});
            if (c.error != 0) {
                ASSERT_FALSE(locked.has_value());
                EXPECT_EQ(locked.error(), c.error);
                continue;
            }
            ASSERT_TRUE(locked.has_value()) << std::strerror(locked.error());
            struct stat held {}, named {};
            ASSERT_EQ(::fstat(locked->get(), &held), 0);
            ASSERT_EQ(::lstat(path.c_str(), &named), 0);
            EXPECT_EQ(held.st_ino, named.st_ino);
            EXPECT_EQ(::fcntl(locked->get(), F_GETFL) & O_ACCMODE, (operation & LOCK_EX) != 0 ? O_RDWR : O_RDONLY);
            const UniqueFd other(::open(path.c_str(), O_RDWR));
            const int taken_again = ::flock(other.get(), LOCK_EX | LOCK_NB);
            EXPECT_NE(taken_again, 0) << "the lock is not on the file named";
        }
    }
    fs::remove(path);
    EXPECT_EQ(lock_named_at(AT_FDCWD, path, LOCK_EX | LOCK_NB).error(), ENOENT);
    auto made = lock_named_at(AT_FDCWD, path, LOCK_EX | LOCK_NB, true);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(lock_named_at(AT_FDCWD, path, LOCK_EX | LOCK_NB).error(), EWOULDBLOCK);
    fs::create_symlink("mark", dir / "link");
    EXPECT_EQ(lock_named_at(AT_FDCWD, dir / "link", LOCK_SH | LOCK_NB).error(), ELOOP);
}

// A wait for a lock is a wait on the file opened: when a user or a sync
// tool removes its name, or renames another file over it, the holder of
// that file is still at work. The waiter is granted only once the holder
// lets go, and then holds the file the name leads to now (a new one, with
// `create`), or gets ENOENT when nothing has the name.
TEST(LockNamed, AWaitStaysOnTheFileOpenedWhenItsNameGoesElsewhere) {
    const test::NfsLockRule nfs_locks;
    test::TempDir dir;
    const fs::path path = dir / "store.lock";
    struct Case {
        const char* what;
        std::function<void()> meanwhile;  // while the waiter waits
        bool create;
        int error;
    };
    const auto remove = [&] { fs::remove(path); };
    const auto replace = [&] {
        std::ofstream(dir / "other") << "other";
        fs::rename(dir / "other", path);
    };
    const Case cases[] = {
        {"removed", remove, true, 0},
        {"replaced", replace, true, 0},
        {"removed, not to be made", remove, false, ENOENT},
        {"replaced, not to be made", replace, false, 0},
    };
    const std::pair<int, std::chrono::milliseconds> waits[] = {
        {LOCK_EX | LOCK_NB, std::chrono::minutes(2)},
        {LOCK_SH | LOCK_NB, std::chrono::minutes(2)},
        {LOCK_EX, std::chrono::milliseconds(0)},
    };
    for (const auto& [operation, wait] : waits) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", operation " + std::to_string(operation));
            UniqueFd holder(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_GE(holder.get(), 0) << std::strerror(errno);
            ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
            std::atomic<bool> released = false;
            auto waiter = std::async(std::launch::async, [&, operation, wait] {
                auto locked = lock_named_at(AT_FDCWD, path, operation, c.create, wait);
                return std::pair(std::move(locked), released.load());
            });
            // Until the waiter has the file open beside the holder.
            while (test::descriptors_open_on(::getpid(), path) < 2)
                ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout)
                    << "ended without waiting";
            c.meanwhile();
            // A waiter that went on to the file now named would be done soon.
            EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
            released = true;
            holder.close();
            auto [locked, after_release] = waiter.get();
            EXPECT_TRUE(after_release) << "granted while the holder still held the file";
            if (c.error != 0) {
                ASSERT_FALSE(locked.has_value());
                EXPECT_EQ(locked.error(), c.error);
                continue;
            }
            ASSERT_TRUE(locked.has_value()) << std::strerror(locked.error());
            const auto held = identity_of(locked->get());
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(held, identity_of(path)) << "the lock is not on the file named";
            fs::remove(path);
        }
    }
}

// Old leftovers of killed runs go; a file as old that a live TempFile still
// holds (a recording staged for hours) stays until its descriptor closes.
TEST(StaleFiles, OldLeftoversGoButAFileInUseStays) {
    // As the NFS client locks: exclusively only through a descriptor open
    // for writing.
    const test::NfsLockRule nfs_locks;
    test::ScopedDataDir env;
    const std::string uuid = "0b0e3c55-9c1f-4d0c-8b1a-2f0d6f4c1e7a";
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    auto live = TempFile::create_named(env.root() / (".recording." + uuid + ".tmp"));
    ASSERT_TRUE(live) << live.error();
    const fs::path leftover = env.root() / (".settings.json." + uuid.substr(0, 35) + "b.tmp");
    const fs::path fresh = env.root() / (".settings.json." + uuid.substr(0, 35) + "c.tmp");
    const fs::path other = env.root() / "notes.tmp";
    for (const auto& p : {leftover, fresh, other}) std::ofstream(p) << "x";
    for (const auto& p : {live->path(), leftover, other}) fs::last_write_time(p, two_hours_ago);

    EXPECT_EQ(remove_stale_files(env.root(), is_atomic_write_temp_name, std::chrono::hours(1)), 1u);
    EXPECT_FALSE(fs::exists(leftover));
    for (const auto& p : {live->path(), fresh, other}) EXPECT_TRUE(fs::exists(p)) << p;

    live->close();
    EXPECT_EQ(remove_stale_files(env.root(), is_atomic_write_temp_name, std::chrono::hours(1)), 1u);
    EXPECT_FALSE(fs::exists(live->path()));
}

// A folder a killed run was building goes with its files once old; a link of
// that name stays, and so does what it and links inside the folder point at.
TEST(StaleFiles, OldFoldersInTheMakingGoWithWhatTheyHold) {
    test::ScopedDataDir env;
    const std::string uuid = "0b0e3c55-9c1f-4d0c-8b1a-2f0d6f4c1e7a";
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const fs::path kept = env.root() / "kept";
    fs::create_directories(kept);
    std::ofstream(kept / "a.md") << "x";
    const fs::path old = env.root() / (".dictionary." + uuid + ".tmp");
    const fs::path fresh = env.root() / (".dictionary." + uuid.substr(0, 35) + "b.tmp");
    const fs::path link = env.root() / (".dictionary." + uuid.substr(0, 35) + "c.tmp");
    for (const auto& p : {old, fresh}) fs::create_directories(p);
    std::ofstream(old / "default.md") << "x";
    fs::create_directory_symlink(kept, old / "inside");
    fs::create_directory_symlink(kept, link);
    fs::last_write_time(old, two_hours_ago);

    EXPECT_EQ(remove_stale_folders(env.root(), is_atomic_write_temp_name, std::chrono::hours(1)), 1u);
    EXPECT_FALSE(fs::exists(old));
    for (const auto& p : {fresh, fs::path(link), kept / "a.md"}) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(link));
}

// What is at a path, links not followed: its kind, and a file's contents or
// a link's target ("" where nothing is).
std::string what_is_at(const fs::path& path) {
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_directory(status)) return "folder of " + std::to_string(entries(path).size());
    if (fs::is_regular_file(status)) return "file " + slurp(path);
    return "";
}

std::pair<dev_t, ino_t> identity(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// The kinds of entry a rename moves: a file, a folder with a file in it, a
// link (that leads nowhere).
using Make = void (*)(const fs::path&);
void make_file(const fs::path& p) { std::ofstream(p) << "moved"; }
void make_folder(const fs::path& p) {
    fs::create_directory(p);
    std::ofstream(p / "inside.md") << "x";
}
void make_link(const fs::path& p) { fs::create_symlink("nowhere", p); }

// The one rename that never replaces, where the file system takes rename
// flags and where it refuses them (EINVAL as the NFS client does, ENOSYS as
// some FUSE file systems do): a free name is taken by the very entry (same
// device and inode), a taken one is never replaced, whatever is there, and
// no step leaves anything behind.
TEST(NoReplaceRename, AFreeNameIsTakenAndATakenOneNeverReplaced) {
    const Make file = make_file, folder = make_folder, link = make_link;
    const Make nothing = [](const fs::path&) {};
    const Make other_file = [](const fs::path& p) { std::ofstream(p) << "theirs"; };
    const Make empty_folder = [](const fs::path& p) { fs::create_directory(p); };
    const Make full_folder = [](const fs::path& p) {
        fs::create_directory(p);
        std::ofstream(p / "a") << "a";
        std::ofstream(p / "b") << "b";
    };
    const Make dangling = [](const fs::path& p) { fs::create_symlink("gone", p); };
    struct Case {
        const char* what;
        Make from;
        Make to;
        int error;
    };
    const Case cases[] = {
        {"file to a free name", file, nothing, 0},
        {"file to a file", file, other_file, EEXIST},
        {"file to an empty folder", file, empty_folder, EEXIST},
        {"file to a link that leads nowhere", file, dangling, EEXIST},
        {"folder to a free name", folder, nothing, 0},
        {"folder to a folder with files", folder, full_folder, EEXIST},
        {"folder to an empty folder", folder, empty_folder, EEXIST},
        {"folder to a file", folder, other_file, EEXIST},
        {"link to a free name", link, nothing, 0},
        {"link to a file", link, other_file, EEXIST},
        {"nothing to a free name", nothing, nothing, ENOENT},
        {"nothing to a file", nothing, other_file, ENOENT},
    };
    for (const int refused : {0, EINVAL, ENOSYS}) {
        const test::NoRenameFlags flags(refused);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", rename flags refused with " + std::to_string(refused));
            test::TempDir dir;
            const fs::path from = dir / "from", to = dir / "to";
            c.from(from);
            c.to(to);
            const std::string moving = what_is_at(from), taken = what_is_at(to);
            const auto before = c.from == nothing ? std::pair<dev_t, ino_t>{} : identity(from);

            EXPECT_EQ(rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to), c.error);
            if (c.error == 0) {
                EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"to"}));
                EXPECT_EQ(what_is_at(to), moving);
                EXPECT_EQ(identity(to), before);
            } else {
                EXPECT_EQ(what_is_at(from), moving);
                EXPECT_EQ(what_is_at(to), taken);
                EXPECT_EQ(entries(dir.path()).size(), static_cast<std::size_t>(!moving.empty() + !taken.empty()));
            }
        }
    }
}

// Through folders held open, as the program's own bookkeeping renames, and
// by path, with the system's message for a taken name.
TEST(NoReplaceRename, WorksThroughFolderDescriptorsAndByPath) {
    for (const int refused : {0, EINVAL}) {
        SCOPED_TRACE(refused);
        const test::NoRenameFlags flags(refused);
        test::TempDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        std::ofstream(dir / "a/x") << "x";
        const UniqueFd a(::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY));
        const UniqueFd b(::open((dir / "b").c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_EQ(rename_no_replace_at(a.get(), "x", b.get(), "y"), 0);
        EXPECT_EQ(slurp(dir / "b/y"), "x");
        EXPECT_FALSE(fs::exists(dir / "a/x"));

        std::ofstream(dir / "a/z") << "z";
        EXPECT_TRUE(rename_no_replace(dir / "a/z", dir / "b/z"));
        std::ofstream(dir / "a/z") << "new";
        auto taken = rename_no_replace(dir / "a/z", dir / "b/z");
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), "File exists (os error 17)");
        EXPECT_EQ(slurp(dir / "b/z"), "z");
        EXPECT_EQ(slurp(dir / "a/z"), "new");
    }
}

// Where the rename takes no flags and its rename fails, that failure is the
// answer, the entry keeps its old name and nothing is left at the new one.
// Hard links are never needed.
TEST(NoReplaceRename, AFailedStepIsUndoneAndGivesItsReason) {
    for (const int refused : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(refused);
        const test::NoRenameFlags flags(refused, EPERM);
        test::TempDir dir;
        std::ofstream(dir / "file") << "x";
        fs::create_directory(dir / "folder");
        for (const char* name : {"file", "folder"}) {
            SCOPED_TRACE(name);
            test::fail_renames(1, "/to", EIO);
            EXPECT_EQ(rename_no_replace_at(AT_FDCWD, dir / name, AT_FDCWD, dir / "to"), EIO);
            EXPECT_EQ(test::failed_renames(), 1);
            test::stop_failing_renames();
            EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file", "folder"}));
            EXPECT_EQ(rename_no_replace_at(AT_FDCWD, dir / name, AT_FDCWD, dir / "moved"), 0);
            EXPECT_EQ(rename_no_replace_at(AT_FDCWD, dir / "moved", AT_FDCWD, dir / name), 0);
        }
        auto refused_path = rename_no_replace(dir / "file", dir / "folder");
        ASSERT_FALSE(refused_path);
        EXPECT_EQ(refused_path.error(), "File exists (os error 17)");
    }
}

// The move is one step: stopped right before it, the item is whole under
// its old name and nothing is at the new one. An empty mode-000 file or
// folder there (a user's, or what earlier versions left) is an entry like
// any other: never replaced, never removed.
TEST(NoReplaceRename, AMoveStoppedBeforeItsRenameLeavesOnlyTheItem) {
    for (const int refused : {EINVAL, ENOSYS}) {
        for (const auto& [what, make] :
             {std::pair<const char*, Make>{"file", make_file}, {"folder", make_folder}, {"link", make_link}}) {
            SCOPED_TRACE(std::string(what) + ", rename flags refused with " + std::to_string(refused));
            test::TempDir dir;
            const fs::path from = dir / "from", to = dir / "to";
            make(from);
            const std::string before = what_is_at(from);
            const auto identity_before = identity(from);
            EXPECT_TRUE(test::run_stopped([](std::string_view call, const char*) { return call == "renameat"; }, [&] {
                const test::NoRenameFlags flags(refused);
                (void)rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
            }));
            EXPECT_EQ(what_is_at(from), before);
            EXPECT_EQ(identity(from), identity_before);
            EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"from"}));
        }
    }
    const test::NoRenameFlags flags(EINVAL);
    test::TempDir dir;
    std::ofstream(dir / "item") << "x";
    std::ofstream(dir / "empty");
    fs::create_directory(dir / "folder");
    ::chmod((dir / "empty").c_str(), 0);
    ::chmod((dir / "folder").c_str(), 0);
    for (const char* name : {"empty", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rename_no_replace_at(AT_FDCWD, dir / "item", AT_FDCWD, dir / name), EEXIST);
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name)));
    }
    ::chmod((dir / "folder").c_str(), 0700);
    EXPECT_EQ(slurp(dir / "item"), "x");
}

// What the fallback moves is what sits at the old name at the moment of the
// rename; nothing put there meanwhile is removed.
TEST(NoReplaceRename, WhatIsThereWhenItMovesIsWhatMoves) {
    const test::NoRenameFlags flags(EINVAL);
    struct Case {
        const char* what;
        std::function<void(const fs::path& from, const fs::path& to)> meanwhile;
        int error;
        std::string at_from, at_to;
    };
    const auto save = [](const fs::path& path, const char* text) {
        const fs::path saved = path.parent_path() / "saved";
        std::ofstream(saved) << text;
        ASSERT_EQ(::rename(saved.c_str(), path.c_str()), 0);
    };
    const Case cases[] = {
        {"an editor saves over the old name", [&](const fs::path& from, const fs::path&) { save(from, "edited"); }, 0,
         "", "file edited"},
        {"the old name is removed", [](const fs::path& from, const fs::path&) { fs::remove(from); }, ENOENT, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path from = dir / "from", to = dir / "to";
        std::ofstream(from) << "mine";
        const test::FileStepHook hook([&](std::string_view call, const char*) {
            if (call == "renameat") c.meanwhile(from, to);
        });
        EXPECT_EQ(rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to), c.error);
        EXPECT_EQ(what_is_at(from), c.at_from);
        EXPECT_EQ(what_is_at(to), c.at_to);
    }
}

// A file that its user may rename but not hard-link (another user's file in
// the user's own folder, under the kernel's protected hard links) moves as
// a rename moves it.
TEST(NoReplaceRename, AnotherUsersFileInTheUsersFolderMoves) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user in this user's folder needs root to make";
    test::ScopedDataDir env;
    const test::OrdinaryUser user;
    const fs::path own = env.root() / "own";
    fs::create_directories(own);
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    std::ofstream(own / "theirs") << "x";
    ::chmod((own / "theirs").c_str(), 0600);
    ASSERT_EQ(::chown((own / "theirs").c_str(), 0, 0), 0);
    for (const int links : {0, EPERM}) {
        SCOPED_TRACE(links);
        const test::NoRenameFlags flags(EINVAL, links);
        auto answer = user.run([&] {
            const int away = rename_no_replace_at(AT_FDCWD, own / "theirs", AT_FDCWD, own / "moved");
            const int back = rename_no_replace_at(AT_FDCWD, own / "moved", AT_FDCWD, own / "theirs");
            return std::to_string(away) + " " + std::to_string(back);
        });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "0 0");
    }
    EXPECT_EQ(entries(own), (std::vector<std::string>{"theirs"}));
}

// A file whose old name cannot be removed (its folder is closed to writes)
// keeps only that name: the new one made for it goes again. Tried as an
// ordinary user, since root may remove names in any folder.
TEST(NoReplaceRename, AFileWhoseOldNameStaysGetsNoSecondName) {
    test::ScopedDataDir env;
    const test::OrdinaryUser user;
    const fs::path own = env.root() / "own";
    fs::create_directories(own / "closed");
    fs::create_directories(own / "open");
    std::ofstream(own / "closed/file") << "x";
    if (auto why = user.take(own)) GTEST_SKIP() << *why;
    fs::permissions(own / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    const test::NoRenameFlags flags(EINVAL);
    auto answer = user.run([&] {
        return std::to_string(rename_no_replace_at(AT_FDCWD, own / "closed/file", AT_FDCWD, own / "open/file"));
    });
    fs::permissions(own / "closed", fs::perms::owner_all);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::to_string(EACCES));
    EXPECT_EQ(slurp(own / "closed/file"), "x");
    EXPECT_TRUE(entries(own / "open").empty());
}

// A write that must not replace, where renames take no flags: the finished
// file gets its name by a hard link (where links are refused, it is created
// exclusively and written), never over anything there, and no temporary
// file is left. Stopped between the link and the removal of its temporary name, the
// file is whole at its name, and the sweep of leftovers takes only the
// temporary name.
TEST(AtomicWrite, WithoutReplaceWhereRenamesTakeNoFlags) {
    AtomicWriteOptions create_only;
    create_only.replace = false;
    for (const int links : {0, EPERM}) {
        SCOPED_TRACE(links);
        test::TempDir dir;
        const test::NoRenameFlags flags(EINVAL, links);
        ASSERT_TRUE(write_file_atomic(dir / "new.md", "template", create_only));
        EXPECT_EQ(slurp(dir / "new.md"), "template");
        auto taken = write_file_atomic_steps(dir / "new.md", "other", create_only);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().step, AtomicWriteStep::Rename);
        EXPECT_EQ(taken.error().message, "File exists (os error 17)");
        EXPECT_EQ(slurp(dir / "new.md"), "template");
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new.md"}));
    }
    test::TempDir dir;
    EXPECT_TRUE(test::run_stopped([](std::string_view call, const char*) { return call == "unlink"; }, [&] {
        const test::NoRenameFlags flags(EINVAL);
        (void)write_file_atomic(dir / "new.md", "template", create_only);
    }));
    EXPECT_EQ(slurp(dir / "new.md"), "template");
    auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const fs::path temp = dir / names[0];
    EXPECT_TRUE(is_atomic_write_temp_name(names[0])) << names[0];
    fs::last_write_time(temp, fs::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_EQ(remove_stale_files(dir.path(), is_atomic_write_temp_name, kLeftoverAge), 1u);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new.md"}));
    EXPECT_EQ(slurp(dir / "new.md"), "template");
}

}  // namespace
}  // namespace sorvanta::platform
