// The command tree and its conversion into the parsed records: defaults,
// value checks, usage errors, help and version outcomes.
#include "cli/parsed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvanta::cli {
namespace {

using Args = std::vector<std::string>;

// Builds the argv that parse expects by putting a program path in front of the given words, so
// callers list only the arguments. The command tree is a function-local static, built on the first
// call and shared by every later call. Only the last path component shows in usage text, which is
// why the expected messages say "sorvanta-cli".
std::expected<ArgMatches, ParseExit> parse_args(Args args) {
    args.insert(args.begin(), "/usr/local/bin/sorvanta-cli");
    static const CommandDef root = Cli::command_def();
    return parse(root, args);
}

// Runs both stages, parse and then from_arg_matches, and needs a Cli to return. So on either
// failure it records the failure with the argument line and calls std::abort, which ends the whole
// test binary, not just the current test.
Cli parse_ok(Args args) {
    std::string line;
    // Used only in failure messages. Each argument gets a trailing space, so {"list", "--limit",
    // "0"} becomes "list --limit 0 ".
    for (const auto& a : args) line += a + " ";
    auto matches = parse_args(args);
    if (!matches) {
        ADD_FAILURE() << "parse failed for [" << line << "]: " << matches.error().text;
        std::abort();
    }
    // Conversion is its own step and can fail even after a successful parse. The ConversionErrors
    // test reaches those failures by building ArgMatches by hand.
    auto cli = Cli::from_arg_matches(*matches);
    if (!cli) {
        ADD_FAILURE() << "conversion failed for [" << line << "]: " << cli.error().message;
        std::abort();
    }
    return std::move(*cli);
}

// For argument lists that must stop parsing early: a usage error, help, or version. If parsing
// succeeds instead, EXPECT_FALSE records the failure and a default ParseExit is returned. The
// caller's checks then run against empty values instead of reading a missing error.
ParseExit parse_exit(Args args) {
    auto matches = parse_args(args);
    EXPECT_FALSE(matches.has_value());
    if (matches) return {};
    return matches.error();
}

// Picks alternative T from the command variant. get_if yields null when another command was
// parsed, so a mismatch is reported by name and aborts instead of throwing. Callers copy the
// result with auto, because the Cli from parse_ok is a temporary that dies at the end of the full
// expression.
template <typename T>
const T& as(const Cli& cli) {
    const T* value = std::get_if<T>(&cli.command.command);
    if (value == nullptr) {
        ADD_FAILURE() << "unexpected command " << command_name(cli.command);
        std::abort();
    }
    return *value;
}

// A bare command leaves every optional field empty, sets the two flags to false, and gives
// batch_vad its default of "auto".
TEST(Parsed, TranscribeDefaultsAndValues) {
    auto plain = as<Commands::Transcribe>(parse_ok({"transcribe"}));
    EXPECT_FALSE(plain.file.has_value());
    EXPECT_EQ(plain.batch_vad, "auto");
    EXPECT_FALSE(plain.stdout_only);
    EXPECT_FALSE(plain.offline_fallback);
    EXPECT_FALSE(plain.provider || plain.model || plain.api_key || plain.language || plain.variant ||
                 plain.accelerator || plain.account_id || plain.model_id || plain.notes || plain.stdin_format);

    // A lone "-" is kept as a literal path at this stage; it is not taken as an option.
    EXPECT_EQ(as<Commands::Transcribe>(parse_ok({"transcribe", "-"})).file, std::filesystem::path("-"));

    // Passes every transcribe option once in a single call, so each value can be checked against
    // the field it must land in.
    auto full = as<Commands::Transcribe>(parse_ok(
        {"transcribe", "a.wav", "--stdin-format", "mp3", "--provider", "groq", "--model", "m", "--api-key", "k",
         "--language", "fr", "--stdout-only", "--variant", "whisper_tiny", "--accelerator", "turbo", "--account-id", "acc",
         "--model-id", "mid", "--notes", "n", "--batch-vad", "rms", "--offline-fallback"}));
    EXPECT_EQ(full.file, std::filesystem::path("a.wav"));
    EXPECT_EQ(full.stdin_format, "mp3");
    EXPECT_EQ(full.provider, "groq");
    EXPECT_EQ(full.model, "m");
    EXPECT_EQ(full.api_key, "k");
    EXPECT_EQ(full.language, "fr");
    EXPECT_TRUE(full.stdout_only);
    EXPECT_EQ(full.variant, "whisper_tiny");
    EXPECT_EQ(full.accelerator, "turbo");  // the executor checks accelerator names
    EXPECT_EQ(full.account_id, "acc");
    EXPECT_EQ(full.model_id, "mid");
    EXPECT_EQ(full.notes, "n");
    EXPECT_EQ(full.batch_vad, "rms");
    EXPECT_TRUE(full.offline_fallback);

    // "=" form and values after "--".
    auto eq = as<Commands::Transcribe>(parse_ok({"transcribe", "--notes=-starts with dash", "--", "-odd.wav"}));
    // The "=" form lets a value that starts with a dash through as the value. After "--",
    // "-odd.wav" counts as the positional file, not an option.
    EXPECT_EQ(eq.notes, "-starts with dash");
    EXPECT_EQ(eq.file, std::filesystem::path("-odd.wav"));
}

TEST(Parsed, QueryAndAccountCommands) {
    auto list = as<Commands::List>(parse_ok({"list"}));
    // The default limit is 20. The next two lines accept both ends of the 32-bit range, 0 and
    // 4294967295; the usage cases show 4294967296 rejected.
    EXPECT_EQ(list.limit, 20u);
    EXPECT_FALSE(list.status || list.source);
    EXPECT_EQ(as<Commands::List>(parse_ok({"list", "--limit", "0"})).limit, 0u);
    EXPECT_EQ(as<Commands::List>(parse_ok({"list", "--limit", "4294967295"})).limit, 4294967295u);
    auto filtered = as<Commands::List>(parse_ok({"list", "--status", "failed", "--source", "File"}));
    EXPECT_EQ(filtered.status, "failed");
    EXPECT_EQ(filtered.source, "File");

    // The id and the query are positional. "hello world" arrives as one argument because no shell
    // splits it here.
    EXPECT_EQ(as<Commands::Get>(parse_ok({"get", "abc"})).id, "abc");
    auto search = as<Commands::Search>(parse_ok({"search", "hello world", "--limit", "5"}));
    EXPECT_EQ(search.query, "hello world");
    EXPECT_EQ(search.limit, 5u);

    auto login = as<Commands::Login>(parse_ok({"login"}));
    EXPECT_FALSE(login.no_browser);
    EXPECT_FALSE(login.port.has_value());
    // The timeout defaults to 300 and the port stays empty unless given. The lines below accept
    // port 0 and 65535, and the largest 64-bit timeout, 18446744073709551615; the usage cases
    // reject 65536 and 18446744073709551616.
    EXPECT_EQ(login.timeout, 300u);
    auto login2 = as<Commands::Login>(
        parse_ok({"login", "--no-browser", "--port", "0", "--timeout", "18446744073709551615"}));
    EXPECT_TRUE(login2.no_browser);
    EXPECT_EQ(login2.port, 0);
    EXPECT_EQ(login2.timeout, 18446744073709551615ull);
    EXPECT_EQ(as<Commands::Login>(parse_ok({"login", "--port", "65535"})).port, 65535);

    // These commands have no fields to check. Calling as alone asserts which variant was parsed,
    // since a mismatch aborts.
    as<Commands::Logout>(parse_ok({"logout"}));
    as<Commands::Whoami>(parse_ok({"whoami"}));
}

TEST(Parsed, FormatIsGlobalAtAnyDepth) {
    // The format defaults to text. It is accepted before or after the subcommand, at any nesting
    // depth, and in the "=" form.
    EXPECT_EQ(parse_ok({"list"}).format, OutputFormat::text);
    EXPECT_EQ(parse_ok({"--format", "json", "list"}).format, OutputFormat::json);
    EXPECT_EQ(parse_ok({"list", "--format", "json"}).format, OutputFormat::json);
    EXPECT_EQ(parse_ok({"meetings", "--format", "json", "list"}).format, OutputFormat::json);
    EXPECT_EQ(parse_ok({"dictionary", "--format=json", "entries", "list"}).format, OutputFormat::json);
    // Giving it at two levels lets the later one win. Giving it twice at the same level is a usage
    // error instead, as the "list --format json --format text" case shows.
    EXPECT_EQ(parse_ok({"dictionary", "entries", "add", "w", "--format", "json"}).format, OutputFormat::json);
    // Given at two levels, the later one counts.
    EXPECT_EQ(parse_ok({"--format", "json", "list", "--format", "text"}).format, OutputFormat::text);
    // The version field stays empty on normal runs. Asking for the version ends parsing with an
    // exit instead, which the help-and-version test checks.
    EXPECT_FALSE(parse_ok({"list"}).version.has_value());
}

TEST(Parsed, MeetingsCommands) {
    // The meetings action is a second variant, read with std::get. A mismatch throws
    // std::bad_variant_access, which gtest reports as a failed test.
    auto list = std::get<MeetingsCommand::List>(as<Commands::Meetings>(parse_ok({"meetings", "list"})).command.action);
    EXPECT_FALSE(list.folder || list.status);
    EXPECT_EQ(list.limit, 20u);
    auto search = std::get<MeetingsCommand::Search>(
        as<Commands::Meetings>(parse_ok({"meetings", "search", "standup", "--limit", "5"})).command.action);
    EXPECT_EQ(search.query, "standup");
    EXPECT_EQ(search.limit, 5u);
    // A plain import leaves every optional field empty and no_transcribe false; the second import
    // sets a few of them.
    auto import = std::get<MeetingsCommand::Import>(
        as<Commands::Meetings>(parse_ok({"meetings", "import", "m.mp3"})).command.action);
    EXPECT_EQ(import.file, std::filesystem::path("m.mp3"));
    EXPECT_FALSE(import.no_transcribe);
    EXPECT_FALSE(import.name || import.folder || import.provider || import.model || import.api_key ||
                 import.language || import.variant || import.accelerator || import.account_id || import.model_id);
    auto import2 = std::get<MeetingsCommand::Import>(
        as<Commands::Meetings>(parse_ok({"meetings", "import", "m.mp3", "--no-transcribe", "--name", "Standup",
                                         "--provider", "local", "--variant", "parakeet_tdt"}))
            .command.action);
    EXPECT_TRUE(import2.no_transcribe);
    EXPECT_EQ(import2.name, "Standup");
    EXPECT_EQ(import2.provider, "local");
    EXPECT_EQ(import2.variant, "parakeet_tdt");
    // The id is passed through unchecked at parse time, so any text is accepted here, including
    // "not-a-uuid".
    EXPECT_EQ(std::get<MeetingsCommand::Get>(
                  as<Commands::Meetings>(parse_ok({"meetings", "get", "not-a-uuid"})).command.action)
                  .id,
              "not-a-uuid");
    EXPECT_EQ(std::get<MeetingsCommand::Transcript>(
                  as<Commands::Meetings>(parse_ok({"meetings", "transcript", "x"})).command.action)
                  .id,
              "x");
    EXPECT_EQ(std::get<MeetingsCommand::Delete>(
                  as<Commands::Meetings>(parse_ok({"meetings", "delete", "y"})).command.action)
                  .id,
              "y");
}

TEST(Parsed, SkillsAndStyles) {
    // description defaults to an empty string rather than being optional. run_always and
    // creates_version take an explicit true or false value, defaulting to false. The usage cases
    // reject a missing value, "yes" and "TRUE".
    auto create = std::get<SkillsCommand::Create>(
        as<Commands::Skills>(parse_ok({"skills", "create", "--name", "N", "--prompt", "P {text}"})).command.action);
    EXPECT_EQ(create.name, "N");
    EXPECT_EQ(create.description, "");
    EXPECT_EQ(create.prompt, "P {text}");
    EXPECT_FALSE(create.run_always);
    EXPECT_FALSE(create.creates_version);
    auto create2 = std::get<SkillsCommand::Create>(
        as<Commands::Skills>(parse_ok({"skills", "create", "--name", "N", "--prompt", "P", "--run-always", "true",
                                       "--creates-version", "true", "--description", "d"}))
            .command.action);
    EXPECT_TRUE(create2.run_always);
    EXPECT_TRUE(create2.creates_version);
    EXPECT_EQ(create2.description, "d");

    auto update = std::get<SkillsCommand::Update>(
        as<Commands::Skills>(parse_ok({"skills", "update", "s1"})).command.action);
    EXPECT_EQ(update.id, "s1");
    EXPECT_FALSE(update.name || update.description || update.prompt || update.run_always || update.creates_version);
    auto update2 = std::get<SkillsCommand::Update>(
        as<Commands::Skills>(parse_ok({"skills", "update", "s1", "--run-always", "false", "--creates-version", "true"}))
            .command.action);
    // Passing "false" gives a present false, which differs from the absent value checked just
    // above.
    EXPECT_EQ(update2.run_always, false);
    EXPECT_EQ(update2.creates_version, true);
    std::get<SkillsCommand::List>(as<Commands::Skills>(parse_ok({"skills", "list"})).command.action);

    auto style = std::get<StylesCommand::Create>(
        as<Commands::Styles>(parse_ok({"styles", "create", "--name", "S", "--examples", "Ex"})).command.action);
    EXPECT_EQ(style.name, "S");
    EXPECT_EQ(style.examples, "Ex");
    EXPECT_FALSE(style.description || style.instructions);
    auto style_update = std::get<StylesCommand::Update>(
        as<Commands::Styles>(parse_ok({"styles", "update", "st"})).command.action);
    EXPECT_EQ(style_update.id, "st");
    EXPECT_FALSE(style_update.examples.has_value());
}

TEST(Parsed, Dictionary) {
    // Unlike meetings, the lists subcommand may appear with no action; its help usage shows
    // "[COMMAND]". The action then stays empty.
    auto lists = std::get<DictionaryCommand::Lists>(
        as<Commands::Dictionary>(parse_ok({"dictionary", "lists"})).command.action);
    EXPECT_FALSE(lists.action.has_value());

    auto get = std::get<DictionaryCommand::Lists>(
        as<Commands::Dictionary>(parse_ok({"dictionary", "lists", "get", "L1"})).command.action);
    ASSERT_TRUE(get.action.has_value());
    EXPECT_EQ(std::get<DictionaryListsCommand::Get>(get.action->action).id, "L1");

    auto add = std::get<DictionaryCommand::Lists>(
        as<Commands::Dictionary>(parse_ok({"dictionary", "lists", "add", "--name", "Names"})).command.action);
    EXPECT_EQ(std::get<DictionaryListsCommand::Add>(add.action->action).name, "Names");
    EXPECT_EQ(std::get<DictionaryListsCommand::Add>(add.action->action).description, "");

    // The ENABLED positional of set-enabled is optional and defaults to false when left out.
    auto list_enabled = [](Args args) {
        auto lists = std::get<DictionaryCommand::Lists>(as<Commands::Dictionary>(parse_ok(args)).command.action);
        return std::get<DictionaryListsCommand::SetEnabled>(lists.action->action).enabled;
    };
    EXPECT_FALSE(list_enabled({"dictionary", "lists", "set-enabled", "L1"}));
    EXPECT_TRUE(list_enabled({"dictionary", "lists", "set-enabled", "L1", "true"}));

    auto entries = [](Args args) {
        return std::get<DictionaryCommand::Entries>(as<Commands::Dictionary>(parse_ok(args)).command.action).action;
    };
    // list_id has a default, the fixed string shown here, which the set-enabled help page also
    // prints as "[default: ...]".
    EXPECT_EQ(std::get<DictionaryEntriesCommand::List>(entries({"dictionary", "entries", "list"}).action).list_id,
              "00000000-0000-0000-0000-000000000000");
    auto entry_add = std::get<DictionaryEntriesCommand::Add>(entries({"dictionary", "entries", "add", "Sorvanta"}).action);
    EXPECT_EQ(entry_add.word, "Sorvanta");
    // entries add defaults enabled to true, while entries set-enabled defaults it to false.
    EXPECT_TRUE(entry_add.enabled);
    EXPECT_EQ(entry_add.list_id, "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(std::get<DictionaryEntriesCommand::Add>(
                     entries({"dictionary", "entries", "add", "w", "--enabled", "false", "--list-id", "L2"}).action)
                     .enabled);
    auto set = std::get<DictionaryEntriesCommand::SetEnabled>(
        entries({"dictionary", "entries", "set-enabled", "w"}).action);
    EXPECT_FALSE(set.enabled);
    EXPECT_TRUE(std::get<DictionaryEntriesCommand::SetEnabled>(
                    entries({"dictionary", "entries", "set-enabled", "w", "true"}).action)
                    .enabled);
    EXPECT_EQ(std::get<DictionaryEntriesCommand::Remove>(
                  entries({"dictionary", "entries", "remove", "w", "--list-id", "L3"}).action)
                  .list_id,
              "L3");
}

