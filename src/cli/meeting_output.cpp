/*
 * Turns meeting records, transcript segments and search hits into the text or JSON the meetings
 * commands print. The JSON builders map each field to a camelCase key in a fixed order, and absent
 * optionals and non-finite doubles to null; the printers pretty-print them, except the meeting
 * list, which stitches pretty-printed elements into an array by hand. Text forms pass record
 * strings through shown, shown_field or shown_lines, and every time they show goes through
 * whole_seconds, so durations, segment starts and hit times truncate and saturate alike. Search
 * hits reuse the one-row meeting printer.
 */
#include "cli/meeting_output.h"

#include "cli/output.h"
#include "cli/terminal_text.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvanta::cli {
namespace {

using meetings::Meeting;
using meetings::MeetingSegment;
using nlohmann::ordered_json;

template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json float_json(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

// Whole seconds: the fraction dropped, negative and NaN as 0, saturating.
std::uint64_t whole_seconds(double seconds) {
    // Written as not-greater-than-zero so that NaN, for which every comparison is false, returns 0
    // along with zero and negatives.
    if (!(seconds > 0)) return 0;
    // 18446744073709551616 is 2^64, the first value uint64_t cannot hold; converting it or
    // anything larger is undefined, so those saturate. Below it the cast truncates: 59.9 gives 59.
    if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

// Other speakers are returned as stored; the view refers to speaker, so it must not outlive it.
std::string_view speaker_label(const std::string& speaker) {
    if (speaker == "mic") return "[You]";
    if (speaker == "system") return "[Them]";
    return speaker;
}

// A snippet on the one line of its hit: each line break (CR, LF or CRLF) as a blank.
std::string one_line_snippet(std::string_view snippet) {
    std::string out;
    out.reserve(snippet.size());
    for (std::size_t i = 0; i < snippet.size(); ++i) {
        // A CR followed by LF is skipped so the pair yields one blank: "a\r\nb" becomes "a b",
        // while "a\n\nb" keeps two blanks.
        if (snippet[i] == '\r' && i + 1 < snippet.size() && snippet[i + 1] == '\n') continue;
        out += (snippet[i] == '\r' || snippet[i] == '\n') ? ' ' : snippet[i];
    }
    return shown(out);
}

std::string meeting_row(const Meeting& m) {
    // Tab-separated id, status, duration and name; id and name go through shown_field, the status
    // text as it is.
    return fmt::format("{}\t{}\t{}\t{}", shown_field(m.id), meetings::as_str(m.status), duration_text(m.duration_s),
                       shown_field(m.name));
}

}  // namespace

std::string duration_text(std::optional<double> duration_s) {
    if (!duration_s) return "-";
    const std::uint64_t s = whole_seconds(*duration_s);
    // Hours are unpadded, minutes and seconds two digits: 3725 s gives 1h02m05s, 3600 gives
    // 1h00m00s, 59 gives 00m59s.
    if (s >= 3600) return fmt::format("{}h{:02}m{:02}s", s / 3600, (s % 3600) / 60, s % 60);
    return fmt::format("{:02}m{:02}s", s / 60, s % 60);
}

ordered_json meeting_json(const Meeting& m) {
    ordered_json o = ordered_json::object();
    // The keys' room up front: an ordered object is a vector of pairs with
    // constant keys, so each growth would copy every key made so far.
    o.get_ref<ordered_json::object_t&>().reserve(22);
    o["id"] = m.id;
    o["folderId"] = optional_json(m.folder_id);
    o["folderPath"] = m.folder_path;
    o["name"] = m.name;
    o["description"] = optional_json(m.description);
    o["status"] = std::string(meetings::as_str(m.status));
    o["audioMode"] = std::string(meetings::as_str(m.audio_mode));
    o["micRecordingPath"] = optional_json(m.mic_recording_path);
    o["systemRecordingPath"] = optional_json(m.system_recording_path);
    // Null both when there is no duration and when it is NaN or infinite.
    o["durationS"] = m.duration_s ? float_json(*m.duration_s) : ordered_json(nullptr);
    o["startedAt"] = optional_json(m.started_at);
    o["endedAt"] = optional_json(m.ended_at);
    o["calendarEventId"] = optional_json(m.calendar_event_id);
    o["scheduledStartAt"] = optional_json(m.scheduled_start_at);
    o["scheduledEndAt"] = optional_json(m.scheduled_end_at);
    o["notesFile"] = optional_json(m.notes_file);
    o["sortOrder"] = m.sort_order;
    o["createdAt"] = m.created_at;
    o["updatedAt"] = m.updated_at;
    // Set here, between updatedAt and markersCount, since ordered_json keeps keys in insertion
    // order.
    serialize_tags_field(o, m.tags);
    o["markersCount"] = m.markers_count;
    o["highlightsCount"] = m.highlights_count;
    return o;
}

ordered_json meeting_segment_json(const MeetingSegment& s) {
    ordered_json o = ordered_json::object();
    o["id"] = s.id;
    o["meetingId"] = s.meeting_id;
    o["transcriptionId"] = optional_json(s.transcription_id);
    o["speaker"] = s.speaker;
    o["text"] = s.text;
    o["startS"] = float_json(s.start_s);
    o["endS"] = s.end_s ? float_json(*s.end_s) : ordered_json(nullptr);
    o["session"] = s.session;
    o["transcriptionStatus"] = std::string(meetings::as_str(s.transcription_status));
    o["errorMessage"] = optional_json(s.error_message);
    o["failedAt"] = optional_json(s.failed_at);
    o["retryCount"] = s.retry_count;
    o["sortOrder"] = s.sort_order;
    o["createdAt"] = s.created_at;
    return o;
}

std::string print_meetings(std::span<const Meeting> list, OutputFormat format) {
    if (format == OutputFormat::json) {
        // The array exactly as the pretty printer writes it, one meeting at a
        // time: a tree of ten thousand meetings took more memory, and more
        // time to build, than the text itself. An element sits one level in,
        // so each of its line breaks (strings never hold a raw one) gains
        // the two blanks of that level.
        if (list.empty()) return "[]";
        std::string out = "[";
        for (const auto& m : list) {
            // The output holds only "[" before the first element, so that one opens with a line
            // break and each later one with a comma first.
            out += out.size() == 1 ? "\n  " : ",\n  ";
            const std::string element = to_pretty_json(meeting_json(m));
            for (char c : element) {
                out += c;
                // A line "}" closing an element thus becomes "  }", one level in, as it would be
                // inside a whole array.
                if (c == '\n') out += "  ";
            }
        }
        out += "\n]";
        return out;
    }
    if (list.empty()) return "No meetings found.";
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Rows are joined by line feeds with none after the last.
        if (i) out += '\n';
        out += meeting_row(list[i]);
    }
    return out;
}

std::string print_meeting(const Meeting& m, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(meeting_json(m));
    std::string out = fmt::format("ID:          {}\nName:        {}\n", shown(m.id), shown(m.name));
    // Description, start and folder lines appear only when the record has them; the labels are
    // padded to one column.
    if (m.description) out += fmt::format("Description: {}\n", shown(*m.description));
    out += fmt::format("Status:      {}\nDuration:    {}\n", meetings::as_str(m.status), duration_text(m.duration_s));
    if (m.started_at) out += fmt::format("Started:     {}\n", shown(*m.started_at));
    if (m.folder_id) out += fmt::format("Folder:      {}\n", shown(*m.folder_id));
    return out;
}

std::string print_meeting_transcript(std::span<const MeetingSegment> segments, OutputFormat format) {
    if (format == OutputFormat::json) {
        ordered_json array = ordered_json::array();
        for (const auto& s : segments) array.push_back(meeting_segment_json(s));
        return to_pretty_json(array);
    }
    // The texts may be long: room for them all is made once, and each is
    // added as it is shown rather than formatted into a text of its own.
    std::size_t room = 0;
    // 64 bytes per segment is the estimate for its header line and separators beyond the text.
    for (const auto& s : segments) room += s.text.size() + 64;
    std::string out;
    out.reserve(room);
    for (const auto& s : segments) {
        // Only complete segments are shown; if none are, the placeholder below is returned.
        if (s.transcription_status != meetings::SegmentStatus::Complete) continue;
        const std::uint64_t seconds = whole_seconds(s.start_s);
        // Minutes do not wrap at 60: a segment starting at 3725.4 s is headed "62:05".
        out += fmt::format("{} {:02}:{:02}\n", shown(speaker_label(s.speaker)), seconds / 60, seconds % 60);
        out += shown_lines(platform::trim_white_space(s.text));
        out += "\n\n";
    }
    if (out.empty()) return "(No transcript available)";
    return out;
}

std::string print_meeting_search_results(const meetings::MeetingSearchResults& results, OutputFormat format) {
    if (format == OutputFormat::json) {
        ordered_json object = ordered_json::object();
        object["results"] = ordered_json::array();
        for (const auto& hit : results.results) {
            ordered_json h = ordered_json::object();
            h["meeting"] = meeting_json(hit.meeting);
            h["matchedField"] = std::string(meetings::as_str(hit.matched_field));
            h["snippet"] = hit.snippet;
            h["sourceId"] = optional_json(hit.source_id);
            h["timestampS"] = hit.timestamp_s ? float_json(*hit.timestamp_s) : ordered_json(nullptr);
            object["results"].push_back(std::move(h));
        }
        object["total"] = results.total;
        object["hasMore"] = results.has_more;
        return to_pretty_json(object);
    }
    std::string out;
    for (const auto& hit : results.results) {
        // A one-element span over the hit's meeting gives its single row, without a line feed.
        out += print_meetings(std::span<const Meeting>(&hit.meeting, 1), OutputFormat::text);
        out += '\n';
        std::string time;
        if (hit.timestamp_s) {
            const std::uint64_t seconds = whole_seconds(*hit.timestamp_s);
            // Minutes are unpadded here: 125.7 s gives " · 2:05".
            time = fmt::format(" \u00b7 {}:{:02}", seconds / 60, seconds % 60);
        }
        // The hit's second line, indented two blanks: the matched field, the time when there is
        // one, and the snippet on one line.
        out += fmt::format("  {}{}: {}\n", meetings::as_str(hit.matched_field), time, one_line_snippet(hit.snippet));
    }
    return out;
}

}  // namespace sorvanta::cli
