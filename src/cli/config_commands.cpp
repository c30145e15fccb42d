#include "cli/config_commands.h"

#include "cli/config_output.h"
#include "features/dictionary/manager.h"
#include "features/paths/paths.h"

#include <fmt/format.h>

#include <type_traits>

namespace sorvanta::cli {
namespace {

using Printed = std::expected<std::string, CommandError>;

std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }

// ---------------------------------------------------------------- dictionary

using dictionary::DictionaryManager;

Printed run_lists(DictionaryManager& manager, const DictionaryCommand::Lists& lists, OutputFormat format) {
    if (!lists.action) return print_dictionary_lists(manager.list_summaries(), format);
    // The list as read back after a change.
    auto updated = [&](const std::string& id) -> Printed {
        auto list = manager.get_list(id);
        if (!list) return fail(fmt::format("Dictionary list not found after update: {}", id));
        return print_list_mutation("updated", id, list, format);
    };
    return std::visit(
        [&](const auto& action) -> Printed {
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
                auto done = manager.update_list_metadata(action.id, action.name, action.description, std::nullopt);
                if (!done) return fail(done.error());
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

Printed run_entries(DictionaryManager& manager, const DictionaryEntriesCommand& entries, OutputFormat format) {
    return std::visit(
        [&](const auto& action) -> Printed {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, DictionaryEntriesCommand::List>) {
                auto list = manager.get_list(action.list_id);
                if (!list) return fail(fmt::format("Dictionary list not found: {}", action.list_id));
                return print_dictionary_entries(list->entries, format);
            } else if constexpr (std::is_same_v<T, DictionaryEntriesCommand::Add>) {
                if (auto done = manager.add_entry(action.list_id, action.word, action.enabled); !done)
                    return fail(done.error());
                // The word as typed, before normalisation.
                return print_entry_mutation("created", std::nullopt, dictionary::DictionaryEntry{action.word, action.enabled},
                                            format);
            } else if constexpr (std::is_same_v<T, DictionaryEntriesCommand::Remove>) {
                auto index = dictionary::find_list_entry(manager, action.list_id, action.word);
                if (!index) return fail(index.error());
                if (auto done = manager.delete_entry(action.list_id, *index); !done) return fail(done.error());
                return print_entry_mutation("deleted", std::nullopt, std::nullopt, format);
            } else {
                static_assert(std::is_same_v<T, DictionaryEntriesCommand::SetEnabled>);
                auto index = dictionary::find_list_entry(manager, action.list_id, action.word);
                if (!index) return fail(index.error());
                if (auto done = manager.update_entry(action.list_id, *index, std::nullopt, action.enabled); !done)
                    return fail(done.error());
                return print_entry_mutation("updated", std::nullopt,
                                            dictionary::DictionaryEntry{action.word, action.enabled}, format);
            }
        },
        entries.action);
}

}  // namespace

std::expected<std::string, CommandError> run_dictionary_command(const DictionaryCommand& command, OutputFormat format) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    DictionaryManager manager(*data_dir);
    if (auto started = manager.initialize(); !started) return fail(started.error());
    return std::visit(
        [&](const auto& group) -> Printed {
            using T = std::decay_t<decltype(group)>;
            if constexpr (std::is_same_v<T, DictionaryCommand::Lists>) return run_lists(manager, group, format);
            else return run_entries(manager, group.action, format);
        },
        command.action);
}

}  // namespace sorvanta::cli
