/*
 * Writes the rows an import adds, each function borrowing a pooled connection through
 * with_connection and running fixed SQL with bound parameters. Two helpers carry the shared
 * patterns: next_number turns a MAX query into the next number, and execute reduces a statement to
 * success or a DatabaseError. create_meeting reads a sort order, resolves the folder path, inserts
 * and reads the meeting back. insert_meeting_segment numbers, inserts and reads back a segment on
 * one connection, and add_meeting_audio_source alone groups its statements in a transaction.
 */
#include "features/meetings/import_records.h"

#include "features/meetings/queries.h"
#include "platform/ids.h"
#include "platform/text.h"

namespace sorvanta::meetings {
namespace {

using persistence::Connection;
using persistence::Row;
using persistence::SqlParam;

// The next number after the largest the query finds (0 after none; NULL,
// as for an empty table, reads as 0).
std::expected<std::int32_t, DatabaseError> next_number(Connection& connection, std::string_view sql,
                                                       std::initializer_list<SqlParam> params) {
    // A database error passes through unchanged; otherwise the result is the query's single
    // maximum, which may be empty.
    auto largest = fetch_optional_i32(connection, sql, params);
    if (!largest) return std::unexpected(largest.error());
    // The column never reaches the 32-bit limit in practice; saturate rather than wrap.
    if (!*largest) return 0;
    // A largest value of 4 gives 5; INT32_MAX gives INT32_MAX again, so callers at the limit share
    // that number.
    return **largest == INT32_MAX ? INT32_MAX : **largest + 1;
}

// Drops whatever the connection returns on success, so an update that matches no row still
// succeeds.
std::expected<void, DatabaseError> execute(Connection& connection, std::string_view sql,
                                           std::initializer_list<SqlParam> params) {
    auto done = connection.execute(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

std::expected<Meeting, DatabaseError> create_meeting(const persistence::Database& db, std::string_view name,
                                                     const std::optional<std::string>& folder_id) {
    // Generates the id here and delegates, so both overloads insert and read back the same way.
    return create_meeting(db, platform::new_uuid_v4(), name, folder_id);
}

std::expected<Meeting, DatabaseError> create_meeting(const persistence::Database& db, const std::string& id,
                                                     std::string_view name, const std::optional<std::string>& folder_id) {
    // Read in its own with_connection call before the insert: with no meetings the new one gets 0,
    // and after a largest of 7 it gets 8.
    auto sort_order = with_connection(db, [](Connection& c) {
        return next_number(c, "SELECT MAX(sort_order) FROM meetings", {});
    });
    if (!sort_order) return std::unexpected(sort_order.error());
    std::string folder_path;
    if (folder_id) {
        auto chain = meeting_folder_chain(db, *folder_id);
        if (!chain) return std::unexpected(chain.error());
        // Only a given folder id is looked up; a chain of "x" and "y" is stored as "x/y", and no
        // folder leaves the path empty.
        folder_path = platform::join(*chain, "/");
    }
    auto inserted = with_connection(db, [&](Connection& c) {
        return execute(c,
                       "INSERT INTO meetings (id, name, folder_id, folder_path, sort_order, audio_mode) VALUES (?, ?, "
                       "?, ?, ?, 'dual')",
                       {std::string_view(id), name, persistence::param(folder_id), std::string_view(folder_path),
                        std::int64_t{*sort_order}});
    });
    if (!inserted) return std::unexpected(inserted.error());
    // Reading the row back hands the caller the values the database filled in, such as the status
    // default; a row missing right after a successful insert is reported as row_not_found.
    auto meeting = get_meeting(db, id);
    if (!meeting) return std::unexpected(meeting.error());
    if (!*meeting) return std::unexpected(DatabaseError::row_not_found());
    return std::move(**meeting);
}

std::expected<void, DatabaseError> set_meeting_started_at(const persistence::Database& db, std::string_view id,
                                                          std::string_view started_at) {
    return with_connection(db, [&](Connection& c) {
        // updated_at comes from SQLite's datetime('now'), which is UTC text, while started_at is
        // stored exactly as passed.
        return execute(c, "UPDATE meetings SET started_at = ?, updated_at = datetime('now') WHERE id = ?",
                       {started_at, id});
    });
}

std::expected<std::int32_t, DatabaseError> next_meeting_session(const persistence::Database& db,
                                                                std::string_view meeting_id) {
    return with_connection(db, [&](Connection& c) {
        // Only transcript segments are searched, so sessions that have an audio source but no
        // stored segment are not seen: a meeting whose segments use session 2 gets 3.
        return next_number(c, "SELECT MAX(session) FROM meeting_transcript_segments WHERE meeting_id = ?",
                           {meeting_id});
    });
}

std::expected<std::string, DatabaseError> add_meeting_audio_source(const persistence::Database& db,
                                                                   std::string_view meeting_id, std::int32_t session,
                                                                   std::string_view source_type,
                                                                   const std::optional<std::string>& source_name,
                                                                   double start_s) {
    return with_connection(db, [&](Connection& c) -> std::expected<std::string, DatabaseError> {
        // The count, the insert and the counter update are only committed together when the commit
        // step at the end is reached.
        auto transaction = persistence::Transaction::begin(c);
        if (!transaction) return std::unexpected(transaction.error());
        std::string id = platform::new_uuid_v4();
        std::optional<std::int64_t> count;
        // Counting before the insert tells whether this source is the meeting's first: a count of
        // 0 means it is.
        auto counted = c.query_one("SELECT COUNT(*) FROM meeting_audio_sources WHERE meeting_id = ?", {meeting_id},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       count = row.int64(0);
                                       return {};
                                   });
        if (!counted) return std::unexpected(counted.error());
        // COUNT(*) yields one row, so a missing value is treated as row_not_found rather than
        // assumed to be 0.
        if (!count) return std::unexpected(DatabaseError::row_not_found());
        if (auto inserted = execute(c,
                                    "INSERT INTO meeting_audio_sources (id, meeting_id, session, source_type, "
                                    "source_name, start_s) VALUES (?, ?, ?, ?, ?, ?)",
                                    {std::string_view(id), meeting_id, std::int64_t{session}, source_type,
                                     persistence::param(source_name), start_s});
            !inserted)
            return std::unexpected(inserted.error());
        // A second source for the same meeting finds a count of 1 and leaves the counters alone;
        // the counter row with id 1 that is absent is simply not updated.
        if (*count == 0) {
            // Two fixed statements: no column name is ever built into SQL text.
            const std::string_view counter =
                source_type == "import"
                    ? "UPDATE meeting_lifetime_counts SET imported = imported + 1 WHERE id = 1"
                    : "UPDATE meeting_lifetime_counts SET recorded = recorded + 1 WHERE id = 1";
            if (auto counted_up = execute(c, counter, {}); !counted_up) return std::unexpected(counted_up.error());
        }
        // A failed commit returns its error instead of the new id.
        if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
        return id;
    });
}

std::expected<void, DatabaseError> set_audio_source_end(const persistence::Database& db, std::string_view source_id,
                                                        double end_s) {
    return with_connection(db, [&](Connection& c) {
        return execute(c, "UPDATE meeting_audio_sources SET end_s = ? WHERE id = ?", {end_s, source_id});
    });
}

std::expected<void, DatabaseError> append_meeting_recording(const persistence::Database& db,
                                                            std::string_view meeting_id,
                                                            const std::optional<std::string>& recording_path,
                                                            double seconds) {
    return with_connection(db, [&](Connection& c) {
        // The duration accumulates: calls with 30 and then 45 seconds on a NULL duration leave 75,
        // while the path is overwritten on every call.
        return execute(c,
                       "UPDATE meetings SET mic_recording_path = ?, duration_s = COALESCE(duration_s, 0) + ?, "
                       "updated_at = datetime('now') WHERE id = ?",
                       {persistence::param(recording_path), seconds, meeting_id});
    });
}

std::expected<MeetingSegment, DatabaseError> insert_meeting_segment(const persistence::Database& db,
                                                                    std::string_view meeting_id,
                                                                    std::string_view speaker, std::string_view text,
                                                                    double start_s, std::optional<double> end_s,
                                                                    std::int32_t session) {
    // The id is made first so that the same value is inserted and then used to read the row back.
    const std::string id = platform::new_uuid_v4();
    return with_connection(db, [&](Connection& c) -> std::expected<MeetingSegment, DatabaseError> {
        // Numbered per meeting on the same connection as the insert: a meeting's first segment
        // gets 0, and other meetings' segments do not count.
        auto sort_order = next_number(
            c, "SELECT MAX(sort_order) FROM meeting_transcript_segments WHERE meeting_id = ?", {meeting_id});
        if (!sort_order) return std::unexpected(sort_order.error());
        if (auto inserted = execute(c,
                                    "INSERT INTO meeting_transcript_segments (id, meeting_id, speaker, text, start_s, "
                                    "end_s, session, transcription_status, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, "
                                    "'complete', ?)",
                                    {std::string_view(id), meeting_id, speaker, text, start_s, persistence::param(end_s),
                                     std::int64_t{session}, std::int64_t{*sort_order}});
            !inserted)
            return std::unexpected(inserted.error());
        std::optional<MeetingSegment> segment;
        // The read-back returns columns the insert did not set, such as created_at, decoded by
        // MeetingSegment::from_row, whose error ends the call.
        auto read = c.query_one(
            "SELECT id, meeting_id, transcription_id, speaker, text, start_s, end_s, session, transcription_status, "
            "error_message, failed_at, retry_count, sort_order, created_at FROM meeting_transcript_segments WHERE id = ?",
            {std::string_view(id)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                auto decoded = MeetingSegment::from_row(row);
                if (!decoded) return std::unexpected(decoded.error());
                segment = std::move(*decoded);
                return {};
            });
        if (!read) return std::unexpected(read.error());
        if (!segment) return std::unexpected(DatabaseError::row_not_found());
        return std::move(*segment);
    });
}

std::expected<void, DatabaseError> update_meeting_title(const persistence::Database& db, std::string_view meeting_id,
                                                        std::string_view name,
                                                        const std::optional<std::string>& description) {
    // Name and description are replaced together; passing no description stores NULL.
    return with_connection(db, [&](Connection& c) {
        return execute(c, "UPDATE meetings SET name = ?, description = ?, updated_at = datetime('now') WHERE id = ?",
                       {name, persistence::param(description), meeting_id});
    });
}

}  // namespace sorvanta::meetings
