/*
 * Converts the parser's ArgMatches into the typed records of parsed.h, one conversion per command
 * level. Each level takes its subcommand out of the matches and dispatches on its name. Inside a
 * subcommand, a Fields reader takes the argument values out one at a time; an absent required
 * value records the first error, which finish then returns instead of the record. The group
 * commands meetings, skills, dictionary and styles hand the subcommand's own matches to the next
 * conversion and pass its error up unchanged. Separate helpers render a conversion error as usage
 * text and name a parsed command as it was typed.
 */
#include "cli/parsed.h"

#include "cli/version.h"

#include <fmt/format.h>

namespace sorvanta::cli {
namespace {

// Error for a level whose matches carry no subcommand; the text is fixed because there is no name
// to quote.
CliError missing_subcommand() {
    return {CliError::Kind::missing_subcommand, "a subcommand is required but one was not provided"};
}

// The unknown name is quoted in the message, e.g. "frobnicate" gives: the subcommand 'frobnicate'
// wasn't recognized.
CliError unrecognized(std::string_view name) {
    return {CliError::Kind::unrecognized_subcommand, fmt::format("the subcommand '{}' wasn't recognized", name)};
}

// Reads the fields of one record in declaration order; the first missing
// value of a non-optional field becomes the conversion's error.
class Fields {
public:
    // Holds the matches by reference, so they must outlive the reader; every getter removes the
    // value it reads from them.
    explicit Fields(ArgMatches& matches) : m_(matches) {}

    // Required getters go through must, while optional ones return the taken value as is, so an
    // absent optional field is simply nothing and never an error.
    std::string text(std::string_view id) { return must(take_string_arg(m_, id), id); }
    std::optional<std::string> optional_text(std::string_view id) { return take_string_arg(m_, id); }
    bool boolean(std::string_view id) { return must(take_bool_arg(m_, id), id); }
    std::optional<bool> optional_bool(std::string_view id) { return take_bool_arg(m_, id); }
    // These typed getters use fixed argument ids through the take_*_arg helpers; port and the
    // optional_ forms never set the error.
    bool creates_version() { return must(take_creates_version_arg(m_), "creates_version"); }
    std::optional<bool> optional_creates_version() { return take_creates_version_arg(m_); }
    std::uint32_t limit() { return must(take_limit_arg(m_), "limit"); }
    std::optional<std::uint16_t> port() { return take_port_arg(m_); }
    std::uint64_t timeout() { return must(take_timeout_arg(m_), "timeout"); }
    std::filesystem::path file() { return must(take_file_arg(m_), "file"); }
    std::optional<std::filesystem::path> optional_file() { return take_file_arg(m_); }

    // Returns the first recorded missing-argument error in place of the record. Callers build the
    // record inside the argument, and arguments are evaluated before the body runs, so every
    // getter in it has already recorded its error when error_ is checked.
    template <typename T>
    std::expected<T, CliError> finish(T value) {
        if (error_) return std::unexpected(std::move(*error_));
        return value;
    }

private:
    // On a missing value only the first error is kept and a default-constructed T is returned, so
    // the caller can keep filling the record; later fields are still taken out of the matches, and
    // finish then discards the record.
    template <typename T>
    T must(std::optional<T> value, std::string_view id) {
        if (value) return std::move(*value);
        if (!error_)
            error_ = CliError{CliError::Kind::missing_required_argument,
                              fmt::format("the following required argument was not provided: {}", id)};
        return T{};
    }

    // Matches of the current subcommand, borrowed from the caller.
    ArgMatches& m_;
    // First missing required argument, if any; empty while every required value read so far was
    // present.
    std::optional<CliError> error_;
};

// Moves the value with this id and type out of the matches through ArgMatches::take.
template <typename T>
std::optional<T> take_typed(ArgMatches& matches, std::string_view id) {
    return matches.take<T>(id);
}

// Converts `dictionary entries <action>`; it has no static member in parsed.h, so
// DictionaryCommand calls it directly. Every action reads list_id as required text: the record's
// default list id is overwritten either way, so the matches must carry a value or the result is an
// error.
std::expected<DictionaryEntriesCommand, CliError> entries_from_arg_matches(ArgMatches& matches) {
    using E = DictionaryEntriesCommand;
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, m] = *sub;
    Fields f(m);
    if (name == "list") return f.finish(E{E::List{f.text("list_id")}});
    if (name == "add") {
        // The value-initialised Add is filled field by field; its enabled default of true is
        // replaced by the matched value.
        E::Add add{};
        add.word = f.text("word");
        add.list_id = f.text("list_id");
        add.enabled = f.boolean("enabled");
        return f.finish(E{std::move(add)});
    }
    if (name == "remove") {
        E::Remove remove{};
        remove.word = f.text("word");
        remove.list_id = f.text("list_id");
        return f.finish(E{std::move(remove)});
    }
    if (name == "set-enabled") {
        E::SetEnabled set{};
        set.word = f.text("word");
        set.list_id = f.text("list_id");
        set.enabled = f.boolean("enabled");
        return f.finish(E{std::move(set)});
    }
    return std::unexpected(unrecognized(name));
}

}  // namespace

