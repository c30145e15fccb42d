/*
 * Builds a meeting's Markdown transcript and writes it beside its notes file. Complete segments,
 * markers and highlights become `TranscriptItem`s, which are sorted by time and kind, then
 * rendered by `item_block` below a front-matter header. Segment and note items point into the
 * `segments` and `markers` vectors, so those vectors must stay unchanged until rendering ends. The
 * speaker-label and `mm:ss` helpers shape the text of each block.
 */
#include "features/meetings/transcript_file.h"

#include "features/meetings/file_manager.h"
#include "features/meetings/materialize.h"
#include "features/meetings/queries.h"
#include "platform/files.h"
#include "platform/time.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace sorvanta::meetings {
namespace {

using persistence::Connection;

constexpr std::string_view kTranscriptSuffix = ".transcript.md";
// The markers come in time, then creation, order, and the highlights in creation order. The stable
// sort keeps this order among items that tie.
constexpr std::string_view kMarkerSelect =
    "SELECT id, meeting_id, time_s, text, created_at, updated_at FROM meeting_markers WHERE meeting_id = ? ORDER BY "
    "time_s ASC, created_at ASC";
constexpr std::string_view kHighlightSelect =
    "SELECT id, meeting_id, start_segment_id, start_offset, end_segment_id, end_offset, created_at FROM "
    "meeting_highlights WHERE meeting_id = ? ORDER BY created_at ASC";

// Reads every row of one query for a meeting, with its id as the only bound value.
template <typename T>
std::expected<std::vector<T>, DatabaseError> read_all(const persistence::Database& db, std::string_view sql,
                                                      std::string_view meeting_id) {
    return with_connection(db, [&](Connection& c) { return collect<T>(c, sql, {meeting_id}); });
}

// An optional "+" and decimal digits whose value fits 32 bits without sign.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // "+07" gives 7; "", "+" and "4294967296" give nothing. Checking after each digit keeps
    // `value` at or below 2^32-1 before the next `* 10 + digit`, so the 64-bit sum cannot
    // overflow.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return value;
}

// A stored offset as a byte position: negative counts as beyond the end.
std::size_t clamp_offset(std::int32_t offset, std::string_view text) {
    // An offset past the end clamps to the size: offset 10 on "hello" gives 5.
    if (offset < 0) return text.size();
    return std::min(static_cast<std::size_t>(offset), text.size());
}

const MeetingSegment* find_segment(std::span<const MeetingSegment> segments, std::string_view id) {
    auto it = std::find_if(segments.begin(), segments.end(), [&](const MeetingSegment& s) { return s.id == id; });
    return it == segments.end() ? nullptr : &*it;
}

std::string item_block(const TranscriptItem& item) {
    const std::string at = format_mm_ss(item.time);
    switch (item.kind) {
        case TranscriptItemKind::Segment: {
            // The payload alternative must match `kind`; otherwise `std::get` throws
            // `std::bad_variant_access`.
            const MeetingSegment& segment = *std::get<const MeetingSegment*>(item.payload);
            return fmt::format("**{}** {}\n{}\n\n", transcript_speaker_label(segment.speaker), at,
                               platform::trim_white_space(segment.text));
        }
        case TranscriptItemKind::Note: {
            const MeetingMarker& marker = *std::get<const MeetingMarker*>(item.payload);
            // A marker without text, or with only white space, renders as "> [Note 01:15]" with no
            // trailing space.
            const std::string_view text = marker.text ? platform::trim_white_space(*marker.text) : std::string_view();
            if (text.empty()) return fmt::format("> [Note {}]\n\n", at);
            return fmt::format("> [Note {}] {}\n\n", at, text);
        }
        case TranscriptItemKind::Highlight:
            return fmt::format("> [Highlight {}] \"{}\"\n\n", at, std::get<std::string>(item.payload));
    }
    // Reached only for a value outside the three kinds; it renders nothing.
    return {};
}

}  // namespace

