/*
 * Tests moving the local models directory to a new place. A move tries a rename first; when a
 * rename fails across file systems (faked with fail_renames and EXDEV), files are copied one by
 * one through a "<name>.part" temporary, with progress events sent through the tracker's
 * app_handle. Only what was copied and is still unchanged is then removed from the source. A
 * ModelsMoveTracker passed into each call collects totals, bytes moved, skipped destinations and
 * sources left behind, and the tests read these back afterwards. The fixture builds trees under a
 * temporary folder, dates files, and captures log lines and events for exact comparison.
 */
#include "features/local_model/models_move.h"
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "support/fault_injection.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;
using local_model::ModelsMoveTracker;

class ModelsMoveTest : public ::testing::Test {
protected:
    // root_ is the temporary folder's path; every helper below resolves relative names against it.
    ModelsMoveTest() : folder_("sorvanta-move"), root_(folder_.path()) {
        // Capture starts here so tests can compare WARN lines word for word with take_captured.
        log::init({{"", log::Level::trace}}, false);
        log::start_capture();
    }
    ~ModelsMoveTest() override {
        // Stops any injected rename failures a test set up but did not use up, so they cannot
        // reach the next test.
        stop_failing_renames();
        log::stop_capture();
    }
    fs::path at(const std::string& rel) const { return root_ / rel; }
    // Writes `bytes` copies of `fill`, creating missing parent folders first.
    void write(const std::string& rel, size_t bytes, char fill = 'x') {
        fs::create_directories(at(rel).parent_path());
        std::ofstream(at(rel), std::ios::binary) << std::string(bytes, fill);
    }
    // Like write, but with exact contents, for cases that need an empty file or specific bytes.
    void put(const std::string& rel, const std::string& contents) {
        fs::create_directories(at(rel).parent_path());
        std::ofstream(at(rel), std::ios::binary) << contents;
    }
    // Dates the file's last change `by` ago (a negative age is in the future).
    void age(const std::string& rel, std::chrono::seconds by) {
        // The time is set relative to the file clock's now, so the same age gives the same offset
        // whatever the test's start time.
        fs::last_write_time(at(rel), fs::file_time_type::clock::now() - by);
    }
    // The regular files below `rel`, relative to it.
    std::set<std::string> files_below(const std::string& rel) const {
        std::set<std::string> out;
        // A missing folder counts as empty, so a case can expect the source to be entirely gone.
        if (!fs::exists(at(rel))) return out;
        for (const auto& e : fs::recursive_directory_iterator(at(rel)))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), at(rel)).string());
        return out;
    }
    // Reads the whole file as bytes, so sizes and contents compare exactly.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Records every event; optionally runs an action on each.
    void record_events(ModelsMoveTracker& tracker, std::function<void(const nlohmann::ordered_json&)> action = {}) {
        // Every event must carry the one progress event name. The action runs inside the move, so
        // a test can change files between two steps of a copy.
        tracker.app_handle = [this, action](std::string_view name, const nlohmann::ordered_json& payload) {
            EXPECT_EQ(name, "models-directory-move-progress-event");
            events_.push_back(payload);
            if (action) action(payload);
        };
    }

    // Owns the temporary folder, which is removed when the fixture ends.
    sorvanta::test::TempDir folder_;
    fs::path root_;
    // Payloads in arrival order, kept as ordered_json so key order can be checked too.
    std::vector<nlohmann::ordered_json> events_;
};

// A source that does not exist is success, and no destination folder is created for it.
TEST_F(ModelsMoveTest, MissingSourceDoesNothing) {
    ModelsMoveTracker t;
    EXPECT_TRUE(local_model::move_models_directory(at("absent"), at("dest"), t));
    EXPECT_FALSE(fs::exists(at("dest")));
}

TEST_F(ModelsMoveTest, DestinationInsideTheSourceIsRefused) {
    write("src/a.bin", 3);
    ModelsMoveTracker t;
    // Three spellings of "inside": a nested path, the source itself, and a path that reaches into
    // it through "..".
    for (const auto& dest : {at("src/inner/deeper"), at("src"), at("src/../src/x")}) {
        auto r = local_model::move_models_directory(at("src"), dest, t);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "destination cannot be inside the source directory");
        EXPECT_EQ(r.error().code, std::errc::invalid_argument);
    }
    EXPECT_TRUE(fs::exists(at("src/a.bin")));
    // The refusal comes before anything is created at the destination.
    EXPECT_FALSE(fs::exists(at("src/inner")));
    // A sibling whose name only starts like the source is not inside it.
    EXPECT_TRUE(local_model::move_models_directory(at("src"), at("src2/x"), t));
}

