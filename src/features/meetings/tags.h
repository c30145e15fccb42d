#pragma once
// Meeting tags: the #hashtags of a meeting's notes file, kept in
// `meeting_tags` as derived data that only the rebuild writes.
#include "features/meetings/content_index.h"
#include "features/persistence/database.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

// The distinct tags of a notes text, lower-cased, in order of first
// occurrence. Code (fenced blocks opened by three backticks at a line start,
// and inline spans between two backticks on one line) is ignored; "\_" and
// "\-" read as "_" and "-". A '#' opens a tag at the start, after white
// space, or after a backslash that is itself at the start or after white
// space. A tag is a run of ASCII letters and digits, '-', '_', Alphabetic
// characters and Nd/Nl/No numbers holding at least one non-digit.
std::vector<std::string> extract_meeting_tags(std::string_view text);

// Re-reads the notes file of every meeting that has one and replaces its
// tags (and brings its notes document up to date); returns the number of
// meetings handled. Only the first query's failure is returned; a meeting
// that cannot be handled is skipped. With `reads`, what was read of each
// notes file is kept for the content refresh of the same search.
std::expected<std::uint32_t, persistence::DatabaseError> rebuild_meeting_tags(const persistence::Database& db,
                                                                            NotesReads* reads = nullptr);

}  // namespace sorvanta::meetings
