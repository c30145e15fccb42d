#pragma once
// Meeting search: the query text becomes at most 32 terms, which reach SQL
// only as one bound JSON array; one statement over titles, tags, metadata,
// notes, summaries and transcripts ranks the meetings, and one best hit per
// meeting of the page is returned.
#include "features/meetings/content_index.h"
#include "features/meetings/records.h"
#include "features/persistence/database.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

struct MeetingSearchQuery {
    std::string query;
    std::optional<std::string> tag;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> folder_path;
    std::uint32_t offset = 0;
    std::uint32_t limit = 20;
};

struct MeetingSearchTerm {
    std::string text;  // lower-case; a tag term without its '#'
    bool tag = false;
    std::string fts;   // the FTS5 prefix phrase: "text"* with quotes doubled
    bool operator==(const MeetingSearchTerm&) const = default;
};

enum class MatchedField { Title, Tag, Metadata, Notes, Summary, Transcript };
std::string_view as_str(MatchedField field);
// Any unknown text reads as Title.
MatchedField matched_field_from_str(std::string_view text);

struct MeetingSearchHit {
    Meeting meeting;
    MatchedField matched_field = MatchedField::Title;
    std::string snippet;
    std::optional<std::string> source_id;
    std::optional<double> timestamp_s;
};

struct MeetingSearchResults {
    std::vector<MeetingSearchHit> results;
    std::uint32_t total = 0;
    bool has_more = false;
};

inline constexpr std::size_t kMaxSearchTerms = 32;

// Walks the query split at Unicode white space, one term per call.
class SearchTermSplitter {
public:
    explicit SearchTermSplitter(std::string_view query) : rest_(query) {}
    std::optional<MeetingSearchTerm> next_search_term();

private:
    std::string_view rest_;
};

// All terms of a query, or "Use at most 32 search terms".
std::expected<std::vector<MeetingSearchTerm>, std::string> search_terms(std::string_view query);
// The terms as the compact JSON array bound to the statements.
std::string terms_json(const std::vector<MeetingSearchTerm>& terms);

// The statements exactly as run (search statement, count and page clauses).
std::string_view search_statement();
std::string_view count_clause();
std::string_view page_clause();

// Refreshes the content index (taking from `reads` what the tag rebuild of
// the same search read), then runs the count and the page. Errors are
// texts; hits whose meeting vanished meanwhile are dropped.
std::expected<MeetingSearchResults, std::string> refresh_content_index_and_search(const persistence::Database& db,
                                                                                  const MeetingSearchQuery& query,
                                                                                  NotesReads* reads = nullptr);

}  // namespace sorvanta::meetings
