/*
 * Parses a command line against a tree of CommandDef and ArgDef definitions into ArgMatches, or
 * into a ParseExit holding an exit code, a flag that is true for help and version text and false
 * for usage errors, and the text to print. Parser keeps one Level per command entered on the line
 * and sends each token to long_option, short_option or plain; apply and store record values, and
 * finish checks required input, fills defaults and moves the global values to the root. Help,
 * usage and error text are all built from the chain of definitions from the root to the current
 * command.
 */
#include "cli/arg_parser.h"

#include "platform/utf8.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace sorvanta::cli {
namespace {

// This text is used both for the help command's about line and for the "help" row that help_for
// adds under every command with subcommands, so the two always match.
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// The `help` command that every command with subcommands carries; it only
// exists for its own help page.
const CommandDef& help_command() {
    // Built once on first use and kept for the life of the program, so the pointers to it pushed
    // into chains stay valid.
    static const CommandDef def = [] {
        CommandDef d;
        d.name = "help";
        d.about = std::string(kHelpAbout);
        ArgDef a;
        a.id = "subcommand";
        a.value_name = "COMMAND";
        a.position = 1;
        a.help = "Print help for the subcommand(s)";
        a.repeated = true;
        d.args.push_back(std::move(a));
        return d;
    }();
    return def;
}

bool has_subcommands(const CommandDef& def) { return !def.subcommands.empty(); }

// The chain of definitions from the root along `path` (names below the root).
std::vector<const CommandDef*> resolve(const CommandDef& root, std::span<const std::string> path) {
    // The walk stops at the first unknown name, so a bad path yields the chain of its longest
    // known prefix instead of failing. "help" resolves only under a command with subcommands, and
    // since the help command has none, any name after it also ends the walk.
    std::vector<const CommandDef*> chain{&root};
    for (const auto& name : path) {
        const CommandDef* next = chain.back()->find_subcommand(name);
        if (next == nullptr && name == "help" && has_subcommands(*chain.back())) next = &help_command();
        if (next == nullptr) break;
        chain.push_back(next);
    }
    return chain;
}

std::string positional_display(const ArgDef& arg) {
    std::string out = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.repeated) out += "...";
    return out;
}

// How an argument is named in error messages.
std::string arg_display(const ArgDef& arg) {
    // For example an option with long name "lang" and value name "LANG" reads "--lang <LANG>", and
    // a flag just "--verbose".
    if (arg.is_positional()) return positional_display(arg);
    std::string out = "--" + arg.long_name;
    if (arg.takes_value()) out += " <" + arg.value_name + ">";
    return out;
}

// Every argument accepted at the last command of `chain`: its own, then the
// global ones of the commands above it.
std::vector<const ArgDef*> visible_args(const std::vector<const CommandDef*>& chain) {
    // The command's own arguments go in first, so an ancestor's global argument with the same id
    // is shadowed; ancestors are then walked nearest first, so among them the nearest wins. With a
    // one-element chain the downward loop does not run.
    std::vector<const ArgDef*> out;
    for (const auto& a : chain.back()->args) out.push_back(&a);
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        for (const auto& a : chain[i]->args) {
            if (!a.global) continue;
            bool shadowed = std::any_of(out.begin(), out.end(), [&](const ArgDef* o) { return o->id == a.id; });
            if (!shadowed) out.push_back(&a);
        }
    }
    return out;
}

