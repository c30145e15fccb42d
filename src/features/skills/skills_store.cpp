/*
 * Loads "skills.md" into a SkillsManager and applies create, update and delete to the stored file.
 * load_skills first runs load_pass without writing to learn whether a write is due, either because
 * the migration marker is missing or because built-ins must be added or refreshed. Only then does
 * it lock the store and repeat the pass with writes allowed. Each manager change hands
 * LockedRecords::update three callables: a fresh read of the stored skills, a mutation that
 * validates values and edits the list, and an export of the result. The check_* helpers refuse
 * values the markdown format could not read back unchanged.
 */
#include "features/skills/skills_store.h"

#include "features/markdown/blocks.h"
#include "features/markdown/fields.h"
#include "features/markdown/store_file.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace sorvanta::skills {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

constexpr const char* kLog = "sorvanta::skills";

// Returns a bare std::unexpected, so one helper serves every std::expected with a string error,
// whatever its value type.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Either CR or LF counts, so "a\rb" is refused just as "a\nb" is.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A whitespace-only name is refused because parse_section trims names and drops sections whose
// name ends up empty.
Outcome check_name(std::string_view name) {
    if (platform::trim_white_space(name).empty()) return fail("Name cannot be empty");
    if (has_line_break(name)) return fail("Skill names cannot contain line breaks");
    return {};
}

// An empty description is allowed; only line breaks are refused, since the field is written on one
// line.
Outcome check_description(std::string_view description) {
    if (has_line_break(description)) return fail("Skill descriptions cannot contain line breaks");
    return {};
}

// The reader cuts sections at "\n## " and toggles its fence at a line that
// is only "```", so such lines would come back truncated or split.
Outcome check_prompt(std::string_view prompt) {
    if (auto valid = validate_prompt_template(prompt); !valid) return valid;
    // "## " is tested on the untrimmed line, since only a line starting with it is cut. Fence and
    // heading lines are tested trimmed because parse_section trims a line before comparing it, and
    // it drops "### Prompt Template" lines inside the fence.
    for (std::string_view line : markdown::split_lines(prompt)) {
        std::string_view trimmed = platform::trim_white_space(line);
        if (line.starts_with("## ") || trimmed == "```" || trimmed == "### Prompt Template")
            return fail("Prompt template cannot contain a line starting with '## ' or a line that is only '```' or "
                        "'### Prompt Template'");
    }
    return {};
}

// A linear search that returns end() when the id is absent. Change callers turn that into "Skill
// not found"; merge_built_ins appends the missing built-in.
auto find_first(std::vector<Skill>& skills, std::string_view id) {
    return std::find_if(skills.begin(), skills.end(), [&](const Skill& s) { return s.id == id; });
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    // Used for the migration marker: when existence cannot be determined, the marker counts as
    // present, so load_pass skips the migration step instead of writing.
    bool exists = fs::exists(path, ec);
    // When it cannot be told, reading it says why.
    return exists || ec;
}

// "skills.md" as it is now: its text, or none when there is no file.
std::expected<std::optional<std::string>, std::string> read_skills_file(const fs::path& data_dir) {
    // A missing file is an empty optional, not an error; read errors get the "Failed to read
    // skills: " prefix.
    auto text = markdown::read_store_text(data_dir / kSkillsFileName);
    if (!text) return fail(fmt::format("Failed to read skills: {}", text.error()));
    return text;
}

// Brings the built-in skills into `skills`; true when anything changed.
bool merge_built_ins(std::vector<Skill>& skills) {
    bool changed = false;
    for (const BuiltInSkill& built_in : built_in_skills()) {
        auto found = find_first(skills, built_in.id);
        if (found == skills.end()) {
            // Looked up before appending: the new skill goes after every one present.
            const std::int32_t sort_order = markdown::next_sort_order(skills, 0);
            // An appended built-in starts with run_always and creates_version at their false
            // defaults.
            skills.push_back(Skill{.id = std::string(built_in.id),
                                   .name = std::string(built_in.name),
                                   .description = std::string(built_in.description),
                                   .prompt_template = std::string(built_in.prompt_template),
                                   .sort_order = sort_order,
                                   .built_in = true});
            changed = true;
        } else if (found->name != built_in.name || found->description != built_in.description ||
                   found->prompt_template != built_in.prompt_template || !found->built_in) {
            // A skill with a built-in id gets its name, description and template restored from the
            // table and is marked built-in. Its run_always, creates_version and sort_order keep
            // whatever the file held.
            found->name = built_in.name;
            found->description = built_in.description;
            found->prompt_template = built_in.prompt_template;
            found->built_in = true;
            changed = true;
        }
    }
    return changed;
}

