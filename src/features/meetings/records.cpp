#include "features/meetings/records.h"

#include "platform/utf8.h"

#include <array>

namespace sorvanta::meetings {
namespace {

constexpr std::array<std::string_view, 6> kStatusTexts = {"setup",    "recording", "processing",
                                                         "complete", "failed",    "recovered"};

// Moves a decoded column into its field, or returns the decode error from
// the enclosing reader.
#define SV_COLUMN(field, expr)                                       \
    do {                                                             \
        auto sv_value = (expr);                                      \
        if (!sv_value) return std::unexpected(sv_value.error());     \
        field = std::move(*sv_value);                                \
    } while (false)

}  // namespace

std::string_view as_str(MeetingStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

std::string_view as_str(AudioMode mode) {
    switch (mode) {
        case AudioMode::SystemOnly: return "system_only";
        case AudioMode::Dual: return "dual";
        case AudioMode::MicOnly: break;
    }
    return "mic_only";
}

std::string_view as_str(SegmentStatus status) { return status == SegmentStatus::Failed ? "failed" : "complete"; }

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
    SV_COLUMN(m.id, row.get_text("id"));
    SV_COLUMN(m.folder_id, row.get_optional_text("folder_id"));
    SV_COLUMN(m.folder_path, row.get_text("folder_path"));
    SV_COLUMN(m.name, row.get_text("name"));
    SV_COLUMN(m.description, row.get_optional_text("description"));
    std::string status, audio_mode;
    SV_COLUMN(status, row.get_text("status"));
    m.status = meeting_status_from_str(status);
    SV_COLUMN(audio_mode, row.get_text("audio_mode"));
    m.audio_mode = audio_mode_from_str(audio_mode);
    SV_COLUMN(m.mic_recording_path, row.get_optional_text("mic_recording_path"));
    SV_COLUMN(m.system_recording_path, row.get_optional_text("system_recording_path"));
    SV_COLUMN(m.duration_s, row.get_optional_real("duration_s"));
    SV_COLUMN(m.started_at, row.get_optional_text("started_at"));
    SV_COLUMN(m.ended_at, row.get_optional_text("ended_at"));
    SV_COLUMN(m.calendar_event_id, row.get_optional_text("calendar_event_id"));
    SV_COLUMN(m.scheduled_start_at, row.get_optional_text("scheduled_start_at"));
    SV_COLUMN(m.scheduled_end_at, row.get_optional_text("scheduled_end_at"));
    SV_COLUMN(m.notes_file, row.get_optional_text("notes_file"));
    SV_COLUMN(m.sort_order, row.get_int32("sort_order"));
    SV_COLUMN(m.created_at, row.get_text("created_at"));
    SV_COLUMN(m.updated_at, row.get_text("updated_at"));
    std::optional<std::string> tags;
    SV_COLUMN(tags, row.get_optional_text("tags"));
    if (tags) m.tags = split_tags(*tags);
    SV_COLUMN(m.markers_count, row.get_int64("markers_count"));
    SV_COLUMN(m.highlights_count, row.get_int64("highlights_count"));
    return m;
}

std::expected<MeetingSegment, DatabaseError> MeetingSegment::from_row(const persistence::Row& row) {
    MeetingSegment s;
    SV_COLUMN(s.id, row.get_text("id"));
    SV_COLUMN(s.meeting_id, row.get_text("meeting_id"));
    SV_COLUMN(s.transcription_id, row.get_optional_text("transcription_id"));
    SV_COLUMN(s.speaker, row.get_text("speaker"));
    SV_COLUMN(s.text, row.get_text("text"));
    SV_COLUMN(s.start_s, row.get_real("start_s"));
    SV_COLUMN(s.end_s, row.get_optional_real("end_s"));
    SV_COLUMN(s.session, row.get_int32("session"));
    std::string status;
    SV_COLUMN(status, row.get_text("transcription_status"));
    s.transcription_status = segment_status_from_str(status);
    SV_COLUMN(s.error_message, row.get_optional_text("error_message"));
    SV_COLUMN(s.failed_at, row.get_optional_text("failed_at"));
    SV_COLUMN(s.retry_count, row.get_int32("retry_count"));
    SV_COLUMN(s.sort_order, row.get_int32("sort_order"));
    SV_COLUMN(s.created_at, row.get_text("created_at"));
    return s;
}

std::expected<MeetingFolder, DatabaseError> MeetingFolder::from_row(const persistence::Row& row) {
    MeetingFolder f;
    SV_COLUMN(f.id, row.get_text("id"));
    SV_COLUMN(f.parent_id, row.get_optional_text("parent_id"));
    SV_COLUMN(f.name, row.get_text("name"));
    SV_COLUMN(f.sort_order, row.get_int32("sort_order"));
    SV_COLUMN(f.created_at, row.get_text("created_at"));
    SV_COLUMN(f.updated_at, row.get_text("updated_at"));
    return f;
}

std::expected<MeetingMarker, DatabaseError> MeetingMarker::from_row(const persistence::Row& row) {
    MeetingMarker m;
    SV_COLUMN(m.id, row.get_text("id"));
    SV_COLUMN(m.meeting_id, row.get_text("meeting_id"));
    SV_COLUMN(m.time_s, row.get_real("time_s"));
    SV_COLUMN(m.text, row.get_optional_text("text"));
    SV_COLUMN(m.created_at, row.get_text("created_at"));
    SV_COLUMN(m.updated_at, row.get_text("updated_at"));
    return m;
}

std::expected<MeetingHighlight, DatabaseError> MeetingHighlight::from_row(const persistence::Row& row) {
    MeetingHighlight h;
    SV_COLUMN(h.id, row.get_text("id"));
    SV_COLUMN(h.meeting_id, row.get_text("meeting_id"));
    SV_COLUMN(h.start_segment_id, row.get_text("start_segment_id"));
    SV_COLUMN(h.start_offset, row.get_int32("start_offset"));
    SV_COLUMN(h.end_segment_id, row.get_text("end_segment_id"));
    SV_COLUMN(h.end_offset, row.get_int32("end_offset"));
    SV_COLUMN(h.created_at, row.get_text("created_at"));
    return h;
}

std::expected<MeetingSummary, DatabaseError> MeetingSummary::from_row(const persistence::Row& row) {
    MeetingSummary s;
    SV_COLUMN(s.id, row.get_text("id"));
    SV_COLUMN(s.meeting_id, row.get_text("meeting_id"));
    SV_COLUMN(s.name, row.get_text("name"));
    SV_COLUMN(s.file_path, row.get_text("file_path"));
    SV_COLUMN(s.status, row.get_text("status"));
    SV_COLUMN(s.error, row.get_optional_text("error"));
    SV_COLUMN(s.content_hash, row.get_optional_text("content_hash"));
    SV_COLUMN(s.model, row.get_optional_text("model"));
    SV_COLUMN(s.provider, row.get_optional_text("provider"));
    SV_COLUMN(s.template_id, row.get_optional_text("template_id"));
    SV_COLUMN(s.custom_prompt, row.get_optional_text("custom_prompt"));
    SV_COLUMN(s.tail_segment_id, row.get_optional_text("tail_segment_id"));
    SV_COLUMN(s.tail_end_s, row.get_optional_real("tail_end_s"));
    SV_COLUMN(s.created_at, row.get_text("created_at"));
    SV_COLUMN(s.updated_at, row.get_text("updated_at"));
    return s;
}

}  // namespace sorvanta::meetings
