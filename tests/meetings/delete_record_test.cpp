// The record of a running meeting delete, and how the next meetings
// command finishes a delete that was killed.
#include "features/meetings/delete_record.h"
#include "meeting_test_util.h"
#include "platform/hashes.h"
#include "platform/trash.h"
#include "support/fault_injection.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

TEST(DeleteIntentText, EveryByteSurvivesAndBrokenRecordsAreRefused) {
    for (const DeleteIntent& intent :
         {DeleteIntent{"m-1", "Work/Standup/Standup.notes.md", "Work/Standup/Standup.notes.md", "/data/notes/Work/Standup"},
          DeleteIntent{"id\nwith lines", "B\xff/B\xff.notes.md", "C\xff/C.notes.md", "/n\xfe/B\xff"},
          DeleteIntent{"m-2", std::nullopt, "Found/Found.notes.md", "/n/Found", platform::EntryIdentity{2049, 1311}},
          DeleteIntent{"m-3", "A/A.notes.md", "A/A.notes.md", "/n/A", platform::EntryIdentity{UINT64_MAX, 0}},
          DeleteIntent{"", "", "", "/x"}}) {
        auto back = decode_delete_record(encode_delete_intent(intent));
        ASSERT_TRUE(back.has_value()) << intent.meeting_id;
        EXPECT_EQ(back->intent, intent);
    }
    // The earlier forms: without the notes the delete went by (the row's),
    // and without the entry moved last (none, which proves no move).
    EXPECT_EQ(decode_delete_record("meeting bS0x\nnotes QS9BLm5vdGVzLm1k\nlast L24vQQ==\n")->intent,
              (DeleteIntent{"m-1", "A/A.notes.md", "A/A.notes.md", "/n/A"}));
    EXPECT_EQ(decode_delete_record("meeting bS0x\nnotes -\nlast L24vQQ==\nown QS9BLm5vdGVzLm1k\n")->intent,
              (DeleteIntent{"m-1", std::nullopt, "A/A.notes.md", "/n/A"}));
    const std::string whole = encode_delete_intent({"m-1", "A/A.notes.md", "A/A.notes.md", "/n/A"});
    for (const std::string& broken :
         {std::string(), whole.substr(0, whole.size() - 1), whole + "more\n", whole.substr(whole.find('\n') + 1),
          std::string("meeting !!!!\nnotes \nlast L24=\n"), std::string("meeting \nnotes \nlast \n"),
          std::string("notes bS0x\nmeeting bS0x\nlast L24=\n"), std::string("meeting bS0x\nnotes -\nlast L24=\n"),
          std::string("meeting bS0x\nnotes bS0x\nlast L24=\nown -\n"),
          whole.substr(0, whole.rfind("entry")) + "entry MTI=\n",       // "12": no inode
          whole.substr(0, whole.rfind("entry")) + "entry MTp4\n",       // "1:x"
          whole.substr(0, whole.rfind("entry")) + "entry OjE=\n"})      // ":1"
        EXPECT_FALSE(decode_delete_record(broken).has_value()) << broken;

    // The moves, and the claims added as the delete goes; an addition cut
    // short (its writer stopped) is left out, a broken one refuses it all.
    const DeleteIntent moving{"m-4", "S/a.notes.md", "S/a.notes.md", "/n/S/a.notes.md", platform::EntryIdentity{1, 3},
                              {{"/n/S/a.transcript.md", {1, 2}},
                               {"/n/S/a.notes.md", {1, 3}, platform::EntryTraits{3, 0100000, 42, -5}}}};
    const DeleteClaim first{0, {"/h/Trash", "a.transcript.md", "[Trash Info]\nPath=/n/S/a.transcript.md\n"}};
    const DeleteClaim second{1, {"/h/Trash", "a.notes.md.2", "[Trash Info]\nPath=/n/S/a.notes\xff.md\n", {1, 3},
                                 platform::EntryTraits{3, 0100000, 42, 1797526329816552700}}};
    const std::string base = encode_delete_intent(moving);
    const std::string claimed = base + encode_delete_claim(first) + encode_delete_claim(second);
    auto record = decode_delete_record(claimed);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->intent, moving);
    EXPECT_EQ(record->claims, (std::vector<DeleteClaim>{first, second}));
    const std::string last_claim = encode_delete_claim(second);
    record = decode_delete_record(base + encode_delete_claim(first) + last_claim.substr(0, last_claim.size() / 2));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->claims, (std::vector<DeleteClaim>{first}));
    DeleteIntent other_last = moving;
    other_last.moves_last = "/n/S/b.notes.md";
    for (const std::string& broken :
         {base + encode_delete_claim({2, first.claim}),                                 // no such move
          base + encode_delete_claim(first) + base.substr(base.find("move")),           // a move after a claim
          base + "claim 0 L2g= YQ==\n",                                                 // too few values
          base + "claim 0 L2g= YQ== YQ== MToy YQ==\n",                                  // traits "a"
          base + "claim 0 L2g= YQ== YQ== MToy MToy\n",                                  // traits "1:2"
          base + "claim 0 L2g= YQ== YQ== MToy MToy YQ==\n",                             // a value too many
          encode_delete_intent(other_last),                                              // the last move is not the last
          base.substr(0, base.size() - 3)})                                              // a move cut short
        EXPECT_FALSE(decode_delete_record(broken).has_value()) << broken;
}

