/*
 * Runs the skills, custom-style and dictionary subcommands against the stores kept in the data
 * directory. Each public handler resolves the data directory, loads or initializes its store, then
 * dispatches on the command's action variant with std::visit. Inside the visitor, if constexpr
 * picks one branch per alternative, and the static_assert in the last branch stops compilation if
 * an alternative has no branch of its own. Store errors are passed on through fail as the
 * command's error text. On success the handler returns the text of the config_output printer for
 * the requested format, and most updates read the record back before printing it.
 */
#include "cli/config_commands.h"

#include "cli/config_output.h"
#include "features/dictation_style/styles_store.h"
#include "features/dictionary/manager.h"
#include "features/paths/paths.h"
#include "features/skills/skills_store.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace sorvanta::cli {
namespace {

// Wraps a message as the unexpected side of HandlerResult. The parameter is taken by value and
// moved into the CommandError, so store error texts are copied once and temporaries are not copied
// at all.
std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }

}  // namespace

// ---------------------------------------------------------------- skills

namespace {

// The built-in check runs only when the skill exists and is built-in; an unknown id skips it and
// leaves the failure to update_skill. For example, a built-in skill with only run_always set
// passes, while the same request with a name set is refused before anything is written.
HandlerResult update_skill(skills::SkillsManager& manager, const SkillsCommand::Update& u, OutputFormat format) {
    // The desktop application owns the built-in texts; from here only the
    // run-always switch of a built-in skill may change.
    if (auto current = manager.get_skill(u.id);
        current && current->built_in && (u.name || u.description || u.prompt || u.creates_version))
        return fail("Built-in skills can only change Run Always from the CLI");
    auto updated = manager.update_skill(u.id, {.name = u.name,
                                               .description = u.description,
                                               .prompt_template = u.prompt,
                                               .run_always = u.run_always,
                                               .creates_version = u.creates_version});
    if (!updated) return fail(updated.error());
    // The skill is read back after the write, so the printed result shows what the store now holds
    // rather than the request. A skill that vanished in between is reported as its own error.
    auto skill = manager.get_skill(u.id);
    if (!skill) return fail(fmt::format("Skill not found after update: {}", u.id));
    return print_skill_mutation("updated", u.id, skill, format);
}

}  // namespace

HandlerResult run_skills_command(const SkillsCommand& command, OutputFormat format) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    // A store that fails to load ends the command with the loader's error text before any action
    // runs.
    auto manager = skills::load_skills(*data_dir);
    if (!manager) return fail(manager.error());

    return std::visit(
        [&](const auto& action) -> HandlerResult {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, SkillsCommand::List>) {
                // The text is produced inside the visit_skills callback, which receives all skills
                // as a span; the callback's string is what visit_skills hands back here.
                return manager->visit_skills(
                    [&](std::span<const skills::Skill> all) { return print_skills(all, format); });
            } else if constexpr (std::is_same_v<T, SkillsCommand::Get>) {
                auto skill = manager->get_skill(action.id);
                if (!skill) return fail(fmt::format("Skill not found: {}", action.id));
                return print_skill(*skill, format);
            } else if constexpr (std::is_same_v<T, SkillsCommand::Create>) {
                auto skill = manager->create_skill(action.name, action.description, action.prompt, action.run_always,
                                                   action.creates_version);
                if (!skill) return fail(skill.error());
                return print_skill_mutation("created", skill->id, *skill, format);
            } else if constexpr (std::is_same_v<T, SkillsCommand::Update>) {
                return update_skill(*manager, action, format);
            } else {
                // Delete must be the only alternative left, so adding an action to the variant
                // without a branch fails to compile here instead of silently falling into delete.
                static_assert(std::is_same_v<T, SkillsCommand::Delete>);
                if (auto deleted = manager->delete_skill(action.id); !deleted) return fail(deleted.error());
                // A deleted record has no body, so JSON output carries only the status and the id.
                return print_skill_mutation("deleted", action.id, std::nullopt, format);
            }
        },
        command.action);
}

// ---------------------------------------------------------------- custom styles

HandlerResult run_styles_command(const StylesCommand& command, OutputFormat format) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    auto manager = dictation_style::load_styles(*data_dir);
    if (!manager) return fail(manager.error());

    // Turns an optional string into an optional view of the command's own string, which lives for
    // the whole call, so an absent value stays distinct from an empty one.
    auto optional_view = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    return std::visit(
        [&](const auto& action) -> HandlerResult {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, StylesCommand::List>) {
                return print_custom_styles(manager->list_styles(), format);
            } else if constexpr (std::is_same_v<T, StylesCommand::Get>) {
                auto style = manager->get_style(action.id);
                if (!style) return fail(fmt::format("Custom style not found: {}", action.id));
                return print_custom_style(*style, format);
            } else if constexpr (std::is_same_v<T, StylesCommand::Create>) {
                // Name and examples are required and passed directly; only description and
                // instructions may be absent.
                auto style = manager->create_style(action.name, action.examples, optional_view(action.description),
                                                   optional_view(action.instructions));
                if (!style) return fail(style.error());
                return print_style_mutation("created", style->id, *style, format);
            } else if constexpr (std::is_same_v<T, StylesCommand::Update>) {
                auto updated = manager->update_style(action.id, {.name = action.name,
                                                                 .description = action.description,
                                                                 .instructions = action.instructions,
                                                                 .examples = action.examples});
                if (!updated) return fail(updated.error());
                // Read back after update_style so the printed style reflects the stored result; if
                // it cannot be found, that is reported separately from the update's own error.
                auto style = manager->get_style(action.id);
                if (!style) return fail(fmt::format("Custom style not found after update: {}", action.id));
                return print_style_mutation("updated", action.id, style, format);
            } else {
                static_assert(std::is_same_v<T, StylesCommand::Delete>);
                if (auto deleted = manager->delete_style(action.id); !deleted) return fail(deleted.error());
                return print_style_mutation("deleted", action.id, std::nullopt, format);
            }
        },
        command.action);
}

