#include "features/dictation_style/metadata.h"

#include "features/dictation_style/metadata_json.h"

#include <array>
#include <set>

namespace sorvanta::dictation_style {
namespace {

using json = nlohmann::json;

// Key and value texts of each enumeration, in declaration order.
constexpr std::array<std::string_view, 7> kBuiltInStyles = {"clean",  "formal", "casual",  "very_casual",
                                                           "work_concise", "email", "terminal"};
constexpr std::array<std::string_view, 5> kStyleReasons = {"default_style", "context_rule", "legacy_email_context",
                                                          "legacy_work_chat_context", "manual_restyle"};
constexpr std::array<std::string_view, 3> kMatchedIdentifierKinds = {"appId", "url", "windowTitle"};
constexpr std::array<std::string_view, 4> kProcessingModes = {"aiRewrite", "fastStyle", "unchanged", "fallback"};
constexpr std::array<std::string_view, 8> kProcessingReasons = {
    "shortText",     "styleDisabled", "cleanStyle",      "llmUnavailable",
    "rewriteEmptyOutput", "rewriteFailed", "rewriteTimedOut", "styleUnavailable"};

template <typename Enum, size_t N>
std::optional<Enum> enum_from(const std::array<std::string_view, N>& texts, const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i)
        if (texts[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}

// Parses one JSON document, whitespace around it allowed, and reports where
// an object repeated a key. Duplicates are recorded by their path (the keys
// leading to the object, "[]" for an array element) so that a reader can
// reject those in the objects it reads while ignoring those inside values it
// skips.
struct ParsedDocument {
    json value;
    std::set<std::vector<std::string>> duplicate_paths;
};

std::optional<ParsedDocument> parse_document(std::string_view text) {
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string last_key;
    };
    std::vector<Frame> stack;
    ParsedDocument doc;
    auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: stack.push_back({true, {}, {}}); break;
            case json::parse_event_t::array_start: stack.push_back({false, {}, {}}); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case json::parse_event_t::key: {
                if (stack.empty()) break;
                auto key = parsed.get<std::string>();
                if (!stack.back().keys.insert(key).second) {
                    std::vector<std::string> path;
                    for (size_t i = 0; i + 1 < stack.size(); ++i)
                        path.push_back(stack[i].object ? stack[i].last_key : std::string("[]"));
                    doc.duplicate_paths.insert(std::move(path));
                }
                stack.back().last_key = std::move(key);
                break;
            }
            case json::parse_event_t::value: break;
        }
        return true;
    };
    doc.value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (doc.value.is_discarded()) return std::nullopt;
    return doc;
}

std::optional<AppliedSnippetSnapshot> snippet_from(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto original = value.find("original");
    auto trigger = value.find("matched_trigger");
    if (original == value.end() || trigger == value.end() || !original->is_string() || !trigger->is_string())
        return std::nullopt;
    return AppliedSnippetSnapshot{original->get<std::string>(), trigger->get<std::string>()};
}

std::optional<DictationStyleTarget> target_from(const json& value) {
    // The usual form is an object tagged by "kind"; a sequence gives the kind
    // followed by the variant's one field.
    json kind, field;
    bool builtin = false;
    if (value.is_object()) {
        auto k = value.find("kind");
        if (k == value.end()) return std::nullopt;
        kind = *k;
    } else if (value.is_array() && value.size() == 2) {
        kind = value[0];
        field = value[1];
    } else {
        return std::nullopt;
    }
    if (!kind.is_string()) return std::nullopt;
    if (kind == "builtIn") builtin = true;
    else if (kind != "custom") return std::nullopt;
    if (value.is_object()) {
        auto f = value.find(builtin ? "style" : "id");
        if (f == value.end()) return std::nullopt;
        field = *f;
    }
    if (builtin) {
        auto style = enum_from<BuiltInDictationStyle>(kBuiltInStyles, field);
        if (!style) return std::nullopt;
        return BuiltInStyleTarget{*style};
    }
    if (!field.is_string()) return std::nullopt;
    return CustomStyleTarget{field.get<std::string>()};
}

// An optional text field: absent or null is none; anything but a string fails.
bool read_optional_text(const json* value, std::optional<std::string>& out) {
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

template <typename Enum, size_t N>
bool read_optional_enum(const std::array<std::string_view, N>& texts, const json* value, std::optional<Enum>& out) {
    if (value == nullptr || value->is_null()) return true;
    out = enum_from<Enum>(texts, *value);
    return out.has_value();
}

bool read_optional_reason(const json* value, std::optional<ProcessingReason>& out) {
    if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == "alwaysFast") {
        // An older writer's name for the same reason.
        out = ProcessingReason::StyleDisabled;
        return true;
    }
    return read_optional_enum(kProcessingReasons, value, out);
}