// Fixed-id getters: file is read as a filesystem path under the id "file", and the ones below
// follow the same pattern with their own id and type.
std::optional<std::filesystem::path> take_file_arg(ArgMatches& matches) {
    return take_typed<std::filesystem::path>(matches, "file");
}
std::optional<std::string> take_string_arg(ArgMatches& matches, std::string_view id) {
    return take_typed<std::string>(matches, id);
}
std::optional<bool> take_bool_arg(ArgMatches& matches, std::string_view id) { return take_typed<bool>(matches, id); }
std::optional<bool> take_creates_version_arg(ArgMatches& matches) {
    return take_typed<bool>(matches, "creates_version");
}
std::optional<std::uint32_t> take_limit_arg(ArgMatches& matches) { return take_typed<std::uint32_t>(matches, "limit"); }
std::optional<std::uint16_t> take_port_arg(ArgMatches& matches) { return take_typed<std::uint16_t>(matches, "port"); }
std::optional<std::uint64_t> take_timeout_arg(ArgMatches& matches) {
    return take_typed<std::uint64_t>(matches, "timeout");
}
std::optional<OutputFormat> take_format_arg(ArgMatches& matches) { return take_typed<OutputFormat>(matches, "format"); }

// Reads the root-level arguments before the command, since the root's matches also hold the
// subcommand that Commands takes next. A missing format is reported with the same message shape
// Fields uses; version may stay empty without error.
std::expected<Cli, CliError> Cli::from_arg_matches(ArgMatches& matches) {
    auto version = take_bool_arg(matches, "version");
    auto format = take_format_arg(matches);
    if (!format)
        return std::unexpected(CliError{CliError::Kind::missing_required_argument,
                                        "the following required argument was not provided: format"});
    auto command = Commands::from_arg_matches(matches);
    if (!command) return std::unexpected(std::move(command.error()));
    return Cli{version, *format, std::move(*command)};
}

// Dispatches on the top-level subcommand name. Leaf commands are filled by a Fields reader over
// the subcommand's matches; group commands pass those matches to their own conversion and wrap the
// result, so an error at any depth reaches the caller unchanged.
std::expected<Commands, CliError> Commands::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, m] = *sub;
    Fields f(m);
    if (name == "transcribe") {
        Transcribe t;
        t.file = f.optional_file();
        t.stdin_format = f.optional_text("stdin_format");
        t.provider = f.optional_text("provider");
        t.model = f.optional_text("model");
        t.api_key = f.optional_text("api_key");
        t.language = f.optional_text("language");
        t.stdout_only = f.boolean("stdout_only");
        t.variant = f.optional_text("variant");
        t.accelerator = f.optional_text("accelerator");
        t.account_id = f.optional_text("account_id");
        t.model_id = f.optional_text("model_id");
        t.notes = f.optional_text("notes");
        // batch_vad is required here even though the record defaults it to "auto": the matched
        // value must be present, or the whole command fails with a missing-argument error.
        t.batch_vad = f.text("batch_vad");
        t.offline_fallback = f.boolean("offline_fallback");
        return f.finish(Commands{std::move(t)});
    }
    if (name == "list") {
        List l;
        l.limit = f.limit();
        l.status = f.optional_text("status");
        l.source = f.optional_text("source");
        return f.finish(Commands{std::move(l)});
    }
    if (name == "get") return f.finish(Commands{Get{f.text("id")}});
    if (name == "search") {
        Search s;
        s.query = f.text("query");
        s.limit = f.limit();
        return f.finish(Commands{std::move(s)});
    }
    if (name == "login") {
        Login l;
        l.no_browser = f.boolean("no_browser");
        // An absent port leaves the record's port empty; timeout is required and replaces the
        // record's 300.
        l.port = f.port();
        l.timeout = f.timeout();
        return f.finish(Commands{l});
    }
    // Commands without arguments skip Fields and finish, since nothing can be missing.
    if (name == "logout") return Commands{Logout{}};
    if (name == "whoami") return Commands{Whoami{}};
    if (name == "meetings") {
        auto c = MeetingsCommand::from_arg_matches(m);
        if (!c) return std::unexpected(std::move(c.error()));
        return Commands{Meetings{std::move(*c)}};
    }
    if (name == "skills") {
        auto c = SkillsCommand::from_arg_matches(m);
        if (!c) return std::unexpected(std::move(c.error()));
        return Commands{Skills{std::move(*c)}};
    }
    if (name == "dictionary") {
        auto c = DictionaryCommand::from_arg_matches(m);
        if (!c) return std::unexpected(std::move(c.error()));
        return Commands{Dictionary{std::move(*c)}};
    }
    if (name == "styles") {
        auto c = StylesCommand::from_arg_matches(m);
        if (!c) return std::unexpected(std::move(c.error()));
        return Commands{Styles{std::move(*c)}};
    }
    // A name the dispatch does not list ends as unrecognized_subcommand.
    return std::unexpected(unrecognized(name));
}

