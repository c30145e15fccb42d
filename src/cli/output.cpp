#include "cli/output.h"

#include "cli/console.h"
#include "cli/terminal_text.h"
#include "features/persistence/record_json.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>


namespace sorvanta::cli {
namespace {

using nlohmann::ordered_json;
using persistence::TranscriptionRecord;

constexpr std::size_t kPreviewBytes = 80;
constexpr std::size_t kTimestampChars = 19;

std::string preview(std::string_view text) {
    std::string flat(text);
    for (char& c : flat)
        if (c == '\n') c = ' ';
    if (flat.size() <= kPreviewBytes) return flat;
    return flat.substr(0, platform::utf8_floor(flat, kPreviewBytes)) + "...";
}

// A row's texts come from the shared database and from speech services:
// each field is cut as it is, then shown safe for a terminal and for the
// scripts that split the row.
std::string text_row(const TranscriptionRecord& r) {
    std::string row;
    append_shown_field(row, r.id);
    row += '\t';
    append_shown_field(row, platform::first_chars(r.created_at, kTimestampChars));
    row += '\t';
    row += persistence::as_str(r.status);
    row += '\t';
    append_shown_field(row, preview(r.text));
    return row;
}

}  // namespace

void serialize_tags_field(ordered_json& object, const std::vector<std::string>& tags) {
    object["tags"] = ordered_json::array();
    for (const auto& tag : tags) object["tags"].push_back(tag);
}

ordered_json transcription_json(const TranscriptionRecord& r) { return persistence::to_json(r); }

void print_out(std::string_view text) { print_stdout(text); }
void print_err(std::string_view text) { print_stderr(text); }

std::string to_pretty_json(const ordered_json& value) {
    return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string format_transcriptions(std::span<const TranscriptionRecord> records, OutputFormat format) {
    if (format == OutputFormat::json) {
        ordered_json array = ordered_json::array();
        for (const auto& r : records) array.push_back(transcription_json(r));
        return to_pretty_json(array);
    }
    if (records.empty()) return "No transcriptions found.";
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += '\n';
        out += text_row(records[i]);
    }
    return out;
}

std::string format_transcription(const TranscriptionRecord& record, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(transcription_json(record));
    return shown_lines(record.text);
}

}  // namespace sorvanta::cli
