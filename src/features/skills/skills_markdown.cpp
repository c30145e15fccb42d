/*
 * Converts skill records to and from the "skills.md" text. render_skills_markdown stable-sorts
 * pointers to the skills by sort_order and writes one heading section per skill, with field lines
 * and the template between fences; export_skills_markdown writes that text to the data directory.
 * parse_skills_markdown strips the front matter, splits the text into sections and hands each to
 * parse_section. parse_section reads field lines outside the fence and collects template lines
 * inside it. has_legacy_skill_lines runs the same parser only to learn whether any section holds
 * an older-layout line.
 */
#include "features/skills/skills_markdown.h"

#include "features/markdown/blocks.h"
#include "features/markdown/fields.h"
#include "features/markdown/front_matter.h"
#include "platform/utf8.h"
#include "platform/text.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace sorvanta::skills {
namespace {


// The table order is the order built_in_skills returns, and so the order in which merge_built_ins
// appends any missing entries. Each template holds the {text} placeholder that
// validate_prompt_template requires of user templates.
constexpr BuiltInSkill kBuiltIns[] = {
    {"builtin-fix-grammar", "Fix grammar and punctuation",
     "Fix grammar, spelling, and punctuation while preserving meaning",
     "Fix grammar, spelling, and punctuation in this text. Preserve the original meaning and tone. Output ONLY the "
     "corrected text, nothing else:\n\n{text}"},
    {"builtin-rewrite-email", "Rewrite as an email", "Rewrite dictated text as a well-structured email",
     "Rewrite the following dictated text as a well-structured email. Keep the core message but make it clear and "
     "professional. Output ONLY the email text, nothing else:\n\n{text}"},
    {"builtin-make-formal", "Make more formal", "Rewrite text in a more formal, professional tone",
     "Rewrite the following text in a more formal, professional tone while preserving the original meaning. Output "
     "ONLY the rewritten text, nothing else:\n\n{text}"},
    {"builtin-summarize-bullets", "Summarize into bullet points", "Summarize text into concise bullet points",
     "Summarize the following text into concise bullet points capturing the key ideas. Output ONLY the bullet "
     "points, nothing else:\n\n{text}"},
    {"builtin-extract-actions", "Extract action items", "Extract action items and to-dos from text",
     "Extract all action items, tasks, and to-dos from the following text. List each as a clear, actionable bullet "
     "point. Output ONLY the action items, nothing else:\n\n{text}"},
    {"builtin-natural-romanization", "Natural romanization",
     "Convert Persian, Arabic, or Urdu text into readable Latin-script pronunciation",
     "Romanize the following Persian, Arabic, or Urdu text into natural Latin-script pronunciation. Do not "
     "translate, summarize, or explain. Preserve the original wording, line breaks, punctuation, numbers, and any "
     "existing Latin text. Use common readable romanization for the detected language. For Persian, use macrons "
     "such as \u0101 where helpful, use mi- for \u0645\u06cc, and use -e for ezafe where natural. Output ONLY the "
     "romanized text, nothing else:\n\n{text}"},
};

// A trimmed line equal to this opens or closes the template block in parse_section, and render
// writes it on its own line around each template.
constexpr std::string_view kFence = "```";
// Used when a section has no Sort Order line or parse_i32 rejects its value, so such a skill sorts
// after explicit small orders: orders 1, 2 and a missing one end as 1, 2, 1000.
constexpr std::int32_t kUnreadSortOrder = 1000;

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Flags are true only for "true" in any ASCII letter case.
bool read_flag(std::string_view rest) { return platform::ascii_lower(rest) == "true"; }

// Returns the untrimmed rest after the prefix, or none when the line lacks it; callers trim or
// parse the rest themselves.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size());
}

