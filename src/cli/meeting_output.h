#pragma once
// How meetings, transcripts and meeting search results are printed: plain
// text for people or pretty JSON (keys in declaration order) for programs.
// Every printer returns its text without the command's final line feed and
// never fails on any record value. The text forms of meetings and search
// hits print each control character but tab as U+FFFD (names and snippets
// come from files anyone may write), and a snippet's line breaks as blanks,
// so that a hit stays on its line; JSON keeps the texts as they are.
#include "cli/arg_parser.h"
#include "features/meetings/records.h"
#include "features/meetings/search.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>

namespace sorvanta::cli {

// "1h02m05s" from an hour on, "00m59s" below, "-" without a duration.
// Whole seconds, negative and NaN as 0, saturating above the 64-bit range.
std::string duration_text(std::optional<double> duration_s);

nlohmann::ordered_json meeting_json(const meetings::Meeting& meeting);
nlohmann::ordered_json meeting_segment_json(const meetings::MeetingSegment& segment);

std::string print_meetings(std::span<const meetings::Meeting> list, OutputFormat format);
std::string print_meeting(const meetings::Meeting& meeting, OutputFormat format);
std::string print_meeting_transcript(std::span<const meetings::MeetingSegment> segments, OutputFormat format);

// JSON: {"results", "total", "hasMore"}. Text: two lines per hit, each with
// its line feed; nothing at all without hits.
std::string print_meeting_search_results(const meetings::MeetingSearchResults& results, OutputFormat format);

}  // namespace sorvanta::cli
