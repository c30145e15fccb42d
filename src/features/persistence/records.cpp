/*
 * Maps between stored texts and the status and source enums, formats UTC timestamps, and turns
 * result rows into TranscriptionRecords. from_row copies each column by name into a
 * TranscriptionRow with no conversion. to_record then applies the lenient rules: an unknown status
 * reads as pending, an unknown source becomes Other, unreadable tags become an empty list, and
 * absent counts become zero. text_preview and tags_json derive the column values that a write
 * stores.
 */
#include "features/persistence/records.h"

#include "platform/utf8.h"

#include "platform/ids.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <ctime>

namespace sorvanta::persistence {
namespace {

// as_str and transcription_status_from_str both index this table by the enum's value, so its order
// must match TranscriptionStatus.
constexpr std::array<std::string_view, 6> kStatusTexts = {"recording", "pending", "transcribing",
                                                         "complete",  "failed",  "cancelled"};
// Holds the four named kinds in Kind's order. Other has no entry, and to_text returns before
// indexing for it.
constexpr std::array<std::string_view, 4> kSourceTexts = {"Dictation", "Meeting", "File", "Text"};
constexpr std::size_t kPreviewChars = 200;

}  // namespace

std::string_view as_str(TranscriptionStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

std::optional<TranscriptionStatus> transcription_status_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i)
        if (kStatusTexts[i] == text) return static_cast<TranscriptionStatus>(i);
    return std::nullopt;
}

TranscriptionStatus stored_transcription_status(std::string_view text) {
    // For example, "Complete" with a capital letter, or "", reads as Pending.
    return transcription_status_from_str(text).value_or(TranscriptionStatus::Pending);
}

std::string TranscriptionSource::to_text() const {
    if (kind == Kind::Other) return other;
    return std::string(kSourceTexts[static_cast<std::size_t>(kind)]);
}

