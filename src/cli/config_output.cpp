/*
 * Renders skills, custom styles and dictionary records for the CLI as either pretty-printed JSON
 * or plain text. List printers go through print_rows, which chooses a JSON array built by the
 * record's *_json converter, or text rows joined by line feeds with a fixed message when there are
 * no records. Single-record printers reuse the same converters for JSON and print aligned "Label:
 * value" blocks for text. Mutation printers convert their optional record and hand it to
 * print_change_result, which wraps it in a status object. User text reaches text output only
 * through the shown, shown_field, shown_lines and append_shown helpers. JSON keys are snake_case
 * for skills and camelCase for styles and dictionary records.
 */
#include "cli/config_output.h"

#include "cli/output.h"
#include "cli/terminal_text.h"

#include <fmt/format.h>

#include <type_traits>

namespace sorvanta::cli {
namespace {

using nlohmann::ordered_json;

// Fixed lowercase words so text columns match the JSON boolean spelling.
const char* bool_text(bool value) { return value ? "true" : "false"; }

// A list printer's text rows joined by line feeds, `empty` when there are none.
// A row either returns its text or, for lists that run to thousands of rows,
// appends it to the output in place.
template <typename T, typename Row>
std::string rows(std::span<const T> records, std::string_view empty, Row row) {
    // The empty message is used only by the text path; the JSON path gives an empty array.
    if (records.empty()) return std::string(empty);
    std::string out;
    for (const T& record : records) {
        // A separator goes before every row but the first, so the text never ends in a line feed.
        if (!out.empty()) out += '\n';
        // The row's signature decides the form: one taking (std::string&, record) appends in
        // place, as the skill and entry rows do; otherwise its returned string is appended, as the
        // style and summary rows do.
        if constexpr (std::is_invocable_v<Row&, std::string&, const T&>) row(out, record);
        else out += row(record);
    }
    return out;
}

template <typename T, typename ToJson>
std::string json_array(std::span<const T> records, ToJson to_json) {
    // Starting from an explicit array makes no records print as [] rather than null.
    ordered_json array = ordered_json::array();
    for (const T& record : records) array.push_back(to_json(record));
    return to_pretty_json(array);
}


// A list printer: a JSON array, or the text rows (`empty` when there are none).
template <typename T, typename Row, typename ToJson>
std::string print_rows(std::span<const T> records, OutputFormat format, std::string_view empty, Row row, ToJson to_json) {
    if (format == OutputFormat::json) return json_array(records, to_json);
    return rows(records, empty, row);
}

// ---------------------------------------------------------------- dictionary

ordered_json entry_json(const dictionary::DictionaryEntry& entry) {
    ordered_json json = ordered_json::object();
    json["word"] = entry.word;
    json["enabled"] = entry.enabled;
    return json;
}

// A summary carries entryCount instead of the entries themselves.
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

// ordered_json keeps insertion order, so entries appear between updatedAt and isDefault in the
// output.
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

}  // namespace

// ---------------------------------------------------------------- change results

std::string print_change_result(std::string_view status, const std::optional<std::string>& id,
                                const std::optional<ordered_json>& item, OutputFormat format) {
    // id and item are added only when present; a deleted entry, for example, prints just
    // {"status": "deleted"}.
    if (format == OutputFormat::json) {
        ordered_json object = ordered_json::object();
        object["status"] = status;
        if (id) object["id"] = *id;
        if (item) object["item"] = *item;
        return to_pretty_json(object);
    }
    // The text form is "status: id", or the bare status when there is no id.
    return id ? fmt::format("{}: {}", status, shown(*id)) : std::string(status);
}

// ---------------------------------------------------------------- skills

ordered_json skill_json(const skills::Skill& skill) {
    ordered_json object = ordered_json::object();
    object["id"] = skill.id;
    object["name"] = skill.name;
    object["description"] = skill.description;
    object["prompt_template"] = skill.prompt_template;
    object["run_always"] = skill.run_always;
    object["sort_order"] = skill.sort_order;
    object["creates_version"] = skill.creates_version;
    object["built_in"] = skill.built_in;
    return object;
}

// Each text row has tab-separated columns: id, built-in or custom, run_always, creates_version,
// then name.
std::string print_skills(std::span<const skills::Skill> skills, OutputFormat format) {
    return print_rows(
        skills, format, "No skills found.",
        [](std::string& out, const skills::Skill& s) {
            append_shown_field(out, s.id);
            for (std::string_view cell : {std::string_view(s.built_in ? "built-in" : "custom"),
                                          std::string_view(bool_text(s.run_always)),
                                          std::string_view(bool_text(s.creates_version))}) {
                out += '\t';
                out += cell;
            }
            out += '\t';
            append_shown_field(out, s.name);
        },
        skill_json);
}

std::string print_skill(const skills::Skill& s, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(skill_json(s));
    return fmt::format(
        "ID:              {}\nName:            {}\nDescription:     {}\nBuilt-in:        {}\nRun Always:      {}\n"
        "Creates Version: {}\n\nPrompt Template:\n{}",
        shown(s.id), shown(s.name), shown(s.description), bool_text(s.built_in), bool_text(s.run_always),
        bool_text(s.creates_version), shown_lines(s.prompt_template));
}

std::string print_skill_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<skills::Skill>& skill, OutputFormat format) {
    // The skill is converted only when present, so deletes print no item.
    return print_change_result(status, id, skill ? std::optional(skill_json(*skill)) : std::nullopt, format);
}

