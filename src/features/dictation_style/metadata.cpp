/*
 * Maps the dictation-style enumerations to their stored texts and declares the record schemas the
 * generic JSON reader uses, then reads and writes the two column texts. Reading goes through
 * parse_json_text with duplicate keys refused where read, then through RecordCodec with these
 * schemas. Any failure gives the empty list or none instead of an error. Writing builds ordered
 * JSON by hand, in the same key order as the schemas, and dumps it. The library's exception for
 * invalid UTF-8 is caught there. The same enum tables serve both reading and writing.
 */
#include "features/dictation_style/metadata.h"

#include "features/dictation_style/metadata_json.h"
#include "platform/json/json.h"
#include "platform/json/record.h"

namespace sorvanta::dictation_style {

using platform::json::DuplicateKeys;
using platform::json::EnumTable;
using platform::json::Json;
using platform::json::Missing;
using platform::json::RecordCodec;
using platform::json::Schema;

// The unnamed parameter only picks this overload by type, so the JSON layer can find the table by
// argument-dependent lookup. The static table is built on the first call and shared afterwards.
const EnumTable<StyleReason>& enum_table(StyleReason) {
    using R = StyleReason;
    static const EnumTable<R> t{{"default_style", R::default_style},
                                {"context_rule", R::context_rule},
                                {"legacy_email_context", R::legacy_email_context},
                                {"legacy_work_chat_context", R::legacy_work_chat_context},
                                {"manual_restyle", R::manual_restyle}};
    return t;
}

const EnumTable<MatchedIdentifierKind>& enum_table(MatchedIdentifierKind) {
    using K = MatchedIdentifierKind;
    // These texts are camelCase, unlike the snake_case StyleReason texts, so each table keeps its
    // own spelling.
    static const EnumTable<K> t{{"appId", K::app_id}, {"url", K::url}, {"windowTitle", K::window_title}};
    return t;
}

const EnumTable<ProcessingMode>& enum_table(ProcessingMode) {
    using M = ProcessingMode;
    static const EnumTable<M> t{{"aiRewrite", M::ai_rewrite},
                                {"fastStyle", M::fast_style},
                                {"unchanged", M::unchanged},
                                {"fallback", M::fallback}};
    return t;
}

const EnumTable<ProcessingReason>& enum_table(ProcessingReason) {
    using R = ProcessingReason;
    // The entry marked true is an alias read as style_disabled. A record holding "alwaysFast"
    // therefore comes back as "styleDisabled" when it is written again.
    static const EnumTable<R> t{{"shortText", R::short_text},
                                {"styleDisabled", R::style_disabled},
                                {"alwaysFast", R::style_disabled, true},  // an older writer's name
                                {"cleanStyle", R::clean_style},
                                {"llmUnavailable", R::llm_unavailable},
                                {"rewriteEmptyOutput", R::rewrite_empty_output},
                                {"rewriteFailed", R::rewrite_failed},
                                {"rewriteTimedOut", R::rewrite_timed_out},
                                {"styleUnavailable", R::style_unavailable}};
    return t;
}

const Schema<AppliedSnippetSnapshot>& record_schema(const AppliedSnippetSnapshot*) {
    using S = AppliedSnippetSnapshot;
    // Missing::required makes an element lacking either key fail to read, and
    // parse_applied_snippets then gives the empty list. The keys stay snake_case, unlike the
    // camelCase metadata keys.
    static const auto s = Schema<S>("struct AppliedShortcutSnapshot", Missing::required)
                              .field("original", &S::original)
                              .field("matched_trigger", &S::matched_trigger);
    return s;
}

const Schema<DictationStyleMetadata>& record_schema(const DictationStyleMetadata*) {
    using M = DictationStyleMetadata;
    // The key order here matches to_json below, which writes all eleven keys and uses null for an
    // absent optional.
    static const auto s = Schema<M>("struct DictationStyleMetadata", Missing::required)
                              .field("target", &M::target)
                              .field("styleLabel", &M::style_label)
                              .field("reason", &M::reason)
                              .field("ruleId", &M::rule_id)
                              .field("ruleName", &M::rule_name)
                              .field("matchedIdentifier", &M::matched_identifier)
                              .field("matchedIdentifierKind", &M::matched_identifier_kind)
                              .field("contextLabel", &M::context_label)
                              .field("processingMode", &M::processing_mode)
                              .field("processingReason", &M::processing_reason)
                              .field("modelUsed", &M::model_used);
    return s;
}

namespace {

// Gives null for an absent value and a string as it is. An enumeration goes through its to_text,
// so the written text is one its enum_table reads back.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    // if constexpr keeps the to_text branch from being compiled for std::string, which has no
    // to_text overload.
    if constexpr (std::is_same_v<T, std::string>) return *value;
    else return std::string(to_text(*value));
}

}  // namespace

