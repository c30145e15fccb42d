/*
 * Builds the ordered JSON object of a TranscriptionRecord, one key per field in record order. The
 * lent overload copies the record's texts and the handed-over overload moves them out, both
 * through record_json's `field` helper. Status and source go through their own to_json overloads.
 * Snippet and style metadata objects are converted by the dictation_style module.
 */
#include "features/persistence/record_json.h"

#include "features/dictation_style/metadata_json.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace sorvanta::persistence {
namespace {

// A value, or null; taken over when the optional is handed over.
template <typename Optional>
nlohmann::ordered_json optional(Optional&& value) {
    // An empty optional gives null. Forwarding means that an rvalue optional's value is moved into
    // the JSON rather than copied.
    if (!value) return nullptr;
    return *std::forward<Optional>(value);
}

// JSON has no NaN or infinity: such a figure is written as null.
nlohmann::ordered_json finite_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

// The record's object. A record handed over gives up its texts to it; one
// lent keeps them and they are copied.
template <typename Record>
nlohmann::ordered_json record_json(Record&& r) {
    // Record deduces as an lvalue reference only when a record is lent, so this is true just for
    // the rvalue overload.
    constexpr bool kHandedOver = !std::is_lvalue_reference_v<Record>;
    // decltype(auto) keeps the reference kind of each branch. When handed over this is an rvalue
    // reference, so the JSON moves the member. Otherwise it is a const lvalue reference, so it
    // copies. Each member is passed through here at most once.
    auto field = [](auto& member) -> decltype(auto) {
        if constexpr (kHandedOver) return std::move(member);
        else return std::as_const(member);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = field(r.id);
    out["created_at"] = field(r.created_at);
    out["updated_at"] = field(r.updated_at);
    out["recording_path"] = optional(field(r.recording_path));
    out["voice_recording_path"] = optional(field(r.voice_recording_path));
    // Numeric fields are read directly, since there is nothing to move.
    out["duration_s"] = finite_or_null(r.duration_s);
    out["speech_duration_s"] = finite_or_null(r.speech_duration_s);
    out["text"] = field(r.text);
    out["raw_text"] = optional(field(r.raw_text));
    auto snippets = nlohmann::ordered_json::array();
    // Snippets and metadata are converted from const references whichever overload runs, and so
    // are the tags below.
    for (const auto& s : r.applied_snippets) snippets.push_back(dictation_style::to_json(s));
    out["applied_snippets"] = std::move(snippets);
    out["pre_style_text"] = optional(field(r.pre_style_text));
    out["dictation_style_metadata"] =
        r.dictation_style_metadata ? dictation_style::to_json(*r.dictation_style_metadata) : nlohmann::ordered_json(nullptr);
    out["romanized_text"] = optional(field(r.romanized_text));
    out["provider"] = optional(field(r.provider));
    out["model"] = optional(field(r.model));
    out["language"] = optional(field(r.language));
    out["status"] = to_json(r.status);
    out["title"] = optional(field(r.title));
    out["tags"] = nlohmann::ordered_json::array();
    for (const auto& tag : r.tags) out["tags"].push_back(tag);
    out["skill_result_count"] = r.skill_result_count;
    out["pipeline_latency_ms"] = optional(r.pipeline_latency_ms);
    out["provider_latency_ms"] = optional(r.provider_latency_ms);
    out["style_latency_ms"] = optional(r.style_latency_ms);
    out["version_count"] = r.version_count;
    out["active_version_id"] = optional(r.active_version_id);
    out["error_message"] = optional(field(r.error_message));
    out["error_at"] = optional(field(r.error_at));
    out["source"] = to_json(r.source);
    out["source_notes"] = optional(field(r.source_notes));
    out["group_id"] = optional(field(r.group_id));
    out["group_name"] = optional(field(r.group_name));
    out["list_id"] = optional(field(r.list_id));
    out["list_name"] = optional(field(r.list_name));
    out["is_fallback"] = r.is_fallback;
    out["input_device"] = optional(field(r.input_device));
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(TranscriptionStatus status) { return std::string(as_str(status)); }

nlohmann::ordered_json to_json(const TranscriptionSource& source) {
    // For example, a Meeting source gives "Meeting". An Other source with text "Work" gives
    // {"Other":"Work"}, and one with "" gives {"Other":""}.
    if (source.kind != TranscriptionSource::Kind::Other) return source.to_text();
    nlohmann::ordered_json out;
    out["Other"] = source.other;
    return out;
}

nlohmann::ordered_json to_json(const TranscriptionRecord& record) { return record_json(record); }

nlohmann::ordered_json to_json(TranscriptionRecord&& record) { return record_json(std::move(record)); }

}  // namespace sorvanta::persistence
