#include "cli/config_output.h"

#include "cli/output.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sorvanta::cli {
namespace {

using nlohmann::ordered_json;

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The change result: "status: id" (or the status alone) in text; in JSON an
// object of status, then id and item when there are.
std::string print_mutation(std::string_view status, const std::optional<std::string>& id,
                           const std::optional<ordered_json>& item, OutputFormat format) {
    if (format == OutputFormat::json) {
        ordered_json result = ordered_json::object();
        result["status"] = status;
        if (id) result["id"] = *id;
        if (item) result["item"] = *item;
        return to_pretty_json(result);
    }
    if (id) return fmt::format("{}: {}", status, *id);
    return std::string(status);
}

// ---------------------------------------------------------------- dictionary

ordered_json entry_json(const dictionary::DictionaryEntry& entry) {
    ordered_json json = ordered_json::object();
    json["word"] = entry.word;
    json["enabled"] = entry.enabled;
    return json;
}

ordered_json summary_json(const dictionary::DictionaryListSummary& s) {
    ordered_json json = ordered_json::object();
    json["id"] = s.id;
    json["name"] = s.name;
    json["description"] = s.description;
    json["author"] = s.author;
    json["version"] = s.version;
    json["enabled"] = s.enabled;
    json["entryCount"] = s.entry_count;
    json["createdAt"] = s.created_at;
    json["updatedAt"] = s.updated_at;
    json["isDefault"] = s.is_default;
    json["isBundled"] = s.is_bundled;
    return json;
}

ordered_json list_json(const dictionary::DictionaryList& list) {
    ordered_json json = ordered_json::object();
    json["id"] = list.id;
    json["name"] = list.name;
    json["description"] = list.description;
    json["author"] = list.author;
    json["version"] = list.version;
    json["enabled"] = list.enabled;
    json["createdAt"] = list.created_at;
    json["updatedAt"] = list.updated_at;
    ordered_json entries = ordered_json::array();
    for (const auto& entry : list.entries) entries.push_back(entry_json(entry));
    json["entries"] = std::move(entries);
    json["isDefault"] = list.is_default;
    json["isBundled"] = list.is_bundled;
    return json;
}

template <typename Item, typename Row, typename Json>
std::string print_rows(std::span<const Item> items, OutputFormat format, std::string_view none, Row row, Json to_json) {
    if (format == OutputFormat::json) {
        ordered_json array = ordered_json::array();
        for (const auto& item : items) array.push_back(to_json(item));
        return to_pretty_json(array);
    }
    if (items.empty()) return std::string(none);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += '\n';
        out += row(items[i]);
    }
    return out;
}

}  // namespace

std::string print_dictionary_lists(std::span<const dictionary::DictionaryListSummary> summaries, OutputFormat format) {
    return print_rows(
        summaries, format, "No dictionary lists found.",
        [](const auto& s) {
            return fmt::format("{}\t{}\t{}\t{}\t{} entries", s.id, bool_text(s.enabled), bool_text(s.is_default), s.name,
                               s.entry_count);
        },
        summary_json);
}

std::string print_dictionary_list(const dictionary::DictionaryList& list, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(list_json(list));
    std::string entries;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        if (i > 0) entries += '\n';
        entries += fmt::format("{} {}", list.entries[i].enabled ? "[x]" : "[ ]", list.entries[i].word);
    }
    if (list.entries.empty()) entries = "No entries.";
    return fmt::format("ID:          {}\nName:        {}\nDescription: {}\nEnabled:     {}\nDefault:     {}\n\nEntries:\n{}",
                       list.id, list.name, list.description, bool_text(list.enabled), bool_text(list.is_default),
                       entries);
}

std::string print_dictionary_entries(std::span<const dictionary::DictionaryEntry> entries, OutputFormat format) {
    return print_rows(
        entries, format, "No dictionary entries found.",
        [](const auto& e) { return fmt::format("{}\t{}", bool_text(e.enabled), e.word); }, entry_json);
}

std::string print_list_mutation(std::string_view status, const std::optional<std::string>& id,
                                const std::optional<dictionary::DictionaryList>& list, OutputFormat format) {
    return print_mutation(status, id, list ? std::optional(list_json(*list)) : std::nullopt, format);
}

std::string print_entry_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<dictionary::DictionaryEntry>& entry, OutputFormat format) {
    return print_mutation(status, id, entry ? std::optional(entry_json(*entry)) : std::nullopt, format);
}

}  // namespace sorvanta::cli
