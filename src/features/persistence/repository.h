#pragma once
// The only code that reads or writes transcription rows. Every statement is
// assembled from fixed fragments; ids, filters, search texts and limits are
// only ever bound as parameters.
#include "features/persistence/database.h"
#include "features/persistence/records.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvanta::persistence {

// Filters, order and page of a list, search or count. Absent fields add no
// clause. Rows whose source is 'conversation' (the desktop application's)
// are never listed, searched or counted.
struct TranscriptionQuery {
    std::optional<std::string> search;  // list only: a non-empty text makes the list a search
    std::optional<TranscriptionStatus> status;
    std::optional<TranscriptionSource> source;
    std::optional<std::string> group_id;
    std::optional<bool> has_group;
    std::optional<std::string> list_id;
    std::optional<std::vector<TranscriptionStatus>> exclude_statuses;
    std::optional<bool> has_text;
    std::optional<std::string> sort_by;         // "created_at"; anything else sorts by updated_at
    std::optional<std::string> sort_direction;  // exactly "asc" is ascending; anything else descending
    std::optional<std::uint32_t> limit;         // default 50
    std::optional<std::uint32_t> offset;        // default 0
};

// The arguments of a full-text search.
struct TranscriptionSearch {
    std::string text;  // searched as one phrase whose last word is a prefix
    std::optional<std::string> source;
    std::optional<std::string> group_id;
    std::optional<std::string> list_id;
    std::optional<std::string> sort_by;  // "created_at" or "updated_at"; anything else orders by relevance
    std::optional<std::string> sort_direction;
    std::vector<TranscriptionStatus> exclude_statuses;
    std::optional<TranscriptionStatus> status;
    std::optional<bool> has_group;
    std::optional<bool> has_text;
    std::uint32_t limit = 50;
    std::uint32_t offset = 0;
};

// A statement with the values to bind to its "?" places, in order.
struct BuiltQuery {
    std::string sql;
    std::vector<std::variant<std::int64_t, std::string>> params;
};

BuiltQuery build_list_query(const TranscriptionQuery& query);  // the query's `search` is not looked at
// The same rows in the same order, selecting only what their line in a text
// list shows, with no more of each text than its first `text_bytes` bytes.
BuiltQuery build_list_summary_query(const TranscriptionQuery& query, std::size_t text_bytes);
// The same rows in the same order, selecting only their ids.
BuiltQuery build_list_ids_query(const TranscriptionQuery& query);
BuiltQuery build_search_query(const TranscriptionSearch& search);
// The rows of the search in its order, as the list's summary and ids
// queries select them.
BuiltQuery build_search_summary_query(const TranscriptionSearch& search, std::size_t text_bytes);
BuiltQuery build_search_ids_query(const TranscriptionSearch& search);
BuiltQuery build_count_query(const TranscriptionQuery& query);  // filters only

// What a text list or search shows of a row: the beginning of its text, not
// the whole.
struct TranscriptionSummary {
    std::string id;
    std::string created_at;
    TranscriptionStatus status = TranscriptionStatus::Pending;
    std::string text_start;  // the first bytes of the text, cut without regard to characters

    bool operator==(const TranscriptionSummary&) const = default;
};

class TranscriptionRepository {
public:
    explicit TranscriptionRepository(Database database) : database_(std::move(database)) {}

    const std::filesystem::path& data_dir() const { return database_.data_dir(); }
    const Database& database() const { return database_; }

    // Inserts the record, or updates every column of the row with its id
    // except `created_at` (and `version_count`, which the desktop
    // application keeps).
    std::expected<void, DatabaseError> save_transcription(const TranscriptionRecord& record) const;
    // None when no row has this id (which need not be a UUID).
    std::expected<std::optional<TranscriptionRecord>, DatabaseError> get_transcription(std::string_view id) const;
    // Failed transcriptions first, then by the sort column.
    std::expected<std::vector<TranscriptionRecord>, DatabaseError> list_transcriptions(
        const TranscriptionQuery& query) const;
    // The rows of `list_transcriptions` (its `search` is not looked at) as
    // summaries holding at most the first `text_bytes` bytes of each text: a
    // list of long transcripts costs what it shows. A row fails the query as
    // it fails `list_transcriptions` when a column read is of the wrong type.
    std::expected<std::vector<TranscriptionSummary>, DatabaseError> list_transcription_summaries(
        const TranscriptionQuery& query, std::size_t text_bytes) const;
    // The ids of the rows of `list_transcriptions` (its `search` is not
    // looked at), in its order: a caller that handles long transcripts one
    // at a time reads each with `get_transcription`, holding neither the
    // database nor the other records meanwhile.
    std::expected<std::vector<std::string>, DatabaseError> list_transcription_ids(const TranscriptionQuery& query) const;
    std::expected<std::vector<TranscriptionRecord>, DatabaseError> search_transcriptions(
        const TranscriptionSearch& search) const;
    // The rows of `search_transcriptions` as summaries and as ids, in its
    // order, as `list_transcription_summaries` and `list_transcription_ids`
    // give a list's. The match is the database's: no text is read whole
    // into the program to find it.
    std::expected<std::vector<TranscriptionSummary>, DatabaseError> search_transcription_summaries(
        const TranscriptionSearch& search, std::size_t text_bytes) const;
    std::expected<std::vector<std::string>, DatabaseError> search_transcription_ids(
        const TranscriptionSearch& search) const;
    std::expected<std::int64_t, DatabaseError> count_transcriptions(const TranscriptionQuery& query) const;

private:
    std::expected<std::vector<TranscriptionRecord>, DatabaseError> fetch(const BuiltQuery& query) const;
    // The rows of a summary query, and of an ids query.
    std::expected<std::vector<TranscriptionSummary>, DatabaseError> fetch_summaries(const BuiltQuery& query) const;
    std::expected<std::vector<std::string>, DatabaseError> fetch_ids(const BuiltQuery& query) const;

    Database database_;
};

// Clause helpers; `alias` may be empty for unqualified columns.
std::string qualified_column(std::string_view alias, std::string_view column);
std::optional<std::string> status_not_in_clause(std::string_view alias, std::size_t count);
std::string empty_text_clause(std::string_view alias, bool has_text);

// Where the WAV copy of a transcription's audio lies: `recordings` in the
// data directory, named from the creation time in local time and the first
// 8 characters of the id ("unknown" when `created_at` is not RFC 3339).
// Nothing is created or checked on disk.
std::filesystem::path recording_file_path(const std::filesystem::path& data_dir, std::string_view created_at,
                                          std::string_view id);

// `path` relative to `data_dir` by whole components ("" for the directory
// itself), invalid UTF-8 replaced; nothing when `path` is not inside it.
std::optional<std::string> relative_to_data_dir(const std::filesystem::path& path,
                                                 const std::filesystem::path& data_dir);

}  // namespace sorvanta::persistence