// Built as: binary name, the subcommand names below the root, "[OPTIONS]", required options,
// positionals, then a COMMAND placeholder. For a chain root then "transcribe" with one required
// positional FILE this gives "bin transcribe [OPTIONS] <FILE>".
std::string usage_for(const std::vector<const CommandDef*>& chain, std::string_view bin_name) {
    std::string out(bin_name);
    for (std::size_t i = 1; i < chain.size(); ++i) out += " " + chain[i]->name;
    const CommandDef& def = *chain.back();
    out += " [OPTIONS]";
    // Options that must be given are spelled out, so that the usage line
    // alone shows how to call the command.
    for (const auto& a : def.args)
        if (!a.is_positional() && a.required) out += " " + arg_display(a);
    std::vector<const ArgDef*> positionals;
    for (const auto& a : def.args)
        if (a.is_positional()) positionals.push_back(&a);
    // The declaration order of args need not match their positions, so positionals are sorted to
    // print in the order they are taken.
    std::sort(positionals.begin(), positionals.end(),
              [](const ArgDef* x, const ArgDef* y) { return x->position < y->position; });
    for (const ArgDef* a : positionals) out += " " + positional_display(*a);
    if (has_subcommands(def)) out += def.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return out;
}

// The left column is padded to the widest left cell plus two spaces: with left cells of 10 and 18
// characters, the shorter gets 18 - 10 + 2 = 10 spaces, so every right column starts at the same
// place. An empty section is left out entirely, and rows without right text get no trailing
// spaces.
void append_section(std::string& out, std::string_view title,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& [left, _] : rows) width = std::max(width, left.size());
    out += "\n";
    out += title;
    out += ":\n";
    for (const auto& [left, right] : rows) {
        out += "  " + left;
        if (!right.empty()) out += std::string(width - left.size() + 2, ' ') + right;
        out += "\n";
    }
}

// For a boolean argument with default "false" this yields " [default: false] [possible values:
// true, false]".
std::string help_extras(const ArgDef& arg) {
    std::string out;
    if (arg.default_value) out += " [default: " + *arg.default_value + "]";
    if (auto values = arg.possible_values(); !values.empty()) out += " [possible values: " + platform::join(values, ", ") + "]";
    return out;
}

std::string help_for(const std::vector<const CommandDef*>& chain, std::string_view bin_name) {
    const CommandDef& def = *chain.back();
    std::string out;
    if (!def.about.empty()) out += def.about + "\n\n";
    out += "Usage: " + usage_for(chain, bin_name) + "\n";

    std::vector<std::pair<std::string, std::string>> commands;
    for (const auto& sub : def.subcommands) commands.emplace_back(sub.name, sub.about);
    // The implicit help command is listed after the defined subcommands, matching the order finish
    // uses when it lists the subcommand names.
    if (has_subcommands(def)) commands.emplace_back("help", std::string(kHelpAbout));
    append_section(out, "Commands", commands);

    std::vector<std::pair<std::string, std::string>> positionals;
    std::vector<std::pair<std::string, std::string>> options;
    for (const ArgDef* a : visible_args(chain)) {
        if (a->is_positional()) {
            positionals.emplace_back(positional_display(*a), a->help + help_extras(*a));
            continue;
        }
        // Options without a short name are indented four spaces so that their "--" lines up with
        // the one after "-x, ".
        std::string left = a->short_name ? fmt::format("-{}, --{}", a->short_name, a->long_name)
                                         : "    --" + a->long_name;
        if (a->takes_value()) left += " <" + a->value_name + ">";
        options.emplace_back(std::move(left), a->help + help_extras(*a));
    }
    // Help is always the last option row; it is handled by long_option and short_option, not by
    // any definition.
    options.emplace_back("-h, --help", "Print help");
    append_section(out, "Arguments", positionals);
    append_section(out, "Options", options);
    return out;
}

std::string error_text(const std::vector<const CommandDef*>& chain, std::string_view bin_name,
                       std::string_view message) {
    return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                       usage_for(chain, bin_name));
}

