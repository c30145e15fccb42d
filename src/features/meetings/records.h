#pragma once
// The in-memory records of the meeting tables and how each is read from a
// result row. Columns are read by name; a NULL in a required column, a value
// of the wrong SQL type or a 32-bit field out of range is the column's
// decode error, which fails the whole query. Unknown state texts are not
// errors: they read as the first state of their enumeration.
#include "features/persistence/error.h"
#include "features/persistence/sqlite.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

using persistence::DatabaseError;

enum class MeetingStatus { Setup, Recording, Processing, Complete, Failed, Recovered };
enum class AudioMode { MicOnly, SystemOnly, Dual };
enum class SegmentStatus { Complete, Failed };

std::string_view as_str(MeetingStatus status);
std::string_view as_str(AudioMode mode);
std::string_view as_str(SegmentStatus status);
// Lenient readers: exact, case-sensitive texts; anything else is the first
// value (Setup, MicOnly), and every segment status but "failed" is Complete.
MeetingStatus meeting_status_from_str(std::string_view text);
AudioMode audio_mode_from_str(std::string_view text);
SegmentStatus segment_status_from_str(std::string_view text);

struct Meeting {
    std::string id;
    std::optional<std::string> folder_id;
    std::string folder_path;
    std::string name;
    std::optional<std::string> description;
    MeetingStatus status = MeetingStatus::Setup;
    AudioMode audio_mode = AudioMode::MicOnly;
    std::optional<std::string> mic_recording_path;
    std::optional<std::string> system_recording_path;
    std::optional<double> duration_s;
    std::optional<std::string> started_at;
    std::optional<std::string> ended_at;
    std::optional<std::string> calendar_event_id;
    std::optional<std::string> scheduled_start_at;
    std::optional<std::string> scheduled_end_at;
    std::optional<std::string> notes_file;
    std::int32_t sort_order = 0;
    std::string created_at;
    std::string updated_at;
    std::vector<std::string> tags;
    std::int64_t markers_count = 0;
    std::int64_t highlights_count = 0;

    // The 22 columns of `kMeetingSelect`.
    static std::expected<Meeting, DatabaseError> from_row(const persistence::Row& row);
};

struct MeetingSegment {
    std::string id;
    std::string meeting_id;
    std::optional<std::string> transcription_id;
    std::string speaker;
    std::string text;
    double start_s = 0;
    std::optional<double> end_s;
    std::int32_t session = 0;
    SegmentStatus transcription_status = SegmentStatus::Complete;
    std::optional<std::string> error_message;
    std::optional<std::string> failed_at;
    std::int32_t retry_count = 0;
    std::int32_t sort_order = 0;
    std::string created_at;

    static std::expected<MeetingSegment, DatabaseError> from_row(const persistence::Row& row);
};

struct MeetingFolder {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name;
    std::int32_t sort_order = 0;
    std::string created_at;
    std::string updated_at;

    static std::expected<MeetingFolder, DatabaseError> from_row(const persistence::Row& row);
};

struct MeetingMarker {
    std::string id;
    std::string meeting_id;
    double time_s = 0;
    std::optional<std::string> text;
    std::string created_at;
    std::string updated_at;

    static std::expected<MeetingMarker, DatabaseError> from_row(const persistence::Row& row);
};

struct MeetingHighlight {
    std::string id;
    std::string meeting_id;
    std::string start_segment_id;
    std::int32_t start_offset = 0;
    std::string end_segment_id;
    std::int32_t end_offset = 0;
    std::string created_at;

    static std::expected<MeetingHighlight, DatabaseError> from_row(const persistence::Row& row);
};

struct MeetingSummary {
    std::string id;
    std::string meeting_id;
    std::string name;
    std::string file_path;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::string> content_hash;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> template_id;
    std::optional<std::string> custom_prompt;
    std::optional<std::string> tail_segment_id;
    std::optional<double> tail_end_s;
    std::string created_at;
    std::string updated_at;

    static std::expected<MeetingSummary, DatabaseError> from_row(const persistence::Row& row);
};

// The stored tags text: split at U+001F, each piece trimmed of Unicode white
// space, empty pieces dropped, order kept.
std::vector<std::string> split_tags(std::string_view text);

}  // namespace sorvanta::meetings