// Same pattern one level down for `meetings <action>`; only import requires a path, through the
// file getter.
std::expected<MeetingsCommand, CliError> MeetingsCommand::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, m] = *sub;
    Fields f(m);
    if (name == "list") {
        List l;
        l.folder = f.optional_text("folder");
        l.status = f.optional_text("status");
        l.limit = f.limit();
        return f.finish(MeetingsCommand{std::move(l)});
    }
    if (name == "get") return f.finish(MeetingsCommand{Get{f.text("id")}});
    if (name == "transcript") return f.finish(MeetingsCommand{Transcript{f.text("id")}});
    if (name == "import") {
        Import i;
        i.file = f.file();
        i.name = f.optional_text("name");
        i.folder = f.optional_text("folder");
        i.no_transcribe = f.boolean("no_transcribe");
        i.provider = f.optional_text("provider");
        i.model = f.optional_text("model");
        i.api_key = f.optional_text("api_key");
        i.language = f.optional_text("language");
        i.variant = f.optional_text("variant");
        i.accelerator = f.optional_text("accelerator");
        i.account_id = f.optional_text("account_id");
        i.model_id = f.optional_text("model_id");
        return f.finish(MeetingsCommand{std::move(i)});
    }
    if (name == "search") {
        Search s;
        s.query = f.text("query");
        s.limit = f.limit();
        return f.finish(MeetingsCommand{std::move(s)});
    }
    if (name == "delete") return f.finish(MeetingsCommand{Delete{f.text("id")}});
    return std::unexpected(unrecognized(name));
}

std::expected<SkillsCommand, CliError> SkillsCommand::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, m] = *sub;
    Fields f(m);
    if (name == "list") return SkillsCommand{List{}};
    if (name == "get") return f.finish(SkillsCommand{Get{f.text("id")}});
    if (name == "create") {
        Create c;
        c.name = f.text("name");
        c.description = f.text("description");
        c.prompt = f.text("prompt");
        c.run_always = f.boolean("run_always");
        c.creates_version = f.creates_version();
        return f.finish(SkillsCommand{std::move(c)});
    }
    // Update requires only id; each other field uses an optional getter and stays empty when not
    // given.
    if (name == "update") {
        Update u;
        u.id = f.text("id");
        u.name = f.optional_text("name");
        u.description = f.optional_text("description");
        u.prompt = f.optional_text("prompt");
        u.run_always = f.optional_bool("run_always");
        u.creates_version = f.optional_creates_version();
        return f.finish(SkillsCommand{std::move(u)});
    }
    if (name == "delete") return f.finish(SkillsCommand{Delete{f.text("id")}});
    return std::unexpected(unrecognized(name));
}

std::expected<StylesCommand, CliError> StylesCommand::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, m] = *sub;
    Fields f(m);
    if (name == "list") return StylesCommand{List{}};
    if (name == "get") return f.finish(StylesCommand{Get{f.text("id")}});
    if (name == "create") {
        Create c;
        c.name = f.text("name");
        c.description = f.optional_text("description");
        c.instructions = f.optional_text("instructions");
        // Create requires name and examples, while description and instructions stay empty when
        // absent, matching the record's optional fields.
        c.examples = f.text("examples");
        return f.finish(StylesCommand{std::move(c)});
    }
    if (name == "update") {
        Update u;
        u.id = f.text("id");
        u.name = f.optional_text("name");
        u.description = f.optional_text("description");
        u.instructions = f.optional_text("instructions");
        u.examples = f.optional_text("examples");
        return f.finish(StylesCommand{std::move(u)});
    }
    if (name == "delete") return f.finish(StylesCommand{Delete{f.text("id")}});
    return std::unexpected(unrecognized(name));
}

