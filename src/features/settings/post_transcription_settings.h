#pragma once
// `transcription.postTranscription`: the desktop application's preferences
// for dictated text. This program acts on `privateMode` (no usage analytics
// when it is on) and on the repairs of the transcription loader; every other
// key is kept and round-tripped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "features/settings/context_style.h"
#include "platform/json/json.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

enum class TextInsertionMethod : std::uint8_t { automatic, clipboard_paste, simulated_typing };
enum class TextInsertionOverrideMethod : std::uint8_t { clipboard_paste, simulated_typing };
enum class AgentActionPermission : std::uint8_t { always, ask, never };
enum class EnglishSpelling : std::uint8_t { as_transcribed, american, british, canadian, oxford };
enum class PortugueseSpelling : std::uint8_t { as_transcribed, brazilian, european };
enum class GermanSpelling : std::uint8_t { as_transcribed, standard, swiss };

std::string_view to_string(TextInsertionMethod method);

struct AgentActionSettings {
    AgentActionPermission open_apps = AgentActionPermission::ask;   // openApps
    AgentActionPermission web_search = AgentActionPermission::ask;  // webSearch
    AgentActionPermission open_url = AgentActionPermission::ask;    // openUrl
    bool operator==(const AgentActionSettings&) const = default;
};

struct DictationAgentSettings {
    bool enabled = true;
    std::string trigger_phrase = "Run AI";                              // triggerPhrase
    AgentActionPermission screen_context = AgentActionPermission::ask;  // screenContext
    AgentActionSettings actions;
    bool operator==(const DictationAgentSettings&) const = default;
};

struct SpellingSettings {
    EnglishSpelling english = EnglishSpelling::as_transcribed;
    PortugueseSpelling portuguese = PortugueseSpelling::as_transcribed;
    GermanSpelling german = GermanSpelling::as_transcribed;
    bool operator==(const SpellingSettings&) const = default;
};

// The target of a text-insertion override; JSON tagged by "kind".
struct AppIdInsertionTarget {
    std::string id;
    bool operator==(const AppIdInsertionTarget&) const = default;
};
struct UrlInsertionTarget {
    std::string host;
    std::optional<std::string> path_prefix;  // "pathPrefix"
    bool operator==(const UrlInsertionTarget&) const = default;
};
struct WindowTitleInsertionTarget {
    std::string contains;
    bool operator==(const WindowTitleInsertionTarget&) const = default;
};
struct TextInsertionTargetMatcher {
    using AppId = AppIdInsertionTarget;
    using Url = UrlInsertionTarget;
    using WindowTitle = WindowTitleInsertionTarget;
    std::variant<AppId, Url, WindowTitle> kind;
    bool operator==(const TextInsertionTargetMatcher&) const = default;
};

struct TextInsertionOverride {
    std::string id;
    std::string name;
    TextInsertionTargetMatcher matcher;
    TextInsertionOverrideMethod method = TextInsertionOverrideMethod::clipboard_paste;
    bool operator==(const TextInsertionOverride&) const = default;
};

// 26 fields; the writer emits 23 (not the three legacy ones).
struct PostTranscriptionSettings {
    bool copy_to_clipboard = false;                                     // copyToClipboard
    bool paste_at_cursor = true;                                        // pasteAtCursor
    bool preview_in_text_field_editable = false;                        // previewInTextFieldEditable
    TextInsertionMethod insertion_method = TextInsertionMethod::automatic;  // insertionMethod
    std::vector<TextInsertionOverride> text_insertion_overrides;        // textInsertionOverrides
    bool private_mode = false;                                          // privateMode
    bool store_recordings = true;                                       // storeRecordings
    std::optional<std::uint32_t> auto_delete_recordings_after_days;     // autoDeleteRecordingsAfterDays
    bool romanization_enabled = false;                                  // romanizationEnabled
    SpellingSettings spelling;                                          // spelling
    bool enter_to_send = false;                                         // enterToSend
    bool voice_formatting_enabled = true;                               // voiceFormattingEnabled
    bool voice_press_enter_enabled = true;                              // voicePressEnterEnabled
    std::string voice_press_enter_phrase = "enter";                     // voicePressEnterPhrase
    DictationAgentSettings dictation_agent;                             // dictationAgent
    bool add_space_after_dictation = false;                             // addSpaceAfterDictation
    bool auto_export_dictations_to_note = false;                        // autoExportDictationsToNote
    std::optional<std::string> auto_export_dictations_note_path;        // autoExportDictationsNotePath
    DictationStyleAssignment fallback_style;                            // fallbackStyle
    BuiltInDictationStyle dictation_style = BuiltInDictationStyle::clean;  // dictationStyle (legacy, read only)
    std::optional<DictationStyleTarget> dictation_style_target;         // dictationStyleTarget (legacy, read only)
    DictationStyleTiming dictation_style_timing = DictationStyleTiming::fast_for_short_messages;  // (legacy, read only)
    bool email_context_style_enabled = false;                           // emailContextStyleEnabled
    bool work_chat_context_style_enabled = false;                       // workChatContextStyleEnabled
    std::vector<DictationContextStyleRule> context_style_rules;         // contextStyleRules
    std::uint32_t style_rewrite_timeout_ms = 5000;                      // styleRewriteTimeoutMs
    bool operator==(const PostTranscriptionSettings&) const = default;
};

// The record default: the built-in context rules and the fallback style
// "clean" with timing "fast_for_short_messages".
PostTranscriptionSettings default_transcription_post_settings();

// Reader (no fill-in: missing required keys fail) and writer (23 keys).
std::expected<PostTranscriptionSettings, std::string> read_post_transcription_settings(const Json& value);
Json write_post_transcription_settings(const PostTranscriptionSettings& settings);

}  // namespace sorvanta::settings