namespace {

// ---------------------------------------------------------------- dictionary

using dictionary::DictionaryManager;

HandlerResult run_lists(DictionaryManager& manager, const DictionaryCommand::Lists& lists, OutputFormat format) {
    // A lists command without a sub-action lists the summaries of every list.
    if (!lists.action) return print_dictionary_lists(manager.list_summaries(), format);
    // The list as read back after a change.
    auto updated = [&](const std::string& id) -> HandlerResult {
        auto list = manager.get_list(id);
        if (!list) return fail(fmt::format("Dictionary list not found after update: {}", id));
        return print_list_mutation("updated", id, list, format);
    };
    return std::visit(
        [&](const auto& action) -> HandlerResult {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, DictionaryListsCommand::Get>) {
                auto list = manager.get_list(action.id);
                if (!list) return fail(fmt::format("Dictionary list not found: {}", action.id));
                return print_dictionary_list(*list, format);
            } else if constexpr (std::is_same_v<T, DictionaryListsCommand::Add>) {
                auto list = manager.create_list(action.name, action.description);
                if (!list) return fail(list.error());
                return print_list_mutation("created", list->id, *list, format);
            } else if constexpr (std::is_same_v<T, DictionaryListsCommand::Update>) {
                // Update and SetEnabled share update_list_metadata: Update passes name and
                // description with no enabled value, while SetEnabled passes only the enabled
                // flag.
                auto done = manager.update_list_metadata(action.id, action.name, action.description, std::nullopt);
                if (!done) return fail(done.error());
                // Both metadata changes print the list as read back through the `updated` helper.
                return updated(action.id);
            } else if constexpr (std::is_same_v<T, DictionaryListsCommand::Remove>) {
                if (auto done = manager.delete_list(action.id); !done) return fail(done.error());
                return print_list_mutation("deleted", action.id, std::nullopt, format);
            } else {
                static_assert(std::is_same_v<T, DictionaryListsCommand::SetEnabled>);
                auto done = manager.update_list_metadata(action.id, std::nullopt, std::nullopt, action.enabled);
                if (!done) return fail(done.error());
                return updated(action.id);
            }
        },
        lists.action->action);
}

HandlerResult run_entries(DictionaryManager& manager, const DictionaryEntriesCommand& entries, OutputFormat format) {
    return std::visit(
        [&](const auto& action) -> HandlerResult {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, DictionaryEntriesCommand::List>) {
                auto list = manager.get_list(action.list_id);
                if (!list) return fail(fmt::format("Dictionary list not found: {}", action.list_id));
                // Entries are printed from the list as currently stored, in its order.
                return print_dictionary_entries(list->entries, format);
            } else if constexpr (std::is_same_v<T, DictionaryEntriesCommand::Add>) {
                if (auto done = manager.add_entry(action.list_id, action.word, action.enabled); !done)
                    return fail(done.error());
                // The word as typed, before normalisation.
                return print_entry_mutation("created", std::nullopt, dictionary::DictionaryEntry{action.word, action.enabled},
                                            format);
            } else if constexpr (std::is_same_v<T, DictionaryEntriesCommand::Remove>) {
                // The entry is looked up in the list as read under the store's lock.
                if (auto done = manager.delete_entry_by_word(action.list_id, action.word); !done)
                    return fail(done.error());
                // Nothing identifies the removed entry in the output: text shows just "deleted"
                // and JSON only the status.
                return print_entry_mutation("deleted", std::nullopt, std::nullopt, format);
            } else {
                static_assert(std::is_same_v<T, DictionaryEntriesCommand::SetEnabled>);
                if (auto done = manager.set_entry_enabled_by_word(action.list_id, action.word, action.enabled); !done)
                    return fail(done.error());
                // As with Add, the printed entry echoes the command's word and flag.
                return print_entry_mutation("updated", std::nullopt,
                                            dictionary::DictionaryEntry{action.word, action.enabled}, format);
            }
        },
        entries.action);
}

}  // namespace

HandlerResult run_dictionary_command(const DictionaryCommand& command, OutputFormat format) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    // The manager must be initialized before any operation; if initialize fails, the command stops
    // with its error and nothing is read or changed.
    DictionaryManager manager(*data_dir);
    if (auto started = manager.initialize(); !started) return fail(started.error());
    return std::visit(
        [&](const auto& group) -> HandlerResult {
            using T = std::decay_t<decltype(group)>;
            // A Lists group goes to run_lists; any other group is an entries group whose inner
            // action is forwarded.
            if constexpr (std::is_same_v<T, DictionaryCommand::Lists>) return run_lists(manager, group, format);
            else return run_entries(manager, group.action, format);
        },
        command.action);
}

}  // namespace sorvanta::cli