// One rename moves the whole tree, so no events are sent and the byte counters stay at zero.
TEST_F(ModelsMoveTest, SameFileSystemIsOneRename) {
    write("models/local-whisper/whisper_tiny_en/ggml.bin", 1000);
    ModelsMoveTracker t;
    record_events(t);
    ASSERT_TRUE(local_model::move_models_directory(at("models/local-whisper"), at("models/transcription"), t));
    EXPECT_EQ(read(at("models/transcription/whisper_tiny_en/ggml.bin")).size(), 1000u);
    EXPECT_FALSE(fs::exists(at("models/local-whisper")));
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(t.total_bytes, 0u);
    EXPECT_EQ(t.bytes_moved, 0u);
}

// Merging into an existing folder: new files move, identical ones count as already there, and a
// differing destination file is kept.
TEST_F(ModelsMoveTest, MergeMovesOnlyWhatIsMissing) {
    write("src/new.bin", 10);
    write("src/same.bin", 20, 'a');
    write("dst/same.bin", 20, 'a');
    write("src/other.bin", 30);
    write("dst/other.bin", 31);
    write("src/sub/deep.bin", 5);
    ModelsMoveTracker t;
    ASSERT_TRUE(local_model::move_models_directory(at("src"), at("dst"), t));
    EXPECT_EQ(read(at("dst/new.bin")).size(), 10u);
    EXPECT_EQ(read(at("dst/same.bin")), std::string(20, 'a'));  // an identical copy counts as the same asset
    EXPECT_FALSE(fs::exists(at("src/same.bin")));
    EXPECT_EQ(read(at("dst/other.bin")).size(), 31u);  // never overwritten
    EXPECT_TRUE(fs::exists(at("src/other.bin")));
    EXPECT_EQ(read(at("dst/sub/deep.bin")).size(), 5u);
    // skipped lists destination paths, and each one also yields the single WARN line checked
    // below.
    EXPECT_EQ(t.skipped, std::vector<std::string>{at("dst/other.bin").string()});
    EXPECT_TRUE(fs::exists(at("src")));  // still holds other.bin
    auto lines = log::take_captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "WARN sorvanta::models: Skipping model asset move because destination already exists: " +
                            at("dst/other.bin").string());
}

// 20 MiB gives events at 8 and 16 MiB and a final one at 20 MiB, since the end is not a multiple
// of 8 MiB.
TEST_F(ModelsMoveTest, CopyFallbackReportsProgressEvery8MiB) {
    write("src/model.bin", 20 * 1024 * 1024);
    // One rename towards this destination fails with EXDEV (cross-device), which drives the move
    // into the copy path.
    fail_renames(1, "dst/model.bin", EXDEV);
    ModelsMoveTracker t;
    std::vector<bool> part_seen;
    // Records, at each event, whether the temporary file exists at that moment.
    record_events(t, [&](const nlohmann::ordered_json&) { part_seen.push_back(fs::exists(at("dst/model.bin.part"))); });
    ASSERT_TRUE(local_model::move_models_directory(at("src/model.bin"), at("dst/model.bin"), t));
    EXPECT_EQ(failed_renames(), 1);
    EXPECT_EQ(read(at("dst/model.bin")).size(), 20u * 1024 * 1024);
    EXPECT_FALSE(fs::exists(at("src/model.bin")));
    EXPECT_FALSE(fs::exists(at("dst/model.bin.part")));

    // Five events in all: scanning, the start of moving, then 8, 16 and 20 MiB.
    ASSERT_EQ(events_.size(), 5u);
    EXPECT_EQ(events_[0]["status"], "scanning");
    EXPECT_EQ(events_[0]["stage"], "Preparing model.bin");
    EXPECT_EQ(events_[1]["status"], "moving");
    EXPECT_EQ(events_[1]["stage"], "Copying model.bin");
    const std::uint64_t mib = 1024 * 1024;
    EXPECT_EQ(events_[2]["bytesMoved"], 8 * mib);
    EXPECT_EQ(events_[3]["bytesMoved"], 16 * mib);
    EXPECT_EQ(events_[4]["bytesMoved"], 20 * mib);
    // The last event reaches exactly 100.0, with moved bytes equal to the total and a null
    // message.
    EXPECT_EQ(events_[4]["progress"], 100.0);
    EXPECT_EQ(events_[4]["totalBytes"], 20 * mib);
    EXPECT_TRUE(events_[4]["message"].is_null());
    // At the 8 MiB event the data is still in the ".part" file; the final name appears only after
    // the copy ends.
    EXPECT_TRUE(part_seen[2]);  // copying goes through the temporary file
    std::vector<std::string> keys;
    for (auto it = events_[4].begin(); it != events_[4].end(); ++it) keys.push_back(it.key());
    // Key order is part of the payload's form; ordered_json keeps keys in insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "progress", "bytesMoved", "totalBytes", "stage", "message"}));
}

