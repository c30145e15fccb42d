#pragma once
// The rows an imported recording adds: the meeting itself, its start, the
// recording session, the audio source (with the lifetime counters), the
// recording's duration, each transcribed segment and a generated title.
//
// Each operation runs its statements one at a time on a pooled connection;
// only `add_meeting_audio_source` needs a transaction. The "largest plus
// one" numbers are read and used in separate statements, so the desktop
// application writing at the same moment may obtain the same number: no
// column depends on them being distinct. Failures are the database layer's
// own errors; an id that matches no row is not an error for the updates.
#include "features/meetings/records.h"
#include "features/persistence/database.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::meetings {

// A new meeting row ("dual" audio, status left at its default) after every
// other meeting in sort order; the folder path is the folder chain joined
// with "/" (empty without a folder or for an unknown one). An unknown folder
// id is refused by the folder's foreign key.
std::expected<Meeting, DatabaseError> create_meeting(const persistence::Database& db, std::string_view name,
                                                     const std::optional<std::string>& folder_id);
// The same with the id chosen by the caller (a new UUID v4), so that what
// belongs to the meeting (its import lock) can exist before its row does.
std::expected<Meeting, DatabaseError> create_meeting(const persistence::Database& db, const std::string& id,
                                                     std::string_view name, const std::optional<std::string>& folder_id);

std::expected<void, DatabaseError> set_meeting_started_at(const persistence::Database& db, std::string_view id,
                                                          std::string_view started_at);

// One more than the meeting's largest segment session (1 without segments).
std::expected<std::int32_t, DatabaseError> next_meeting_session(const persistence::Database& db,
                                                                std::string_view meeting_id);

// Records an audio source and returns its id. The meeting's first source
// also counts once in `meeting_lifetime_counts`: as "imported" for the
// source type "import", else as "recorded"; all in one transaction.
std::expected<std::string, DatabaseError> add_meeting_audio_source(const persistence::Database& db,
                                                                   std::string_view meeting_id, std::int32_t session,
                                                                   std::string_view source_type,
                                                                   const std::optional<std::string>& source_name,
                                                                   double start_s);

std::expected<void, DatabaseError> set_audio_source_end(const persistence::Database& db, std::string_view source_id,
                                                        double end_s);

// Adds to the meeting's duration (a NULL duration counts as 0) and sets the
// recording path, clearing it when none is given.
std::expected<void, DatabaseError> append_meeting_recording(const persistence::Database& db,
                                                            std::string_view meeting_id,
                                                            const std::optional<std::string>& recording_path,
                                                            double seconds);

// Stores a complete segment after the meeting's others in sort order and
// returns it as read back.
std::expected<MeetingSegment, DatabaseError> insert_meeting_segment(const persistence::Database& db,
                                                                    std::string_view meeting_id,
                                                                    std::string_view speaker, std::string_view text,
                                                                    double start_s, std::optional<double> end_s,
                                                                    std::int32_t session);

// Sets the name and the description (cleared when none is given).
std::expected<void, DatabaseError> update_meeting_title(const persistence::Database& db, std::string_view meeting_id,
                                                        std::string_view name,
                                                        const std::optional<std::string>& description);

}  // namespace sorvanta::meetings
