#pragma once
// The parsed command line: one typed record per command, built from the
// parser's matches by the `from_arg_matches` conversions. Field names are the
// argument ids of the command tree (commands.cpp builds the tree).
#include "cli/arg_parser.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvanta::cli {

// A usage error found while converting matches into records. The parser's
// own checks already rule these out; they remain as consistency checks.
struct CliError {
    enum class Kind : std::uint8_t { missing_subcommand, missing_required_argument, unrecognized_subcommand };
    Kind kind;
    std::string message;
};

inline constexpr const char* kDefaultListId = "00000000-0000-0000-0000-000000000000";

struct MeetingsCommand {
    struct List {
        std::optional<std::string> folder;
        std::optional<std::string> status;
        std::uint32_t limit = 20;
    };
    struct Get {
        std::string id;
    };
    struct Transcript {
        std::string id;
    };
    struct Import {
        std::filesystem::path file;
        std::optional<std::string> name;
        std::optional<std::string> folder;
        bool no_transcribe = false;
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::optional<std::string> api_key;
        std::optional<std::string> language;
        std::optional<std::string> variant;
        std::optional<std::string> accelerator;
        std::optional<std::string> account_id;
        std::optional<std::string> model_id;
    };
    struct Search {
        std::string query;
        std::uint32_t limit = 20;
    };
    struct Delete {
        std::string id;
    };
    std::variant<List, Get, Transcript, Import, Search, Delete> action;

    static CommandDef augment_subcommands(CommandDef meetings);
    static std::expected<MeetingsCommand, CliError> from_arg_matches(ArgMatches& matches);
};

struct SkillsCommand {
    struct List {};
    struct Get {
        std::string id;
    };
    struct Create {
        std::string name;
        std::string description;
        std::string prompt;
        bool run_always = false;
        bool creates_version = false;
    };
    struct Update {
        std::string id;
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<std::string> prompt;
        std::optional<bool> run_always;
        std::optional<bool> creates_version;
    };
    struct Delete {
        std::string id;
    };
    std::variant<List, Get, Create, Update, Delete> action;

    static CommandDef augment_subcommands(CommandDef skills);
    static std::expected<SkillsCommand, CliError> from_arg_matches(ArgMatches& matches);
};

struct StylesCommand {
    struct List {};
    struct Get {
        std::string id;
    };
    struct Create {
        std::string name;
        std::optional<std::string> description;
        std::optional<std::string> instructions;
        std::string examples;
    };
    struct Update {
        std::string id;
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<std::string> instructions;
        std::optional<std::string> examples;
    };
    struct Delete {
        std::string id;
    };
    std::variant<List, Get, Create, Update, Delete> action;

    static CommandDef augment_subcommands(CommandDef styles);
    static std::expected<StylesCommand, CliError> from_arg_matches(ArgMatches& matches);
};

struct DictionaryListsCommand {
    struct Get {
        std::string id;
    };
    struct Add {
        std::string name;
        std::string description;
    };
    struct Update {
        std::string id;
        std::optional<std::string> name;
        std::optional<std::string> description;
    };
    struct Remove {
        std::string id;
    };
    struct SetEnabled {
        std::string id;
        bool enabled = false;
    };
    std::variant<Get, Add, Update, Remove, SetEnabled> action;

    // Nothing (and no error) when `lists` was given without an action.
    static std::expected<std::optional<DictionaryListsCommand>, CliError> from_arg_matches(ArgMatches& matches);
};

struct DictionaryEntriesCommand {
    struct List {
        std::string list_id = kDefaultListId;
    };
    struct Add {
        std::string word;
        std::string list_id = kDefaultListId;
        bool enabled = true;
    };
    struct Remove {
        std::string word;
        std::string list_id = kDefaultListId;
    };
    struct SetEnabled {
        std::string word;
        std::string list_id = kDefaultListId;
        bool enabled = false;
    };
    std::variant<List, Add, Remove, SetEnabled> action;
};

struct DictionaryCommand {
    struct Lists {
        std::optional<DictionaryListsCommand> action;  // none: list all lists
    };
    struct Entries {
        DictionaryEntriesCommand action;
    };
    std::variant<Lists, Entries> action;

    static CommandDef augment_subcommands(CommandDef dictionary);
    static std::expected<DictionaryCommand, CliError> from_arg_matches(ArgMatches& matches);
};

struct Commands {
    struct Transcribe {
        std::optional<std::filesystem::path> file;  // none or "-": standard input
        std::optional<std::string> stdin_format;
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::optional<std::string> api_key;
        std::optional<std::string> language;
        bool stdout_only = false;
        std::optional<std::string> variant;
        std::optional<std::string> accelerator;
        std::optional<std::string> account_id;
        std::optional<std::string> model_id;
        std::optional<std::string> notes;
        std::string batch_vad = "auto";
        bool offline_fallback = false;
    };
    struct List {
        std::uint32_t limit = 20;
        std::optional<std::string> status;
        std::optional<std::string> source;
    };
    struct Get {
        std::string id;
    };
    struct Search {
        std::string query;
        std::uint32_t limit = 20;
    };
    struct Login {
        bool no_browser = false;
        std::optional<std::uint16_t> port;
        std::uint64_t timeout = 300;
    };
    struct Logout {};
    struct Whoami {};
    struct Meetings {
        MeetingsCommand command;
    };
    struct Skills {
        SkillsCommand command;
    };
    struct Dictionary {
        DictionaryCommand command;
    };
    struct Styles {
        StylesCommand command;
    };
    std::variant<Transcribe, List, Get, Search, Login, Logout, Whoami, Meetings, Skills, Dictionary, Styles> command;

    // Adds the eleven commands with their subtrees to the root.
    static CommandDef augment_subcommands(CommandDef root);
    static std::expected<Commands, CliError> from_arg_matches(ArgMatches& matches);
};

struct Cli {
    std::optional<bool> version;  // the version action ends the process first, so never set in practice
    OutputFormat format = OutputFormat::text;
    Commands command;

    // The whole command tree, rooted at "sorvanta-cli".
    static CommandDef command_def();
    static std::expected<Cli, CliError> from_arg_matches(ArgMatches& matches);
};

// The usage error of a failed conversion, rendered against a fresh tree
// (ends with a line feed).
std::string format_cli_error(const CliError& error, std::string_view bin_name);

// Typed getters: each takes the value of one argument out of the matches
// (it is gone afterwards); nothing when the argument has no value.
std::optional<std::filesystem::path> take_file_arg(ArgMatches& matches);
std::optional<std::string> take_string_arg(ArgMatches& matches, std::string_view id);
std::optional<bool> take_bool_arg(ArgMatches& matches, std::string_view id);
std::optional<bool> take_creates_version_arg(ArgMatches& matches);
std::optional<std::uint32_t> take_limit_arg(ArgMatches& matches);
std::optional<std::uint16_t> take_port_arg(ArgMatches& matches);
std::optional<std::uint64_t> take_timeout_arg(ArgMatches& matches);
std::optional<OutputFormat> take_format_arg(ArgMatches& matches);

// The command's name as typed on the command line ("dictionary entries add").
std::string command_name(const Commands& commands);

}  // namespace sorvanta::cli