// Only lists and entries exist here; lists may carry no action, so its conversion returns an
// optional that is stored as is.
std::expected<DictionaryCommand, CliError> DictionaryCommand::from_arg_matches(ArgMatches& matches) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, m] = *sub;
    if (name == "lists") {
        auto action = DictionaryListsCommand::from_arg_matches(m);
        if (!action) return std::unexpected(std::move(action.error()));
        return DictionaryCommand{Lists{std::move(*action)}};
    }
    if (name == "entries") {
        auto action = entries_from_arg_matches(m);
        if (!action) return std::unexpected(std::move(action.error()));
        return DictionaryCommand{Entries{std::move(*action)}};
    }
    return std::unexpected(unrecognized(name));
}

// Returns one of three shapes: an error from a missing required field, an empty optional when no
// listed action was taken, or the parsed action.
std::expected<std::optional<DictionaryListsCommand>, CliError> DictionaryListsCommand::from_arg_matches(
    ArgMatches& matches) {
    using L = DictionaryListsCommand;
    // `lists` alone lists every list: a missing or unknown action is no error.
    auto sub = matches.take_subcommand();
    if (!sub) return std::optional<L>{};
    auto& [name, m] = *sub;
    Fields f(m);
    // The initial error is only a starting value: every branch that does not return assigns out
    // before it is read.
    std::expected<L, CliError> out = std::unexpected(CliError{});
    if (name == "get") {
        out = f.finish(L{Get{f.text("id")}});
    } else if (name == "add") {
        Add a;
        a.name = f.text("name");
        a.description = f.text("description");
        out = f.finish(L{std::move(a)});
    } else if (name == "update") {
        Update u;
        u.id = f.text("id");
        u.name = f.optional_text("name");
        u.description = f.optional_text("description");
        out = f.finish(L{std::move(u)});
    } else if (name == "remove") {
        out = f.finish(L{Remove{f.text("id")}});
    } else if (name == "set-enabled") {
        SetEnabled s;
        s.id = f.text("id");
        s.enabled = f.boolean("enabled");
        out = f.finish(L{std::move(s)});
    } else {
        return std::optional<L>{};
    }
    // Rewraps the error for the outer expected; on success the action moves into the optional.
    if (!out) return std::unexpected(std::move(out.error()));
    return std::optional<L>(std::move(*out));
}

// Only the message is used, not the kind. Each call builds a new tree from Cli::command_def, and
// render_error receives an empty second argument.
std::string format_cli_error(const CliError& error, std::string_view bin_name) {
    CommandDef root = Cli::command_def();
    return render_error(root, {}, bin_name, error.message);
}

// Each array below must list names in the same order as the alternatives of its variant in
// parsed.h, because index() picks the name: a SkillsCommand holding Update has index 3 and yields
// "skills update".
std::string command_name(const Commands& commands) {
    struct Namer {
        std::string operator()(const Commands::Transcribe&) const { return "transcribe"; }
        std::string operator()(const Commands::List&) const { return "list"; }
        std::string operator()(const Commands::Get&) const { return "get"; }
        std::string operator()(const Commands::Search&) const { return "search"; }
        std::string operator()(const Commands::Login&) const { return "login"; }
        std::string operator()(const Commands::Logout&) const { return "logout"; }
        std::string operator()(const Commands::Whoami&) const { return "whoami"; }
        std::string operator()(const Commands::Meetings& m) const {
            static constexpr const char* names[] = {"list", "get", "transcript", "import", "search", "delete"};
            return std::string("meetings ") + names[m.command.action.index()];
        }
        std::string operator()(const Commands::Skills& s) const {
            static constexpr const char* names[] = {"list", "get", "create", "update", "delete"};
            return std::string("skills ") + names[s.command.action.index()];
        }
        std::string operator()(const Commands::Dictionary& d) const {
            // A lists command without an action prints just "dictionary lists". Otherwise get_if
            // found no Lists, so std::get takes Entries, the only other alternative.
            if (const auto* lists = std::get_if<DictionaryCommand::Lists>(&d.command.action)) {
                static constexpr const char* names[] = {"get", "add", "update", "remove", "set-enabled"};
                if (!lists->action) return "dictionary lists";
                return std::string("dictionary lists ") + names[lists->action->action.index()];
            }
            static constexpr const char* names[] = {"list", "add", "remove", "set-enabled"};
            const auto& entries = std::get<DictionaryCommand::Entries>(d.command.action);
            return std::string("dictionary entries ") + names[entries.action.action.index()];
        }
        std::string operator()(const Commands::Styles& s) const {
            static constexpr const char* names[] = {"list", "get", "create", "update", "delete"};
            return std::string("styles ") + names[s.command.action.index()];
        }
    };
    // Namer has one overload per alternative of the top-level variant, so an alternative added
    // without one fails to compile.
    return std::visit(Namer{}, commands.command);
}

}  // namespace sorvanta::cli