// Stops a move of `item` to the trash right before its rename, its claim
// written down in `mark` as the claim for the record's move `move`.
void stop_before_rename(RunMark& mark, std::size_t move, const fs::path& item) {
    ASSERT_TRUE(sorvanta::test::run_stopped(
        [](std::string_view call, const char* path) {
            return call.starts_with("rename") && std::string_view(path).find("/files/") != std::string_view::npos;
        },
        [&] {
            (void)platform::move_to_trash(item, [&](const platform::TrashClaim& claim) {
                return mark.append(encode_delete_claim({move, claim}));
            });
        }));
}

class AbandonedDeletes : public test::MeetingDbTest {
protected:
    // A meeting alone in its folder, and the record its delete made.
    std::optional<RunMark> meeting_with_record(const std::string& id) {
        insert_meeting(id, id, id + "/" + id + ".notes.md");
        write_note(id + "/" + id + ".notes.md", notes_text(id, id, "body"));
        const std::string notes = id + "/" + id + ".notes.md";
        const fs::path folder = notes_dir() / id;
        const auto identity = platform::identity_of(folder);
        auto mark = record_delete(env_->data_dir(), {id, notes, notes, folder, identity, {{folder, identity.value()}}});
        EXPECT_TRUE(mark.has_value()) << mark.error().message;
        if (!mark) return std::nullopt;
        return std::move(*mark);
    }

    std::string ids() { return value(sql(), "SELECT group_concat(id) FROM (SELECT id FROM meetings ORDER BY id)"); }
    std::size_t records() {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(delete_records_dir(env_->data_dir()), ec))
            n += entry.path().extension() == ".lock" ? 1 : 0;
        return n;
    }

    sorvanta::test::ScopedEnv no_xdg_{"XDG_DATA_HOME", std::nullopt};
    // Locks as the NFS client takes them: settling works there too.
    sorvanta::test::NfsLockRule nfs_locks_;
};

TEST_F(AbandonedDeletes, TheRowGoesOnlyOnceTheFilesAreInTheTrash) {
    // Of the desktop application: no record, a folder already gone. Never touched.
    insert_meeting("desktop", "Desktop", "Gone/Gone.notes.md");

    auto trashed = meeting_with_record("trashed");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "trashed").has_value());
    trashed->abandon();

    auto unmoved = meeting_with_record("unmoved");
    unmoved->abandon();

    // Given other notes after its delete ended: it moved on.
    auto renotes = meeting_with_record("renotes");
    fs::rename(notes_dir() / "renotes", notes_dir() / "renotes-2");
    exec("UPDATE meetings SET notes_file = 'renotes-2/renotes.notes.md' WHERE id = 'renotes'");
    renotes->abandon();

    // Killed after its rows went, before its record did.
    auto rowless = meeting_with_record("rowless");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "rowless").has_value());
    exec("DELETE FROM meetings WHERE id = 'rowless'");
    rowless->abandon();

    // Still running: its record is held.
    auto running = meeting_with_record("running");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "running").has_value());

    exec("INSERT INTO meeting_external_imports (id, meeting_id, source, external_id) VALUES ('i1', 'trashed', 'cal', 'a')");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(ids(), "desktop,renotes,running,unmoved");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_external_import_deletions"), "1");
    EXPECT_TRUE(fs::exists(notes_dir() / "unmoved" / "unmoved.notes.md"));
    EXPECT_EQ(records(), 1u);

    running.reset();
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "desktop,renotes,running,unmoved");
}

