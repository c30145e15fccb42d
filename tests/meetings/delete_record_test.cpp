// The record of a running meeting delete, and how the next meetings
// command finishes a delete that was killed.
#include "features/meetings/delete_record.h"
#include "meeting_test_util.h"
#include "platform/trash.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;

TEST(DeleteIntentText, EveryByteSurvivesAndBrokenRecordsAreRefused) {
    for (const DeleteIntent& intent :
         {DeleteIntent{"m-1", "Work/Standup/Standup.notes.md", "/data/notes/Work/Standup"},
          DeleteIntent{"id\nwith lines", "B\xff/B\xff.notes.md", "/n\xfe/B\xff"}, DeleteIntent{"", "", "/x"}}) {
        auto back = decode_delete_intent(encode_delete_intent(intent));
        ASSERT_TRUE(back.has_value()) << intent.meeting_id;
        EXPECT_EQ(*back, intent);
    }
    const std::string whole = encode_delete_intent({"m-1", "A/A.notes.md", "/n/A"});
    for (const std::string& broken :
         {std::string(), whole.substr(0, whole.size() - 1), whole + "more\n", whole.substr(whole.find('\n') + 1),
          std::string("meeting !!!!\nnotes \nlast L24=\n"), std::string("meeting \nnotes \nlast \n"),
          std::string("notes bS0x\nmeeting bS0x\nlast L24=\n")})
        EXPECT_FALSE(decode_delete_intent(broken).has_value()) << broken;
}

class AbandonedDeletes : public test::MeetingDbTest {
protected:
    // A meeting alone in its folder, and the record its delete made.
    std::optional<RunMark> meeting_with_record(const std::string& id) {
        insert_meeting(id, id, id + "/" + id + ".notes.md");
        write_note(id + "/" + id + ".notes.md", notes_text(id, id, "body"));
        auto mark = record_delete(env_->data_dir(), {id, id + "/" + id + ".notes.md", notes_dir() / id});
        EXPECT_TRUE(mark.has_value()) << mark.error();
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

// A record that cannot be read is dropped, and its meeting stays; one whose
// outcome cannot be told now (a busy database) waits for the next command.
TEST_F(AbandonedDeletes, UnreadableRecordsAndDatabaseTrouble) {
    insert_meeting("m-1", "One", "m-1/m-1.notes.md");
    const fs::path dir = delete_records_dir(env_->data_dir());
    fs::create_directories(dir);
    sorvanta::test::write_file(dir / "broken.lock", "not a record");

    auto refused = meeting_with_record("refused");
    ASSERT_TRUE(platform::move_to_trash(notes_dir() / "refused").has_value());
    refused->abandon();
    exec("CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'busy'); END");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 0u);
    EXPECT_FALSE(fs::exists(dir / "broken.lock"));
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(ids(), "m-1,refused");

    exec("DROP TRIGGER refuse");
    EXPECT_EQ(finish_abandoned_deletes(db(), env_->data_dir()), 1u);
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(ids(), "m-1");
}

}  // namespace
}  // namespace sorvanta::meetings