TEST_F(ModelsMoveTest, AShortCopyKeepsTheSource) {
    write("src/model.bin", 10 * 1024 * 1024);
    fail_renames(1, "dst/model.bin", EXDEV);
    ModelsMoveTracker t;
    // The source grows while it is copied: the copy no longer matches the size taken before.
    record_events(t, [&](const nlohmann::ordered_json& e) {
        // Appending 4 bytes at the 8 MiB event grows the source to 10485764 bytes, against the
        // 10485760 measured before copying.
        if (e["bytesMoved"] == 8u * 1024 * 1024) std::ofstream(at("src/model.bin"), std::ios::app) << "more";
    });
    auto r = local_model::move_models_directory(at("src/model.bin"), at("dst/model.bin"), t);
    // The size check after copying fails the move, so neither the destination nor its temporary
    // file is kept.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "copied file size mismatch for " + at("src/model.bin").string() +
                                     ": expected 10485760, got 10485764");
    // The source is not removed when its copy does not match.
    EXPECT_TRUE(fs::exists(at("src/model.bin")));
    EXPECT_FALSE(fs::exists(at("dst/model.bin")));
    EXPECT_FALSE(fs::exists(at("dst/model.bin.part")));
}

TEST_F(ModelsMoveTest, StaleTemporaryFileIsReplaced) {
    write("src/m.bin", 100, 'n');
    // A two-hour-old ".part" that nobody holds counts as a leftover to overwrite.
    write("dst/m.bin.part", 7, 'o');
    age("dst/m.bin.part", std::chrono::hours(2));
    ModelsMoveTracker t;
    // total_bytes is set to the file's size here, since this calls the copy step on its own.
    t.total_bytes = 100;
    ASSERT_TRUE(local_model::copy_file_with_progress(at("src/m.bin"), at("dst/m.bin"), t, false));
    EXPECT_EQ(read(at("dst/m.bin")), std::string(100, 'n'));
    EXPECT_FALSE(fs::exists(at("dst/m.bin.part")));
    EXPECT_TRUE(fs::exists(at("src/m.bin")));
    EXPECT_EQ(t.bytes_moved, 100u);
    // Even with no app_handle set, the last reported count reaches the full 100 bytes.
    EXPECT_EQ(t.last_reported_bytes, 100u);  // reported at the total, even without a handle
}

// A copy that fails after its temporary file was made leaves no file behind,
// and a finished copy gets the mode of a plainly created file.
TEST_F(ModelsMoveTest, FailedCopyLeavesNoTemporaryFile) {
    fs::create_directories(at("src/folder.bin"));  // opens, but cannot be read
    ModelsMoveTracker t;
    // The copy fails, and both the temporary and the final name are absent afterwards.
    EXPECT_FALSE(local_model::copy_file_with_progress(at("src/folder.bin"), at("dst/folder.bin"), t, false));
    EXPECT_FALSE(fs::exists(at("dst/folder.bin.part")));
    EXPECT_FALSE(fs::exists(at("dst/folder.bin")));

    write("src/m.bin", 10);
    ASSERT_TRUE(local_model::copy_file_with_progress(at("src/m.bin"), at("dst/m.bin"), t, false));
    // The copy's mode is 0666 less the process umask; with umask 022 that is 0644.
    EXPECT_EQ(static_cast<unsigned>(fs::status(at("dst/m.bin")).permissions() & fs::perms::all),
              0666u & ~platform::current_umask());
}