// `legacy`, when given, is set when the section has a line of the older
// layout, which the parser reads but a rewrite leaves out.
std::optional<Skill> parse_section(std::string_view section, bool* legacy = nullptr) {
    std::vector<std::string_view> lines = markdown::split_lines(section);
    if (lines.empty()) return std::nullopt;
    std::string_view id = markdown::section_heading(lines.front());
    // A first line that section_heading yields nothing for gives no id, so the section is not a
    // skill and none of its lines are read, legacy ones included.
    if (id.empty()) return std::nullopt;

    // Starting at the unread order rather than the struct's default 0 keeps a skill with no Sort
    // Order line from sorting ahead of listed ones.
    Skill skill{.id = std::string(id), .sort_order = kUnreadSortOrder};
    bool in_fence = false;
    std::vector<std::string_view> collected;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Fields and fences are matched on the trimmed line, but template lines are stored
        // untrimmed (lines[i]), so indentation inside a prompt survives.
        std::string_view line = platform::trim_white_space(lines[i]);
        if (line == kFence) {
            // Only a closing fence assigns the template, so with several fenced blocks the last
            // closed one wins; an opening fence just clears what was collected.
            if (in_fence) skill.prompt_template = markdown::join_lines(collected);
            in_fence = !in_fence;
            collected.clear();
            continue;
        }
        if (in_fence) {
            if (line != "### Prompt Template") collected.push_back(lines[i]);
            continue;
        }
        // Checked before the field chain, because the chain reads Enabled lines as run-always and
        // skips Built-in ID lines without noting either.
        if (legacy != nullptr && (line.starts_with("- **Enabled:**") || line.starts_with("- **Built-in ID:**")))
            *legacy = true;
        // Each line matches at most one field, and a later line for a field overwrites an earlier
        // one. Prefixes end in a space, so "- **Name:**   " trims to "- **Name:**", matches
        // nothing and leaves the name empty.
        if (auto v = after(line, "- **Name:** ")) skill.name = platform::trim_white_space(*v);
        else if (auto v = after(line, "- **Description:** ")) skill.description = platform::trim_white_space(*v);
        else if (auto v = after(line, "- **Run Always:** ")) skill.run_always = read_flag(*v);
        else if (auto v = after(line, "- **Enabled:** ")) skill.run_always = read_flag(*v);
        else if (line.starts_with("- **Built-in ID:**")) continue;
        else if (auto v = after(line, "- **Built-in:** ")) skill.built_in = read_flag(*v);
        else if (auto v = after(line, "- **Sort Order:** ")) skill.sort_order = markdown::parse_i32(*v).value_or(kUnreadSortOrder);
        else if (auto v = after(line, "- **Creates Version:** ")) skill.creates_version = read_flag(*v);
    }
    // parse_section drops a section whose name is missing or trims to empty; check_name refuses
    // such names so that what is written can be read back.
    if (skill.name.empty()) return std::nullopt;
    return skill;
}

}  // namespace

std::span<const BuiltInSkill> built_in_skills() { return kBuiltIns; }

void sort_skills(std::vector<Skill>& skills) {
    // The stable sort keeps file order among equal sort orders.
    std::stable_sort(skills.begin(), skills.end(),
                     [](const Skill& a, const Skill& b) { return a.sort_order < b.sort_order; });
}

std::string render_skills_markdown(std::span<const Skill> skills) {
    std::vector<const Skill*> order;
    order.reserve(skills.size());
    // A rough reservation: 32 for the front matter and 200 per skill for the fixed labels, plus
    // the variable text. Two skills with 100 characters of text each reserve 32 + 2 × 300 = 632.
    std::size_t size = 32;
    for (const Skill& skill : skills) {
        order.push_back(&skill);
        size += 200 + skill.id.size() + skill.name.size() + skill.description.size() + skill.prompt_template.size();
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Skill* a, const Skill* b) { return a->sort_order < b->sort_order; });

    std::string out;
    out.reserve(size);
    out += "---\ntitle: Skills\n---\n\n";
    bool first = true;
    for (const Skill* skill : order) {
        // The "---" separator goes only between sections; parse_section matches no field on it.
        if (!first) out += "\n---\n\n";
        first = false;
        out += "## ";
        out += skill->id;
        out += "\n\n- **Name:** ";
        out += skill->name;
        out += "\n- **Description:** ";
        out += skill->description;
        out += "\n- **Run Always:** ";
        out += bool_text(skill->run_always);
        out += "\n- **Sort Order:** ";
        out += std::to_string(skill->sort_order);
        out += "\n- **Creates Version:** ";
        out += bool_text(skill->creates_version);
        out += '\n';
        // Written only when true; when the line is absent the parser leaves built_in false, so
        // both values are written and read back the same.
        if (skill->built_in) out += "- **Built-in:** true\n";
        out += "\n### Prompt Template\n\n```\n";
        out += skill->prompt_template;
        // The closing fence must start its own line, or the parser would never see a line that is
        // only the fence; "a\n" gets no extra newline.
        if (!skill->prompt_template.ends_with('\n')) out += '\n';
        out += "```\n";
    }
    return out;
}

std::expected<void, std::string> export_skills_markdown(const std::filesystem::path& data_dir,
                                                        std::span<const Skill> skills) {
    auto written = platform::write_file_atomic(data_dir / kSkillsFileName, render_skills_markdown(skills));
    if (!written) return std::unexpected(fmt::format("Failed to write skills: {}", written.error()));
    return {};
}

std::vector<Skill> parse_skills_markdown(std::string_view text) {
    std::vector<Skill> skills;
    for (std::string_view section : markdown::split_sections(markdown::strip_front_matter(text)))
        if (auto skill = parse_section(section)) skills.push_back(std::move(*skill));
    sort_skills(skills);
    return skills;
}

bool has_legacy_skill_lines(std::string_view text) {
    bool legacy = false;
    for (std::string_view section : markdown::split_sections(markdown::strip_front_matter(text))) {
        (void)parse_section(section, &legacy);
        if (legacy) return true;
    }
    return false;
}

}  // namespace sorvanta::skills
