#pragma once
// Automatic titles: a meeting that still has a default name ("Meeting, ...")
// gets a short title and a one-sentence description written by a language
// model from the start of its transcript. Best effort: every failure is a
// message and leaves the meeting as it was.
//
// The model is reached through a chat function the caller binds to its
// configured language model, so this module knows nothing about providers.
#include "features/meetings/records.h"
#include "features/persistence/database.h"

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanta::meetings {

inline constexpr std::string_view kAutoTitleSystemPrompt =
    "You generate concise titles and descriptions for meeting recordings. Respond with ONLY a JSON object in this "
    "exact format: {\"title\": \"<concise 3-8 word title>\", \"description\": \"<one sentence summary>\"}. No "
    "markdown, no code fences, no extra text.";
inline constexpr double kAutoTitleTemperature = 0.3;
inline constexpr std::size_t kAutoTitleExcerptWords = 500;

// One chat turn: (system prompt, the user message's text, temperature) ->
// the reply text, or the failure's message.
using AutoTitleChat = std::function<std::expected<std::string, std::string>(
    std::string_view system_prompt, std::string_view user_message, float temperature)>;

// The first 500 words of the transcript, failed segments skipped: each
// segment's text trimmed (the last one cut to the words left, joined by
// single blanks), one line per segment.
std::string auto_title_excerpt(std::span<const MeetingSegment> segments);

// "Here is a meeting transcript excerpt:\n\n" and the excerpt.
std::string auto_title_user_message(std::string_view excerpt);

// The reply trimmed, without a surrounding Markdown code fence.
std::string clean_auto_title_reply(std::string_view reply);

// Titles the meeting. None when its name is not a default one (nothing is
// asked); else the new title. Failures: "Failed to fetch meeting: {}",
// "Meeting not found: {}", "Failed to list segments: {}", "No transcript
// segments available for auto-titling", the chat's own message, "Failed to
// parse auto-title response: {}" (with the whole reply) and "Failed to
// update meeting name: {}".
std::expected<std::optional<std::string>, std::string> auto_title_meeting(const persistence::Database& db,
                                                                          const AutoTitleChat& chat,
                                                                          std::string_view meeting_id);

}  // namespace sorvanta::meetings
