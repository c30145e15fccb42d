#pragma once
// How stored transcriptions are printed: one line per record in text form,
// or pretty-printed JSON with every field in record order.
#include "cli/arg_parser.h"
#include "features/persistence/records.h"
#include "features/persistence/repository.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::cli {

// Text: "No transcriptions found." or one row per record (id, the first 19
// characters of created_at, status, an 80-byte preview; tab-separated), its
// control characters but tab shown as U+FFFD. JSON: an array of record
// objects. No line feed at the end.
std::string format_transcriptions(std::span<const persistence::TranscriptionRecord> records, OutputFormat format);
// The text form of the same rows read as summaries: the preview looks at no
// more than the first kPreviewSourceBytes bytes of a text (what it shows,
// and one byte more to know whether it was cut), so that is all a summary
// needs to hold.
inline constexpr std::size_t kPreviewSourceBytes = 81;
std::string format_transcription_summaries(std::span<const persistence::TranscriptionSummary> summaries);

// Text: the transcript as stored, its line breaks as line feeds and its other
// control characters but tab as U+FFFD. JSON: the record's object.
std::string format_transcription(const persistence::TranscriptionRecord& record, OutputFormat format);

// The record's JSON object, its 35 keys in record order.
nlohmann::ordered_json transcription_json(const persistence::TranscriptionRecord& record);
// Sets the member "tags" with its array of strings (the meeting output uses
// it too).
void serialize_tags_field(nlohmann::ordered_json& object, const std::vector<std::string>& tags);

// Writes `text` to standard output / standard error as it is and flushes, so
// results and prompts appear in the order they were written.
void print_out(std::string_view text);
void print_err(std::string_view text);

// Pretty JSON with two-space indentation. It cannot fail: invalid UTF-8 in
// a string is written as U+FFFD and non-finite floats as null.
std::string to_pretty_json(const nlohmann::ordered_json& value);

// Writes the JSON form of `format_transcriptions` and the command's line
// feed one record at a time, as they are read: what it holds at once grows
// with the largest record, not with the list. A list that stops half-way
// (its next record could not be read) is left unclosed, never passed off as
// the whole. `write` receives the text in order (standard output by default).
class TranscriptionJsonPrinter {
public:
    using Write = std::function<void(std::string_view)>;
    explicit TranscriptionJsonPrinter(Write write = print_out);
    // The record's texts are moved into its JSON form, so a long transcript
    // is not held twice.
    void print(persistence::TranscriptionRecord record);
    // The closing bracket ("[]" for no records) and the line feed.
    void finish();

private:
    Write write_;
    bool started_ = false;
};

}  // namespace sorvanta::cli
