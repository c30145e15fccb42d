/*
 * Maps the meeting, audio and segment state enumerations to and from their stored texts, splits
 * the stored tags text, and builds each meeting record from a result row. Every from_row fills a
 * default-constructed record through one RowReader, column by column, and checks the reader's
 * error only once at the end. So a bad column still lets the later reads run, but the whole record
 * is then returned as that error.
 */
#include "features/meetings/records.h"

#include "platform/utf8.h"

#include <array>

namespace sorvanta::meetings {
namespace {

// The order must match MeetingStatus, because as_str indexes this array by the enumerator's value
// and meeting_status_from_str casts the found index back. For example, Complete is index 3, which
// gives "complete".
constexpr std::array<std::string_view, 6> kStatusTexts = {"setup",    "recording", "processing",
                                                         "complete", "failed",    "recovered"};

}  // namespace

std::string_view as_str(MeetingStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

// MicOnly breaks out of the switch and shares the final return. Any value the cases do not name
// also comes out as "mic_only".
std::string_view as_str(AudioMode mode) {
    switch (mode) {
        case AudioMode::SystemOnly: return "system_only";
        case AudioMode::Dual: return "dual";
        case AudioMode::MicOnly: break;
    }
    return "mic_only";
}

// Every status but Failed is written as "complete", matching the lenient reader below.
std::string_view as_str(SegmentStatus status) { return status == SegmentStatus::Failed ? "failed" : "complete"; }

// This is a linear search over the same array. No match, even just a different case such as
// "Complete", gives Setup.
MeetingStatus meeting_status_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i)
        if (kStatusTexts[i] == text) return static_cast<MeetingStatus>(i);
    return MeetingStatus::Setup;
}

AudioMode audio_mode_from_str(std::string_view text) {
    if (text == "dual") return AudioMode::Dual;
    if (text == "system_only") return AudioMode::SystemOnly;
    return AudioMode::MicOnly;
}

SegmentStatus segment_status_from_str(std::string_view text) {
    return text == "failed" ? SegmentStatus::Failed : SegmentStatus::Complete;
}

// The loop runs while start <= size, so the piece after the last separator is always looked at.
// Empty text makes one empty piece and returns no tags. For "a\x1f b \x1f" the pieces are "a", " b
// " and "", which give ["a", "b"].
std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\x1f', start);
        if (end == std::string_view::npos) end = text.size();
        auto piece = platform::trim_white_space(text.substr(start, end - start));
        if (!piece.empty()) tags.emplace_back(piece);
        start = end + 1;
    }
    return tags;
}

std::expected<Meeting, DatabaseError> Meeting::from_row(const persistence::Row& row) {
    Meeting m;
    persistence::RowReader read(row);
    read("id", m.id);
    read("folder_id", m.folder_id);
    read("folder_path", m.folder_path);
    read("name", m.name);
    read("description", m.description);
    // Status and audio mode are read as plain text and mapped leniently, so an unknown text never
    // fails the row. Only a column decode error does.
    std::string status, audio_mode;
    read("status", status);
    m.status = meeting_status_from_str(status);
    read("audio_mode", audio_mode);
    m.audio_mode = audio_mode_from_str(audio_mode);
    read("mic_recording_path", m.mic_recording_path);
    read("system_recording_path", m.system_recording_path);
    read("duration_s", m.duration_s);
    read("started_at", m.started_at);
    read("ended_at", m.ended_at);
    read("calendar_event_id", m.calendar_event_id);
    read("scheduled_start_at", m.scheduled_start_at);
    read("scheduled_end_at", m.scheduled_end_at);
    read("notes_file", m.notes_file);
    read("sort_order", m.sort_order);
    read("created_at", m.created_at);
    read("updated_at", m.updated_at);
    // A NULL tags column leaves tags as an empty vector rather than failing.
    std::optional<std::string> tags;
    read("tags", tags);
    if (tags) m.tags = split_tags(*tags);
    read("markers_count", m.markers_count);
    read("highlights_count", m.highlights_count);
    // This is the one place a failed read surfaces, after every column has been attempted.
    if (read.error()) return std::unexpected(*read.error());
    return m;
}

std::expected<MeetingSegment, DatabaseError> MeetingSegment::from_row(const persistence::Row& row) {
    MeetingSegment s;
    persistence::RowReader read(row);
    read("id", s.id);
    read("meeting_id", s.meeting_id);
    read("transcription_id", s.transcription_id);
    read("speaker", s.speaker);
    read("text", s.text);
    read("start_s", s.start_s);
    read("end_s", s.end_s);
    read("session", s.session);
    std::string status;
    read("transcription_status", status);
    // The same lenient mapping as in as_str: any text but "failed" reads as Complete.
    s.transcription_status = segment_status_from_str(status);
    read("error_message", s.error_message);
    read("failed_at", s.failed_at);
    read("retry_count", s.retry_count);
    read("sort_order", s.sort_order);
    read("created_at", s.created_at);
    if (read.error()) return std::unexpected(*read.error());
    return s;
}

std::expected<MeetingFolder, DatabaseError> MeetingFolder::from_row(const persistence::Row& row) {
    MeetingFolder f;
    persistence::RowReader read(row);
    read("id", f.id);
    read("parent_id", f.parent_id);
    read("name", f.name);
    read("sort_order", f.sort_order);
    read("created_at", f.created_at);
    read("updated_at", f.updated_at);
    if (read.error()) return std::unexpected(*read.error());
    return f;
}

std::expected<MeetingMarker, DatabaseError> MeetingMarker::from_row(const persistence::Row& row) {
    MeetingMarker m;
    persistence::RowReader read(row);
    read("id", m.id);
    read("meeting_id", m.meeting_id);
    read("time_s", m.time_s);
    read("text", m.text);
    read("created_at", m.created_at);
    read("updated_at", m.updated_at);
    if (read.error()) return std::unexpected(*read.error());
    return m;
}

std::expected<MeetingHighlight, DatabaseError> MeetingHighlight::from_row(const persistence::Row& row) {
    MeetingHighlight h;
    persistence::RowReader read(row);
    read("id", h.id);
    read("meeting_id", h.meeting_id);
    read("start_segment_id", h.start_segment_id);
    read("start_offset", h.start_offset);
    read("end_segment_id", h.end_segment_id);
    read("end_offset", h.end_offset);
    read("created_at", h.created_at);
    if (read.error()) return std::unexpected(*read.error());
    return h;
}

std::expected<MeetingSummary, DatabaseError> MeetingSummary::from_row(const persistence::Row& row) {
    MeetingSummary s;
    persistence::RowReader read(row);
    read("id", s.id);
    read("meeting_id", s.meeting_id);
    read("name", s.name);
    read("file_path", s.file_path);
    // Unlike the meeting's status, a summary's status stays raw text and is not checked against
    // any enumeration.
    read("status", s.status);
    read("error", s.error);
    read("content_hash", s.content_hash);
    read("model", s.model);
    read("provider", s.provider);
    read("template_id", s.template_id);
    read("custom_prompt", s.custom_prompt);
    read("tail_segment_id", s.tail_segment_id);
    read("tail_end_s", s.tail_end_s);
    read("created_at", s.created_at);
    read("updated_at", s.updated_at);
    if (read.error()) return std::unexpected(*read.error());
    return s;
}

}  // namespace sorvanta::meetings
