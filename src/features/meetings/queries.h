#pragma once
// The queries that read and update meetings. Each runs one statement on a
// connection borrowed from the pool, without a transaction; every outside
// value is a bound parameter. Failures are the database layer's own errors,
// returned unchanged (no partial lists).
#include "features/meetings/records.h"
#include "features/persistence/database.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::meetings {

using persistence::Database;

// Every meeting query starts with this statement and appends its clauses.
inline constexpr std::string_view kMeetingSelect =
    "SELECT id, folder_id, folder_path, name, description, status, audio_mode, mic_recording_path, "
    "system_recording_path, duration_s, started_at, ended_at, calendar_event_id, scheduled_start_at, "
    "scheduled_end_at, notes_file, sort_order, created_at, updated_at, (SELECT group_concat(mt.tag, char(31)) "
    "FROM meeting_tags mt WHERE mt.meeting_id = meetings.id ) AS tags, (SELECT COUNT(*) FROM meeting_markers m "
    "WHERE m.meeting_id = meetings.id) AS markers_count, (SELECT COUNT(*) FROM meeting_highlights h WHERE "
    "h.meeting_id = meetings.id) AS highlights_count FROM meetings";

inline constexpr std::string_view kSummarySelect =
    "SELECT id, meeting_id, name, file_path, status, error, content_hash, model, provider, template_id, "
    "custom_prompt, tail_segment_id, tail_end_s, created_at, updated_at FROM meeting_summaries";

// Reads every row of a query as records of type T (through T::from_row).
template <typename T>
std::expected<std::vector<T>, DatabaseError> collect(persistence::Connection& connection, std::string_view sql,
                                                     std::initializer_list<persistence::SqlParam> params,
                                                     std::size_t expected_rows = 0) {
    std::vector<T> out;
    out.reserve(expected_rows);
    auto done =
        connection.query(sql, params, [&](const persistence::Row& row) -> std::expected<void, DatabaseError> {
            auto record = T::from_row(row);
            if (!record) return std::unexpected(record.error());
            out.push_back(std::move(*record));
            return {};
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

// Runs `body` on a connection borrowed from the pool for its duration.
template <typename F>
auto with_connection(const Database& db, F&& body) -> decltype(body(std::declval<persistence::Connection&>())) {
    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error());
    return body(**connection);
}

// The same queries on a connection the caller already holds (inside a
// transaction of its own, for instance).
std::expected<std::optional<Meeting>, DatabaseError> get_meeting(persistence::Connection& connection,
                                                                 std::string_view id);
std::expected<std::vector<Meeting>, DatabaseError> list_meetings(persistence::Connection& connection,
                                                                 const std::optional<std::string>& folder_id);

// None when no row has this id.
std::expected<std::optional<Meeting>, DatabaseError> get_meeting(const Database& db, std::string_view id);
// By sort order, then newest first; with a folder id only that exact folder.
std::expected<std::vector<Meeting>, DatabaseError> list_meetings(const Database& db,
                                                                 const std::optional<std::string>& folder_id);
// Failed segments included, in time order.
std::expected<std::vector<MeetingSegment>, DatabaseError> list_meeting_segments(const Database& db,
                                                                               std::string_view meeting_id);
// A meeting's summaries, newest first.
std::expected<std::vector<MeetingSummary>, DatabaseError> list_meeting_summaries(persistence::Connection& connection,
                                                                                std::string_view meeting_id);
// Folder names from the outermost to the given folder; at most 20 steps,
// so a cycle of parent links ends. Empty for an unknown id.
std::expected<std::vector<std::string>, DatabaseError> meeting_folder_chain(const Database& db,
                                                                           std::string_view folder_id);
// Sets the status; stamps started_at ("recording") and ended_at ("complete",
// "failed", "recovered") only when still unset.
std::expected<void, DatabaseError> update_meeting_status(const Database& db, std::string_view id,
                                                         std::string_view status);
std::expected<void, DatabaseError> set_meeting_notes_file(persistence::Connection& connection, std::string_view id,
                                                          std::string_view notes_file);
std::expected<void, DatabaseError> set_meeting_folder_path(persistence::Connection& connection, std::string_view id,
                                                           std::string_view folder_path);
std::expected<void, DatabaseError> set_meeting_notes_file(const Database& db, std::string_view id,
                                                          std::string_view notes_file);
std::expected<void, DatabaseError> set_meeting_folder_path(const Database& db, std::string_view id,
                                                           std::string_view folder_path);

// The first column of at most one row as a 32-bit integer: NULL reads as 0
// and a float is truncated, as SQLite converts; outside the 32-bit range is
// a decode error. None when there is no row.
std::expected<std::optional<std::int32_t>, DatabaseError> fetch_optional_i32(
    persistence::Connection& connection, std::string_view sql, std::initializer_list<persistence::SqlParam> params);

// Every row's text in `column` (NULL and other types are decode errors).
std::expected<std::vector<std::string>, DatabaseError> select_texts(persistence::Connection& connection,
                                                                   std::string_view sql,
                                                                   std::initializer_list<persistence::SqlParam> params,
                                                                   std::string_view column);
// Every row's texts in `first` and `second`.
std::expected<std::vector<std::pair<std::string, std::string>>, DatabaseError> select_text_pairs(
    persistence::Connection& connection, std::string_view sql, std::initializer_list<persistence::SqlParam> params,
    std::string_view first, std::string_view second);

// The meetings whose status text equals `status` exactly, in order.
std::vector<Meeting> filter_meetings_by_status(std::vector<Meeting> meetings, std::string_view status);

}  // namespace sorvanta::meetings
