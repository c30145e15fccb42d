#pragma once
// The order of a transcription search by relevance: the full-text index's
// own BM25 score (no column weights), computed by walking each row's matches
// once. The index's function first lists every match of the row in one
// array (12 bytes a match: 50 MB for a long transcript matched in every
// word), and runs each phrase a second time beside the query to count the
// rows it matches. Walking the matches holds no array, and a search of one
// phrase, whose count scales every row's score alike, is not run twice.
struct sqlite3;

namespace sorvanta::persistence {

// The SQL name of the score: `search_rank(transcription_fts)` in a full-text
// query orders its rows as `rank` does when the table's ranking is left as
// the index's default, the best match first. With several phrases the
// scores are the index's; with one, the index's divided by the phrase's
// frequency factor, which is the same for every row.
inline constexpr const char* kSearchRankFunction = "search_rank";

// Makes the score known to the connection. False when the full-text engine
// refused (then a statement using it fails with SQLite's own error).
bool register_search_rank(sqlite3* db);

}  // namespace sorvanta::persistence
