#pragma once
// One transcription as the program holds it, and the rules that turn a row
// of `transcription_index` into a record and a record into column values.
// The desktop application writes the same rows, so reading tolerates every
// value it does not expect instead of failing.
#include "features/dictation_style/metadata.h"
#include "features/persistence/error.h"
#include "features/persistence/sqlite.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::persistence {

enum class TranscriptionStatus { Recording, Pending, Transcribing, Complete, Failed, Cancelled };

std::string_view as_str(TranscriptionStatus status);
// Exact, case-sensitive match of one of the six texts.
std::optional<TranscriptionStatus> transcription_status_from_str(std::string_view text);
// A row's status: a text of none of the six reads as pending.
TranscriptionStatus stored_transcription_status(std::string_view text);

// Where a transcription came from: one of the named sources, or any other
// text (a category the user made in the desktop application, even "").
struct TranscriptionSource {
    enum class Kind { Dictation, Meeting, File, Text, Other };
    Kind kind = Kind::Dictation;
    std::string other;  // the text of an `Other` source

    std::string to_text() const;
    bool operator==(const TranscriptionSource&) const = default;
};

// Never fails: unknown texts become `Other` carrying the text.
TranscriptionSource parse_transcription_source(std::string_view text);

struct TranscriptionRecord {
    std::string id;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> recording_path;
    std::optional<std::string> voice_recording_path;
    std::optional<double> duration_s;
    std::optional<double> speech_duration_s;
    std::string text;
    std::optional<std::string> raw_text;
    std::vector<dictation_style::AppliedSnippetSnapshot> applied_snippets;
    std::optional<std::string> pre_style_text;
    std::optional<dictation_style::DictationStyleMetadata> dictation_style_metadata;
    std::optional<std::string> romanized_text;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> language;
    TranscriptionStatus status = TranscriptionStatus::Pending;
    std::optional<std::string> title;
    std::vector<std::string> tags;
    std::uint32_t skill_result_count = 0;             // read only
    std::optional<std::uint64_t> pipeline_latency_ms;  // read only
    std::optional<std::uint64_t> provider_latency_ms;  // read only
    std::optional<std::uint64_t> style_latency_ms;     // read only
    std::uint32_t version_count = 0;                   // kept by the desktop application
    std::optional<std::uint32_t> active_version_id;    // read only
    std::optional<std::string> error_message;
    std::optional<std::string> error_at;
    TranscriptionSource source;
    std::optional<std::string> source_notes;
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;  // read only
    std::optional<std::string> list_id;
    std::optional<std::string> list_name;  // read only
    bool is_fallback = false;
    std::optional<std::string> input_device;

    // A fresh record: a new random id, both times now (UTC), pending,
    // dictated, empty text, everything optional absent.
    static TranscriptionRecord new_record();

    bool operator==(const TranscriptionRecord&) const = default;
};

// The values of one result row of the transcription queries, by column
// name, before any conversion.
struct TranscriptionRow {
    std::string id, created_at, updated_at, status;
    std::optional<double> duration_s, speech_duration_s;
    std::optional<std::string> title, text_preview, full_text, raw_text, applied_shortcuts, pre_style_text,
        dictation_style_metadata, romanized_text, tags, recording_path, voice_recording_path, provider, model, language;
    std::optional<std::int64_t> skill_result_count, pipeline_latency_ms, provider_latency_ms, style_latency_ms,
        version_count, active_version_id;
    std::optional<std::string> error_message, error_at, source, source_notes, group_id, group_name, list_id, list_name,
        input_device;
    std::optional<std::int64_t> is_fallback;

    // Fails (`Sqlite`) on a missing column, a NULL in a required one, or a
    // value of a storage type that does not convert.
    static std::expected<TranscriptionRow, DatabaseError> from_row(const Row& row);
};

TranscriptionRecord to_record(TranscriptionRow row);
std::vector<TranscriptionRecord> map_transcription_rows(std::vector<TranscriptionRow> rows);

// Column values derived from a record when it is written.
std::string text_preview(std::string_view text);            // 200 characters, then "..."
std::string tags_json(const std::vector<std::string>& tags);  // "[]" when it cannot be written
std::vector<std::string> parse_tags(std::optional<std::string_view> text);

// RFC 3339 in UTC with "+00:00" and a fraction of 3, 6 or 9 digits as needed.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace sorvanta::persistence