std::string transcript_file_path(std::string_view notes_file) {
    if (auto stem = strip_notes_suffix(notes_file)) return *stem + std::string(kTranscriptSuffix);
    // Another name: drop the last extension of the file name (not of a folder).
    const std::size_t name_start = notes_file.rfind('/') == std::string_view::npos ? 0 : notes_file.rfind('/') + 1;
    const std::size_t dot = notes_file.rfind('.');
    std::string_view stem = notes_file;
    if (dot != std::string_view::npos && dot > name_start) stem = notes_file.substr(0, dot);
    return std::string(stem) + std::string(kTranscriptSuffix);
}

void sort_transcript_items(std::vector<TranscriptItem>& items) {
    // At equal times, the order of the enum puts a segment before a note before a highlight. Items
    // of one kind keep their insertion order.
    std::stable_sort(items.begin(), items.end(), [](const TranscriptItem& x, const TranscriptItem& y) {
        // A NaN is neither smaller nor larger: the kind decides.
        if (x.time < y.time) return true;
        if (y.time < x.time) return false;
        return x.kind < y.kind;
    });
}

std::string transcript_speaker_label(std::string_view speaker) {
    // The bare "mic" and "system" are matched before the prefixed forms. "mic:speaker_2" gives
    // "[Local speaker 3]".
    if (speaker == "system") return "[Others]";
    if (speaker == "mic") return "[You]";
    if (speaker.starts_with("mic:")) return fmt::format("[Local speaker {}]", speaker_label(speaker.substr(4)));
    if (speaker.starts_with("system:")) return fmt::format("[Remote speaker {}]", speaker_label(speaker.substr(7)));
    return std::string(speaker);
}

std::string speaker_label(std::string_view id) {
    // "session-0:chunk-4:speaker_1" leaves `rest` = "0:chunk-4:speaker_1", with colons at 1 and 9.
    // That gives session 0, chunk "chunk-4" and section 4, so the result is "2 (recording 1,
    // section 5)".
    if (id.starts_with("session-")) {
        const std::string_view rest = id.substr(8);
        const std::size_t first = rest.find(':');
        const std::size_t second = first == std::string_view::npos ? first : rest.find(':', first + 1);
        // `rest` must hold exactly two colons. The inner id then has no colon, so the recursion
        // goes only one level deep.
        if (second != std::string_view::npos && rest.find(':', second + 1) == std::string_view::npos) {
            const std::string_view chunk = rest.substr(first + 1, second - first - 1);
            auto session = parse_number(rest.substr(0, first));
            auto section = chunk.starts_with("chunk-") ? parse_number(chunk.substr(6)) : std::nullopt;
            if (session && section)
                return fmt::format("{} (recording {}, section {})", speaker_label(rest.substr(second + 1)),
                                   *session + 1, *section + 1);
        }
    }
    std::string_view number = id;
    if (number.starts_with("speaker_")) number.remove_prefix(8);
    // `n` is at most 2^32-1, so `n + 1` cannot overflow.
    if (auto n = parse_number(number)) return std::to_string(*n + 1);
    return std::string(id);
}

