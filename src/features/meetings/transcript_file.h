#pragma once
// The Markdown transcript beside a meeting's notes file, readable without
// the database:
//
//     ---
//     id: "<id>"
//     name: "<name>"
//     createdAt: "<time of writing>"
//     ---
//
//     # Transcript
//
//     **[You]** 01:05
//     <segment text>
//
//     > [Note 01:15] <marker text>
//
//     > [Highlight 01:05] "<quote>"
//
// Complete segments, markers and highlights in time order (a segment before
// a note before a highlight at the same time). The file is rewritten whole,
// atomically, and only inside the meetings storage folder.
#include "features/meetings/records.h"
#include "features/persistence/database.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvanta::meetings {

enum class TranscriptItemKind { Segment, Note, Highlight };

struct TranscriptItem {
    double time = 0;
    TranscriptItemKind kind = TranscriptItemKind::Segment;
    // The segment or marker (borrowed from the lists read for one file), or
    // the highlight's quote.
    std::variant<const MeetingSegment*, const MeetingMarker*, std::string> payload;
};

// Writes the meeting's transcript file. Nothing is written, and nothing is
// reported, for a meeting without a notes file or without a complete
// segment. Failures: "Failed to fetch meeting: {}", "Failed to list
// segments: {}", "Failed to list markers: {}", "Failed to list highlights:
// {}", "Failed to create directory: {}" or the atomic write's own text.
std::expected<void, std::string> write_meeting_transcript_file(const persistence::Database& db,
                                                               std::string_view meeting_id);

// The transcript path for a notes path (both relative to the storage
// folder): "Team/Sync/Sync.notes.md" (or ".memo.md") gives
// "Team/Sync/Sync.transcript.md"; any other name loses its last extension
// and gets ".transcript.md", so it never names the notes file itself.
std::string transcript_file_path(std::string_view notes_file);

// By time, then kind; a time that is not a number compares equal to any
// other. Stable.
void sort_transcript_items(std::vector<TranscriptItem>& items);

// "mic" -> "[You]", "system" -> "[Others]", "mic:<id>" -> "[Local speaker
// <label>]", "system:<id>" -> "[Remote speaker <label>]"; anything else as
// it is.
std::string transcript_speaker_label(std::string_view speaker);

// "speaker_0" and "0" -> "1"; "session-<s>:chunk-<c>:<id>" -> "<label of id>
// (recording <s+1>, section <c+1>)"; anything else as it is. Numbers are an
// optional "+" and decimal digits within 0..4294967295.
std::string speaker_label(std::string_view id);

// Whole seconds as "mm:ss" (minutes never wrap into hours); negative and NaN
// read as 0, values beyond the 64-bit range saturate.
std::string format_mm_ss(double seconds);

// The highlighted text between two byte offsets of the (kept) start and end
// segments, trimmed; across segments the two parts are joined by " … ". A
// cut inside a multi-byte character empties its part; a missing segment
// gives the empty text.
std::string highlight_quote(const MeetingHighlight& highlight, std::span<const MeetingSegment> kept_segments);

}  // namespace sorvanta::meetings
