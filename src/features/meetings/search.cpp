/*
 * Searches meetings for a free-text query and returns one page of them, each with its best hit.
 * The query is split into lower-cased terms, and the terms go as a JSON array into a single SQL
 * statement. That statement gathers scored hits from titles, tags, metadata, notes, summaries and
 * transcripts. It keeps only the meetings that every term hits and that pass the tag, date and
 * folder filters. The same statement is run twice on one connection: once with a count clause for
 * the total, and once with a page clause that keeps one hit per meeting. The page's meetings are
 * then loaded by id and returned in page order.
 */
#include "features/meetings/search.h"

#include "features/meetings/content_index.h"
#include "features/meetings/queries.h"
#include "platform/utf8.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <map>

namespace sorvanta::meetings {
namespace {

using persistence::DatabaseError;
using persistence::Row;

// as_str and matched_field_from_str use a MatchedField value as an index into this array, so the
// order here must follow the enum's order.
constexpr std::array<std::string_view, 6> kFieldTexts = {"title", "tag", "metadata", "notes", "summary", "transcript"};
constexpr std::uint32_t kMaxPageSize = 100;

// ?1 is the terms array; json_each's key (0, 1, …) is each term's id. Scores: exact title 1000,
// title substring or name match 120, exact tag 800, other tag 100, metadata 20, notes or summary
// 60 minus bm25, transcript 50 minus bm25 (bm25 is lower for better matches). With no terms, each
// meeting gets one placeholder hit with term -1, so the HAVING check (max(1,0)=1) lets an empty
// query list everything the filters allow. A meeting's score is its best hit, plus its number of
// distinct fields, plus 2000 when the plain terms joined by spaces equal its lower-cased name. For
// example, "weekly sync" against the name "Weekly Sync", with title hits only, scores
// 120+1+2000=2121.
constexpr std::string_view kSearchStatement =
"\n"
    "WITH terms AS (SELECT key AS term, json_extract(value, '$.text') AS text,\n"
    " json_extract(value, '$.tag') AS tag, json_extract(value, '$.fts') AS fts FROM json_each(?1)),\n"
    "hits AS (\n"
    " SELECT m.id AS meeting_id, t.term, 'title' AS field, m.name AS snippet, NULL AS source_id, NULL AS timestamp_s,\n"
    " CASE WHEN lower(m.name)=t.text THEN 1000 ELSE 120 END AS score FROM meetings m CROSS JOIN terms t\n"
    " WHERE NOT t.tag AND instr(lower(m.name), t.text)>0\n"
    " UNION ALL\n"
    " SELECT m.id, t.term, 'title', m.name, NULL, NULL, 120\n"
    " FROM terms t CROSS JOIN meeting_metadata_fts JOIN meetings m ON m.rowid=meeting_metadata_fts.rowid\n"
    " WHERE NOT t.tag AND meeting_metadata_fts MATCH ('name : ' || t.fts)\n"
    " UNION ALL\n"
    " SELECT m.id, t.term, 'metadata', coalesce(m.description, m.folder_path), NULL, NULL, 20\n"
    " FROM terms t CROSS JOIN meeting_metadata_fts JOIN meetings m ON m.rowid=meeting_metadata_fts.rowid\n"
    " WHERE NOT t.tag AND meeting_metadata_fts MATCH ('{description folder_path} : ' || t.fts)\n"
    " UNION ALL\n"
    " SELECT mt.meeting_id, t.term, 'tag', '#' || mt.tag, NULL, NULL,\n"
    " CASE WHEN mt.tag=t.text THEN 800 ELSE 100 END FROM meeting_tags mt CROSS JOIN terms t\n"
    " WHERE instr(mt.tag,t.text)>0 OR instr(replace(replace(mt.tag,'-',' '),'_',' '),t.text)>0\n"
    " UNION ALL\n"
    " SELECT m.id, t.term, 'metadata', coalesce(m.description, m.folder_path), NULL, NULL, 20\n"
    " FROM meetings m CROSS JOIN terms t WHERE NOT t.tag AND\n"
    " (instr(lower(coalesce(m.description,'')),t.text)>0 OR instr(lower(m.folder_path),t.text)>0 OR instr(m.status,t.text)>0)\n"
    " UNION ALL\n"
    " SELECT d.meeting_id, t.term, CASE WHEN d.summary_id IS NULL THEN 'notes' ELSE 'summary' END,\n"
    " snippet(meeting_content_fts,0,'','','…',36), d.summary_id, NULL, 60 - bm25(meeting_content_fts)\n"
    " FROM terms t CROSS JOIN meeting_content_fts JOIN meeting_content_documents d ON d.rowid=meeting_content_fts.rowid\n"
    " WHERE NOT t.tag AND meeting_content_fts MATCH t.fts\n"
    " UNION ALL\n"
    " SELECT s.meeting_id, t.term, 'transcript', snippet(meeting_transcript_fts,0,'','','…',36), s.id, s.start_s, 50 - bm25(meeting_transcript_fts)\n"
    " FROM terms t CROSS JOIN meeting_transcript_fts JOIN meeting_transcript_segments s ON s.rowid=meeting_transcript_fts.rowid\n"
    " WHERE NOT t.tag AND s.transcription_status='complete' AND meeting_transcript_fts MATCH t.fts\n"
    " UNION ALL\n"
    " SELECT id, -1, 'title', '', NULL, NULL, 0 FROM meetings WHERE NOT EXISTS(SELECT 1 FROM terms)\n"
    "), eligible AS (\n"
    " SELECT h.meeting_id, max(h.score) + count(DISTINCT h.field) + CASE WHEN lower(m.name)=(SELECT group_concat(text, ' ') FROM terms WHERE NOT tag) THEN 2000 ELSE 0 END AS score FROM hits h JOIN meetings m ON m.id=h.meeting_id\n"
    " WHERE (?2 IS NULL OR EXISTS(SELECT 1 FROM meeting_tags WHERE meeting_id=m.id AND tag=?2))\n"
    " AND (?3 IS NULL OR julianday(coalesce(m.started_at,m.scheduled_start_at,m.created_at))>=julianday(?3))\n"
    " AND (?4 IS NULL OR julianday(coalesce(m.started_at,m.scheduled_start_at,m.created_at))<julianday(?4))\n"
    " AND (?5 IS NULL OR m.folder_path=?5 OR substr(m.folder_path,1,length(?5)+1)=?5 || '/')\n"
    " GROUP BY h.meeting_id HAVING count(DISTINCT h.term)=max(1,(SELECT count(*) FROM terms))\n"
    ")\n";

// Appended after the statement's WITH part, reading only the eligible set; it binds ?1 to ?5.
constexpr std::string_view kCountClause = " SELECT count(*) FROM eligible";

// Adds ?6 (limit) and ?7 (offset). Pages are ordered by score, then newest date, then id, so the
// order is total and pages do not overlap. Within a meeting, hits are ranked with notes, summary
// and transcript before title, tag and metadata. Ties are broken by score, then field name, then
// earliest timestamp, then source id.
constexpr std::string_view kPageClause =
", page AS (\n"
    "        SELECT e.meeting_id, e.score, coalesce(m.started_at,m.scheduled_start_at,m.created_at) AS date\n"
    "        FROM eligible e JOIN meetings m ON m.id=e.meeting_id ORDER BY e.score DESC, julianday(date) DESC, e.meeting_id LIMIT ?6 OFFSET ?7\n"
    "        ), ranked AS (\n"
    "        SELECT h.*, p.score AS meeting_score, p.date, row_number() OVER (PARTITION BY h.meeting_id ORDER BY CASE WHEN h.field IN ('notes','summary','transcript') THEN 0 ELSE 1 END,h.score DESC,h.field,h.timestamp_s,h.source_id) AS position\n"
    "        FROM hits h JOIN page p ON p.meeting_id=h.meeting_id)\n"
    "        SELECT * FROM ranked WHERE position=1 ORDER BY meeting_score DESC,julianday(date) DESC,meeting_id";

// The statement for counting: the count never reads a hit's snippet, and
// SQLite would make each one anyway, at a cost that grows with the square of
// a document's hits.
std::string without_snippets(std::string statement) {
    for (std::string_view call :
         {"snippet(meeting_content_fts,0,'','','…',36)", "snippet(meeting_transcript_fts,0,'','','…',36)"}) {
        // Each snippet call appears once in kSearchStatement, so one replacement per call is
        // enough. The texts here must match the statement exactly, or the count would still make
        // its snippets.
        const auto at = statement.find(call);
        if (at != std::string::npos) statement.replace(at, call.size(), "NULL");
    }
    return statement;
}

// Counts scalars by stepping over each decoded UTF-8 sequence. For example, "#é" is three bytes
// but two scalars.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += platform::decode_utf8(text, i).length) ++count;
    return count;
}

// Builds an FTS5 prefix phrase: quoted, with inner quotes doubled. For example, ab"c becomes
// "ab""c"*.
std::string fts_phrase(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += "\"*";
    return out;
}

// The tag filter: trimmed, leading '#' removed, lower-cased; none when empty.
std::optional<std::string> normalized_tag(const std::optional<std::string>& tag) {
    if (!tag) return std::nullopt;
    // The loop below strips every leading '#', so "##Team" gives "team".
    std::string_view text = platform::trim_white_space(*tag);
    while (text.starts_with('#')) text.remove_prefix(1);
    // The result is compared for equality with meeting_tags.tag as ?2.
    std::string lower = platform::to_lower_full(text);
    if (lower.empty()) return std::nullopt;
    return lower;
}

// One row of the page query, held until the meetings themselves are loaded.
struct PageRow {
    std::string meeting_id;
    std::string field;
    std::string snippet;
    std::optional<std::string> source_id;
    std::optional<double> timestamp_s;
};

}  // namespace