// Pairs an argument list with a piece of text the error message must contain, so each case checks
// only its distinctive part.
struct UsageCase {
    Args args;
    std::string message;  // a part of the error text
};

// Each case must exit with status 2 on stderr, framed as "error: ", the message, a usage line, and
// the closing help hint. In these cases "--limit -1" counts as a missing value because "-1" looks
// like an option, while "--limit=-1" reaches the range check. An empty string is rejected as a
// missing value. "-V" and "-v" below root are not version flags.
TEST(Parsed, UsageErrorsExitTwoOnStderr) {
    const std::vector<UsageCase> cases = {
        {{"-V"}, "unexpected argument '-V' found"},
        {{"list", "-v"}, "unexpected argument '-v' found"},
        {{"list", "--version"}, "unexpected argument '--version' found"},
        {{"--version=1"}, "unexpected value '1' for '--version' found; no more were expected"},
        {{"-v=1"}, "unexpected value '1' for '--version' found"},
        {{"-h=1"}, "unexpected value '1' for '--help' found"},
        {{"--format", "json"}, "requires a subcommand"},
        {{"--format", "JSON", "list"}, "invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: text, json]"},
        {{"--format", "Json", "list"}, "[possible values: text, json]"},
        {{"transcribe", "--batch-vad", "fast", "x.wav"}, "[possible values: auto, neural, rms]"},
        {{"transcribe", "--model", "a", "--model", "b", "x.wav"}, "'--model <MODEL>' cannot be used multiple times"},
        {{"transcribe", "--stdout-only", "--stdout-only"}, "'--stdout-only' cannot be used multiple times"},
        {{"transcribe", "--stdout-only=yes"}, "unexpected value 'yes' for '--stdout-only'"},
        {{"transcribe", "a.wav", "b.wav"}, "unexpected argument 'b.wav' found"},
        {{"transcribe", ""}, "a value is required for '[FILE]'"},
        {{"transcribe", "--model"}, "a value is required for '--model <MODEL>' but none was supplied"},
        {{"list", "--limit", "-1"}, "a value is required for '--limit <LIMIT>'"},
        {{"list", "--limit=-1"}, "-1 is not in 0..=4294967295"},
        {{"list", "--limit", "4294967296"}, "4294967296 is not in 0..=4294967295"},
        {{"list", "--limit", "ten"}, "invalid digit found in string"},
        {{"list", "--limit", "99999999999999999999"}, "number too large"},
        {{"list", "--format", "json", "--format", "text"}, "cannot be used multiple times"},
        {{"login", "--port", "65536"}, "65536 is not in 0..=65535"},
        {{"login", "--timeout", "18446744073709551616"}, "number too large to fit in target type"},
        {{"get"}, "the following required arguments were not provided:\n  <ID>"},
        {{"search"}, "<QUERY>"},
        {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
        {{"meetings", "--format", "json"}, "'sorvanta-cli meetings' requires a subcommand"},
        {{"meetings", "rename"}, "unrecognized subcommand 'rename'"},
        {{"meetings", "import"}, "<FILE>"},
        {{"meetings", "import", ""}, "a value is required for '<FILE>'"},
        {{"meetings", "list", "--limit", "x"}, "invalid value 'x' for '--limit <LIMIT>'"},
        {{"skills", "create", "--name", "n"}, "--prompt <PROMPT>"},
        {{"skills", "create", "--name", "n", "--prompt", "p", "--run-always"}, "a value is required for '--run-always"},
        {{"skills", "create", "--name", "n", "--prompt", "p", "--run-always", "yes"}, "[possible values: true, false]"},
        {{"skills", "update", "id", "--creates-version", "TRUE"}, "invalid value 'TRUE'"},
        {{"styles", "create", "--name", "n"}, "--examples <EXAMPLES>"},
        {{"dictionary", "lists", "set-enabled", "L", "true", "extra"}, "unexpected argument 'extra' found"},
        {{"dictionary", "lists", "set-enabled", "L", "on"}, "invalid value 'on' for '[ENABLED]'"},
        {{"dictionary", "entries", "--format", "json"}, "'sorvanta-cli dictionary entries' requires a subcommand"},
        {{"dictionary", "lists", "frob"}, "unrecognized subcommand 'frob'"},
        {{"--sorvanta-probe-vulkan", "extra"}, "unexpected argument '--sorvanta-probe-vulkan' found"},
        {{"list", "\xff\xfe"}, "unexpected argument '\xEF\xBF\xBD\xEF\xBF\xBD' found"},
        {{"get", "\xff"}, "invalid UTF-8"},
    };
    for (const auto& c : cases) {
        std::string line;
        // The argument line is built only to label failures, so a failing case can be found among
        // the many in the loop.
        for (const auto& a : c.args) line += a + " ";
        ParseExit exit = parse_exit(c.args);
        EXPECT_EQ(exit.status, 2) << line;
        EXPECT_FALSE(exit.to_stdout) << line;
        EXPECT_TRUE(exit.text.starts_with("error: ")) << line << "\n" << exit.text;
        EXPECT_NE(exit.text.find(c.message), std::string::npos) << line << "\n" << exit.text;
        // The leading newline requires "Usage:" to start a line of its own after the message.
        EXPECT_NE(exit.text.find("\nUsage: sorvanta-cli"), std::string::npos) << line << "\n" << exit.text;
        EXPECT_TRUE(exit.text.ends_with("For more information, try '--help'.\n")) << line << "\n" << exit.text;
    }
}

TEST(Parsed, UsageLineNamesTheCommandConcerned) {
    // The usage line shows the full path of the subcommand that failed, with the positionals it
    // takes: <FILE> when required, [FILE] when optional.
    EXPECT_NE(parse_exit({"meetings", "import"}).text.find("Usage: sorvanta-cli meetings import [OPTIONS] <FILE>\n"),
              std::string::npos);
    EXPECT_NE(parse_exit({"transcribe", "--model"}).text.find("Usage: sorvanta-cli transcribe [OPTIONS] [FILE]\n"),
              std::string::npos);
    // Required options are part of the usage line.
    EXPECT_NE(parse_exit({"styles", "create", "--help"})
                  .text.find("Usage: sorvanta-cli styles create [OPTIONS] --name <NAME> --examples <EXAMPLES>\n"),
              std::string::npos);
    // The program's file name as started, not its full path.
    CommandDef root = Cli::command_def();
    // Calls parse directly with a different program path, because parse_args always puts in its
    // own. Only the last component, "other-name", appears in the usage line.
    std::vector<std::string> renamed{"/opt/x/other-name", "get"};
    auto exit = parse(root, renamed);
    ASSERT_FALSE(exit.has_value());
    EXPECT_NE(exit.error().text.find("Usage: other-name get [OPTIONS] <ID>"), std::string::npos);
}

// Naming a command that needs a subcommand, but giving none, prints that command's help. It goes
// to stderr with status 2, unlike an explicit help request. The page begins with the command's
// about text and has a "Commands:" section; an empty argument list gives the root page.
TEST(Parsed, HelpOnEmptyCommandGoesToStderrWithStatusTwo) {
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, "Sorvanta transcription CLI. Transcribe audio files and query the transcription database.\n"},
        {{"meetings"}, "Manage meetings (list, import, etc.)\n"},
        {{"skills"}, "Manage Sorvanta AI skills\n"},
        {{"dictionary"}, "Manage Sorvanta dictionary lists and entries\n"},
        {{"styles"}, "Manage custom Sorvanta dictation styles\n"},
        {{"dictionary", "entries"}, "List, add, remove, or toggle dictionary entries\n"},
    };
    for (const auto& [args, about] : cases) {
        ParseExit exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2);
        EXPECT_FALSE(exit.to_stdout);
        EXPECT_TRUE(exit.text.starts_with(about)) << exit.text;
        EXPECT_NE(exit.text.find("\nCommands:\n"), std::string::npos) << exit.text;
    }
}