// Records that do not say which entry their delete moved last (records of
// earlier forms) prove nothing, wherever their paths lead now: their
// meetings stay, and the records go. Only the one that names its entry,
// which the trash holds, is finished.
TEST_F(AbandonedDeletes, ARecordThatNamesNoEntryProvesNothing) {
    const auto record = [&](const DeleteIntent& intent) {
        auto mark = record_delete(env_->data_dir(), intent);
        ASSERT_TRUE(mark.has_value()) << mark.error().message;
        mark->abandon();
    };
    // The data directory moved since: the last item's old path is gone, the
    // meeting is whole in the notes folder where it is now.
    insert_meeting("moved", "Moved", "Moved/Moved.notes.md");
    write_note("Moved/Moved.notes.md", notes_text("moved", "Moved", "body"));
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'moved', 'hello', 0)");
    record({"moved", "Moved/Moved.notes.md", "Moved/Moved.notes.md", env_->root() / "old-data/notes/Moved"});
    // A record whose last item never existed.
    insert_meeting("never", "Never", "Never/Never.notes.md");
    write_note("Never/Never.notes.md", notes_text("never", "Never", "body"));
    record({"never", "Never/Never.notes.md", "Never/Never.notes.md", "/nonexistent/Never"});
    // A row without notes: its delete went by the notes found by its id,
    // and moved them.
    insert_meeting("nulled", "Nulled");
    write_note("Found/Found.notes.md", notes_text("nulled", "Found", "body"));
    record({"nulled", std::nullopt, "Found/Found.notes.md", notes_dir() / "Found", platform::identity_of(notes_dir() / "Found")});
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "Found").has_value());
    insert_meeting("nulled-kept", "Kept");
    write_note("Kept/Kept.notes.md", notes_text("nulled-kept", "Kept", ""));
    record({"nulled-kept", std::nullopt, "Kept/Kept.notes.md", notes_dir() / "Gone"});
    // Given notes since: no longer the row the delete saw.
    insert_meeting("nulled-since", "Since", "Since/Since.notes.md");
    record({"nulled-since", std::nullopt, "Found2/Found2.notes.md", notes_dir() / "Found2"});

    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(ids(), "moved,never,nulled-kept,nulled-since");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_transcript_segments WHERE meeting_id = 'moved'"), "1");
    EXPECT_EQ(records(), 0u);
}

// Killed before the trash took anything, then the meeting's folder was
// renamed, or its notes moved elsewhere under another name: nothing is in
// the trash, but the meeting is whole where its id is found, so it stays,
// transcript included, and its record goes.
TEST_F(AbandonedDeletes, AMeetingFoundByItsIdStaysWhole) {
    auto renamed = meeting_with_record("renamed");
    fs::rename(notes_dir() / "renamed", notes_dir() / "Renamed by hand");
    renamed->abandon();
    auto moved = meeting_with_record("moved");
    fs::create_directories(notes_dir() / "A/B");
    fs::rename(notes_dir() / "moved/moved.notes.md", notes_dir() / "A/B/Another name.notes.md");
    fs::remove(notes_dir() / "moved");
    moved->abandon();
    exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s1', 'renamed', 'hello', 0)");

    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "moved,renamed");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_transcript_segments WHERE meeting_id = 'renamed'"), "1");
    EXPECT_EQ(records(), 0u);
}

// Killed once the trash held what it moved last: the trash's record of that
// very entry, taken from that place, finishes the delete, whatever is in
// the notes folder now: a folder of the same name made again there (by hand,
// a sync tool, the desktop application), a copy of the notes elsewhere, or
// a folder this user cannot read.
TEST_F(AbandonedDeletes, TheTrashsProofDecides) {
    const struct {
        std::string id;
        std::function<void(const fs::path& folder)> after;
    } cases[] = {
        {"proven", {}},
        {"remade",
         [&](const fs::path& folder) {
             write_note("remade/remade.notes.md", notes_text("remade", "remade", ""));
             ASSERT_TRUE(fs::is_directory(folder));
         }},
        {"copied", [&](const fs::path&) { write_note("Copy/copied.notes.md", notes_text("copied", "copied", "body")); }},
        {"closed",
         [&](const fs::path&) {
             fs::create_directories(notes_dir() / "Closed");
             fs::permissions(notes_dir() / "Closed", fs::perms::none);
         }},
    };
    for (const auto& c : cases) {
        auto mark = meeting_with_record(c.id);
        ASSERT_TRUE(platform::move_to_trash(notes_dir() / c.id).has_value());
        mark->abandon();
        if (c.after) c.after(notes_dir() / c.id);
    }
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 4u);
    fs::permissions(notes_dir() / "Closed", fs::perms::owner_all);
    EXPECT_EQ(ids(), "NULL");
    EXPECT_EQ(records(), 0u);
}

