// The content index: Markdown to search text, previews, the notes document
// and its revision, and a refresh that keeps going past a meeting it cannot read.
#include "features/meetings/content_index.h"
#include "features/meetings/tags.h"
#include "meeting_test_util.h"
#include "platform/hashes.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::meetings {
namespace {

TEST(ContentHash, Vectors) {
    // Known inputs with fixed 16-hex-digit outputs pin the hash function.
    EXPECT_EQ(platform::content_hash("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(platform::content_hash(""), "30406ea523c53def");
}

TEST(MarkdownToSearchText, Table) {
    struct Case {
        const char* markdown;
        const char* text;
    };
    // Lines that equal the second argument, trimmed and ignoring case, are dropped, so "Standup"
    // and "STANDUP" go but "standup notes" stays. Front matter (even unclosed), headings, code
    // fences, tag-only lines, table separators, rules, images and HTML comments are removed. A
    // "~~~" inside "```" does not close the fence, and an unclosed fence drops the rest. List,
    // quote and box markers, bold, inline code and link targets are stripped, tildes and
    // underscores stay, and spaces collapse.
    const Case cases[] = {
        {"1. [ ] Call **Anna** about [the budget](x(y))", "Call Anna about the budget"},
        {"---\nid: \"m\"\n---\n", ""},
        {"---\nid: m\nno end", ""},
        {"# Title\n### Deep\nText", "Text"},
        {"- item one\n* item two\n> quoted", "item one\nitem two\nquoted"},
        {"2. second\n3) third", "second\nthird"},
        {"Standup\nSTANDUP\nstandup notes", "standup notes"},
        {"```\ncode\n```\nafter", "after"},
        {"```\n~~~\nstill code\n```\nafter", "after"},
        {"~~~\ncode\nnever closed", ""},
        {"#tag #other\nword #tag", "word #tag"},
        {"| a | b |\n|---|:---:|\n***\n---\n___", "| a | b |"},
        {"2024 was good", "was good"},
        {"![image](x.png)\n<!-- note -->\nkept", "kept"},
        {"- [x] done\n- [X] kept box", "done\nX] kept box"},
        {"a]b ~x~ _y_ `z` \\*", "a]b ~x~ _y_ z"},
        {"[open](unclosed (link\nnext", "open\nnext"},
        {"  spaced    out\r\nline  ", "spaced out\nline"},
    };
    for (const Case& c : cases) EXPECT_EQ(markdown_to_search_text(c.markdown, " Standup "), c.text) << c.markdown;
}

TEST(SearchPreview, FirstNonBlankLineCut) {
    EXPECT_EQ(search_preview(""), "");
    EXPECT_EQ(search_preview("\n  \nfirst\nsecond"), "first");
    std::string long_line;
    for (int i = 0; i < 400; ++i) long_line += "\xc3\xa9";
    // 400 two-byte characters make 800 bytes; the preview stops at 640 bytes, which here is 320
    // whole characters.
    EXPECT_EQ(search_preview(long_line).size(), 640u);
}

TEST(MeetingLock, SharedWhileHeldAndPruned) {
    auto a = meeting_lock("m");
    auto b = meeting_lock("m");
    // There is one mutex per meeting id while anyone holds it. Once every holder lets go, nothing
    // else keeps it alive, as the expired weak pointer shows.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(meeting_lock("n").get(), a.get());
    std::weak_ptr<std::mutex> weak = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(weak.expired());
}

using ContentIndexTest = test::MeetingDbTest;
// Sorted, comma-joined dirty meeting ids, so the queue's contents compare as one string.
constexpr const char* kQueue =
    "SELECT group_concat(meeting_id) FROM (SELECT meeting_id FROM meeting_content_dirty ORDER BY meeting_id)";

TEST_F(ContentIndexTest, RevisionBumpsOnlyWhenNotesChange) {
    insert_meeting("m", "M");
    // Reads 0 while the meeting has no revision row yet.
    auto revision = [&] { return value(sql(), "SELECT coalesce((SELECT revision FROM meeting_content_revisions WHERE meeting_id = 'm'), 0)"); };
    const std::string base = revision();
    ASSERT_TRUE(upsert_notes_document(db(), "m", "M", notes_text("m", "M", "First notes")).has_value());
    // The first write creates the document without bumping the revision.
    EXPECT_EQ(revision(), base);
    EXPECT_EQ(value(sql(), "SELECT body || '|' || preview FROM meeting_content_documents WHERE id = 'notes:m'"),
              "First notes|First notes");
    ASSERT_TRUE(upsert_notes_document(db(), "m", "M", notes_text("m", "M", "Changed")).has_value());
    EXPECT_EQ(std::stoi(revision()), std::stoi(base) + 1);
    ASSERT_TRUE(upsert_notes_document(db(), "m", "M", notes_text("m", "Renamed", "Changed")).has_value());
    EXPECT_EQ(std::stoi(revision()), std::stoi(base) + 1);  // the body did not change
    // Front matter alone gives an empty body and an empty preview.
    ASSERT_TRUE(upsert_notes_document(db(), "m", "M", "---\nid: m\n---\n").has_value());
    EXPECT_EQ(value(sql(), "SELECT body || '|' || preview FROM meeting_content_documents WHERE id = 'notes:m'"), "|");
}

TEST_F(ContentIndexTest, RefreshIndexesTheBatchAndRequeuesWhatItCannotRead) {
    // Captures warnings and above, so the retained-document warnings can be counted.
    sorvanta::test::LogCapture logs(log::Level::warn);
    write_note("A/A.notes.md", notes_text("a", "A", "Alpha notes"));
    write_note("C/C.notes.md", notes_text("c", "C", "Gamma notes"));
    insert_meeting("a", "A", "A/A.notes.md");
    insert_meeting("b", "B", "B/B.notes.md");  // missing on disk
    insert_meeting("c", "C", "C/C.notes.md");
    // Summary s1 has its file on disk, s2 points at a file that is never written, and s3 is still
    // pending with no hash.
    write_note("C/Summary.md", "# Summary\nGamma summary");
    exec("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status, content_hash) VALUES "
         "('s1', 'c', 'Summary', 'C/Summary.md', 'complete', 'h1'), "
         "('s2', 'a', 'Summary', 'A/Missing.md', 'complete', 'h2'), "
         "('s3', 'c', 'Never', 'C/Never.md', 'pending', NULL);"
         "INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings;");
    // After the refresh, c is fully indexed, while a stays queued for its missing summary file and
    // b for its missing notes file. Each failure logs one warning.
    ASSERT_TRUE(refresh_dirty_meetings(db()).has_value());
    EXPECT_EQ(value(sql(), kQueue), "a,b");
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'notes:c'"), "Gamma notes");
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'summary:s1'"), "Gamma summary");
    // A summary that is still pending is not indexed.
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_content_documents WHERE id = 'summary:s3'"), "0");
    // The notes of a stay written although its summary failed.
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'notes:a'"), "Alpha notes");
    EXPECT_EQ(sorvanta::test::LogCapture::count(
                  logs.take(), "Meeting content index retained its prior document after a refresh failure"),
              2u);

    // The next refresh tries again and warns again.
    ASSERT_TRUE(refresh_dirty_meetings(db()).has_value());
    EXPECT_EQ(value(sql(), kQueue), "a,b");
    EXPECT_EQ(sorvanta::test::LogCapture::count(logs.take(), "retained its prior document"), 2u);
}

// A row's path that leads out of the storage folder is never read: the
// secret beside it stays out of the index, and the meeting waits as for
// any unreadable file.
TEST_F(ContentIndexTest, PathsLeadingOutOfTheStorageFolderAreNotRead) {
    // The secret sits in the environment root, which is reachable from the storage folder as
    // "../secret.md".
    std::ofstream(env_->root() / "secret.md") << "password hunter2";
    const std::string absolute = (env_->root() / "secret.md").string();
    insert_meeting("up", "Up", "../secret.md");
    insert_meeting("abs", "Abs", absolute);
    write_note("S/S.notes.md", notes_text("s", "S", "Plain notes"));
    insert_meeting("s", "S", "S/S.notes.md");
    exec("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status, content_hash) VALUES "
         "('x', 's', 'Summary', '../secret.md', 'complete', 'h');"
         "INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings;");
    ASSERT_TRUE(refresh_dirty_meetings(db()).has_value());
    EXPECT_EQ(value(sql(), "SELECT count(*) FROM meeting_content_documents WHERE body LIKE '%hunter2%'"), "0");
    // s is queued as well, because its summary path leads out, even though its own notes are
    // readable.
    EXPECT_EQ(value(sql(), kQueue), "abs,s,up");
}

// One search reads each notes file once: the refresh takes what the tag
// rebuild read, and reads again only a file whose document someone else has
// written in between.
TEST_F(ContentIndexTest, RefreshTakesWhatTheTagRebuildRead) {
    sorvanta::test::LogCapture logs(log::Level::warn);
    const auto a_file = write_note("A/A.notes.md", notes_text("a", "A", "Alpha notes"));
    write_note("C/C.notes.md", notes_text("c", "C", "Gamma notes"));
    insert_meeting("a", "A", "A/A.notes.md");
    insert_meeting("b", "B", "B/B.notes.md");  // missing on disk
    insert_meeting("c", "C", "C/C.notes.md");
    NotesReads reads;
    // The tag rebuild fills reads with each notes file it read, for the refresh to reuse.
    ASSERT_TRUE(rebuild_meeting_tags(db(), &reads).has_value());
    exec("INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings;"
         "UPDATE meeting_content_documents SET content_hash = 'written elsewhere' WHERE id = 'notes:c';");
    std::filesystem::remove(a_file);  // a second read of it would fail
    write_note("C/C.notes.md", notes_text("c", "C", "Gamma rewritten"));

    // a is indexed from the cached read although its file is gone. c's stale read is dropped and
    // its file is read again. Only b, which was never readable, stays queued and warns.
    ASSERT_TRUE(refresh_dirty_meetings(db(), &reads).has_value());
    EXPECT_EQ(value(sql(), kQueue), "b");
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'notes:a'"), "Alpha notes");
    EXPECT_EQ(value(sql(), "SELECT body FROM meeting_content_documents WHERE id = 'notes:c'"), "Gamma rewritten");
    EXPECT_EQ(sorvanta::test::LogCapture::count(logs.take(), "retained its prior document"), 1u);

    // Without the rebuild's reads the refresh reads the files as they are now.
    exec("INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings;");
    ASSERT_TRUE(refresh_dirty_meetings(db()).has_value());
    // a's file no longer exists, so without cached reads a joins b in the queue.
    EXPECT_EQ(value(sql(), kQueue), "a,b");
}

}  // namespace
}  // namespace sorvanta::meetings