// Integer parsing in the manner of the usual "parse as a wider signed
// number, then check the range" rule, with its messages.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view raw, std::uint64_t max, bool signed_parse) {
    // Checks run in order: sign, then digits only, then a parse as an unsigned 64-bit number, then
    // the signed 64-bit range when signed_parse is set, then the target range. For a 16-bit
    // target: "-0" gives 0, "-5" gives "-5 is not in 0..=65535", "70000" gives "70000 is not in
    // 0..=65535", and "+" gives "invalid digit found in string". Without signed_parse a '-' is not
    // stripped, so "-5" is an invalid digit.
    if (raw.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    std::string_view digits = raw;
    bool negative = false;
    if (digits.front() == '+' || (signed_parse && digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    // All characters are already known to be digits, so only the overflow code of from_chars
    // matters.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ptr;
    // A negative number may reach one past the signed maximum: "-9223372036854775808" passes this
    // check, while "-9223372036854775809" is reported as too small.
    std::uint64_t limit = signed_parse ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
                                             (negative ? 1 : 0)
                                       : std::numeric_limits<std::uint64_t>::max();
    if (ec == std::errc::result_out_of_range || value > limit)
        return std::unexpected(
            std::string(negative ? "number too small to fit in target type" : "number too large to fit in target type"));
    if (negative && value != 0) return std::unexpected(fmt::format("{} is not in 0..={}", raw, max));
    if (value > max) return std::unexpected(fmt::format("{} is not in 0..={}", raw, max));
    return value;
}

std::expected<Value, std::string> parse_value(const ArgDef& arg, std::string_view raw) {
    auto invalid = [&](std::string_view detail) {
        return std::unexpected(fmt::format("invalid value '{}' for '{}'{}", platform::to_utf8_lossy(raw), arg_display(arg), detail));
    };
    auto listed = [&]() {
        return invalid("\n  [possible values: " + platform::join(arg.possible_values(), ", ") + "]");
    };
    // Paths are checked before the UTF-8 test, so a path made of non-UTF-8 bytes is kept as given;
    // only an empty path is refused.
    if (arg.kind == ValueKind::path) {
        if (raw.empty())
            return std::unexpected(fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)));
        return Value(std::filesystem::path(std::string(raw)));
    }
    if (!platform::is_valid_utf8(raw)) {
        if (arg.kind == ValueKind::text) return std::unexpected(std::string("invalid UTF-8 was detected in one or more arguments"));
        return listed();
    }
    switch (arg.kind) {
        case ValueKind::text:
            return Value(std::string(raw));
        case ValueKind::boolean:
            if (raw == "true") return Value(true);
            if (raw == "false") return Value(false);
            return listed();
        // The match is exact and case-sensitive, and the stored value is the listed choice itself.
        case ValueKind::choice:
            for (const auto& c : arg.choices)
                if (raw == c) return Value(c);
            return listed();
        case ValueKind::output_format:
            if (raw == "text") return Value(OutputFormat::text);
            if (raw == "json") return Value(OutputFormat::json);
            return listed();
        // 16- and 32-bit values use the signed rule and 64-bit values the unsigned one, so "-0" is
        // accepted as 0 only for the first two; any failure is appended after ": " to the
        // invalid-value message.
        case ValueKind::u16: {
            auto v = parse_unsigned(raw, std::numeric_limits<std::uint16_t>::max(), true);
            if (!v) return invalid(": " + v.error());
            return Value(static_cast<std::uint16_t>(*v));
        }
        case ValueKind::u32: {
            auto v = parse_unsigned(raw, std::numeric_limits<std::uint32_t>::max(), true);
            if (!v) return invalid(": " + v.error());
            return Value(static_cast<std::uint32_t>(*v));
        }
        case ValueKind::u64: {
            auto v = parse_unsigned(raw, std::numeric_limits<std::uint64_t>::max(), false);
            if (!v) return invalid(": " + v.error());
            return Value(*v);
        }
        // These kinds are handled before parse_value is reached through apply or above, and
        // otherwise fall through to the plain text value below.
        case ValueKind::flag:
        case ValueKind::version:
        case ValueKind::path:
            break;
    }
    return Value(std::string(raw));
}

// A lone "-" is not a flag, so it can be a value or a positional; a negative number such as "-5"
// does look like one, so it is only taken as a value inline, as "--n=-5".
bool looks_like_flag(std::string_view token) { return token.size() > 1 && token.front() == '-'; }

