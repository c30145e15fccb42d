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
#include <string>
#include <string_view>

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

// Writes the notes document when the hash of the notes body changed (an
// existing document's change bumps the meeting's content revision); all in
// one SAVEPOINT, so it also nests inside a batch.
std::expected<void, persistence::DatabaseError> upsert_notes_document(persistence::Connection& connection,
                                                                      std::string_view meeting_id,
                                                                      std::string_view meeting_name,
                                                                      std::string_view notes_text);
std::expected<void, persistence::DatabaseError> upsert_notes_document(const persistence::Database& db,
                                                                      std::string_view meeting_id,
                                                                      std::string_view meeting_name,
                                                                      std::string_view notes_text);

// Rebuilds the documents of every queued meeting. Fails only when the queue
// cannot be read.
std::expected<void, std::string> refresh_dirty_meetings(const persistence::Database& db);

}  // namespace sorvanta::meetings