TEST_F(ModelsMoveTest, CopiedTreeKeepsItsLinks) {
    write("src/v/model.bin", 64);
    // A relative link, a dangling link and a folder link back up the tree that forms a cycle.
    fs::create_symlink("model.bin", at("src/v/alias.bin"));
    fs::create_symlink("../nowhere", at("src/v/dangling"));
    fs::create_directory_symlink("..", at("src/v/loop"));
    ::mkfifo(at("src/fifo").c_str(), 0600);
    // The rename of the whole tree fails, so every entry goes through the per-entry copy.
    fail_renames(1, "dst", EXDEV);
    ModelsMoveTracker t;
    ASSERT_TRUE(local_model::move_models_directory(at("src"), at("dst"), t));
    EXPECT_EQ(read(at("dst/v/model.bin")).size(), 64u);
    // Links are recreated as links with their targets unchanged, not followed and copied as files.
    EXPECT_EQ(fs::read_symlink(at("dst/v/alias.bin")), "model.bin");
    EXPECT_EQ(fs::read_symlink(at("dst/v/dangling")), "../nowhere");
    EXPECT_EQ(fs::read_symlink(at("dst/v/loop")), "..");
    // Sizes follow links (the alias counts again), but the folder cycle is counted once.
    EXPECT_EQ(t.total_bytes, 128u);
    // The pipe could not be copied, so the source stays whole.
    EXPECT_TRUE(fs::exists(at("src/fifo")));
    EXPECT_TRUE(fs::is_symlink(at("src/v/alias.bin")));
    // The source folder itself is reported as not removed because it still holds the pipe.
    EXPECT_EQ(t.not_removed, std::vector<std::string>{at("src").string()});

    // Without the pipe the source goes.
    fs::remove(at("src/fifo"));
    fs::remove_all(at("dst"));
    // The earlier injected failure was used up, so another is needed to force the copy path again.
    fail_renames(1, "dst", EXDEV);
    ModelsMoveTracker again;
    ASSERT_TRUE(local_model::move_models_directory(at("src"), at("dst"), again));
    EXPECT_FALSE(fs::exists(at("src")));
    EXPECT_TRUE(fs::is_symlink(at("dst/v/alias.bin")));
}

// A merge never removes the only copy of a model, never blocks on a pipe and
// never takes over another process's copy in progress.
TEST_F(ModelsMoveTest, MergeKeepsTheOnlyCopyAndSkipsWhatItCannotCopy) {
    // A destination that is a link to the source file: the file replaces the link.
    write("src/model.bin", 12, 'm');
    fs::create_directories(at("dst"));
    // An absolute link from the destination to the source file it would receive.
    fs::create_symlink(at("src/model.bin"), at("dst/model.bin"));
    // A destination folder that is a link to the source folder: nothing to move.
    write("src/v/inner.bin", 5, 'i');
    // The destination folder resolves to the source folder, so its contents are already in place.
    fs::create_directory_symlink(at("src/v"), at("dst/v"));
    ModelsMoveTracker t;
    ASSERT_TRUE(local_model::move_models_directory(at("src"), at("dst"), t));
    // The link is replaced by a real file with the same 12 bytes.
    EXPECT_FALSE(fs::is_symlink(at("dst/model.bin")));
    EXPECT_EQ(read(at("dst/model.bin")), std::string(12, 'm'));
    // Removing through dst/v would delete the only copy, so the file under src/v stays.
    EXPECT_EQ(read(at("src/v/inner.bin")), std::string(5, 'i'));

    // A pipe whose rename fails stays, and nothing waits on it.
    fs::create_directories(at("pipes"));
    ASSERT_EQ(::mkfifo(at("pipes/fifo").c_str(), 0600), 0);
    fail_renames(1, "out/fifo", EXDEV);
    ModelsMoveTracker piped;
    // The move still succeeds; the pipe is left in place and listed in not_removed, and the call
    // returns instead of blocking on the pipe.
    ASSERT_TRUE(local_model::move_models_directory(at("pipes/fifo"), at("out/fifo"), piped));
    EXPECT_TRUE(fs::is_fifo(at("pipes/fifo")));
    EXPECT_FALSE(fs::exists(at("out/fifo")));
    EXPECT_EQ(piped.not_removed, std::vector<std::string>{at("pipes/fifo").string()});

    // Another process's copy in progress holds its temporary file: refused, left alone.
    write("big/m.bin", 100);
    fs::create_directories(at("busy"));
    // Holding the ".part" open through TempFile stands for another process's copy in progress.
    auto live = platform::TempFile::create_named(at("busy/m.bin.part"));
    ASSERT_TRUE(live) << live.error();
    ModelsMoveTracker busy;
    auto r = local_model::copy_file_with_progress(at("big/m.bin"), at("busy/m.bin"), busy, true);
    ASSERT_FALSE(r);
    // The copy refuses with device_or_resource_busy and touches neither the held temporary nor the
    // source.
    EXPECT_EQ(r.error().code, std::errc::device_or_resource_busy);
    EXPECT_TRUE(fs::exists(at("busy/m.bin.part")));
    EXPECT_TRUE(fs::exists(at("big/m.bin")));
}