// ---------------------------------------------------------------- custom styles

ordered_json style_json(const dictation_style::DictationStyle& style) {
    ordered_json object = ordered_json::object();
    object["id"] = style.id;
    object["name"] = style.name;
    object["description"] = style.description;
    object["instructions"] = style.instructions;
    object["examples"] = style.examples;
    object["sortOrder"] = style.sort_order;
    return object;
}

std::string print_custom_styles(std::span<const dictation_style::DictationStyle> styles, OutputFormat format) {
    return print_rows(
        styles, format, "No custom styles found.",
        [](const dictation_style::DictationStyle& s) {
            // The sort order is printed as a number between the id and the name.
            return fmt::format("{}\t{}\t{}", shown_field(s.id), s.sort_order, shown_field(s.name));
        },
        style_json);
}

std::string print_custom_style(const dictation_style::DictationStyle& s, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(style_json(s));
    // Instructions and examples may span several lines, so each starts a block after a blank line
    // and goes through shown_lines.
    return fmt::format(
        "ID:           {}\nName:         {}\nDescription:  {}\nSort Order:   {}\n\nInstructions:\n{}\n\nExamples:\n{}",
        shown(s.id), shown(s.name), shown(s.description), s.sort_order, shown_lines(s.instructions),
        shown_lines(s.examples));
}

std::string print_style_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<dictation_style::DictationStyle>& style, OutputFormat format) {
    return print_change_result(status, id, style ? std::optional(style_json(*style)) : std::nullopt, format);
}

// ---------------------------------------------------------------- dictionary

std::string print_dictionary_lists(std::span<const dictionary::DictionaryListSummary> summaries, OutputFormat format) {
    return print_rows(
        summaries, format, "No dictionary lists found.",
        [](const auto& s) {
            // Produces rows such as "id\ttrue\tfalse\tName\t12 entries": enabled, then default,
            // then the entry count.
            return fmt::format("{}\t{}\t{}\t{}\t{} entries", shown_field(s.id), bool_text(s.enabled),
                               bool_text(s.is_default), shown_field(s.name), s.entry_count);
        },
        summary_json);
}

std::string print_dictionary_list(const dictionary::DictionaryList& list, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(list_json(list));
    std::string entries;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        if (i > 0) entries += '\n';
        // Each entry is shown as a checkbox, "[x] " when enabled and "[ ] " when not.
        entries += list.entries[i].enabled ? "[x] " : "[ ] ";
        append_shown(entries, list.entries[i].word);
    }
    // The loop leaves the string empty when there are no entries, so the placeholder is set
    // afterwards.
    if (list.entries.empty()) entries = "No entries.";
    return fmt::format("ID:          {}\nName:        {}\nDescription: {}\nEnabled:     {}\nDefault:     {}\n\nEntries:\n{}",
                       shown(list.id), shown(list.name), shown(list.description), bool_text(list.enabled),
                       bool_text(list.is_default), entries);
}

std::string print_dictionary_entries(std::span<const dictionary::DictionaryEntry> entries, OutputFormat format) {
    return print_rows(
        entries, format, "No dictionary entries found.",
        [](std::string& out, const dictionary::DictionaryEntry& e) {
            // An entry row is the enabled flag, a tab, then the word.
            out += bool_text(e.enabled);
            out += '\t';
            append_shown_field(out, e.word);
        },
        entry_json);
}

std::string print_list_mutation(std::string_view status, const std::optional<std::string>& id,
                                const std::optional<dictionary::DictionaryList>& list, OutputFormat format) {
    return print_change_result(status, id, list ? std::optional(list_json(*list)) : std::nullopt, format);
}

std::string print_entry_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<dictionary::DictionaryEntry>& entry, OutputFormat format) {
    return print_change_result(status, id, entry ? std::optional(entry_json(*entry)) : std::nullopt, format);
}

}  // namespace sorvanta::cli