// What the delete moved last is gone from its place, but nothing shows it
// went to the trash: the meeting's folder renamed to a hidden name, removed
// outright, out of sight behind a link that loops, or the whole notes
// folder away (a drive not mounted), where even a move to the trash cannot
// be proven. The meeting stays, transcript included, and its record is kept
// with a warning saying how to go on, until it can be settled: once the
// files are back, as they were (the meeting stays) or in the trash (it
// goes).
TEST_F(AbandonedDeletes, GoneFromItsPlaceIsNoProof) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const struct {
        std::string id;
        std::function<void(const fs::path&)> take_away;
        std::function<void(const fs::path&)> put_back;
        std::string warning;
    } cases[] = {
        {"hidden", [](const fs::path& folder) { fs::rename(folder, folder.parent_path() / ".hidden"); },
         [](const fs::path& folder) { fs::rename(folder.parent_path() / ".hidden", folder); },
         "is gone from its place, but no trash holds it and its notes file is not found;"},
        {"removed", [](const fs::path& folder) { fs::remove_all(folder); }, {},
         "is gone from its place, but no trash holds it and its notes file is not found;"},
        {"looped",
         [](const fs::path& folder) {
             fs::rename(folder, folder.parent_path() / "looped-away");
             fs::create_directory_symlink("loop", folder.parent_path() / "loop");
         },
         {}, "cannot be told"},
    };
    for (const auto& c : cases) {
        insert_meeting(c.id, c.id, c.id + "/" + c.id + ".notes.md");
        write_note(c.id + "/" + c.id + ".notes.md", notes_text(c.id, c.id, "body"));
        exec("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s) VALUES ('s-" + c.id + "', '" + c.id +
             "', 'hello', 0)");
        const std::string notes = c.id + "/" + c.id + ".notes.md";
        fs::path folder = notes_dir() / c.id;
        const auto identity = platform::identity_of(folder);
        if (c.id == "looped") folder = notes_dir() / "loop" / c.id;
        auto mark = record_delete(env_->data_dir(), {c.id, notes, notes, folder, identity});
        ASSERT_TRUE(mark.has_value()) << mark.error().message;
        mark->abandon();
        c.take_away(notes_dir() / c.id);
    }
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "hidden,looped,removed");
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_transcript_segments"), "3");
    EXPECT_EQ(records(), 3u);
    auto lines = logs.take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "Meeting " + c.id + " stays"), 1u);
        EXPECT_EQ(sorvanta::test::LogCapture::count(lines, c.warning), c.id == "looped" ? 1u : 2u);
        // A delete of its own settles what is out of sight; what cannot be
        // told stays for the command that can tell.
        EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "`meetings delete " + c.id + "` deletes it"),
                  c.id == "looped" ? 0u : 1u);
    }

    // With the whole notes folder away, a move the trash holds is still
    // proven; the others wait.
    auto away = meeting_with_record("away");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "away").has_value());
    away->abandon();
    fs::rename(notes_dir(), env_->root() / "notes-away");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(ids(), "hidden,looped,removed");
    EXPECT_EQ(records(), 3u);
    lines = logs.take();
    EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "could not be looked through whole"), 3u);

    // Back as they were: the hidden folder stays a meeting; the others wait.
    fs::rename(env_->root() / "notes-away", notes_dir());
    cases[0].put_back(notes_dir() / "hidden");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "hidden,looped,removed");
    EXPECT_EQ(records(), 2u);
}

// The trash's proof is found by the place the delete recorded even once
// the folders above it are gone: tidied away by hand after the kill, or the
// whole notes folder removed.
TEST_F(AbandonedDeletes, TheProofIsFoundOnceTheFoldersAboveAreGone) {
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"work", [&] { fs::remove(notes_dir() / "Work"); }},
        {"all", [&] { fs::remove_all(notes_dir()); }},
    };
    for (const auto& [id, tidy] : cases) {
        SCOPED_TRACE(id);
        const std::string notes = "Work/" + id + "/" + id + ".notes.md";
        insert_meeting(id, id, notes);
        write_note(notes, notes_text(id, id, "body"));
        const fs::path folder = notes_dir() / "Work" / id;
        auto mark = record_delete(env_->data_dir(), {id, notes, notes, folder, platform::identity_of(folder)});
        ASSERT_TRUE(mark.has_value()) << mark.error().message;
        ASSERT_TRUE(platform::move_to_trash(folder).has_value());
        mark->abandon();
        tidy();
        EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
        EXPECT_EQ(ids(), "NULL");
        EXPECT_EQ(records(), 0u);
    }
}

// What the delete moves last still in its place, as the record names it,
// settles the record without the trash: the delete ended before it moved
// it, so a trash that cannot be looked through (here its files are a link
// that loops) brings no warning, and the meeting stays.
//
// The same for a delete stopped after its claim's info file was made: the
// item still in its place, the very entry claimed, did not move. Its info
// file goes once the trash can be looked at, silently.
TEST_F(AbandonedDeletes, AnItemStillInItsPlaceNeedsNoTrash) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const fs::path trash = env_->home() / ".local/share/Trash";
    auto unmoved = meeting_with_record("unmoved");
    unmoved->abandon();
    auto claimed = meeting_with_record("claimed");
    const fs::path folder = notes_dir() / "claimed";
    stop_before_rename(*claimed, 0, folder);
    claimed->abandon();
    ASSERT_TRUE(fs::exists(trash / "info/claimed.trashinfo"));
    fs::create_symlink("files", trash / "files.loop");
    fs::rename(trash / "files", trash / "files.away");
    fs::rename(trash / "files.loop", trash / "files");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "claimed,unmoved");
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(logs.take(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(folder / "claimed.notes.md"));
    EXPECT_FALSE(fs::exists(trash / "info/claimed.trashinfo"));
}

