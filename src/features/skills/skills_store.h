#pragma once
// Loading "skills.md" and changing it: the legacy clean-up, the merge of the
// built-in skills, and the manager that one `skills` command works on.
//
// Every change holds the store's lock ("skills.md.lock" in the data directory,
// which the desktop application takes too) while it re-reads "skills.md",
// applies itself to what it read, and writes the file (atomically); only then is it taken into memory.
// So a skill that another process added meanwhile is kept, and a refused or
// failed change leaves the file as it was. Values that the file could not
// hold (line breaks in one-line fields, prompt lines that would read as a
// heading or a fence) are refused. Reading takes no lock.
#include "features/markdown/locked_records.h"
#include "features/skills/skills_markdown.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::skills {

inline constexpr std::string_view kMigrationMarkerName = ".builtin-fields-removed";
inline constexpr std::string_view kSkillsLockFileName = "skills.md.lock";

// Empty after trimming: "Prompt template is required"; without "{text}":
// "Prompt template must include {text} placeholder".
std::expected<void, std::string> validate_prompt_template(std::string_view text);

// The values `update_skill` changes; unset ones stay.
struct SkillUpdate {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> prompt_template;
    std::optional<bool> run_always;
    std::optional<bool> creates_version;
};

class SkillsManager {
public:
    SkillsManager(std::filesystem::path data_dir, std::vector<Skill> skills);

    // With two skills of one id, get, update and delete act on the first.
    std::optional<Skill> get_skill(std::string_view id) const;
    std::vector<Skill> list_skills() const;  // in stored order
    // Calls `visit` with the skills in stored order, without copying them.
    template <typename Visit>
    auto visit_skills(Visit&& visit) const {
        return skills_.visit(std::forward<Visit>(visit));
    }
    std::expected<Skill, std::string> create_skill(std::string name, std::string description,
                                                   std::string prompt_template, bool run_always, bool creates_version);
    // Does not refuse changes to built-in skills; the command line does.
    std::expected<void, std::string> update_skill(std::string_view id, const SkillUpdate& update);
    std::expected<void, std::string> delete_skill(std::string_view id);

private:
    std::filesystem::path data_dir_;
    markdown::LockedRecords<Skill> skills_;
};

// Creates the data directory (0700) when missing, reads "skills.md" (none:
// no skills); while there is no marker, rewrites it without legacy lines when
// it has any and writes the marker holding "1"; merges the built-in skills
// and writes the file when the merge changed anything. When it writes, it
// holds the store's lock and reads the file again under it. A file that
// cannot be read is never rewritten.
std::expected<SkillsManager, std::string> load_skills(const std::filesystem::path& data_dir);

}  // namespace sorvanta::skills