// One per command on the line. next_position is the position the next plain token fills, starting
// at 1; tokens counts every token met at this level, values and "--" included, for help_on_empty;
// seen holds the ids given here, for the repeat and required checks.
struct Level {
    const CommandDef* def;
    ArgMatches* matches;
    int next_position = 1;
    std::size_t tokens = 0;
    std::set<std::string, std::less<>> seen;
};

class Parser {
public:
    // The binary name comes from the first element, which run skips since parsing starts at index
    // 1.
    Parser(const CommandDef& root, std::span<const std::string> args)
        : root_(root), args_(args), bin_name_(bin_name_from(args, root.name)) {}

    std::expected<ArgMatches, ParseExit> run() {
        ArgMatches root_matches;
        // Each Level points into root_matches or into matches nested in it, which all live until
        // run returns.
        levels_.push_back(Level{&root_, &root_matches, 1, 0, {}});
        for (pos_ = 1; pos_ < args_.size(); ++pos_) {
            const std::string& token = args_[pos_];
            Level& level = levels_.back();
            ++level.tokens;
            // Only the first "--" is consumed; after it every token goes to plain, another "--"
            // included, and plain stops treating tokens as subcommand names.
            if (!escaped_ && token == "--") {
                escaped_ = true;
                continue;
            }
            std::optional<ParseExit> exit;
            if (!escaped_ && token.starts_with("--")) {
                exit = long_option(token.substr(2));
            } else if (!escaped_ && looks_like_flag(token)) {
                exit = short_option(token);
            } else {
                exit = plain(token);
            }
            // The first help, version or error result ends parsing at once.
            if (exit) return std::unexpected(std::move(*exit));
        }
        if (auto exit = finish()) return std::unexpected(std::move(*exit));
        return root_matches;
    }

private:
    std::vector<const CommandDef*> chain() const {
        std::vector<const CommandDef*> out;
        for (const auto& l : levels_) out.push_back(l.def);
        return out;
    }

    // Usage errors leave with code 2 and the usage line of the command reached so far.
    ParseExit usage_error(std::string_view message) const {
        return ParseExit{2, false, error_text(chain(), bin_name_, message)};
    }

    ParseExit help_exit() const { return ParseExit{0, true, help_for(chain(), bin_name_)}; }

    // Looks an option up at the current command, then among the global
    // options of the commands above it.
    std::pair<const ArgDef*, std::size_t> find_option(std::string_view long_name, char short_name) const {
        // Levels are searched from the innermost: there any option matches, above it only global
        // ones. A long lookup passes 0 as the short name and a short lookup an empty long name, so
        // only one key is compared.
        for (std::size_t i = levels_.size(); i-- > 0;) {
            for (const auto& a : levels_[i].def->args) {
                if (a.is_positional()) continue;
                if (i + 1 != levels_.size() && !a.global) continue;
                if ((!long_name.empty() && a.long_name == long_name) || (short_name && a.short_name == short_name))
                    return {&a, i};
            }
        }
        return {nullptr, 0};
    }