// A download may finish in the old folder while it is copied: only what was
// copied leaves it, and only while it is still the file that was copied.
TEST_F(ModelsMoveTest, CopiedTreeRemovesOnlyWhatWasCopied) {
    using namespace std::chrono_literals;
    // Each case changes the source once, right after the last byte is copied, and states which
    // files must then remain below src.
    struct Case {
        const char* name;
        // Runs from inside the progress handler, before the move decides what to remove from the
        // source.
        std::function<void()> meanwhile;  // once the last byte is copied
        std::map<std::string, std::string> kept;  // below src, with the bytes left there
        // The paths expected in not_removed, relative to src.
        std::vector<std::string> reported;        // below src
    };
    // The first case is the control: with nothing changed, the whole source goes.
    const std::vector<Case> cases = {
        {"nothing happens", [] {}, {}, {}},
        {"a file appears beside the copied ones", [&] { put("src/late.bin", "late"); }, {{"late.bin", "late"}},
         {"late.bin"}},
        {"a download starts in a copied folder", [&] { put("src/sub/next.bin.part", "part"); },
         {{"sub/next.bin.part", "part"}}, {"sub/next.bin.part"}},
        {"a folder appears", [&] { put("src/fresh/w.bin", "w"); }, {{"fresh/w.bin", "w"}}, {"fresh"}},
        {"a copied file is rewritten in place", [&] { write("src/sub/model.bin", 100, 'z'); },
         {{"sub/model.bin", std::string(100, 'z')}}, {"sub/model.bin"}},
        {"a copied file is replaced by one of the same size and time",
         [&] {
             // The replacement gets the old file's size and time, yet it must still not be
             // mistaken for the file that was copied.
             write("src/sub/model.new", 100, 'r');
             fs::last_write_time(at("src/sub/model.new"), fs::last_write_time(at("src/sub/model.bin")));
             fs::rename(at("src/sub/model.new"), at("src/sub/model.bin"));
         },
         {{"sub/model.bin", std::string(100, 'r')}}, {"sub/model.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same two files, 100 and 50 bytes, in a fresh tree.
        fs::remove_all(at("src"));
        fs::remove_all(at("dst"));
        write("src/sub/model.bin", 100, 'm');
        write("src/top.bin", 50, 't');
        // Old enough that a change now shows in the time.
        age("src/sub/model.bin", 24h);
        age("src/top.bin", 24h);
        // Forces the copy path, since a plain rename would leave no moment between copying and
        // removal.
        fail_renames(1, "dst", EXDEV);
        ModelsMoveTracker t;
        bool done = false;
        // The action fires once, at the first moving event whose count equals the total, which
        // means every byte has been copied.
        record_events(t, [&](const nlohmann::ordered_json& e) {
            if (done || e["status"] != "moving" || e["bytesMoved"] != e["totalBytes"]) return;
            done = true;
            c.meanwhile();
        });
        ASSERT_TRUE(local_model::move_models_directory(at("src"), at("dst"), t));
        ASSERT_TRUE(done);
        EXPECT_EQ(read(at("dst/top.bin")), std::string(50, 't'));
        EXPECT_EQ(read(at("dst/sub/model.bin")).size(), 100u);

        std::set<std::string> left = files_below("src");
        std::set<std::string> kept;
        for (const auto& [rel, bytes] : c.kept) {
            kept.insert(rel);
            EXPECT_EQ(read(at("src/" + rel)), bytes) << rel;
        }
        // Exactly the changed or new entries remain; every untouched copied file was removed from
        // the source.
        EXPECT_EQ(left, kept);
        if (c.kept.empty()) {
            // With nothing kept, the src folder itself is removed too.
            EXPECT_FALSE(fs::exists(at("src")));
        }
        std::vector<std::string> reported;
        for (const auto& rel : c.reported) reported.push_back(at("src/" + rel).string());
        // A new folder is reported as the folder ("fresh"), while new or changed files inside
        // copied folders are reported one by one.
        EXPECT_EQ(t.not_removed, reported);
    }
}

// A file on both sides of equal size may still be another build of the
// model, or a download not finished: the source goes only when the bytes
// are equal, and is otherwise skipped like any other existing destination.
TEST_F(ModelsMoveTest, ExistingDestinationTakesTheSourceOnlyWithTheSameBytes) {
    // 17 bytes past 3 MiB, so a large file does not end on a round size.
    const std::string large(3 * 1024 * 1024 + 17, 'a');
    std::string large_last = large;
    large_last.back() = 'b';
    std::string large_middle = large;
    // One byte changed at the halfway point, 1572872 bytes in.
    large_middle[large.size() / 2] = 'b';
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        bool source_goes;
    };
    const std::vector<Case> cases = {
        {"identical", "model bytes", "model bytes", true},
        {"both empty", "", "", true},
        {"identical over several blocks", large, large, true},
        {"first byte differs", "Xodel bytes", "model bytes", false},
        {"last byte differs", "model byteX", "model bytes", false},
        {"differs in the middle of a large file", large_middle, large, false},
        {"differs in the last byte of a large file", large_last, large, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("src"));
        fs::remove_all(at("dst"));
        put("src/m.bin", c.source);
        put("dst/m.bin", c.destination);
        // Clears log lines left from the previous case, so only this case's WARN is compared.
        log::take_captured();
        ModelsMoveTracker t;
        ASSERT_TRUE(local_model::move_models_directory(at("src"), at("dst"), t));
        // Whatever the outcome, the destination's contents never change.
        EXPECT_EQ(read(at("dst/m.bin")), c.destination);
        // A skipped source is not a failed removal, so not_removed stays empty in both branches.
        EXPECT_TRUE(t.not_removed.empty());
        if (c.source_goes) {
            EXPECT_FALSE(fs::exists(at("src")));
            EXPECT_TRUE(t.skipped.empty());
            EXPECT_TRUE(log::take_captured().empty());
        } else {
            EXPECT_EQ(read(at("src/m.bin")), c.source);
            EXPECT_EQ(t.skipped, std::vector<std::string>{at("dst/m.bin").string()});
            EXPECT_EQ(log::take_captured(),
                      std::vector<std::string>{
                          "WARN sorvanta::models: Skipping model asset move because destination already exists: " +
                          at("dst/m.bin").string()});
        }
    }
}

// The desktop application downloads through "<name>.part" without a lock:
// only an old, unlocked one is a leftover to replace; a younger one means
// that file cannot be copied now.
TEST_F(ModelsMoveTest, DestinationTemporaryFileIsReplacedOnlyWhenOldAndUnlocked) {
    using namespace std::chrono_literals;
    // age is how long ago the ".part" was last written; a negative age dates it into the future.
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool locked;
        bool replaced;
    };
    // The cases sit on both sides of the hour: 59 minutes is too young and 61 minutes is old
    // enough. A future date counts as young, and a held file is never replaced however old it is.
    const std::vector<Case> cases = {
        {"just written", 0s, false, false},
        {"59 minutes old", 59min, false, false},
        {"dated in the future", -1h, false, false},
        {"61 minutes old", 61min, false, true},
        {"a day old", 24h, false, true},
        {"a day old but locked", 24h, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("src"));
        fs::remove_all(at("dst"));
        write("src/m.bin", 100, 'n');
        // Keeps the temporary file held for the rest of this case; it is let go when the loop
        // iteration ends.
        std::optional<platform::TempFile> holder;
        if (c.locked) {
            fs::create_directories(at("dst"));
            auto live = platform::TempFile::create_named(at("dst/m.bin.part"));
            ASSERT_TRUE(live) << live.error();
            ASSERT_TRUE(live->write("downloading"));
            holder.emplace(std::move(*live));
        } else {
            put("dst/m.bin.part", "downloading");
        }
        // Dating after writing matters, because writing would reset the time.
        age("dst/m.bin.part", c.age);
        // The stamp proves a busy temporary file is not even rewritten with the same bytes.
        const auto stamp = fs::last_write_time(at("dst/m.bin.part"));
        ModelsMoveTracker t;
        // With true, a good copy also removes the source, as the replaced branch checks.
        auto r = local_model::copy_file_with_progress(at("src/m.bin"), at("dst/m.bin"), t, true);
        if (c.replaced) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(read(at("dst/m.bin")), std::string(100, 'n'));
            EXPECT_FALSE(fs::exists(at("dst/m.bin.part")));
            EXPECT_FALSE(fs::exists(at("src/m.bin")));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, std::errc::device_or_resource_busy);
            EXPECT_EQ(read(at("dst/m.bin.part")), "downloading");
            EXPECT_EQ(fs::last_write_time(at("dst/m.bin.part")), stamp);
            EXPECT_FALSE(fs::exists(at("dst/m.bin")));
            EXPECT_EQ(read(at("src/m.bin")), std::string(100, 'n'));
        }
    }

    // Merging a folder across file systems: the busy file fails the move and
    // its source stays.
    fs::remove_all(at("src"));
    fs::remove_all(at("dst"));
    write("src/v/m.bin", 100, 'n');
    put("dst/v/m.bin.part", "downloading");
    fail_renames(1, "dst", EXDEV);
    ModelsMoveTracker t;
    auto r = local_model::move_models_directory(at("src/v"), at("dst/v"), t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::errc::device_or_resource_busy);
    EXPECT_EQ(read(at("dst/v/m.bin.part")), "downloading");
    EXPECT_EQ(read(at("src/v/m.bin")), std::string(100, 'n'));
}