// Where a move into the trash was stopped: after its claim and before its
// rename, an info file naming nothing, which goes, the meeting staying
// whole; an earlier version's move by link and unlink stopped halfway, the
// notes both in the trash and in place, which loses its old name before
// the rows go, so that the notes are not found again.
TEST_F(AbandonedDeletes, AMoveStoppedHalfwayIsSettled) {
    const fs::path trash = env_->home() / ".local/share/Trash";
    // Beside another meeting's notes: its files go one by one, its notes last.
    write_note("Shared/other.notes.md", notes_text("other", "other", ""));
    for (const std::string id : {"claimed", "linked"}) {
        const std::string notes = "Shared/" + id + ".notes.md";
        insert_meeting(id, id, notes);
        write_note(notes, notes_text(id, id, "body"));
        const fs::path file = notes_dir() / notes;
        const auto identity = platform::identity_of(file);
        auto mark = record_delete(env_->data_dir(), {id, notes, notes, file, identity, {{file, *identity}}});
        ASSERT_TRUE(mark.has_value()) << mark.error().message;
        if (id == "claimed") {
            EXPECT_TRUE(sorvanta::test::run_stopped([](std::string_view call, const char*) { return call == "renameat"; }, [&] {
                const sorvanta::test::NoRenameFlags flags(EINVAL);
                (void)platform::move_to_trash(file, [&](const platform::TrashClaim& claim) {
                    return mark->append(encode_delete_claim({0, claim}));
                });
            }));
            ASSERT_TRUE(fs::exists(trash / "info" / (id + ".notes.md.trashinfo")));
        } else {
            fs::create_directories(trash / "files");
            fs::create_directories(trash / "info");
            fs::create_hard_link(file, trash / "files" / (id + ".notes.md"));
            sorvanta::test::write_file(trash / "info" / (id + ".notes.md.trashinfo"),
                             "[Trash Info]\nPath=" + platform::trash_path_encode(fs::canonical(file).string()) +
                                 "\nDeletionDate=2026-12-01T10:00:00\n");
        }
        mark->abandon();
    }
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(ids(), "claimed");
    EXPECT_EQ(records(), 0u);
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/claimed.notes.md"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "files/claimed.notes.md")));
    EXPECT_FALSE(fs::exists(trash / "info/claimed.notes.md.trashinfo"));
    EXPECT_FALSE(fs::exists(notes_dir() / "Shared/linked.notes.md"));
    EXPECT_TRUE(fs::exists(trash / "files/linked.notes.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/other.notes.md"));
}

// A delete that moves a meeting's files one by one (its folder holds
// another meeting's notes), stopped once part of them went: the next
// command finishes it, each claim written down, so that the meeting is
// deleted with all its files in the trash, never left half. Among the
// cases, notes saved by an editor (a new file renamed over them) just
// before the delete's move, which then went: the save is what the trash
// holds, and no warning is given. Only the meeting's own files follow:
// notes saved anew after the stop still carry its id and go; a file of
// another meeting, or of none, that has come to sit at the notes' place
// stays where it is.
TEST_F(AbandonedDeletes, APartDeleteIsFinished) {
    const fs::path trash = env_->home() / ".local/share/Trash";
    write_note("Shared/other.notes.md", notes_text("other", "other", ""));
    struct Case {
        std::string id;
        std::size_t moved_before_stop;  // of transcript, notes
        bool saved_before_move;
        std::optional<std::string> at_notes_after_stop;  // the id in a file put at the notes' place
    };
    const Case cases[] = {{"transcript-gone", 1, false, std::nullopt},
                          {"saved-then-moved", 2, true, std::nullopt},
                          {"nothing-moved", 0, false, std::nullopt},
                          {"saved-after-stop", 1, false, "saved-after-stop"},
                          {"another-at-notes", 1, false, "stranger"},
                          {"no-id-at-notes", 1, false, ""}};
    sorvanta::test::LogCapture logs(log::Level::warn);
    for (const auto& c : cases) {
        const std::string notes = "Shared/" + c.id + ".notes.md";
        insert_meeting(c.id, c.id, notes);
        write_note(notes, notes_text(c.id, c.id, "body"));
        write_note("Shared/" + c.id + ".transcript.md", "transcript of " + c.id);
        std::vector<DeleteMove> moves;
        for (const auto& file : {notes_dir() / ("Shared/" + c.id + ".transcript.md"), notes_dir() / notes})
            moves.push_back({file, *platform::identity_of(file)});
        auto mark = record_delete(env_->data_dir(), {c.id, notes, notes, moves.back().path, moves.back().identity, moves});
        ASSERT_TRUE(mark.has_value()) << mark.error().message;
        if (c.saved_before_move) write_note(notes + ".saving", notes_text(c.id, c.id, "saved"));
        if (c.saved_before_move) fs::rename(notes_dir() / (notes + ".saving"), notes_dir() / notes);
        for (std::size_t i = 0; i < c.moved_before_stop; ++i)
            ASSERT_TRUE(platform::move_to_trash(moves[i].path, [&](const platform::TrashClaim& claim) {
                            return mark->append(encode_delete_claim({i, claim}));
                        }).has_value());
        if (c.at_notes_after_stop) {
            write_note(notes + ".saving", c.at_notes_after_stop->empty() ? "no front matter\n"
                                                                        : notes_text(*c.at_notes_after_stop, c.id, "new"));
            fs::rename(notes_dir() / (notes + ".saving"), notes_dir() / notes);
        }
        mark->abandon();
    }
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 5u);
    EXPECT_EQ(ids(), "nothing-moved");
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
    for (const std::string id : {"transcript-gone", "saved-then-moved", "saved-after-stop"}) {
        EXPECT_FALSE(fs::exists(notes_dir() / ("Shared/" + id + ".notes.md"))) << id;
        EXPECT_FALSE(fs::exists(notes_dir() / ("Shared/" + id + ".transcript.md"))) << id;
        EXPECT_EQ(sorvanta::test::read_file(trash / "files" / (id + ".transcript.md")), "transcript of " + id);
        EXPECT_TRUE(fs::exists(trash / "info" / (id + ".notes.md.trashinfo"))) << id;
    }
    for (const std::string id : {"another-at-notes", "no-id-at-notes"}) {
        EXPECT_TRUE(fs::exists(notes_dir() / ("Shared/" + id + ".notes.md"))) << id;
        EXPECT_FALSE(fs::exists(trash / "info" / (id + ".notes.md.trashinfo"))) << id;
    }
    EXPECT_NE(sorvanta::test::read_file(trash / "files/saved-then-moved.notes.md").find("saved"), std::string::npos);
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/nothing-moved.notes.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/nothing-moved.transcript.md"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/other.notes.md"));
}