// The skills as stored now (merging the built-in skills is loading's job).
std::expected<std::vector<Skill>, std::string> read_stored_skills(const fs::path& data_dir) {
    auto text = read_skills_file(data_dir);
    if (!text) return std::unexpected(std::move(text.error()));
    // No file reads as an empty list, so a change made while the file is absent starts from no
    // skills.
    return *text ? parse_skills_markdown(**text) : std::vector<Skill>{};
}

}  // namespace

Outcome validate_prompt_template(std::string_view text) {
    if (platform::trim_white_space(text).empty()) return fail("Prompt template is required");
    // The placeholder must appear exactly as written; "{ text }" does not count.
    if (text.find("{text}") == std::string_view::npos) return fail("Prompt template must include {text} placeholder");
    return {};
}

SkillsManager::SkillsManager(fs::path data_dir, std::vector<Skill> skills)
    : data_dir_(std::move(data_dir)), skills_(std::move(skills), data_dir_ / kSkillsLockFileName) {}

std::optional<Skill> SkillsManager::get_skill(std::string_view id) const { return skills_.first_with_id(id); }

std::vector<Skill> SkillsManager::list_skills() const { return skills_.copy(); }

std::expected<Skill, std::string> SkillsManager::create_skill(std::string name, std::string description,
                                                              std::string prompt_template, bool run_always,
                                                              bool creates_version) {
    // The checks run inside the mutation, after the re-read, so a refused value ends the update
    // before the export callable runs.
    auto created = skills_.update(
        [&] { return read_stored_skills(data_dir_); },
        [&](std::vector<Skill>& skills) -> std::expected<Skill, std::string> {
            if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
            if (auto ok = check_description(description); !ok) return std::unexpected(ok.error());
            if (auto ok = check_prompt(prompt_template); !ok) return std::unexpected(ok.error());
            // The sort order is computed over the list just re-read, so it takes into account
            // skills that another process added since load.
            skills.push_back(Skill{.id = platform::new_uuid_v4(),
                                   .name = std::move(name),
                                   .description = std::move(description),
                                   .prompt_template = std::move(prompt_template),
                                   .run_always = run_always,
                                   .sort_order = markdown::next_sort_order(skills, 1),
                                   .creates_version = creates_version,
                                   .built_in = false});
            // Returns a copy of the stored record, id included, since the arguments were moved
            // into it.
            return skills.back();
        },
        [&](const std::vector<Skill>& skills) { return export_skills_markdown(data_dir_, skills); });
    if (created) SV_LOG_INFO(kLog, "Created custom skill: {}", created->id);
    return created;
}

Outcome SkillsManager::update_skill(std::string_view id, const SkillUpdate& update) {
    auto updated = skills_.update(
        [&] { return read_stored_skills(data_dir_); },
        [&](std::vector<Skill>& skills) -> Outcome {
            auto found = find_first(skills, id);
            // Fields are checked and applied one at a time. A refusal of a later field also
            // discards earlier field changes, because the list is then never exported.
            if (found == skills.end()) return fail(fmt::format("Skill not found: {}", id));
            if (update.name) {
                if (auto ok = check_name(*update.name); !ok) return ok;
                found->name = *update.name;
            }
            if (update.description) {
                if (auto ok = check_description(*update.description); !ok) return ok;
                found->description = *update.description;
            }
            if (update.prompt_template) {
                if (auto ok = check_prompt(*update.prompt_template); !ok) return ok;
                found->prompt_template = *update.prompt_template;
            }
            // The flags take any value unchecked, since "true" and "false" always read back.
            if (update.run_always) found->run_always = *update.run_always;
            if (update.creates_version) found->creates_version = *update.creates_version;
            return {};
        },
        [&](const std::vector<Skill>& skills) { return export_skills_markdown(data_dir_, skills); });
    if (updated) SV_LOG_DEBUG(kLog, "Updated skill: {}", id);
    return updated;
}