std::string_view as_str(MatchedField field) { return kFieldTexts[static_cast<std::size_t>(field)]; }

// Text not in kFieldTexts falls back to Title.
MatchedField matched_field_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kFieldTexts.size(); ++i)
        if (kFieldTexts[i] == text) return static_cast<MatchedField>(i);
    return MatchedField::Title;
}

// A piece of '#' plus at least one scalar becomes a tag term without the '#', and tag terms match
// tags only. A lone "#" stays a plain term.
std::optional<MeetingSearchTerm> SearchTermSplitter::next_search_term() {
    // Skip white space, then take the piece up to the next white space.
    auto pieces = platform::split_white_space(rest_);
    if (pieces.empty()) {
        rest_ = {};
        return std::nullopt;
    }
    std::string_view piece = pieces.front();
    // The offset relies on the pieces being views into rest_, so the text after the piece can be
    // found by pointer difference.
    rest_ = rest_.substr(static_cast<std::size_t>(piece.data() - rest_.data()) + piece.size());
    MeetingSearchTerm term;
    if (piece.starts_with('#') && scalar_count(piece) >= 2) {
        piece.remove_prefix(1);
        term.tag = true;
    }
    term.text = platform::to_lower_full(piece);
    // Built from the lower-cased text, so the FTS match and the instr checks in the SQL use the
    // same form.
    term.fts = fts_phrase(term.text);
    return term;
}

