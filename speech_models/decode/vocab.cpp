/*
 * Loads a "text id" vocabulary into an id-indexed table: one pass collects text views into the
 * file buffer with their ids and the largest id, then a table of that size is filled, each text
 * with word markers turned to spaces.
 */
#include "speech_models/decode/vocab.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "speech_models/decode/tokens.h"
#include "speech_models/decode/unicode_text.h"

#include <fmt/format.h>

#include <string_view>

namespace sorvanta::speech_models::decode {
namespace {

constexpr const char* kTarget = "speech_models::decode::tokens";

// An unsigned decimal number with an optional leading "+", as a whole field.
std::optional<uint64_t> parse_id(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying: value*10 + digit fits only while value <= (UINT64_MAX -
        // digit)/10, so an over-long id skips its line instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The text views point into the loaded content, which must stay alive until the table is filled.
struct Entry {
    std::string_view text;
    uint64_t id;
};

}  // namespace

std::expected<Vocabulary, SpeechModelError> load_vocab(const std::filesystem::path& path) {
    auto content = platform::read_shared_file(path, kMaxTokenFileBytes);
    if (!content) return std::unexpected(SpeechModelError::io(content.error().display()));
    if (!platform::is_valid_utf8(*content))
        return std::unexpected(SpeechModelError::io("stream did not contain valid UTF-8"));

    std::vector<Entry> entries;
    std::optional<int64_t> blank_id;
    uint64_t largest = 0;
    std::string_view rest = *content;
    std::size_t line_number = 0;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        ++line_number;
        // Only the end is trimmed, so a leading space gives an empty text; the id is the word
        // after the first space and any later fields are ignored.
        line = platform::trim_white_space_end(line);
        auto first_space = line.find(' ');
        if (first_space == std::string_view::npos) continue;
        std::string_view text = line.substr(0, first_space);
        std::string_view id_field = line.substr(first_space + 1);
        id_field = id_field.substr(0, id_field.find(' '));
        auto id = parse_id(id_field);
        if (!id) continue;
        // Checked before any allocation, so the table below holds at most 2^24 entries.
        if (*id >= kVocabIdLimit)
            return std::unexpected(SpeechModelError::io(fmt::format(
                "Token id {} on line {} of {} is beyond the supported limit of {}", *id, line_number, path.string(), kVocabIdLimit)));
        if (text == "<blk>") blank_id = static_cast<int64_t>(*id);
        largest = std::max(largest, *id);
        entries.push_back({text, *id});
    }

    Vocabulary vocab;
    // A file with no usable line still yields one empty entry; a file naming only id 1000 gives
    // 1001 entries, 1000 of them empty.
    vocab.tokens.resize(entries.empty() ? 1 : static_cast<std::size_t>(largest) + 1);
    for (const auto& e : entries) vocab.tokens[static_cast<std::size_t>(e.id)] = unicode_text::word_markers_to_spaces(e.text);
    vocab.blank_id = blank_id;
    SV_LOG_INFO(kTarget, "Loaded {} vocab tokens from {}", vocab.tokens.size(), path.string());
    return vocab;
}

}  // namespace sorvanta::speech_models::decode
