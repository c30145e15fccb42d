/*
 * Names a meeting from its transcript: auto_title_meeting loads a meeting that still has a default
 * name, builds a word-limited excerpt of its segments, sends it with a fixed system prompt to the
 * given chat function, and parses the reply as a JSON object with a title and an optional
 * description. The title is written to the database and the meeting read back before the title is
 * returned; clean_auto_title_reply strips code fences from the reply first.
 */
#include "features/meetings/auto_title.h"

#include "features/meetings/import_records.h"
#include "features/meetings/queries.h"
#include "platform/json/json.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <fmt/format.h>

namespace sorvanta::meetings {
namespace {

constexpr const char* kLog = "sorvanta::meetings::auto_title";
// Names starting with this count as default; a meeting with any other name is left alone.
constexpr std::string_view kDefaultNamePrefix = "Meeting, ";
constexpr std::string_view kFence = "```";

struct AutoTitle {
    std::string title;
    std::optional<std::string> description;
};

// An object whose "title" is a string with more than white space in it.
std::optional<AutoTitle> parse_auto_title(std::string_view reply) {
    auto parsed = platform::json::parse_json_text(clean_auto_title_reply(reply));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto title = parsed->find("title");
    if (title == parsed->end() || !title->is_string()) return std::nullopt;
    AutoTitle out;
    // A title of only white space is treated as missing, so such a reply fails to parse.
    out.title = platform::trim_white_space(title->get_ref<const std::string&>());
    if (out.title.empty()) return std::nullopt;
    auto description = parsed->find("description");
    // A description of only white space becomes an empty string, not none.
    if (description != parsed->end() && description->is_string())
        out.description = std::string(platform::trim_white_space(description->get_ref<const std::string&>()));
    return out;
}

}  // namespace

std::string auto_title_excerpt(std::span<const MeetingSegment> segments) {
    std::size_t budget = kAutoTitleExcerptWords;
    std::string excerpt;
    bool first = true;
    for (const auto& segment : segments) {
        // Failed segments are skipped without using any of the word budget.
        if (segment.transcription_status == SegmentStatus::Failed) continue;
        // Checked before the line break, so a budget spent exactly by one segment adds no empty
        // trailing line.
        if (budget == 0) break;
        const std::string_view text = platform::trim_white_space(segment.text);
        const auto words = platform::split_white_space(text);
        // Each kept segment goes on its own line; a segment with no words still adds an empty
        // line.
        if (!first) excerpt += '\n';
        first = false;
        if (words.size() <= budget) {
            excerpt += text;
            budget -= words.size();
        } else {
            // Only the segment that crosses the budget is cut, its words rejoined by single
            // spaces; e.g. a budget of 5 with "a b c" and "d e f g" gives "a b c\nd e".
            for (std::size_t i = 0; i < budget; ++i) {
                if (i > 0) excerpt += ' ';
                excerpt += words[i];
            }
            budget = 0;
        }
    }
    return excerpt;
}

std::string auto_title_user_message(std::string_view excerpt) {
    return fmt::format("Here is a meeting transcript excerpt:\n\n{}", excerpt);
}

std::string clean_auto_title_reply(std::string_view reply) {
    std::string_view r = platform::trim_white_space(reply);
    // A reply without a leading fence comes back trimmed; otherwise every leading "```json", then
    // leading and trailing "```" runs are removed, so "```json\n{...}\n```" comes out as "{...}".
    if (!r.starts_with(kFence)) return std::string(r);
    while (r.starts_with("```json")) r.remove_prefix(7);
    while (r.starts_with(kFence)) r.remove_prefix(kFence.size());
    while (r.ends_with(kFence)) r.remove_suffix(kFence.size());
    return std::string(platform::trim_white_space(r));
}

std::expected<std::optional<std::string>, std::string> auto_title_meeting(const persistence::Database& db,
                                                                          const AutoTitleChat& chat,
                                                                          std::string_view meeting_id) {
    auto meeting = get_meeting(db, meeting_id);
    if (!meeting) return std::unexpected(fmt::format("Failed to fetch meeting: {}", meeting.error().detail));
    if (!*meeting) return std::unexpected(fmt::format("Meeting not found: {}", meeting_id));
    // A renamed meeting is a success with no title, not an error.
    if (!(*meeting)->name.starts_with(kDefaultNamePrefix)) {
        SV_LOG_INFO(kLog, "Meeting {} has custom name, skipping auto-title", meeting_id);
        return std::nullopt;
    }

    auto segments = list_meeting_segments(db, meeting_id);
    if (!segments) return std::unexpected(fmt::format("Failed to list segments: {}", segments.error().detail));
    if (segments->empty()) return std::unexpected("No transcript segments available for auto-titling");

    const std::string message = auto_title_user_message(auto_title_excerpt(*segments));
    auto reply = chat(kAutoTitleSystemPrompt, message, static_cast<float>(kAutoTitleTemperature));
    if (!reply) return std::unexpected(reply.error());
    auto parsed = parse_auto_title(*reply);
    // The error carries the whole raw reply.
    if (!parsed) return std::unexpected(fmt::format("Failed to parse auto-title response: {}", *reply));

    if (auto updated = update_meeting_title(db, meeting_id, parsed->title, parsed->description); !updated)
        return std::unexpected(fmt::format("Failed to update meeting name: {}", updated.error().detail));
    // Reading back checks the row still exists after the update; a row gone by then is reported
    // with row_not_found's detail.
    auto reread = get_meeting(db, meeting_id);
    if (!reread) return std::unexpected(fmt::format("Failed to update meeting name: {}", reread.error().detail));
    if (!*reread)
        return std::unexpected(fmt::format("Failed to update meeting name: {}", DatabaseError::row_not_found().detail));
    SV_LOG_INFO(kLog, "Auto-titled meeting {}: \"{}\"", meeting_id, parsed->title);
    return std::move(parsed->title);
}

}  // namespace sorvanta::meetings