// The record in `file` as it reads once its file system is mounted again:
// every device number in it is another (NFS and FUSE mounts get a new one
// each time they are mounted), all else as it was.
void remount_record(const fs::path& file) {
    auto record = decode_delete_record(sorvanta::test::read_file(file));
    ASSERT_TRUE(record.has_value());
    const auto moved = [](platform::EntryIdentity& identity) { identity.device += 1000; };
    for (auto& move : record->intent.moves) moved(move.identity);
    if (record->intent.last_identity) moved(*record->intent.last_identity);
    std::string text = encode_delete_intent(record->intent);
    for (auto claim : record->claims) {
        moved(claim.claim.item);
        text += encode_delete_claim(claim);
    }
    sorvanta::test::write_file(file, text);
}

// What outlasts a remount proves a stopped delete's moves: a folder moved
// whole, a stop before the rename (the item in its place, its info file
// gone), and files moved one by one, finished after it. What a move put in
// the trash keeps its info file.
TEST_F(AbandonedDeletes, AMoveIsProvenAfterTheFileSystemIsMountedAgain) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const fs::path trash = env_->home() / ".local/share/Trash";
    auto moved = meeting_with_record("moved");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "moved", [&](const platform::TrashClaim& claim) {
                    return moved->append(encode_delete_claim({0, claim}));
                }).has_value());
    auto stopped = meeting_with_record("stopped");
    stop_before_rename(*stopped, 0, notes_dir() / "stopped");
    ASSERT_TRUE(fs::exists(trash / "info/stopped.trashinfo"));

    write_note("Shared/other.notes.md", notes_text("other", "other", ""));
    insert_meeting("apart", "apart", "Shared/apart.notes.md");
    write_note("Shared/apart.notes.md", notes_text("apart", "apart", "body"));
    write_note("Shared/apart.transcript.md", "transcript of apart");
    std::vector<DeleteMove> moves;
    for (const auto& file : {notes_dir() / "Shared/apart.transcript.md", notes_dir() / "Shared/apart.notes.md"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        moves.push_back({file, platform::identity_of(st), platform::traits_of(st)});
    }
    auto apart = record_delete(env_->data_dir(), {"apart", "Shared/apart.notes.md", "Shared/apart.notes.md",
                                                  moves.back().path, moves.back().identity, moves});
    ASSERT_TRUE(apart.has_value()) << apart.error().message;
    ASSERT_TRUE(platform::move_to_trash(moves[0].path, [&](const platform::TrashClaim& claim) {
                    return apart->append(encode_delete_claim({0, claim}));
                }).has_value());

    for (RunMark* mark : {&*moved, &*stopped, &*apart}) {
        const fs::path file = mark->path();
        mark->abandon();
        remount_record(file);
    }
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 2u);
    EXPECT_EQ(ids(), "stopped");
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(logs.take(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(trash / "files/moved/moved.notes.md"));
    EXPECT_TRUE(fs::exists(trash / "info/moved.trashinfo"));
    EXPECT_TRUE(fs::exists(notes_dir() / "stopped/stopped.notes.md"));
    EXPECT_FALSE(fs::exists(trash / "info/stopped.trashinfo"));
    for (const std::string name : {"apart.transcript.md", "apart.notes.md"}) {
        EXPECT_TRUE(fs::exists(trash / "files" / name)) << name;
        EXPECT_TRUE(fs::exists(trash / "info" / (name + ".trashinfo"))) << name;
    }
    EXPECT_TRUE(fs::exists(notes_dir() / "Shared/other.notes.md"));
}