// The metadata's 11 values, looked up in an object by key or taken from a
// sequence in declaration order.
std::optional<DictationStyleMetadata> metadata_from(const json& value) {
    static constexpr std::array<const char*, 11> kKeys = {
        "target",     "styleLabel",   "reason",         "ruleId",           "ruleName",  "matchedIdentifier",
        "matchedIdentifierKind", "contextLabel", "processingMode", "processingReason", "modelUsed"};
    std::array<const json*, 11> fields{};
    if (value.is_object()) {
        for (size_t i = 0; i < kKeys.size(); ++i) {
            auto it = value.find(kKeys[i]);
            if (it != value.end()) fields[i] = &*it;
        }
    } else if (value.is_array() && value.size() == kKeys.size()) {
        for (size_t i = 0; i < kKeys.size(); ++i) fields[i] = &value[i];
    } else {
        return std::nullopt;
    }
    if (fields[0] == nullptr || fields[1] == nullptr || fields[2] == nullptr) return std::nullopt;
    auto target = target_from(*fields[0]);
    if (!target || !fields[1]->is_string()) return std::nullopt;
    auto reason = enum_from<StyleReason>(kStyleReasons, *fields[2]);
    if (!reason) return std::nullopt;

    DictationStyleMetadata m{*target, fields[1]->get<std::string>(), *reason};
    bool ok = read_optional_text(fields[3], m.rule_id) && read_optional_text(fields[4], m.rule_name) &&
              read_optional_text(fields[5], m.matched_identifier) &&
              read_optional_enum(kMatchedIdentifierKinds, fields[6], m.matched_identifier_kind) &&
              read_optional_text(fields[7], m.context_label) &&
              read_optional_enum(kProcessingModes, fields[8], m.processing_mode) &&
              read_optional_reason(fields[9], m.processing_reason) && read_optional_text(fields[10], m.model_used);
    if (!ok) return std::nullopt;
    return m;
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, std::string>) return *value;
    else return std::string(to_text(*value));
}

}  // namespace

std::string_view to_text(BuiltInDictationStyle value) { return kBuiltInStyles[static_cast<size_t>(value)]; }
std::string_view to_text(StyleReason value) { return kStyleReasons[static_cast<size_t>(value)]; }
std::string_view to_text(MatchedIdentifierKind value) { return kMatchedIdentifierKinds[static_cast<size_t>(value)]; }
std::string_view to_text(ProcessingMode value) { return kProcessingModes[static_cast<size_t>(value)]; }
std::string_view to_text(ProcessingReason value) { return kProcessingReasons[static_cast<size_t>(value)]; }

std::vector<AppliedSnippetSnapshot> parse_applied_snippets(std::optional<std::string_view> text) {
    if (!text) return {};
    auto doc = parse_document(*text);
    if (!doc || !doc->value.is_array()) return {};
    // The snapshots are the objects directly inside the array.
    if (doc->duplicate_paths.contains(std::vector<std::string>{"[]"})) return {};
    std::vector<AppliedSnippetSnapshot> out;
    out.reserve(doc->value.size());
    for (const auto& element : doc->value) {
        auto snippet = snippet_from(element);
        if (!snippet) return {};
        out.push_back(std::move(*snippet));
    }
    return out;
}

std::optional<DictationStyleMetadata> parse_dictation_style_metadata(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto doc = parse_document(*text);
    if (!doc) return std::nullopt;
    // The record's own object and its target (by key, or as the first element
    // of the sequence form) must not repeat keys.
    const std::vector<std::vector<std::string>> checked = doc->value.is_object()
        ? std::vector<std::vector<std::string>>{{}, {"target"}}
        : std::vector<std::vector<std::string>>{{"[]"}};
    for (const auto& path : checked)
        if (doc->duplicate_paths.contains(path)) return std::nullopt;
    return metadata_from(doc->value);
}

nlohmann::ordered_json to_json(const AppliedSnippetSnapshot& snippet) {
    nlohmann::ordered_json out;
    out["original"] = snippet.original;
    out["matched_trigger"] = snippet.matched_trigger;
    return out;
}

nlohmann::ordered_json to_json(const DictationStyleTarget& target) {
    nlohmann::ordered_json out;
    if (const auto* builtin = std::get_if<BuiltInStyleTarget>(&target)) {
        out["kind"] = "builtIn";
        out["style"] = std::string(to_text(builtin->style));
    } else {
        out["kind"] = "custom";
        out["id"] = std::get<CustomStyleTarget>(target).id;
    }
    return out;
}

nlohmann::ordered_json to_json(const DictationStyleMetadata& m) {
    nlohmann::ordered_json out;
    out["target"] = to_json(m.target);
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
    auto array = nlohmann::ordered_json::array();
    for (const auto& s : snippets) array.push_back(to_json(s));
    try {
        return array.dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";  // a text that is not valid UTF-8
    }
}

std::optional<std::string> write_dictation_style_metadata(const DictationStyleMetadata& metadata) {
    try {
        return to_json(metadata).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace sorvanta::dictation_style
