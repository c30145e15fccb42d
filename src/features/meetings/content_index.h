#pragma once
// The content index of meeting search: one search document per notes file
// and one per generated summary, rebuilt from the files (which stay
// authoritative) whenever a meeting is queued in `meeting_content_dirty`.
// A meeting that cannot be refreshed stays queued; the refresh goes on.
//
// `meeting_lock` serialises the refresh and the tag rebuild of one meeting;
// the registry keeps only weak references and is pruned on every access.
#include "features/persistence/database.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sorvanta::meetings {

// The meeting's mutex, shared by everyone who holds it now.
std::shared_ptr<std::mutex> meeting_lock(std::string_view meeting_id);

// The notes file (relative to the storage folder) read whole as UTF-8, or
// "Failed to read notes file {}: {}".
std::expected<std::string, std::string> read_notes_text(std::string_view notes_file);

// Markdown as plain search text: front matter, fenced blocks, headings,
// images, comments, hashtag-only lines, rules, table separators and the
// line equal to the meeting name dropped; list marks, task boxes and inline
// markup removed; white space collapsed. Lines joined by "\n".
std::string markdown_to_search_text(std::string_view markdown, std::string_view meeting_name);
// The first non-blank line, cut to 320 Unicode scalar values.
std::string search_preview(std::string_view search_text);

// The hash that identifies a notes document: that of the text after the
// front matter.
std::string notes_body_hash(std::string_view notes_text);

// Writes the notes document when the hash of the notes body changed (an
// existing document's change bumps the meeting's content revision); all in
// one SAVEPOINT, so it also nests inside a batch.
std::expected<void, persistence::DatabaseError> upsert_notes_document(persistence::Connection& connection,
                                                                      std::string_view meeting_id,
                                                                      std::string_view meeting_name,
                                                                      std::string_view notes_text);
// The same with `notes_body_hash` of the text already at hand.
std::expected<void, persistence::DatabaseError> upsert_notes_document(persistence::Connection& connection,
                                                                      std::string_view meeting_id,
                                                                      std::string_view meeting_name,
                                                                      std::string_view notes_text,
                                                                      std::string_view body_hash);
std::expected<void, persistence::DatabaseError> upsert_notes_document(const persistence::Database& db,
                                                                      std::string_view meeting_id,
                                                                      std::string_view meeting_name,
                                                                      std::string_view notes_text);

// What one search learnt from reading the notes files, so that each file is
// read once per search: the tag rebuild reads every notes file, and the
// content refresh that follows takes from here what that read gave instead
// of reading the file again. For each meeting, under the notes file that was
// read: the read's failure; or the body hash of a notes document the rebuild
// has just written or found up to date (the refresh then only checks that
// the stored hash is still that one); or, when the rebuild could not bring
// the document up to date, the text itself. Used by one thread at a time.
class NotesReads {
public:
    struct Read {
        enum class Kind { Failed, Indexed, Text };
        Kind kind = Kind::Failed;
        std::string notes_file;
        std::string value;  // the body hash (Indexed) or the notes text (Text)
    };

    void failed(std::string_view meeting_id, std::string_view notes_file);
    void indexed(std::string_view meeting_id, std::string_view notes_file, std::string body_hash);
    void text(std::string_view meeting_id, std::string_view notes_file, std::string notes_text);
    // What was read of this meeting's file under exactly this notes path,
    // handed over once; none when it was not read.
    std::optional<Read> take(const std::string& meeting_id, std::string_view notes_file);

private:
    std::unordered_map<std::string, Read> reads_;
};

// Rebuilds the documents of every queued meeting. Fails only when the queue
// cannot be read. With `reads`, a notes file that the tag rebuild of the same
// search has read is not read again.
std::expected<void, std::string> refresh_dirty_meetings(const persistence::Database& db,
                                                        NotesReads* reads = nullptr);

}  // namespace sorvanta::meetings