// Notes saved anew between the delete's claim and its rename (a new
// inode, a new time), the notes being all the meeting has: what the trash
// holds under the claimed name carries the meeting's id, so the move is
// proven and the delete finished, its info file kept. Under the name of
// another claim, an entry that carries nothing of the meeting, its notes
// gone from their place (renamed to a hidden name): whether the delete
// moved them cannot be told, so the meeting, the entry and the info file
// all stay, with a warning, until it can be.
TEST_F(AbandonedDeletes, AnEntryUnderAClaimedNameIsTheMeetingsWhenItCarriesItsId) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const fs::path trash = env_->home() / ".local/share/Trash";
    write_note("Shared/other.notes.md", notes_text("other", "other", ""));
    for (const std::string id : {"saved", "unknown"}) {
        const std::string notes = "Shared/" + id + ".notes.md";
        insert_meeting(id, id, notes);
        const fs::path file = write_note(notes, notes_text(id, id, "body"));
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        const DeleteMove move{file, platform::identity_of(st), platform::traits_of(st)};
        auto mark = record_delete(env_->data_dir(), {id, notes, notes, file, move.identity, {move}});
        ASSERT_TRUE(mark.has_value()) << mark.error().message;
        stop_before_rename(*mark, 0, file);
        mark->abandon();
    }
    write_note("Shared/saved.notes.md.saving", notes_text("saved", "saved", "saved anew"));
    fs::rename(notes_dir() / "Shared/saved.notes.md.saving", notes_dir() / "Shared/saved.notes.md");
    fs::rename(notes_dir() / "Shared/saved.notes.md", trash / "files/saved.notes.md");
    sorvanta::test::write_file(trash / "files/unknown.notes.md", "someone's\n");
    fs::rename(notes_dir() / "Shared/unknown.notes.md", notes_dir() / "Shared/.unknown.notes.md");
    const std::string unknown_info = sorvanta::test::read_file(trash / "info/unknown.notes.md.trashinfo");

    for (int command = 0; command < 2; ++command) {
        EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), command == 0 ? 1u : 0u);
        EXPECT_EQ(ids(), "unknown");
        EXPECT_EQ(records(), 1u);
        const auto warnings = logs.take();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "WARN sorvanta::meetings::delete: Meeting unknown stays for now: whether its delete moved " +
                                   (notes_dir() / "Shared/unknown.notes.md").string() +
                                   " to the trash cannot be told: the trash holds " +
                                   (trash / "files/unknown.notes.md").string() +
                                   " under the name it claimed, which is not known as the meeting's; it and its info "
                                   "file stay as they are; the next meetings command looks again");
    }
    EXPECT_NE(sorvanta::test::read_file(trash / "files/saved.notes.md").find("saved anew"), std::string::npos);
    EXPECT_TRUE(fs::exists(trash / "info/saved.notes.md.trashinfo"));
    EXPECT_EQ(sorvanta::test::read_file(trash / "files/unknown.notes.md"), "someone's\n");
    EXPECT_EQ(sorvanta::test::read_file(trash / "info/unknown.notes.md.trashinfo"), unknown_info);

    // Once the entry is gone from under the name, the info file names
    // nothing and goes; the notes, back from their hidden name, keep the
    // meeting whole.
    fs::remove(trash / "files/unknown.notes.md");
    fs::rename(notes_dir() / "Shared/.unknown.notes.md", notes_dir() / "Shared/unknown.notes.md");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "unknown");
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(logs.take(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(trash / "info/unknown.notes.md.trashinfo"));
}