TEST(Parsed, HelpAndVersionGoToStdoutWithStatusZero) {
    // Four spellings of a help request must all give the same list page: the help subcommand,
    // --help, -h, and -h after a global option. Each exits with status 0 on stdout.
    for (const Args& args : std::vector<Args>{{"help", "list"}, {"list", "--help"}, {"list", "-h"},
                                              {"--format", "json", "list", "-h"}}) {
        ParseExit exit = parse_exit(args);
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(exit.to_stdout);
        EXPECT_TRUE(exit.text.starts_with("List recent transcriptions\n\nUsage: sorvanta-cli list [OPTIONS]\n"))
            << exit.text;
    }
    // Help is acted on where it stands: an error after it is never reached,
    // one before it is.
    EXPECT_EQ(parse_exit({"get", "-h", "--bogus"}).status, 0);
    // Here --bogus comes before -h, so the error is met first and the status is 2.
    EXPECT_EQ(parse_exit({"get", "--bogus", "-h"}).status, 2);

    // The help subcommand walks a nested path down to the leaf, and a bare "help" shows the root
    // page. Inside the path, --format is skipped, but a bad format value still fails with status
    // 2. "help -h" shows the page of help itself, and an unknown name under help is a usage error.
    ParseExit nested = parse_exit({"help", "dictionary", "entries", "add"});
    EXPECT_EQ(nested.status, 0);
    EXPECT_TRUE(nested.text.starts_with("Add an entry to a dictionary list\n")) << nested.text;
    EXPECT_EQ(parse_exit({"help"}).status, 0);
    EXPECT_TRUE(parse_exit({"help"}).text.starts_with("Sorvanta transcription CLI."));
    EXPECT_EQ(parse_exit({"meetings", "help", "import"}).status, 0);
    EXPECT_TRUE(parse_exit({"help", "--format", "json", "list"}).text.starts_with("List recent transcriptions\n"));
    EXPECT_EQ(parse_exit({"help", "list", "--format=bad"}).status, 2);
    EXPECT_TRUE(parse_exit({"help", "-h"}).text.starts_with("Print this message or the help of the given subcommand(s)"));
    ParseExit unknown = parse_exit({"help", "nope"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.text.find("unrecognized subcommand 'nope'"), std::string::npos);

    // The version flag is honored only at root level; "list -v" is a usage error. It acts as soon
    // as it is met, so an unknown option or cluster letter after it is never examined. The output
    // is exactly one line: the program name and version.
    for (const Args& args : std::vector<Args>{{"-v"}, {"--version"}, {"--format", "json", "--version"}, {"-v", "--bogus"},
                                              // The flag acts where it is met, whatever follows it in a cluster.
                                              {"-vv"}, {"-vh"}, {"-vx"}}) {
        ParseExit exit = parse_exit(args);
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(exit.to_stdout);
        EXPECT_EQ(exit.text, "sorvanta-cli 0.63.0\n");
    }
}

TEST(Parsed, HelpPagesListArgumentsWithDefaultsAndPossibleValues) {
    // The expected parts include exact padding. Adding or renaming a long option can change the
    // column width and break these matches.
    std::string transcribe = parse_exit({"transcribe", "--help"}).text;
    for (const char* part : {
             "Transcribe an audio file\n\nUsage: sorvanta-cli transcribe [OPTIONS] [FILE]\n",
             "\nArguments:\n  [FILE]  Path to audio file (WAV, MP3, M4A, OGG, FLAC, etc.). Use - or omit when piping audio "
             "on stdin\n",
             "--stdin-format <STDIN_FORMAT>",
             "--language <LANGUAGE>          Language code (e.g. \"en\", \"fr\")",
             "--stdout-only  ",
             "--batch-vad <BATCH_VAD>        Batch VAD backend for long-file chunking and upload heuristics: auto, "
             "neural, rms [default: auto] [possible values: auto, neural, rms]\n",
             "--format <FORMAT>              Output format [default: text] [possible values: text, json]\n",
             "  -h, --help                         Print help\n",
         }) {
        EXPECT_NE(transcribe.find(part), std::string::npos) << part << "\n---\n" << transcribe;
    }
    // Definition order.
    EXPECT_LT(transcribe.find("--stdin-format"), transcribe.find("--provider"));
    EXPECT_LT(transcribe.find("--notes"), transcribe.find("--batch-vad"));
    EXPECT_LT(transcribe.find("--offline-fallback"), transcribe.find("--format"));

    std::string skills = parse_exit({"skills", "create", "--help"}).text;
    EXPECT_NE(skills.find("--description <DESCRIPTION>"), std::string::npos);
    // An empty default is still printed, as "[default: ]".
    EXPECT_NE(skills.find("Short description [default: ]"), std::string::npos);
    EXPECT_NE(skills.find("[default: false] [possible values: true, false]"), std::string::npos);

    std::string entries = parse_exit({"dictionary", "entries", "set-enabled", "--help"}).text;
    EXPECT_NE(entries.find("Usage: sorvanta-cli dictionary entries set-enabled [OPTIONS] <WORD> [ENABLED]"),
              std::string::npos)
        << entries;
    EXPECT_NE(entries.find("[default: 00000000-0000-0000-0000-000000000000]"), std::string::npos);

    std::string lists = parse_exit({"dictionary", "lists", "--help"}).text;
    EXPECT_NE(lists.find("Usage: sorvanta-cli dictionary lists [OPTIONS] [COMMAND]"), std::string::npos) << lists;

    // On the root page, --version comes before --format, and subcommands appear in definition
    // order.
    std::string root = parse_exit({"--help"}).text;
    EXPECT_LT(root.find("-v, --version"), root.find("--format"));
    std::vector<std::string> order = {"transcribe", "list", "get", "search", "login", "logout", "whoami",
                                      "meetings", "skills", "dictionary", "styles", "help"};
    std::size_t at = 0;
    for (const auto& name : order) {
        // Each search starts at the previous match, so the names must appear in this order. The
        // newline, indent and trailing space make the pattern match only a command name at the
        // start of its line.
        std::size_t next = root.find("\n  " + name + " ", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
}

TEST(Parsed, ConversionErrorsCarryTheirMessages) {
    // These ArgMatches are built by hand to reach conversion errors that a successful parse would
    // not produce. With a format but no subcommand, the result is missing_subcommand.
    ArgMatches empty;
    empty.values["format"] = OutputFormat::text;
    auto missing = Cli::from_arg_matches(empty);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, CliError::Kind::missing_subcommand);
    EXPECT_EQ(missing.error().message, "a subcommand is required but one was not provided");

    ArgMatches no_format;
    // With neither a format nor a subcommand, the error names format, so format is checked before
    // the subcommand.
    auto no_format_result = Cli::from_arg_matches(no_format);
    ASSERT_FALSE(no_format_result.has_value());
    EXPECT_EQ(no_format_result.error().message, "the following required argument was not provided: format");

    ArgMatches unknown;
    unknown.values["format"] = OutputFormat::json;
    unknown.subcommand = std::make_unique<ArgMatches::Subcommand>();
    unknown.subcommand->name = "frobnicate";
    auto unknown_result = Cli::from_arg_matches(unknown);
    ASSERT_FALSE(unknown_result.has_value());
    EXPECT_EQ(unknown_result.error().kind, CliError::Kind::unrecognized_subcommand);
    EXPECT_EQ(unknown_result.error().message, "the subcommand 'frobnicate' wasn't recognized");

    // A list subcommand with no values fails on limit, because the default of 20 is supplied by
    // parse, not by conversion.
    ArgMatches no_limit;
    no_limit.values["format"] = OutputFormat::json;
    no_limit.subcommand = std::make_unique<ArgMatches::Subcommand>();
    no_limit.subcommand->name = "list";
    auto no_limit_result = Cli::from_arg_matches(no_limit);
    ASSERT_FALSE(no_limit_result.has_value());
    EXPECT_EQ(no_limit_result.error().kind, CliError::Kind::missing_required_argument);
    EXPECT_EQ(no_limit_result.error().message, "the following required argument was not provided: limit");

    // The rendered text uses the root usage line whatever subcommand failed, and keeps the error,
    // usage and help-hint framing of parse errors.
    std::string rendered = format_cli_error(no_limit_result.error(), "sorvanta-cli");
    EXPECT_EQ(rendered,
              "error: the following required argument was not provided: limit\n\nUsage: sorvanta-cli [OPTIONS] "
              "<COMMAND>\n\nFor more information, try '--help'.\n");
}

TEST(Parsed, GettersMoveValuesOut) {
    // Each take_ getter removes the value it returns. A second read of limit is empty, and an
    // absent key such as port is empty too. Reading "id" as a bool yields nothing and leaves the
    // entry in place, so the later string read still gets "x".
    ArgMatches m;
    m.values["limit"] = std::uint32_t{7};
    m.values["id"] = std::string("x");
    EXPECT_EQ(take_limit_arg(m), 7u);
    EXPECT_FALSE(take_limit_arg(m).has_value());  // gone once read
    EXPECT_FALSE(take_port_arg(m).has_value());
    EXPECT_FALSE(take_bool_arg(m, "id").has_value());  // another type
    EXPECT_EQ(take_string_arg(m, "id"), "x");
}

}  // namespace
}  // namespace sorvanta::cli