    // The body is split at the first '=', so "--lang=en=x" gives name "lang" and value "en=x", and
    // "--lang=" gives an empty inline value, accepted as empty text but refused for a path.
    std::optional<ParseExit> long_option(std::string_view body) {
        std::string_view name = body;
        std::optional<std::string_view> inline_value;
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            inline_value = body.substr(eq + 1);
        }
        // Help is matched before the lookup, so any defined option with the long name "help" is
        // never reached.
        if (name == "help") {
            if (inline_value)
                return usage_error(fmt::format("unexpected value '{}' for '--help' found; no more were expected",
                                               platform::to_utf8_lossy(*inline_value)));
            return help_exit();
        }
        auto [arg, owner] = find_option(name, 0);
        if (arg == nullptr)
            return usage_error(fmt::format("unexpected argument '--{}' found", platform::to_utf8_lossy(name)));
        return apply(*arg, inline_value);
    }

    std::optional<ParseExit> short_option(std::string_view token) {
        // looks_like_flag guarantees at least two characters. Only the first letter is looked up
        // and the rest is its value: "-lfr" and "-l=fr" both give "fr" to the option 'l', while a
        // cluster of two flags "-vq" is refused as flag 'v' with the value "q".
        char c = token[1];
        if (c == 'h') {
            if (token.size() > 2 && token[2] == '=')
                return usage_error(fmt::format("unexpected value '{}' for '--help' found; no more were expected",
                                               platform::to_utf8_lossy(token.substr(3))));
            return help_exit();
        }
        auto [arg, owner] = find_option({}, c);
        if (arg == nullptr)
            return usage_error(fmt::format("unexpected argument '-{}' found", platform::to_utf8_lossy(token.substr(1, 1))));
        // The version flag acts as soon as it is met, so the rest of a
        // cluster of flags after it ("-vh") is never looked at.
        if (arg->kind == ValueKind::version && token.size() > 2 && token[2] != '=') return apply(*arg, std::nullopt);
        std::optional<std::string_view> inline_value;
        if (token.size() > 2) inline_value = token.substr(token[2] == '=' ? 3 : 2);
        return apply(*arg, inline_value);
    }

    // Version exits at once with code 0 and "<name> <version>", without being recorded. Other
    // arguments may appear once per level, so a global option can be given once at each command
    // and store keeps the last. A value comes inline, else from the next token unless it looks
    // like a flag, that token then being consumed and counted.
    std::optional<ParseExit> apply(const ArgDef& arg, std::optional<std::string_view> inline_value) {
        if (arg.kind == ValueKind::version) {
            // A flag: a value given with it is refused as for any other flag.
            if (inline_value)
                return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                               platform::to_utf8_lossy(*inline_value), arg_display(arg)));
            return ParseExit{0, true, root_.name + " " + root_.version + "\n"};
        }
        Level& level = levels_.back();
        if (level.seen.contains(arg.id))
            return usage_error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        level.seen.insert(arg.id);
        if (arg.kind == ValueKind::flag) {
            if (inline_value)
                return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                               platform::to_utf8_lossy(*inline_value), arg_display(arg)));
            store(arg, Value(true));
            return std::nullopt;
        }
        std::string_view raw;
        if (inline_value) {
            raw = *inline_value;
        } else if (pos_ + 1 < args_.size() && !looks_like_flag(args_[pos_ + 1])) {
            raw = args_[++pos_];
            ++level.tokens;
        } else {
            std::string message = fmt::format("a value is required for '{}' but none was supplied", arg_display(arg));
            // The tip appears only when a next token exists and was refused for looking like a
            // flag: "--offset -5" suggests "--offset=-5".
            if (pos_ + 1 < args_.size())
                message += fmt::format("\n\n  tip: to pass '{}' as a value, use '--{}={}'", platform::to_utf8_lossy(args_[pos_ + 1]),
                                       arg.long_name, platform::to_utf8_lossy(args_[pos_ + 1]));
            return usage_error(message);
        }
        auto value = parse_value(arg, raw);
        if (!value) return usage_error(value.error());
        store(arg, std::move(*value));
        return std::nullopt;
    }

    // Global values wait in globals_ whatever level they were given at; finish moves them to the
    // root matches.
    void store(const ArgDef& arg, Value value) {
        if (arg.global) {
            globals_[arg.id] = std::move(value);  // the last occurrence on the line wins
        } else {
            levels_.back().matches->values[arg.id] = std::move(value);
        }
    }

    // Under a command with subcommands, and before "--", every plain token must name a subcommand,
    // so such a command takes positionals only after "--". Otherwise the token fills the argument
    // whose position equals next_position, which then advances by one; a token with no such
    // argument is an error.
    std::optional<ParseExit> plain(const std::string& token) {
        Level& level = levels_.back();
        const CommandDef& def = *level.def;
        if (!escaped_ && has_subcommands(def)) {
            if (token == "help") return help_walk();
            const CommandDef* sub = def.find_subcommand(token);
            if (sub == nullptr) return usage_error(fmt::format("unrecognized subcommand '{}'", platform::to_utf8_lossy(token)));
            level.matches->subcommand = std::make_unique<ArgMatches::Subcommand>();
            level.matches->subcommand->name = sub->name;
            // Options and tokens from here on apply to the subcommand, whose matches live inside
            // the parent's.
            levels_.push_back(Level{sub, &level.matches->subcommand->matches, 1, 0, {}});
            return std::nullopt;
        }
        for (const auto& a : def.args) {
            if (a.position != level.next_position) continue;
            ++level.next_position;
            level.seen.insert(a.id);
            auto value = parse_value(a, token);
            if (!value) return usage_error(value.error());
            store(a, std::move(*value));
            return std::nullopt;
        }
        return usage_error(fmt::format("unexpected argument '{}' found", platform::to_utf8_lossy(token)));
    }

    // `help [COMMAND]...`: the help of the command named by the remaining
    // arguments, on standard output.
    std::optional<ParseExit> help_walk() {
        // The remaining tokens name subcommands below the current chain: "bin help transcribe"
        // prints the help of transcribe with code 0. "-h" or "--help" prints the help of the help
        // command itself, a nested "help" that of the help command at that point, and an unknown
        // name errors with the current command's usage.
        std::vector<const CommandDef*> target = chain();
        for (std::size_t i = pos_ + 1; i < args_.size(); ++i) {
            const std::string& name = args_[i];
            if (name == "-h" || name == "--help") {
                auto with_help = chain();
                with_help.push_back(&help_command());
                return ParseExit{0, true, help_for(with_help, bin_name_)};
            }
            if (name == "help" && has_subcommands(*target.back())) {
                target.push_back(&help_command());
                return ParseExit{0, true, help_for(target, bin_name_)};
            }
            if (name.starts_with("--") && name.size() > 2) {
                // Global options stay valid here; their values only need to be well-formed.
                std::string_view body = std::string_view(name).substr(2);
                std::string_view option_name = body.substr(0, body.find('='));
                auto [arg, owner] = find_option(option_name, 0);
                // A global value option and its value are skipped after the value is parsed; with
                // no '=' and no next token the value is empty, so a global path option errors
                // while a text one passes. Global flags fall through to the flag-like error below.
                if (arg != nullptr && arg->global && arg->takes_value()) {
                    std::string_view raw;
                    if (option_name.size() < body.size()) {
                        raw = body.substr(option_name.size() + 1);
                    } else if (i + 1 < args_.size()) {
                        raw = args_[++i];
                    }
                    if (auto value = parse_value(*arg, raw); !value) return usage_error(value.error());
                    continue;
                }
            }
            if (looks_like_flag(name)) {
                auto with_help = chain();
                with_help.push_back(&help_command());
                return ParseExit{2, false, error_text(with_help, bin_name_,
                                                      fmt::format("unexpected argument '{}' found", platform::to_utf8_lossy(name)))};
            }
            const CommandDef* sub = target.back()->find_subcommand(name);
            if (sub == nullptr) return usage_error(fmt::format("unrecognized subcommand '{}'", platform::to_utf8_lossy(name)));
            target.push_back(sub);
        }
        return ParseExit{0, true, help_for(target, bin_name_)};
    }

    std::optional<ParseExit> finish() {
        Level& level = levels_.back();
        const CommandDef& def = *level.def;
        if (def.subcommand_required && !level.matches->subcommand) {
            // A required subcommand missing when no token at all reached this level prints the
            // help, still with code 2, instead of an error; at the root this means the line held
            // only the binary name.
            if (level.tokens == 0 && def.help_on_empty) return ParseExit{2, false, help_for(chain(), bin_name_)};
            std::vector<std::string> names;
            for (const auto& sub : def.subcommands) names.push_back(sub.name);
            // "help" is listed last, after the defined subcommands, as in the Commands section.
            names.emplace_back("help");
            std::string path = bin_name_;
            for (std::size_t i = 1; i < levels_.size(); ++i) path += " " + levels_[i].def->name;
            return usage_error(fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]", path,
                                           platform::join(names, ", ")));
        }
        std::vector<std::string> missing;
        // Required arguments are checked only at the innermost command, using the ids its Level
        // saw, positionals included.
        for (const auto& a : def.args)
            if (a.required && !level.seen.contains(a.id)) missing.push_back(arg_display(a));
        if (!missing.empty())
            return usage_error("the following required arguments were not provided:\n  " + platform::join(missing, "\n  "));

        // Defaults, checked like given values; global ones land at the root.
        for (auto& l : levels_) {
            for (const auto& a : l.def->args) {
                bool given = a.global ? globals_.contains(a.id) : l.matches->values.contains(a.id);
                if (given) continue;
                if (a.kind == ValueKind::flag) {
                    l.matches->values[a.id] = Value(false);  // a flag not given reads as false
                    continue;
                }
                if (!a.default_value) continue;
                auto value = parse_value(a, *a.default_value);
                if (!value) return usage_error(value.error());
                if (a.global) globals_[a.id] = std::move(*value);
                else l.matches->values[a.id] = std::move(*value);
            }
        }
        // Moving the globals last means a global value overwrites any entry with the same id in
        // the root matches, and callers read global values at the root.
        for (auto& [id, value] : globals_) levels_.front().matches->values[id] = std::move(value);
        return std::nullopt;
    }

    const CommandDef& root_;
    std::span<const std::string> args_;
    std::string bin_name_;
    std::vector<Level> levels_;
    std::map<std::string, Value, std::less<>> globals_;
    // The index into args_; apply and help_walk advance it themselves to consume a value token.
    std::size_t pos_ = 1;
    bool escaped_ = false;
};

}  // namespace