Outcome SkillsManager::delete_skill(std::string_view id) {
    auto deleted = skills_.update(
        [&] { return read_stored_skills(data_dir_); },
        [&](std::vector<Skill>& skills) -> Outcome {
            auto found = find_first(skills, id);
            if (found == skills.end()) return fail(fmt::format("Skill not found: {}", id));
            // A built-in removed from the file by other means would be appended again by
            // merge_built_ins on the next load.
            if (found->built_in) return fail("Cannot delete built-in skills");
            // Only the first skill with the id is removed; a duplicate stays.
            skills.erase(found);
            return {};
        },
        [&](const std::vector<Skill>& skills) { return export_skills_markdown(data_dir_, skills); });
    if (deleted) SV_LOG_INFO(kLog, "Deleted skill: {}", id);
    return deleted;
}

namespace {

// One pass of loading: reads "skills.md", and, when `may_write`, makes the
// writes that loading makes (the legacy clean-up, the merged built-in
// skills). Without `may_write` it only tells whether a write is due.
struct Loaded {
    std::vector<Skill> skills;
    // Set when the pass found a write to make, even when `may_write` kept it from making it;
    // load_skills uses it to decide on the locked second pass.
    bool write_due = false;
};
std::expected<Loaded, std::string> load_pass(const fs::path& data_dir, bool may_write) {
    auto text = read_skills_file(data_dir);
    if (!text) return std::unexpected(std::move(text.error()));
    const bool file_exists = text->has_value();
    Loaded loaded;
    // With no file the skills stay empty and the marker step below is skipped; the merge then
    // appends every built-in, so the locked pass creates the file holding only them.
    if (file_exists) loaded.skills = parse_skills_markdown(**text);

    const fs::path marker = data_dir / kMigrationMarkerName;
    if (file_exists && !path_exists(marker)) {
        loaded.write_due = true;
        // The marker is a hidden file that sync tools and backups often skip,
        // so its absence proves nothing: the file is rewritten only
        // when it has lines to strip, since a rewrite also drops what the
        // parser does not keep (sections without a name, unknown lines).
        const bool legacy = has_legacy_skill_lines(**text);
        if (may_write) {
            if (legacy) {
                // The file is rewritten before the marker is written, so a failed rewrite leaves
                // the marker absent and the next load tries again.
                if (auto written = export_skills_markdown(data_dir, loaded.skills); !written)
                    return std::unexpected(written.error());
            }
            // The marker is written even when no legacy line was found, so later loads skip the
            // scan.
            if (auto written = platform::write_file_atomic(marker, "1"); !written)
                return fail(fmt::format("Failed to write migration marker: {}", written.error()));
            if (legacy) SV_LOG_INFO(kLog, "Migrated skills file: stripped legacy built-in fields");
        }
    }

    if (merge_built_ins(loaded.skills)) {
        loaded.write_due = true;
        // Re-sorted because refreshed skills keep their old sort_order while appended ones go at
        // the end. When the legacy rewrite also ran, the file is written a second time here.
        sort_skills(loaded.skills);
        if (may_write) {
            if (auto written = export_skills_markdown(data_dir, loaded.skills); !written)
                return std::unexpected(written.error());
        }
    }
    return loaded;
}

}  // namespace

std::expected<SkillsManager, std::string> load_skills(const fs::path& data_dir) {
    // 0700 gives access to the owner only.
    if (auto made = platform::create_dirs(data_dir, 0700); !made)
        return fail(fmt::format("Failed to create data directory: {}", made.error()));

    // Reading takes no lock; when loading has to write, it takes the lock
    // and loads again from what is stored then.
    auto loaded = load_pass(data_dir, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The unlocked first pass lets a store that needs no write load without waiting. The second
    // pass redoes every decision on the file as it is under the lock, since another process may
    // have changed it between the passes. `lock` lives until the end of this block.
    if (loaded->write_due) {
        auto lock = markdown::lock_store(data_dir / kSkillsLockFileName);
        if (!lock) return std::unexpected(std::move(lock.error()));
        // The second pass's result replaces the first entirely, including its skill list.
        loaded = load_pass(data_dir, true);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
    }

    SV_LOG_INFO(kLog, "Skills initialized: {} skills", loaded->skills.size());
    return SkillsManager(data_dir, std::move(loaded->skills));
}

}  // namespace sorvanta::skills
