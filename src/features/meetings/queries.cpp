/*
 * Implements the meeting queries on the persistence layer. Each function either uses a connection
 * the caller holds or borrows one from the pool through with_connection, and binds every value as
 * a parameter. Statements composed from kMeetingSelect or kSummarySelect are built once into
 * function-local statics. Rows decode through each record type's from_row, and the first decode or
 * database error ends the query and is returned unchanged. list_meeting_segments alone runs two
 * statements inside one savepoint.
 */
#include "features/meetings/queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace sorvanta::meetings {
namespace {

using persistence::Connection;
using persistence::Row;

// A meeting's segments in transcript order, as their row keys; the rows
// themselves are read without a sort (see list_meeting_segments).
constexpr std::string_view kSegmentOrder =
    "SELECT rowid FROM meeting_transcript_segments WHERE meeting_id = ? ORDER BY start_s ASC, end_s IS NULL ASC, "
    "end_s ASC, session ASC, sort_order ASC, created_at ASC, id ASC";
// Has no ORDER BY. row_key comes first, so row.int64(0) is the rowid used to find each row's place
// in kSegmentOrder's result.
constexpr std::string_view kSegmentSelect =
    "SELECT rowid AS row_key, id, meeting_id, transcription_id, speaker, text, start_s, end_s, session, "
    "transcription_status, error_message, failed_at, retry_count, sort_order, created_at FROM "
    "meeting_transcript_segments WHERE meeting_id = ?";
// Reads every folder, so meeting_folder_chain can walk parent links in memory without one query
// per step.
constexpr std::string_view kFolderSelect =
    "SELECT id, parent_id, name, sort_order, created_at, updated_at FROM meeting_folders ORDER BY sort_order ASC, "
    "created_at ASC";
// Bounds the parent walk so that a cycle of parent links still ends.
constexpr int kFolderChainSteps = 20;

// Keeps only execute's success or error and discards any result value.
std::expected<void, DatabaseError> run(Connection& connection, std::string_view sql,
                                       std::initializer_list<persistence::SqlParam> params) {
    auto done = connection.execute(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

// The static statement is built once, and function-local static initialization is thread-safe.
// With no matching row the callback never runs, so found stays empty.
std::expected<std::optional<Meeting>, DatabaseError> get_meeting(Connection& connection, std::string_view id) {
    static const std::string sql = fmt::format("{} WHERE id = ?", kMeetingSelect);
    std::optional<Meeting> found;
    auto done = connection.query_one(sql, {id}, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto meeting = Meeting::from_row(row);
        if (!meeting) return std::unexpected(meeting.error());
        found = std::move(*meeting);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return found;
}

// A count query first gives a reserve size. Its result is clamped at 0, and a failed count falls
// back to 0. The count and the read are separate statements, so the row count may differ; that
// only affects capacity.
std::expected<std::vector<Meeting>, DatabaseError> list_meetings(Connection& connection,
                                                                 const std::optional<std::string>& folder_id) {
    static const std::string in_folder =
        fmt::format("{} WHERE folder_id = ? ORDER BY sort_order ASC, created_at DESC", kMeetingSelect);
    static const std::string all = fmt::format("{} ORDER BY sort_order ASC, created_at DESC", kMeetingSelect);
    // Room for every row up front: a meeting record is large, and growing a
    // list of ten thousand of them step by step costs more than reading them.
    std::size_t rows = 0;
    auto take_count = [&](const Row& row) -> std::expected<void, DatabaseError> {
        rows = static_cast<std::size_t>(std::max<std::int64_t>(row.int64(0), 0));
        return {};
    };
    auto counted = folder_id ? connection.query_one("SELECT count(*) FROM meetings WHERE folder_id = ?",
                                                    {std::string_view(*folder_id)}, take_count)
                             : connection.query_one("SELECT count(*) FROM meetings", {}, take_count);
    if (!counted) rows = 0;  // only a hint
    if (folder_id) return collect<Meeting>(connection, in_folder, {std::string_view(*folder_id)}, rows);
    return collect<Meeting>(connection, all, {}, rows);
}

std::expected<std::optional<Meeting>, DatabaseError> get_meeting(const Database& db, std::string_view id) {
    return with_connection(db, [&](Connection& c) { return get_meeting(c, id); });
}

std::expected<std::vector<Meeting>, DatabaseError> list_meetings(const Database& db,
                                                                 const std::optional<std::string>& folder_id) {
    return with_connection(db, [&](Connection& c) { return list_meetings(c, folder_id); });
}

std::expected<std::vector<MeetingSegment>, DatabaseError> list_meeting_segments(const Database& db,
                                                                               std::string_view meeting_id) {
    // SQLite sorts whole rows by copying each several times over, and one
    // segment's text may be many megabytes: the order is settled on the row
    // keys alone, then each row is read once and put in its place. Both
    // reads see the table in one state.
    using Segments = std::vector<MeetingSegment>;
    return with_connection(db, [&](Connection& c) -> std::expected<Segments, DatabaseError> {
        // Both statements run inside this savepoint so the ordering and the rows come from the
        // same table state.
        auto snapshot = persistence::Savepoint::begin(c);
        if (!snapshot) return std::unexpected(snapshot.error());
        std::unordered_map<std::int64_t, std::size_t> place;
        auto ordered = c.query(kSegmentOrder, {meeting_id}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            // place.size() is evaluated before the insertion, so the first rowid maps to 0, the
            // next to 1, and so on; rowids are unique, so no emplace is ignored.
            place.emplace(row.int64(0), place.size());
            return {};
        });
        if (!ordered) return std::unexpected(ordered.error());
        // One slot per ordered row, filled in place as rows arrive in whatever order the second
        // read returns them.
        std::vector<std::optional<MeetingSegment>> slots(place.size());
        auto read = c.query(kSegmentSelect, {meeting_id}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            const auto at = place.find(row.int64(0));
            // A row absent from the ordering is skipped rather than treated as an error.
            if (at == place.end()) return {};
            auto segment = MeetingSegment::from_row(row);
            if (!segment) return std::unexpected(segment.error());
            slots[at->second] = std::move(*segment);
            return {};
        });
        if (!read) return std::unexpected(read.error());
        // The savepoint is released only after both reads succeed.
        if (auto released = snapshot->release(); !released) return std::unexpected(released.error());
        Segments segments;
        segments.reserve(slots.size());
        // Unfilled slots are dropped, so the result has no gaps even if a row was not read.
        for (auto& slot : slots)
            if (slot) segments.push_back(std::move(*slot));
        return segments;
    });
}

std::expected<std::vector<MeetingSummary>, DatabaseError> list_meeting_summaries(Connection& connection,
                                                                                std::string_view meeting_id) {
    // Equal creation times fall back to id, so the order is stable.
    static const std::string sql =
        fmt::format("{} WHERE meeting_id = ? ORDER BY created_at DESC, id ASC", kSummarySelect);
    return collect<MeetingSummary>(connection, sql, {meeting_id});
}

// Starting at folder_id, each step records the name and moves to the parent. For example, C with
// parent B with parent A collects C, B, A, then reverses to A, B, C. A missing parent ends the
// chain at the last folder found.
std::expected<std::vector<std::string>, DatabaseError> meeting_folder_chain(const Database& db,
                                                                           std::string_view folder_id) {
    auto folders = with_connection(db, [&](Connection& c) { return collect<MeetingFolder>(c, kFolderSelect, {}); });
    if (!folders) return std::unexpected(folders.error());
    std::vector<std::string> names;
    std::string current(folder_id);
    for (int step = 0; step < kFolderChainSteps; ++step) {
        auto it = std::find_if(folders->begin(), folders->end(), [&](const MeetingFolder& f) { return f.id == current; });
        if (it == folders->end()) break;
        names.push_back(it->name);
        if (!it->parent_id) break;
        current = *it->parent_id;
    }
    std::reverse(names.begin(), names.end());
    return names;
}

std::expected<void, DatabaseError> update_meeting_status(const Database& db, std::string_view id,
                                                         std::string_view status) {
    return with_connection(db, [&](Connection& c) {
        // The status is bound three times, once for each placeholder. Calling with "recording"
        // twice keeps the first started_at; a status outside the listed ones changes only status
        // and updated_at.
        return run(c,
                   "UPDATE meetings SET status = ?, started_at = CASE WHEN ? = 'recording' AND started_at IS NULL "
                   "THEN datetime('now') ELSE started_at END, ended_at = CASE WHEN ? IN ('complete', 'failed', "
                   "'recovered') AND ended_at IS NULL THEN datetime('now') ELSE ended_at END, updated_at = "
                   "datetime('now') WHERE id = ?",
                   {status, status, status, id});
    });
}

std::expected<void, DatabaseError> set_meeting_notes_file(Connection& connection, std::string_view id,
                                                          std::string_view notes_file) {
    // No check on rows changed, so an unknown id succeeds while updating nothing; the same holds
    // for set_meeting_folder_path.
    return run(connection, "UPDATE meetings SET notes_file = ?, updated_at = datetime('now') WHERE id = ?",
               {notes_file, id});
}

std::expected<void, DatabaseError> set_meeting_folder_path(Connection& connection, std::string_view id,
                                                           std::string_view folder_path) {
    return run(connection, "UPDATE meetings SET folder_path = ?, updated_at = datetime('now') WHERE id = ?",
               {folder_path, id});
}

std::expected<void, DatabaseError> set_meeting_notes_file(const Database& db, std::string_view id,
                                                          std::string_view notes_file) {
    return with_connection(db, [&](Connection& c) { return set_meeting_notes_file(c, id, notes_file); });
}

std::expected<void, DatabaseError> set_meeting_folder_path(const Database& db, std::string_view id,
                                                           std::string_view folder_path) {
    return with_connection(db, [&](Connection& c) { return set_meeting_folder_path(c, id, folder_path); });
}

std::expected<std::optional<std::int32_t>, DatabaseError> fetch_optional_i32(
    Connection& connection, std::string_view sql, std::initializer_list<persistence::SqlParam> params) {
    std::optional<std::int32_t> value;
    auto done = connection.query_one(sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        // A row with no columns is reported as a decode error instead of reading past the row.
        if (row.column_count() < 1)
            return std::unexpected(DatabaseError::sqlite("column index out of bounds: the len is 0, but the index is 0"));
        // SQLite's own conversion: NULL is 0, a float is truncated.
        const std::int64_t wide = row.int64(0);
        // The range is checked before narrowing, so 3000000000 returns an error instead of
        // wrapping.
        if (wide < INT32_MIN || wide > INT32_MAX)
            return std::unexpected(DatabaseError::sqlite(
                "error occurred while decoding column 0: out of range integral type conversion attempted"));
        value = static_cast<std::int32_t>(wide);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return value;
}

std::expected<std::vector<std::string>, DatabaseError> select_texts(Connection& connection, std::string_view sql,
                                                                   std::initializer_list<persistence::SqlParam> params,
                                                                   std::string_view column) {
    std::vector<std::string> out;
    auto done = connection.query(sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        // Reads by column name; the first row that fails to decode stops the query and discards
        // what was collected.
        auto text = row.get_text(column);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, DatabaseError> select_text_pairs(
    Connection& connection, std::string_view sql, std::initializer_list<persistence::SqlParam> params,
    std::string_view first, std::string_view second) {
    std::vector<std::pair<std::string, std::string>> out;
    auto done = connection.query(sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        // Both columns must decode for a pair to be added; either failure ends the query.
        auto a = row.get_text(first);
        if (!a) return std::unexpected(a.error());
        auto b = row.get_text(second);
        if (!b) return std::unexpected(b.error());
        out.emplace_back(std::move(*a), std::move(*b));
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::vector<Meeting> filter_meetings_by_status(std::vector<Meeting> meetings, std::string_view status) {
    // Takes the list by value and erases in place; erase_if keeps the remaining meetings in their
    // original order.
    std::erase_if(meetings, [&](const Meeting& m) { return as_str(m.status) != status; });
    return meetings;
}

}  // namespace sorvanta::meetings
