#pragma once
// The skill record, the built-in skills and the "skills.md" format: a
// front matter, then one "## <id>" section per skill with its field lines
// and its prompt template in a fenced block. The desktop application reads
// and writes the same file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::skills {

struct Skill {
    std::string id;
    std::string name;
    std::string description;
    std::string prompt_template;
    bool run_always = false;
    std::int32_t sort_order = 0;
    bool creates_version = false;
    bool built_in = false;

    bool operator==(const Skill&) const = default;
};

struct BuiltInSkill {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view prompt_template;
};

// The six built-in skills, in their fixed order.
std::span<const BuiltInSkill> built_in_skills();

// Sorts by sort_order ascending; equal values keep their order.
void sort_skills(std::vector<Skill>& skills);

inline constexpr std::string_view kSkillsFileName = "skills.md";

// The file text: skills sorted by sort_order (stable), values written as they
// are, the template inside a fence of three backticks.
std::string render_skills_markdown(std::span<const Skill> skills);
// Renders and writes "skills.md" in `data_dir` atomically; the error is
// "Failed to write skills: {}".
std::expected<void, std::string> export_skills_markdown(const std::filesystem::path& data_dir,
                                                        std::span<const Skill> skills);

// Reads any text: sections without an id or a name are dropped; the result
// is sorted by sort_order (stable). Also reads the older "- **Enabled:** "
// line as run-always and skips "- **Built-in ID:**" lines.
std::vector<Skill> parse_skills_markdown(std::string_view text);
// Whether a skill section of the text has one of those older lines outside
// its prompt template ("- **Enabled:**", "- **Built-in ID:**").
bool has_legacy_skill_lines(std::string_view text);

}  // namespace sorvanta::skills
