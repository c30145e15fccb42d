#include "features/persistence/record_json.h"

#include "features/dictation_style/metadata_json.h"

#include <cmath>

namespace sorvanta::persistence {
namespace {

template <typename T>
nlohmann::ordered_json optional(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

// JSON has no NaN or infinity: such a figure is written as null.
nlohmann::ordered_json optional(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace

nlohmann::ordered_json to_json(TranscriptionStatus status) { return std::string(as_str(status)); }

nlohmann::ordered_json to_json(const TranscriptionSource& source) {
    if (source.kind != TranscriptionSource::Kind::Other) return source.to_text();
    nlohmann::ordered_json out;
    out["Other"] = source.other;
    return out;
}

nlohmann::ordered_json to_json(const TranscriptionRecord& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = r.id;
    out["created_at"] = r.created_at;
    out["updated_at"] = r.updated_at;
    out["recording_path"] = optional(r.recording_path);
    out["voice_recording_path"] = optional(r.voice_recording_path);
    out["duration_s"] = optional(r.duration_s);
    out["speech_duration_s"] = optional(r.speech_duration_s);
    out["text"] = r.text;
    out["raw_text"] = optional(r.raw_text);
    auto snippets = nlohmann::ordered_json::array();
    for (const auto& s : r.applied_snippets) snippets.push_back(dictation_style::to_json(s));
    out["applied_snippets"] = std::move(snippets);
    out["pre_style_text"] = optional(r.pre_style_text);
    out["dictation_style_metadata"] =
        r.dictation_style_metadata ? dictation_style::to_json(*r.dictation_style_metadata) : nlohmann::ordered_json(nullptr);
    out["romanized_text"] = optional(r.romanized_text);
    out["provider"] = optional(r.provider);
    out["model"] = optional(r.model);
    out["language"] = optional(r.language);
    out["status"] = to_json(r.status);
    out["title"] = optional(r.title);
    out["tags"] = nlohmann::ordered_json::array();
    for (const auto& tag : r.tags) out["tags"].push_back(tag);
    out["skill_result_count"] = r.skill_result_count;
    out["pipeline_latency_ms"] = optional(r.pipeline_latency_ms);
    out["provider_latency_ms"] = optional(r.provider_latency_ms);
    out["style_latency_ms"] = optional(r.style_latency_ms);
    out["version_count"] = r.version_count;
    out["active_version_id"] = optional(r.active_version_id);
    out["error_message"] = optional(r.error_message);
    out["error_at"] = optional(r.error_at);
    out["source"] = to_json(r.source);
    out["source_notes"] = optional(r.source_notes);
    out["group_id"] = optional(r.group_id);
    out["group_name"] = optional(r.group_name);
    out["list_id"] = optional(r.list_id);
    out["list_name"] = optional(r.list_name);
    out["is_fallback"] = r.is_fallback;
    out["input_device"] = optional(r.input_device);
    return out;
}

}  // namespace sorvanta::persistence