std::string format_mm_ss(double seconds) {
    std::uint64_t whole = 0;
    // 2^64 is the first double too large for the conversion, so it saturates. +inf saturates too.
    // 65.9 gives "01:05"; 3600 gives "60:00".
    if (seconds >= 18446744073709551616.0) whole = std::numeric_limits<std::uint64_t>::max();
    else if (seconds > 0) whole = static_cast<std::uint64_t>(seconds);  // NaN and negatives stay 0
    return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

std::string highlight_quote(const MeetingHighlight& highlight, std::span<const MeetingSegment> kept_segments) {
    // A highlight whose segment was dropped as incomplete gives the empty text, and the caller
    // skips it.
    const MeetingSegment* start = find_segment(kept_segments, highlight.start_segment_id);
    const MeetingSegment* end = find_segment(kept_segments, highlight.end_segment_id);
    if (start == nullptr || end == nullptr) return {};
    const std::string_view start_text = start->text;
    const std::string_view end_text = end->text;
    const std::size_t a = clamp_offset(highlight.start_offset, start_text);
    const std::size_t b = clamp_offset(highlight.end_offset, end_text);
    std::string quote;
    if (start->id == end->id) {
        // The offsets are put in order, so a backwards selection reads the same. On "hello world",
        // 6..11 and 11..6 both give "world".
        const std::size_t from = std::min(a, b), to = std::max(a, b);
        if (platform::is_char_boundary(start_text, from) && platform::is_char_boundary(start_text, to))
            quote = start_text.substr(from, to - from);
    } else {
        // When one part is emptied, the joiner still stands: head "" and tail "x" give "… x" after
        // trimming.
        const std::string_view head = platform::is_char_boundary(start_text, a) ? start_text.substr(a) : std::string_view();
        const std::string_view tail = platform::is_char_boundary(end_text, b) ? end_text.substr(0, b) : std::string_view();
        quote = fmt::format("{} \u2026 {}", head, tail);
    }
    return std::string(platform::trim_white_space(quote));
}

std::expected<void, std::string> write_meeting_transcript_file(const persistence::Database& db,
                                                               std::string_view meeting_id) {
    auto meeting = get_meeting_reconciled(db, meeting_id);
    if (!meeting) return std::unexpected(fmt::format("Failed to fetch meeting: {}", meeting.error()));
    if (!meeting->notes_file) return {};

    auto segments = list_meeting_segments(db, meeting_id);
    if (!segments) return std::unexpected(fmt::format("Failed to list segments: {}", segments.error().detail));
    // Only complete segments remain. These are the kept segments the quotes are looked up in.
    std::erase_if(*segments, [](const MeetingSegment& s) { return s.transcription_status != SegmentStatus::Complete; });
    if (segments->empty()) return {};
    auto markers = read_all<MeetingMarker>(db, kMarkerSelect, meeting_id);
    if (!markers) return std::unexpected(fmt::format("Failed to list markers: {}", markers.error().detail));
    auto highlights = read_all<MeetingHighlight>(db, kHighlightSelect, meeting_id);
    if (!highlights) return std::unexpected(fmt::format("Failed to list highlights: {}", highlights.error().detail));

    std::vector<TranscriptItem> items;
    items.reserve(segments->size() + markers->size() + highlights->size());
    // These pointers borrow from `*segments` and `*markers`. Neither vector may change before the
    // rendering loop below.
    for (const auto& segment : *segments) items.push_back({segment.start_s, TranscriptItemKind::Segment, &segment});
    for (const auto& marker : *markers) items.push_back({marker.time_s, TranscriptItemKind::Note, &marker});
    for (const auto& highlight : *highlights) {
        std::string quote = highlight_quote(highlight, *segments);
        if (quote.empty()) continue;
        // A non-empty quote required both segments to be found, so this lookup cannot be null. The
        // highlight sits at the start time of its first segment.
        const double time = find_segment(*segments, highlight.start_segment_id)->start_s;
        items.push_back({time, TranscriptItemKind::Highlight, std::move(quote)});
    }
    sort_transcript_items(items);

    // `createdAt` is the time of this write, so every rewrite changes it.
    std::string text = fmt::format("---\nid: \"{}\"\nname: \"{}\"\ncreatedAt: \"{}\"\n---\n\n# Transcript\n\n",
                                   one_line(meeting_id), one_line(meeting->name), platform::current_time_text());
    for (const auto& item : items) text += item_block(item);

    // The notes path comes from the database or a scanned file: the
    // transcript goes beside it only when that lies inside the storage folder.
    auto path = resolve_inside_storage(storage_dir(), transcript_file_path(*meeting->notes_file));
    if (!path) return std::unexpected(path.error());
    // The folders are created before the write, which needs the parent folder to exist.
    if (auto made = make_meeting_folders(path->parent_path()); !made)
        return std::unexpected(fmt::format("Failed to create directory: {}", made.error()));
    return write_notes_file_atomic(*path, text);
}

}  // namespace sorvanta::meetings
