#pragma once
// The order of a transcription search by relevance: the full-text index's
// own BM25 score (no column weights), computed as the index computes it but
// by walking each row's matches once. The index's function first lists
// every match of the row in one array (12 bytes a match), which for a long
// transcript matched in every word came to 50 MB; walking them holds none.
struct sqlite3;

namespace sorvanta::persistence {

// The SQL name of the score: `search_rank(transcription_fts)` in a full-text
// query gives what `rank` gives there when the table's ranking is left as
// the index's default, the best match lowest.
inline constexpr const char* kSearchRankFunction = "search_rank";

// Makes the score known to the connection. False when the full-text engine
// refused (then a statement using it fails with SQLite's own error).
bool register_search_rank(sqlite3* db);

}  // namespace sorvanta::persistence