TranscriptionSource parse_transcription_source(std::string_view text) {
    for (std::size_t i = 0; i < kSourceTexts.size(); ++i)
        if (kSourceTexts[i] == text) return {static_cast<TranscriptionSource::Kind>(i), {}};
    return {TranscriptionSource::Kind::Other, std::string(text)};
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    // Integer division and remainder truncate toward zero, so for a time before the epoch both can
    // come out negative.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    auto seconds = ns / 1'000'000'000;
    auto nanos = ns % 1'000'000'000;
    // For example, 1.5 s before the epoch gives seconds -1 and nanos -500000000. This step moves
    // them to -2 and 500000000, which is 23:59:58.5 on the day before.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --seconds;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r fills the UTC calendar fields. tm_year counts from 1900 and tm_mon from 0, hence
    // the adjustments below.
    gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The shortest of 3, 6 or 9 digits that holds the nanoseconds exactly.
    if (nanos != 0) {
        // For example, 120000000 ns gives ".120", 123400000 ns gives ".123400", and 5 ns gives
        // ".000000005". Zero nanoseconds add no fraction.
        if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
        else out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

TranscriptionRecord TranscriptionRecord::new_record() {
    TranscriptionRecord record;
    record.created_at = rfc3339_utc(std::chrono::system_clock::now());
    // Copied from created_at, so a fresh record's two times are the identical text.
    record.updated_at = record.created_at;
    record.id = platform::new_uuid_v4();
    return record;
}

std::expected<TranscriptionRow, DatabaseError> TranscriptionRow::from_row(const Row& row) {
    TranscriptionRow r;
    // Each call below reads the named column into its member. The single check after the last read
    // turns any recorded failure into the result.
    RowReader read(row);
    read("id", r.id);
    read("created_at", r.created_at);
    read("updated_at", r.updated_at);
    read("status", r.status);
    read("duration_s", r.duration_s);
    read("speech_duration_s", r.speech_duration_s);
    read("title", r.title);
    read("text_preview", r.text_preview);
    read("full_text", r.full_text);
    read("raw_text", r.raw_text);
    read("applied_shortcuts", r.applied_shortcuts);
    read("pre_style_text", r.pre_style_text);
    read("dictation_style_metadata", r.dictation_style_metadata);
    read("romanized_text", r.romanized_text);
    read("tags", r.tags);
    read("recording_path", r.recording_path);
    read("voice_recording_path", r.voice_recording_path);
    read("provider", r.provider);
    read("model", r.model);
    read("language", r.language);
    read("skill_result_count", r.skill_result_count);
    read("pipeline_latency_ms", r.pipeline_latency_ms);
    read("provider_latency_ms", r.provider_latency_ms);
    read("style_latency_ms", r.style_latency_ms);
    read("version_count", r.version_count);
    read("active_version_id", r.active_version_id);
    read("error_message", r.error_message);
    read("error_at", r.error_at);
    read("source", r.source);
    read("source_notes", r.source_notes);
    read("group_id", r.group_id);
    read("group_name", r.group_name);
    read("list_id", r.list_id);
    read("list_name", r.list_name);
    read("input_device", r.input_device);
    read("is_fallback", r.is_fallback);
    if (read.error()) return std::unexpected(*read.error());
    return r;
}

std::vector<std::string> parse_tags(std::optional<std::string_view> text) {
    if (!text) return {};
    // Parsing does not throw. Malformed or absent JSON gives a discarded value, which is not an
    // array, so the result is an empty list.
    auto value = nlohmann::json::parse(text->begin(), text->end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_array()) return {};
    std::vector<std::string> tags;
    tags.reserve(value.size());
    for (auto& element : value) {
        // One element that is not a string discards the whole list: ["a",1] gives no tags.
        if (!element.is_string()) return {};
        tags.push_back(std::move(element.get_ref<std::string&>()));
    }
    return tags;
}

std::string tags_json(const std::vector<std::string>& tags) {
    try {
        // When dump throws, every tag is dropped, not just the bad one.
        return nlohmann::json(tags).dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";  // a tag that is not valid UTF-8
    }
}

std::string text_preview(std::string_view text) {
    std::string_view kept = platform::first_chars(text, kPreviewChars);
    // Text within the limit is returned as is with no ellipsis. For example, 250 characters give
    // the first 200 followed by "...".
    if (kept.size() == text.size()) return std::string(text);
    return std::string(kept) + "...";
}

// The row is taken by value so that its strings can be moved into the record.
TranscriptionRecord to_record(TranscriptionRow row) {
    TranscriptionRecord r;
    r.id = std::move(row.id);
    r.created_at = std::move(row.created_at);
    r.updated_at = std::move(row.updated_at);
    r.recording_path = std::move(row.recording_path);
    r.voice_recording_path = std::move(row.voice_recording_path);
    r.duration_s = row.duration_s;
    r.speech_duration_s = row.speech_duration_s;
    // A NULL full_text gives an empty text.
    r.text = row.full_text ? std::move(*row.full_text) : std::string();
    r.raw_text = std::move(row.raw_text);
    r.applied_snippets = dictation_style::parse_applied_snippets(row.applied_shortcuts);
    r.pre_style_text = std::move(row.pre_style_text);
    r.dictation_style_metadata = dictation_style::parse_dictation_style_metadata(row.dictation_style_metadata);
    r.romanized_text = std::move(row.romanized_text);
    r.provider = std::move(row.provider);
    r.model = std::move(row.model);
    r.language = std::move(row.language);
    r.status = stored_transcription_status(row.status);
    r.title = std::move(row.title);
    r.tags = parse_tags(row.tags);
    // An absent count reads as 0, as does version_count below.
    r.skill_result_count = static_cast<std::uint32_t>(row.skill_result_count.value_or(0));
    auto unsigned64 = [](const std::optional<std::int64_t>& v) -> std::optional<std::uint64_t> {
        if (!v) return std::nullopt;
        return static_cast<std::uint64_t>(*v);
    };
    r.pipeline_latency_ms = unsigned64(row.pipeline_latency_ms);
    r.provider_latency_ms = unsigned64(row.provider_latency_ms);
    r.style_latency_ms = unsigned64(row.style_latency_ms);
    r.version_count = static_cast<std::uint32_t>(row.version_count.value_or(0));
    // A NULL version id leaves active_version_id absent.
    if (row.active_version_id) r.active_version_id = static_cast<std::uint32_t>(*row.active_version_id);
    r.error_message = std::move(row.error_message);
    r.error_at = std::move(row.error_at);
    // A NULL source gives the default, Dictation.
    r.source = row.source ? parse_transcription_source(*row.source) : TranscriptionSource{};
    r.source_notes = std::move(row.source_notes);
    r.group_id = std::move(row.group_id);
    r.group_name = std::move(row.group_name);
    r.list_id = std::move(row.list_id);
    r.list_name = std::move(row.list_name);
    r.input_device = std::move(row.input_device);
    // Any non-zero integer counts as true, and NULL counts as false.
    r.is_fallback = row.is_fallback.has_value() && *row.is_fallback != 0;
    return r;
}

std::vector<TranscriptionRecord> map_transcription_rows(std::vector<TranscriptionRow> rows) {
    std::vector<TranscriptionRecord> records;
    records.reserve(rows.size());
    // Each row is moved out, so the input rows are left emptied.
    for (auto& row : rows) records.push_back(to_record(std::move(row)));
    return records;
}

}  // namespace sorvanta::persistence