// Each looks up the value's text in its table, and the argument's type picks which table.
std::string_view to_text(StyleReason value) { return enum_table(value).text(value); }
std::string_view to_text(MatchedIdentifierKind value) { return enum_table(value).text(value); }
std::string_view to_text(ProcessingMode value) { return enum_table(value).text(value); }
std::string_view to_text(ProcessingReason value) { return enum_table(value).text(value); }

// A key repeated in an object the reader reads spoils the text; one repeated
// inside a value it skips does not.
std::vector<AppliedSnippetSnapshot> parse_applied_snippets(std::optional<std::string_view> text) {
    // A column with no value reads as no snippets rather than an error.
    if (!text) return {};
    auto doc = platform::json::parse_json_text(*text, DuplicateKeys::refuse_where_read);
    // A parse failure and a top-level value other than an array both give the empty list.
    if (!doc || !doc->is_array()) return {};
    std::vector<AppliedSnippetSnapshot> out;
    out.reserve(doc->size());
    for (const auto& element : *doc) {
        // Snapshots are stored as objects only.
        if (!element.is_object()) return {};
        auto snippet = RecordCodec<AppliedSnippetSnapshot>::read(element);
        // One bad element discards the whole list: returning {} here also drops the snippets
        // already read.
        if (!snippet) return {};
        out.push_back(std::move(*snippet));
    }
    return out;
}

std::optional<DictationStyleMetadata> parse_dictation_style_metadata(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto doc = platform::json::parse_json_text(*text, DuplicateKeys::refuse_where_read);
    // Every failure collapses to nullopt: no text, unparsable text, or a record the schema
    // refuses. The reader's error message is dropped.
    if (!doc) return std::nullopt;
    // Unlike the snippet list, the top-level value goes to the codec with no is_object check, and
    // the codec decides.
    auto metadata = RecordCodec<DictationStyleMetadata>::read(*doc);
    if (!metadata) return std::nullopt;
    return std::move(*metadata);
}

// ordered_json keeps insertion order, so the dump lists "original" before "matched_trigger", as
// the schema does.
nlohmann::ordered_json to_json(const AppliedSnippetSnapshot& snippet) {
    nlohmann::ordered_json out;
    out["original"] = snippet.original;
    out["matched_trigger"] = snippet.matched_trigger;
    return out;
}

// Absent optionals are written as null rather than left out. The target goes through write_ordered
// so that its "kind" comes first.
nlohmann::ordered_json to_json(const DictationStyleMetadata& m) {
    nlohmann::ordered_json out;
    out["target"] = write_ordered(m.target);
    out["styleLabel"] = m.style_label;
    out["reason"] = std::string(to_text(m.reason));
    out["ruleId"] = optional_json(m.rule_id);
    out["ruleName"] = optional_json(m.rule_name);
    out["matchedIdentifier"] = optional_json(m.matched_identifier);
    out["matchedIdentifierKind"] = optional_json(m.matched_identifier_kind);
    out["contextLabel"] = optional_json(m.context_label);
    out["processingMode"] = optional_json(m.processing_mode);
    out["processingReason"] = optional_json(m.processing_reason);
    out["modelUsed"] = optional_json(m.model_used);
    return out;
}

std::string write_applied_snippets(std::span<const AppliedSnippetSnapshot> snippets) {
    // An empty span dumps as "[]", the same text as the fallback.
    auto array = nlohmann::ordered_json::array();
    for (const auto& s : snippets) array.push_back(to_json(s));
    try {
        // dump with its default error handling throws on a string that is not valid UTF-8. The
        // whole list is then replaced, so one bad snippet loses them all.
        return array.dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";  // a text that is not valid UTF-8
    }
}

// There is no fallback text here: the caller gets none and decides what to store.
std::optional<std::string> write_dictation_style_metadata(const DictationStyleMetadata& metadata) {
    try {
        return to_json(metadata).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace sorvanta::dictation_style
