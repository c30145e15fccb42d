#include "cli/output.h"

#include "cli/console.h"
#include "cli/terminal_text.h"
#include "features/persistence/record_json.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>


namespace sorvanta::cli {
namespace {

using nlohmann::ordered_json;
using persistence::TranscriptionRecord;

constexpr std::size_t kPreviewBytes = 80;
constexpr std::size_t kTimestampChars = 19;

// The start of a text; its line breaks become blanks where the row is shown.
std::string preview(std::string_view text) {
    if (text.size() <= kPreviewBytes) return std::string(text);
    return std::string(text.substr(0, platform::utf8_floor(text, kPreviewBytes))) + "...";
}

// A row's texts come from the shared database and from speech services:
// each field is cut as it is, then shown safe for a terminal and for the
// scripts that split the row.
std::string text_row(std::string_view id, std::string_view created_at, persistence::TranscriptionStatus status,
                     std::string_view text) {
    std::string row;
    append_shown_field(row, id);
    row += '\t';
    append_shown_field(row, platform::first_chars(created_at, kTimestampChars));
    row += '\t';
    row += persistence::as_str(status);
    row += '\t';
    append_shown_field(row, preview(text));
    return row;
}

template <typename Rows, typename Row>
std::string text_rows(const Rows& rows, Row row) {
    if (rows.empty()) return "No transcriptions found.";
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out += '\n';
        out += row(rows[i]);
    }
    return out;
}

// Written straight through once this large; smaller pieces are gathered
// first, so a record's many short lines do not cost a write each.
constexpr std::size_t kDirectWriteBytes = 64 * 1024;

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
    return text_rows(records, [](const TranscriptionRecord& r) { return text_row(r.id, r.created_at, r.status, r.text); });
}

std::string format_transcription_summaries(std::span<const persistence::TranscriptionSummary> summaries) {
    return text_rows(summaries, [](const persistence::TranscriptionSummary& s) {
        return text_row(s.id, s.created_at, s.status, s.text_start);
    });
}

TranscriptionJsonPrinter::TranscriptionJsonPrinter(Write write) : write_(std::move(write)) {}

void TranscriptionJsonPrinter::print(TranscriptionRecord record) {
    // The array exactly as the pretty printer writes it whole: an element
    // sits one level in, so each of its line breaks (strings never hold a
    // raw one) gains the two blanks of that level.
    std::string element;
    {
        const ordered_json object = persistence::to_json(std::move(record));
        element = to_pretty_json(object);
    }
    std::string pending = std::exchange(started_, true) ? ",\n  " : "[\n  ";
    std::string_view rest = element;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        if (line.size() >= kDirectWriteBytes) {
            write_(pending);
            pending.clear();
            write_(line);
        } else {
            pending += line;
        }
        if (end != std::string_view::npos) pending += "  ";
        if (pending.size() >= kDirectWriteBytes) {
            write_(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) write_(pending);
}

void TranscriptionJsonPrinter::finish() { write_(started_ ? "\n]\n" : "[]\n"); }

std::string format_transcription(const TranscriptionRecord& record, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(transcription_json(record));
    return shown_lines(record.text);
}

}  // namespace sorvanta::cli
