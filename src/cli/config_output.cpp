#include "cli/config_output.h"

#include "cli/output.h"

#include <fmt/format.h>

namespace sorvanta::cli {
namespace {

using nlohmann::ordered_json;

const char* bool_text(bool value) { return value ? "true" : "false"; }

// A list printer's text rows joined by line feeds, `empty` when there are none.
template <typename T, typename Row>
std::string rows(std::span<const T> records, std::string_view empty, Row row) {
    if (records.empty()) return std::string(empty);
    std::string out;
    for (const T& record : records) {
        if (!out.empty()) out += '\n';
        out += row(record);
    }
    return out;
}

template <typename T, typename ToJson>
std::string json_array(std::span<const T> records, ToJson to_json) {
    ordered_json array = ordered_json::array();
    for (const T& record : records) array.push_back(to_json(record));
    return to_pretty_json(array);
}

}  // namespace

// ---------------------------------------------------------------- change results

std::string print_change_result(std::string_view status, const std::optional<std::string>& id,
                                const std::optional<ordered_json>& item, OutputFormat format) {
    if (format == OutputFormat::json) {
        ordered_json object = ordered_json::object();
        object["status"] = status;
        if (id) object["id"] = *id;
        if (item) object["item"] = *item;
        return to_pretty_json(object);
    }
    return id ? fmt::format("{}: {}", status, *id) : std::string(status);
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

std::string print_skills(std::span<const skills::Skill> skills, OutputFormat format) {
    if (format == OutputFormat::json) return json_array(skills, skill_json);
    return rows(skills, "No skills found.", [](const skills::Skill& s) {
        return fmt::format("{}\t{}\t{}\t{}\t{}", s.id, s.built_in ? "built-in" : "custom", bool_text(s.run_always),
                           bool_text(s.creates_version), s.name);
    });
}

std::string print_skill(const skills::Skill& s, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(skill_json(s));
    return fmt::format(
        "ID:              {}\nName:            {}\nDescription:     {}\nBuilt-in:        {}\nRun Always:      {}\n"
        "Creates Version: {}\n\nPrompt Template:\n{}",
        s.id, s.name, s.description, bool_text(s.built_in), bool_text(s.run_always), bool_text(s.creates_version),
        s.prompt_template);
}

std::string print_skill_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<skills::Skill>& skill, OutputFormat format) {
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
    if (format == OutputFormat::json) return json_array(styles, style_json);
    return rows(styles, "No custom styles found.", [](const dictation_style::DictationStyle& s) {
        return fmt::format("{}\t{}\t{}", s.id, s.sort_order, s.name);
    });
}

std::string print_custom_style(const dictation_style::DictationStyle& s, OutputFormat format) {
    if (format == OutputFormat::json) return to_pretty_json(style_json(s));
    return fmt::format(
        "ID:           {}\nName:         {}\nDescription:  {}\nSort Order:   {}\n\nInstructions:\n{}\n\nExamples:\n{}",
        s.id, s.name, s.description, s.sort_order, s.instructions, s.examples);
}

std::string print_style_mutation(std::string_view status, const std::optional<std::string>& id,
                                 const std::optional<dictation_style::DictationStyle>& style, OutputFormat format) {
    return print_change_result(status, id, style ? std::optional(style_json(*style)) : std::nullopt, format);
}

}  // namespace sorvanta::cli
