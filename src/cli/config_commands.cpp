#include "cli/config_commands.h"

#include "cli/config_output.h"
#include "features/dictation_style/styles_store.h"
#include "features/paths/paths.h"
#include "features/skills/skills_store.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace sorvanta::cli {
namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

// ---------------------------------------------------------------- skills

namespace {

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
    auto skill = manager.get_skill(u.id);
    if (!skill) return fail(fmt::format("Skill not found after update: {}", u.id));
    return print_skill_mutation("updated", u.id, skill, format);
}

}  // namespace

HandlerResult run_skills_command(const SkillsCommand& command, OutputFormat format) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    auto manager = skills::load_skills(*data_dir);
    if (!manager) return fail(manager.error());

    return std::visit(
        [&](const auto& action) -> HandlerResult {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, SkillsCommand::List>) {
                return print_skills(manager->list_skills(), format);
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
                static_assert(std::is_same_v<T, SkillsCommand::Delete>);
                if (auto deleted = manager->delete_skill(action.id); !deleted) return fail(deleted.error());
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

}  // namespace sorvanta::cli