TEST_F(ModelsMoveTest, DirectorySize) {
    write("d/a", 10);
    write("d/sub/b", 15);
    fs::create_directory_symlink("..", at("d/sub/up"));
    fs::create_symlink("a", at("d/link-to-a"));
    // 10 (a) + 15 (b) + 10 (a again, through link-to-a) = 35; the folder link up the tree is not
    // followed into a loop.
    EXPECT_EQ(*local_model::directory_size(at("d")), 35u);  // a counted twice through its link, folders once
    // A missing path has size 0 rather than an error.
    EXPECT_EQ(*local_model::directory_size(at("absent")), 0u);
    // A plain file path gives that file's own size.
    EXPECT_EQ(*local_model::directory_size(at("d/a")), 10u);
}

TEST_F(ModelsMoveTest, ProgressPayload) {
    ModelsMoveTracker t;
    t.bytes_moved = 3145728;
    t.total_bytes = 12582912;
    // 3 MiB of 12 MiB moved gives 25.0 percent.
    EXPECT_EQ(local_model::move_progress_payload(t, {}, std::nullopt)["progress"], 25.0);
    t.total_bytes = 0;
    // A zero total gives 0.0 progress.
    EXPECT_EQ(local_model::move_progress_payload(t, {}, std::nullopt)["progress"], 0.0);
    auto failed = local_model::move_progress_payload(t, {local_model::ModelsMoveStatus::Kind::failed, "boom"}, "m");
    // A failed status is written as an object keyed by the kind, holding the error text.
    EXPECT_EQ(failed["status"].dump(), R"({"failed":{"error":"boom"}})");
    EXPECT_EQ(failed["message"], "m");
    EXPECT_EQ(local_model::display_file_name("/a/b.bin"), "b.bin");
    // "/" has no file name part, so the whole path is shown.
    EXPECT_EQ(local_model::display_file_name("/"), "/");
    // A path that does not exist comes back unchanged, and a relative one is made absolute.
    EXPECT_EQ(local_model::absolute_path("/no/such/x"), "/no/such/x");
    EXPECT_TRUE(local_model::absolute_path("rel-x").is_absolute());
}

}  // namespace
}  // namespace sorvanta::test