std::expected<std::vector<MeetingSearchTerm>, std::string> search_terms(std::string_view query) {
    std::vector<MeetingSearchTerm> terms;
    SearchTermSplitter splitter(query);
    while (auto term = splitter.next_search_term()) {
        // The check runs before each push, so kMaxSearchTerms terms are accepted and the next one
        // fails. An empty query gives no terms.
        if (terms.size() == kMaxSearchTerms) return std::unexpected(std::string("Use at most 32 search terms"));
        terms.push_back(std::move(*term));
    }
    return terms;
}

std::string terms_json(const std::vector<MeetingSearchTerm>& terms) {
    // Array order gives the json_each keys the SQL uses as term ids. The replace handler turns
    // invalid UTF-8 into replacement characters rather than throwing.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& term : terms) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["text"] = term.text;
        object["tag"] = term.tag;
        object["fts"] = term.fts;
        array.push_back(std::move(object));
    }
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view search_statement() { return kSearchStatement; }
std::string_view count_clause() { return kCountClause; }
std::string_view page_clause() { return kPageClause; }

std::expected<MeetingSearchResults, std::string> refresh_content_index_and_search(const persistence::Database& db,
                                                                                  const MeetingSearchQuery& query,
                                                                                  NotesReads* reads) {
    // Terms are parsed before the refresh, so a query with too many terms fails without refreshing
    // anything. The refresh brings dirty meetings' content into the index before it is searched.
    auto terms = search_terms(query.query);
    if (!terms) return std::unexpected(terms.error());
    if (auto refreshed = refresh_dirty_meetings(db, reads); !refreshed) return std::unexpected(refreshed.error());

    const std::string json = terms_json(*terms);
    const std::optional<std::string> tag = normalized_tag(query.tag);
    std::optional<std::string> folder = query.folder_path;
    // An empty folder means no folder filter, the same as none.
    if (folder && folder->empty()) folder.reset();
    // A limit of 0 gives pages of 1, and 250 is capped at 100.
    const std::int64_t page_size = query.limit == 0 ? 1 : std::min(query.limit, kMaxPageSize);

    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error().detail);
    auto& c = **connection;
    // Built once per process. The counting form has its snippet calls replaced with NULL.
    static const std::string count_sql = without_snippets(std::string(kSearchStatement)) + std::string(kCountClause);
    static const std::string page_sql = std::string(kSearchStatement) + std::string(kPageClause);

    std::int64_t total = 0;
    auto counted = c.query_one(count_sql,
                               {std::string_view(json), persistence::param(tag), persistence::param(query.start_date),
                                persistence::param(query.end_date), persistence::param(folder)},
                               [&](const Row& row) -> std::expected<void, DatabaseError> {
                                   total = row.int64(0);
                                   return {};
                               });
    if (!counted) return std::unexpected(counted.error().detail);

    std::vector<PageRow> rows;
    auto paged = c.query(
        page_sql,
        {std::string_view(json), persistence::param(tag), persistence::param(query.start_date),
         persistence::param(query.end_date), persistence::param(folder), page_size, std::int64_t{query.offset}},
        [&](const Row& row) -> std::expected<void, DatabaseError> {
            PageRow r;
            auto id = row.get_text("meeting_id");
            if (!id) return std::unexpected(id.error());
            r.meeting_id = std::move(*id);
            auto field = row.get_text("field");
            if (!field) return std::unexpected(field.error());
            r.field = std::move(*field);
            auto snippet = row.get_text("snippet");
            if (!snippet) return std::unexpected(snippet.error());
            r.snippet = std::move(*snippet);
            auto source = row.get_optional_text("source_id");
            if (!source) return std::unexpected(source.error());
            r.source_id = std::move(*source);
            auto timestamp = row.get_optional_real("timestamp_s");
            if (!timestamp) return std::unexpected(timestamp.error());
            r.timestamp_s = *timestamp;
            rows.push_back(std::move(r));
            return {};
        });
    if (!paged) return std::unexpected(paged.error().detail);

    nlohmann::json ids = nlohmann::json::array();
    for (const auto& r : rows) ids.push_back(r.meeting_id);
    const std::string ids_json = ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // json_each over the ids array stands in for an IN list of any length.
    static const std::string fetch_sql =
        fmt::format("{} WHERE id IN (SELECT value FROM json_each(?))", kMeetingSelect);
    // std::less<> lets find take the row's id without building a new key.
    std::map<std::string, Meeting, std::less<>> fetched;
    auto read = c.query(fetch_sql, {std::string_view(ids_json)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto meeting = Meeting::from_row(row);
        if (!meeting) return std::unexpected(meeting.error());
        std::string id = meeting->id;
        fetched.emplace(std::move(id), std::move(*meeting));
        return {};
    });
    if (!read) return std::unexpected(read.error().detail);

    MeetingSearchResults results;
    for (auto& r : rows) {
        auto it = fetched.find(r.meeting_id);
        if (it == fetched.end()) continue;  // deleted meanwhile
        results.results.push_back({std::move(it->second), matched_field_from_str(r.field), std::move(r.snippet),
                                   std::move(r.source_id), r.timestamp_s});
        // Each page row names a different meeting (only position 1 is kept), so erasing only drops
        // the moved-from entry.
        fetched.erase(it);
    }
    results.total = static_cast<std::uint32_t>(total);
    // This uses the results actually kept. For example, offset 20 with 10 results and a total of
    // 35 gives 30 < 35, so has_more is true.
    results.has_more = std::uint64_t{query.offset} + results.results.size() < static_cast<std::uint64_t>(total);
    return results;
}

}  // namespace sorvanta::meetings
