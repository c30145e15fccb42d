#pragma once
// What the desktop application records about the snippets and the writing
// style applied to a dictation. Both travel as JSON texts in columns of the
// transcription table; this program never produces the facts, it only reads
// them back, writes them again unchanged and shows them.
#include "features/dictation_style/style.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::dictation_style {

// One applied snippet: the text it replaced and the trigger phrase matched.
struct AppliedSnippetSnapshot {
    std::string original;
    std::string matched_trigger;
    bool operator==(const AppliedSnippetSnapshot&) const = default;
};

// Why this style: "default_style", "context_rule", "legacy_email_context",
// "legacy_work_chat_context", "manual_restyle".
enum class StyleReason { default_style, context_rule, legacy_email_context, legacy_work_chat_context, manual_restyle };
// "appId", "url", "windowTitle".
enum class MatchedIdentifierKind { app_id, url, window_title };
// "aiRewrite", "fastStyle", "unchanged", "fallback".
enum class ProcessingMode { ai_rewrite, fast_style, unchanged, fallback };
// "shortText", "styleDisabled" (also read from "alwaysFast"), "cleanStyle",
// "llmUnavailable", "rewriteEmptyOutput", "rewriteFailed", "rewriteTimedOut",
// "styleUnavailable".
enum class ProcessingReason {
    short_text,
    style_disabled,
    clean_style,
    llm_unavailable,
    rewrite_empty_output,
    rewrite_failed,
    rewrite_timed_out,
    style_unavailable,
};

// The facts of one style step, fields in the order of their JSON keys.
struct DictationStyleMetadata {
    DictationStyleTarget target;
    std::string style_label;
    StyleReason reason = StyleReason::default_style;
    std::optional<std::string> rule_id;
    std::optional<std::string> rule_name;
    std::optional<std::string> matched_identifier;
    std::optional<MatchedIdentifierKind> matched_identifier_kind;
    std::optional<std::string> context_label;
    std::optional<ProcessingMode> processing_mode;
    std::optional<ProcessingReason> processing_reason;
    std::optional<std::string> model_used;
    bool operator==(const DictationStyleMetadata&) const = default;
};

// Texts of the enumerations as stored.
std::string_view to_text(StyleReason value);
std::string_view to_text(MatchedIdentifierKind value);
std::string_view to_text(ProcessingMode value);
std::string_view to_text(ProcessingReason value);

// Reads the `applied_shortcuts` column. No text, or a text that is not one
// JSON array of complete snapshots, gives the empty list. Never fails.
std::vector<AppliedSnippetSnapshot> parse_applied_snippets(std::optional<std::string_view> text);

// Reads the `dictation_style_metadata` column. No text, or a text that is not
// a complete, valid record (including values a newer writer may use), gives
// none. Never fails.
std::optional<DictationStyleMetadata> parse_dictation_style_metadata(std::optional<std::string_view> text);

// Compact JSON, keys in record order. The snippet list falls back to "[]" and
// the metadata to none when the texts cannot be written as JSON (invalid
// UTF-8).
std::string write_applied_snippets(std::span<const AppliedSnippetSnapshot> snippets);
std::optional<std::string> write_dictation_style_metadata(const DictationStyleMetadata& metadata);

}  // namespace sorvanta::dictation_style