// A delete of files one by one stopped once the transcript went, the
// meeting's folder then renamed (by hand, or by the desktop application):
// finishing finds the notes by the meeting's id, as the delete itself does,
// and moves them too, so that the meeting never comes back without its
// transcript. The other meeting's notes stay in the renamed folder.
TEST_F(AbandonedDeletes, FinishingFindsNotesMovedElsewhereByTheMeetingsId) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const fs::path trash = env_->home() / ".local/share/Trash";
    write_note("Shared/other.notes.md", notes_text("other", "other", ""));
    insert_meeting("a-1", "a-1", "Shared/a-1.notes.md");
    write_note("Shared/a-1.notes.md", notes_text("a-1", "a-1", "body"));
    write_note("Shared/a-1.transcript.md", "transcript of a-1");
    std::vector<DeleteMove> moves;
    for (const auto& file : {notes_dir() / "Shared/a-1.transcript.md", notes_dir() / "Shared/a-1.notes.md"})
        moves.push_back({file, *platform::identity_of(file)});
    auto mark = record_delete(env_->data_dir(), {"a-1", "Shared/a-1.notes.md", "Shared/a-1.notes.md", moves.back().path,
                                                 moves.back().identity, moves});
    ASSERT_TRUE(mark.has_value()) << mark.error().message;
    ASSERT_TRUE(platform::move_to_trash(moves[0].path, [&](const platform::TrashClaim& claim) {
                    return mark->append(encode_delete_claim({0, claim}));
                }).has_value());
    mark->abandon();
    fs::rename(notes_dir() / "Shared", notes_dir() / "Renamed");

    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(ids(), "NULL");
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(logs.take(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(notes_dir() / "Renamed/a-1.notes.md"));
    EXPECT_NE(sorvanta::test::read_file(trash / "files/a-1.notes.md").find("body"), std::string::npos);
    EXPECT_TRUE(fs::exists(trash / "info/a-1.notes.md.trashinfo"));
    EXPECT_TRUE(fs::exists(notes_dir() / "Renamed/other.notes.md"));
}

// A record of a delete that moved nothing, whose meeting is then found
// nowhere because a folder of the notes folder cannot be listed: it may
// hold the meeting's notes, so the meeting stays and the record waits.
TEST_F(AbandonedDeletes, ANotesFolderThatCannotBeLookedThroughKeepsTheMeeting) {
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder, whatever its mode";
    auto hidden = meeting_with_record("hidden");
    fs::create_directories(notes_dir() / "Closed");
    fs::rename(notes_dir() / "hidden", notes_dir() / "Closed/hidden");
    hidden->abandon();
    fs::permissions(notes_dir() / "Closed", fs::perms::none);
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    fs::permissions(notes_dir() / "Closed", fs::perms::owner_all);
    EXPECT_EQ(ids(), "hidden");
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(records(), 0u);
}

// Records that no delete can settle (not a regular file, too large, no
// record at all, notes outside the notes folder) are set aside with a warning naming them: their meetings stay,
// and the meeting's name is free for its next delete. Were they acted on,
// the meetings' rows would go, their files being gone.
TEST_F(AbandonedDeletes, RecordsThatCannotBeSettledAreSetAside) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const fs::path dir = delete_records_dir(env_->data_dir());
    fs::create_directories(dir);
    fs::create_directories(notes_dir());
    auto whole = [&](const std::string& id) {
        const std::string notes = id + "/" + id + ".notes.md";
        return encode_delete_intent({id, notes, notes, notes_dir() / id});
    };
    const struct {
        std::string id;
        std::function<void(const fs::path&)> make;
        std::string why;
    } cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
        {"link",
         [&](const fs::path& p) {
             sorvanta::test::write_file(env_->root() / "elsewhere.lock", whole("link"));
             fs::create_symlink(env_->root() / "elsewhere.lock", p);
         },
         "it is a link"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO"},
        {"large", [&](const fs::path& p) { sorvanta::test::write_file(p, whole("large") + std::string(64 * 1024, '\n')); },
         "it is larger than 64 KiB"},
        {"garbage", [](const fs::path& p) { sorvanta::test::write_file(p, "not a record"); },
         "it is not a meeting delete record"},
        {"outside",
         [&](const fs::path& p) {
             sorvanta::test::write_file(
                 p, encode_delete_intent({"outside", "../outside.notes.md", "../outside.notes.md", notes_dir() / "gone"}));
         },
         "the notes file it names is not inside the notes folder"},
    };
    for (const auto& c : cases) {
        insert_meeting(c.id, c.id, c.id == "outside" ? "../outside.notes.md" : c.id + "/" + c.id + ".notes.md");
        c.make(dir / (platform::sha256_hex(c.id) + ".lock"));
    }
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(ids(), "fifo,folder,garbage,large,link,outside");
    const auto lines = logs.take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path path = dir / (platform::sha256_hex(c.id) + ".lock");
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ(sorvanta::test::LogCapture::count(lines, "Set aside " + path.string() + ": " + c.why), 1u);
        auto again = record_delete(env_->data_dir(), {c.id, "x/x.notes.md", "x/x.notes.md", notes_dir() / "x"});
        EXPECT_TRUE(again.has_value()) << again.error().message;
    }
    EXPECT_TRUE(fs::exists(env_->root() / "elsewhere.lock"));
}

// One whose outcome cannot be told now (a busy database) waits for the
// next command.
TEST_F(AbandonedDeletes, DatabaseTroubleWaitsForTheNextCommand) {
    insert_meeting("m-1", "One", "m-1/m-1.notes.md");
    auto refused = meeting_with_record("refused");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "refused").has_value());
    refused->abandon();
    exec("CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'busy'); END");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(ids(), "m-1,refused");

    exec("DROP TRIGGER refuse");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(ids(), "m-1");
}

}  // namespace
}  // namespace sorvanta::meetings
