#pragma once
// A small declarative command-line parser: nested subcommands, global
// options, positionals, flags, defaults and typed value checks, with
// generated help and usage texts.
//
// It never prints and never ends the process: every outcome other than a
// parse result (help, version, usage error) comes back as a `ParseExit`
// holding the text, the stream and the exit status, which the entry point
// acts on.
//
// Our own rather than a library's: scripts depend on the help, usage and
// error texts byte for byte, in a form no parser library reproduces.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvanta::cli {

// The value of the global `--format` option.
enum class OutputFormat : std::uint8_t { text, json };

enum class ValueKind : std::uint8_t {
    flag,           // no value; true when given
    version,        // no value; prints the version text and ends
    text,           // any UTF-8 text
    path,           // a non-empty file path (raw bytes)
    boolean,        // exactly "true" or "false"
    u16,            // unsigned integers within their type's range
    u32,
    u64,
    choice,         // one of `choices`, exact
    output_format,  // "text" or "json"
};

struct ArgDef {
    std::string id;
    std::string long_name;   // empty for positionals
    char short_name = 0;     // 0: none
    std::string value_name;  // shown as <VALUE_NAME>
    int position = 0;        // 1-based for positionals, 0 for options and flags
    ValueKind kind = ValueKind::text;
    bool required = false;
    std::optional<std::string> default_value;  // raw text, checked like a given value
    std::vector<std::string> choices;          // for `choice`
    std::string help;
    bool global = false;  // accepted at this command and at every command below it
    bool repeated = false;  // display only: "[NAME]..."

    bool is_positional() const { return position > 0; }
    bool takes_value() const { return kind != ValueKind::flag && kind != ValueKind::version; }
    // The possible values shown in help texts and errors (empty when free-form).
    std::vector<std::string> possible_values() const;
};

struct CommandDef {
    std::string name;
    std::string about;
    std::string version;  // root only: the text printed by a `version` argument
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;
    bool subcommand_required = false;
    // With nothing at all after the command's name, print its help on
    // standard error and end with status 2.
    bool help_on_empty = false;

    const CommandDef* find_subcommand(std::string_view name) const;
};

using Value = std::variant<std::string, std::filesystem::path, bool, std::uint16_t, std::uint32_t, std::uint64_t,
                           OutputFormat>;

// What the parser found for one command level: the values by argument id,
// then the chosen subcommand with its own matches.
struct ArgMatches {
    std::map<std::string, Value, std::less<>> values;
    struct Subcommand;
    std::unique_ptr<Subcommand> subcommand;

    ArgMatches() = default;
    ArgMatches(ArgMatches&&) noexcept = default;
    ArgMatches& operator=(ArgMatches&&) noexcept = default;
    ~ArgMatches();

    // Takes the value of `id` out (absent afterwards); nullopt when there is
    // none or when it holds another type.
    template <typename T>
    std::optional<T> take(std::string_view id) {
        auto it = values.find(id);
        if (it == values.end()) return std::nullopt;
        auto* held = std::get_if<T>(&it->second);
        if (held == nullptr) return std::nullopt;
        std::optional<T> out(std::move(*held));
        values.erase(it);
        return out;
    }
    // Removes and returns the chosen subcommand's name and matches.
    std::optional<std::pair<std::string, ArgMatches>> take_subcommand();
};

struct ArgMatches::Subcommand {
    std::string name;
    ArgMatches matches;
};

// Any outcome of parsing other than matches: help and version (status 0,
// standard output) and usage errors or help on an empty command (status 2,
// standard error). `text` ends with a line feed.
struct ParseExit {
    int status = 2;
    bool to_stdout = false;
    std::string text;
};

// Parses `args` (args[0] is the program's path; its file name is used in
// usage lines) against the tree rooted at `root`.
std::expected<ArgMatches, ParseExit> parse(const CommandDef& root, std::span<const std::string> args);

// The parser's error text, for the conversion errors. `path` holds the
// names from the root down to the command concerned.
std::string render_error(const CommandDef& root, std::span<const std::string> path, std::string_view bin_name,
                         std::string_view message);

// The file name of argv[0] (the program's name when empty).
std::string bin_name_from(std::span<const std::string> args, std::string_view fallback);

}  // namespace sorvanta::cli