// Only boolean, output format and choice arguments list values; for every other kind the list is
// empty, so help_extras adds no possible-values note.
std::vector<std::string> ArgDef::possible_values() const {
    switch (kind) {
        case ValueKind::boolean: return {"true", "false"};
        case ValueKind::output_format: return {"text", "json"};
        case ValueKind::choice: return choices;
        default: return {};
    }
}

// The first subcommand with exactly this name wins, found by a linear scan.
const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
    for (const auto& sub : subcommands)
        if (sub.name == wanted) return &sub;
    return nullptr;
}

ArgMatches::~ArgMatches() = default;

// The subcommand is moved out and left null, so a second call returns nullopt.
std::optional<std::pair<std::string, ArgMatches>> ArgMatches::take_subcommand() {
    if (!subcommand) return std::nullopt;
    auto sub = std::move(subcommand);
    return std::make_pair(std::move(sub->name), std::move(sub->matches));
}

// The first element of args is the program name and is not parsed as an argument.
std::expected<ArgMatches, ParseExit> parse(const CommandDef& root, std::span<const std::string> args) {
    return Parser(root, args).run();
}

// Lets a caller report an error after parsing with the usage line of the command at path, names
// below the root; unknown names shorten the path.
std::string render_error(const CommandDef& root, std::span<const std::string> path, std::string_view bin_name,
                         std::string_view message) {
    return error_text(resolve(root, path), bin_name, message);
}

// The file name of the first argument: "bin/tool" gives "tool". An empty list, an empty first
// argument or a path with no file name, such as "dir/", gives the fallback; the name is converted
// lossily so that non-UTF-8 bytes cannot reach the help text.
std::string bin_name_from(std::span<const std::string> args, std::string_view fallback) {
    if (args.empty() || args.front().empty()) return std::string(fallback);
    std::string name = std::filesystem::path(args.front()).filename().string();
    if (name.empty()) return std::string(fallback);
    return platform::to_utf8_lossy(name);
}

}  // namespace sorvanta::cli
