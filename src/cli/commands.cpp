// The command tree: every command, argument, default, value check and help
// text of sorvanta-cli. The argument ids are the field names of the records
// in parsed.h; help output lists arguments in the order defined here.
#include "cli/parsed.h"
#include "cli/version.h"
#include "features/providers/provider_id.h"
#include "platform/text.h"

namespace sorvanta::cli {
namespace {

// Long names are the ids with hyphens, value names the ids in capitals.
std::string long_of(std::string_view id) {
    // Hyphenates the id, e.g. "stdin_format" becomes "stdin-format", which the user types as
    // --stdin-format.
    std::string out(id);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// Builds a named option: position 0 keeps it from being positional, short_name stays 0, and e.g.
// option("api_key", ValueKind::text, ...) is shown as --api-key <API_KEY>.
ArgDef option(std::string_view id, ValueKind kind, std::string help) {
    ArgDef a;
    a.id = std::string(id);
    a.long_name = long_of(id);
    a.value_name = platform::ascii_upper(id);
    a.kind = kind;
    a.help = std::move(help);
    return a;
}

// An optional text option; the matches hold no value for it when it is not given and has no
// default.
ArgDef text(std::string_view id, std::string help) { return option(id, ValueKind::text, std::move(help)); }

// A text option the parser must find; usage errors come from the parser when it is missing.
ArgDef required_text(std::string_view id, std::string help) {
    ArgDef a = text(id, std::move(help));
    a.required = true;
    return a;
}

// The default is raw text checked like a given value, e.g. "20" for limit is converted to a u32 as
// if typed.
ArgDef with_default(ArgDef a, std::string value) {
    a.default_value = std::move(value);
    return a;
}

// A flag takes no value and is true when given.
ArgDef flag(std::string_view id, std::string help) { return option(id, ValueKind::flag, std::move(help)); }

// No long name is set, so the argument is matched by its 1-based position only; value_name still
// gives its <ID> in usage.
ArgDef positional(std::string_view id, int position, ValueKind kind, bool required, std::string help) {
    ArgDef a;
    a.id = std::string(id);
    a.value_name = platform::ascii_upper(id);
    a.position = position;
    a.kind = kind;
    a.required = required;
    a.help = std::move(help);
    return a;
}

// A fresh ArgDef on each call, since each command owns its argument list; the default "20" must
// parse as a u32.
ArgDef limit_arg() { return with_default(option("limit", ValueKind::u32, "Maximum number of results"), "20"); }

// Leaves subcommand_required and help_on_empty false; group and the root set them where needed.
CommandDef make_command(std::string name, std::string about, std::vector<ArgDef> args = {}) {
    CommandDef c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.args = std::move(args);
    return c;
}

// A group command: its subcommand is required, and with nothing after its
// name it shows its help on standard error.
CommandDef group(CommandDef built, std::string about) {
    // The group's about is set here because its command is built with an empty about before
    // augment_subcommands adds the children.
    built.about = std::move(about);
    built.subcommand_required = true;
    built.help_on_empty = true;
    return built;
}

// The provider list in the help text is produced from the provider module each time the tree is
// built.
std::string provider_help() { return "Provider: " + providers::provider_list_text(providers::ProviderList::help); }
// Help strings shared across transcribe and meetings import so the same option reads the same in
// both.
const char* const kModelHelp = "Model name (provider-specific)";
const char* const kApiKeyHelp = "API key (overrides env var and app settings)";
const char* const kLanguageHelp = "Language code (e.g. \"en\", \"fr\")";
const char* const kAcceleratorHelp = "Local model accelerator: auto, cpu, cuda, vulkan, metal";
const char* const kAccountIdHelp = "Cloudflare account ID";
const char* const kModelIdHelp = "Baseten model deployment ID";

CommandDef transcribe_command() {
    // The default "auto" is itself checked against the choices below, so it must stay one of them.
    ArgDef batch_vad = with_default(
        option("batch_vad", ValueKind::choice,
               "Batch VAD backend for long-file chunking and upload heuristics: auto, neural, rms"),
        "auto");
    // Choice values match exactly, case included; anything else is a usage error.
    batch_vad.choices = {"auto", "neural", "rms"};
    return make_command(
        "transcribe", "Transcribe an audio file",
        {
            positional("file", 1, ValueKind::path, false,
                       "Path to audio file (WAV, MP3, M4A, OGG, FLAC, etc.). Use - or omit when piping audio on stdin"),
            text("stdin_format", "Audio format for stdin when it cannot be detected (e.g. mp3, wav, m4a, webm)"),
            text("provider", provider_help()),
            text("model", kModelHelp),
            text("api_key", kApiKeyHelp),
            text("language", kLanguageHelp),
            flag("stdout_only", "Print transcription to stdout without storing in the database"),
            text("variant", "Local model variant (e.g. whisper_tiny_en, parakeet_tdt)"),
            text("accelerator", kAcceleratorHelp),
            text("account_id", kAccountIdHelp),
            text("model_id", kModelIdHelp),
            text("notes", "Source notes (e.g. a description or title for the transcription)"),
            batch_vad,
            flag("offline_fallback",
                 "Allow falling back to a local model when the cloud provider fails (network error, 5xx, or usage "
                 "limit). Off by default. Local models can use a lot of RAM and may be OOM-killed on long files"),
        });
}

const char* const kListIdDefault = kDefaultListId;

// Every command taking --list-id shares this default list id.
ArgDef list_id_arg() { return with_default(text("list_id", "Dictionary list ID"), kListIdDefault); }

ArgDef enabled_positional() {
    // Position 2 follows the id or word at position 1; when omitted the default "false" applies,
    // so `set-enabled abc` disables the list.
    return with_default(positional("enabled", 2, ValueKind::boolean, false, "Enabled state"), "false");
}

}  // namespace

// Builds the whole tree from the root; the parser gets it from here.
CommandDef Cli::command_def() {
    CommandDef root;
    root.name = kProgramName;
    // Built by hand rather than through option(): it has a short name -v and the version kind,
    // which takes no value and ends parsing with the version text.
    ArgDef version;
    version.id = "version";
    version.long_name = "version";
    version.short_name = 'v';
    version.value_name = "VERSION";
    version.kind = ValueKind::version;
    version.help = "Print version information";
    root.args.push_back(std::move(version));
    // Global, so `--format json` is accepted at the root and at every command below it; the
    // default "text" makes the value always present.
    ArgDef format = with_default(option("format", ValueKind::output_format, "Output format"), "text");
    format.global = true;
    root.args.push_back(std::move(format));
    // augment_subcommands takes the root by value and returns it, so the fields set after this
    // line are not touched by it.
    root = Commands::augment_subcommands(std::move(root));
    root.about = "Sorvanta transcription CLI. Transcribe audio files and query the transcription database.";
    root.version = kVersion;
    // With no subcommand given, the root prints its help on standard error with status 2.
    root.subcommand_required = true;
    root.help_on_empty = true;
    return root;
}

CommandDef Commands::augment_subcommands(CommandDef root) {
    auto& subs = root.subcommands;
    // Help lists subcommands in push order, so this order is the order users see.
    subs.push_back(transcribe_command());
    subs.push_back(make_command("list", "List recent transcriptions",
                           {
                               limit_arg(),
                               text("status",
                                    "Filter by status: complete, failed, pending, transcribing, recording, cancelled"),
                               text("source", "Filter by source: Dictation, Meeting, File"),
                           }));
    subs.push_back(make_command("get", "Get a transcription by ID",
                           {positional("id", 1, ValueKind::text, true, "Transcription UUID")}));
    subs.push_back(make_command("search", "Search transcriptions by text content",
                           {positional("query", 1, ValueKind::text, true, "Search query"), limit_arg()}));
    // --port is a u16 without a default, so a value outside 0 to 65535 is a usage error and an
    // absent port stays absent; --timeout defaults to "300" seconds.
    subs.push_back(make_command(
        "login", "Sign in to Sorvanta Cloud via your browser (loopback OAuth)",
        {
            flag("no_browser", "Don't open a browser automatically; just print the sign-in URL"),
            option("port", ValueKind::u16, "Fixed port for the local callback server (default: an OS-assigned free port)"),
            with_default(option("timeout", ValueKind::u64, "Seconds to wait for the browser callback before giving up"),
                         "300"),
        }));
    // These two take no arguments beyond the global --format.
    subs.push_back(make_command("logout", "Sign out and clear the stored Sorvanta Cloud session"));
    subs.push_back(make_command("whoami", "Show the currently signed-in Sorvanta Cloud user"));
    // Each group is built empty, filled by its augment_subcommands, then given its about and made
    // to require a subcommand.
    subs.push_back(group(MeetingsCommand::augment_subcommands(make_command("meetings", "")),
                         "Manage meetings (list, import, etc.)"));
    subs.push_back(group(SkillsCommand::augment_subcommands(make_command("skills", "")), "Manage Sorvanta AI skills"));
    subs.push_back(group(DictionaryCommand::augment_subcommands(make_command("dictionary", "")),
                         "Manage Sorvanta dictionary lists and entries"));
    subs.push_back(
        group(StylesCommand::augment_subcommands(make_command("styles", "")), "Manage custom Sorvanta dictation styles"));
    return root;
}

CommandDef MeetingsCommand::augment_subcommands(CommandDef meetings) {
    // A lambda so each subcommand gets its own copy of the id positional.
    auto id = [] { return positional("id", 1, ValueKind::text, true, "Meeting UUID"); };
    auto& subs = meetings.subcommands;
    subs.push_back(make_command(
        "list", "List recent meetings",
        {
            text("folder", "Filter by folder ID"),
            text("status", "Filter by status: setup, recording, processing, complete, failed, recovered"),
            limit_arg(),
        }));
    subs.push_back(make_command("get", "Get a meeting by ID", {id()}));
    subs.push_back(make_command("transcript", "Print the full transcript for a meeting", {id()}));
    subs.push_back(make_command("import", "Import an audio file as a new meeting and transcribe it",
                           {
                               positional("file", 1, ValueKind::path, true, "Path to the audio file"),
                               text("name", "Meeting name (defaults to the filename)"),
                               text("folder", "Folder ID to place the meeting in"),
                               flag("no_transcribe", "Skip transcription (just create the meeting from the file)"),
                               text("provider", provider_help()),
                               text("model", kModelHelp),
                               text("api_key", kApiKeyHelp),
                               text("language", kLanguageHelp),
                               text("variant", "Local model variant"),
                               text("accelerator", kAcceleratorHelp),
                               text("account_id", kAccountIdHelp),
                               text("model_id", kModelIdHelp),
                           }));
    subs.push_back(make_command("search", "Search meetings by name or transcript content",
                           {positional("query", 1, ValueKind::text, true, "Search query"), limit_arg()}));
    subs.push_back(make_command("delete", "Delete a meeting (trashes its files and removes the DB row)", {id()}));
    return meetings;
}

CommandDef SkillsCommand::augment_subcommands(CommandDef skills) {
    auto id = [] { return positional("id", 1, ValueKind::text, true, "Skill ID"); };
    auto& subs = skills.subcommands;
    subs.push_back(make_command("list", "List configured skills"));
    subs.push_back(make_command("get", "Get one skill by ID", {id()}));
    // Name and prompt are required; description defaults to "" and both booleans to "false", so
    // these values are always in the matches.
    subs.push_back(make_command(
        "create", "Create a custom skill",
        {
            required_text("name", "Display name"),
            with_default(text("description", "Short description"), ""),
            required_text("prompt", "Prompt template. Must include {text}"),
            with_default(option("run_always", ValueKind::boolean, "Run this skill automatically on every dictation"),
                         "false"),
            with_default(
                option("creates_version", ValueKind::boolean, "Save this skill output as a new transcript version"),
                "false"),
        }));
    // No defaults here, so any option not given yields no value in the matches and only the given
    // ones reach the update.
    subs.push_back(make_command(
        "update", "Update a custom skill",
        {
            id(),
            text("name", "Display name"),
            text("description", "Short description"),
            text("prompt", "Prompt template. Must include {text} when provided"),
            option("run_always", ValueKind::boolean, "Set whether this skill runs automatically on every dictation"),
            option("creates_version", ValueKind::boolean,
                   "Set whether this skill output creates a new transcript version"),
        }));
    subs.push_back(make_command("delete", "Delete a custom skill", {id()}));
    return skills;
}

CommandDef DictionaryCommand::augment_subcommands(CommandDef dictionary) {
    auto id = [] { return positional("id", 1, ValueKind::text, true, "Dictionary list ID"); };
    // Built without the group helper: subcommand_required and help_on_empty stay false for lists,
    // unlike entries below.
    CommandDef lists = make_command("lists", "List, create, update, delete, or toggle dictionary lists");
    lists.subcommands.push_back(make_command("get", "Get one dictionary list by ID", {id()}));
    lists.subcommands.push_back(make_command("add", "Create a dictionary list",
                                        {required_text("name", "List name"),
                                         with_default(text("description", "List description"), "")}));
    lists.subcommands.push_back(make_command("update", "Update dictionary list metadata",
                                        {id(), text("name", "New list name"),
                                         text("description", "New list description")}));
    lists.subcommands.push_back(make_command("remove", "Delete a dictionary list", {id()}));
    // The id sits at position 1 and the enabled state at position 2.
    lists.subcommands.push_back(make_command("set-enabled", "Enable or disable a dictionary list", {id(), enabled_positional()}));

    CommandDef entries = make_command("entries", "List, add, remove, or toggle dictionary entries");
    // Set by hand with the same effect as group, keeping this command's own about text.
    entries.subcommand_required = true;
    entries.help_on_empty = true;
    entries.subcommands.push_back(make_command("list", "List entries in a dictionary list", {list_id_arg()}));
    // Here enabled is a named boolean option defaulting to "true", unlike the positional
    // defaulting to "false" in set-enabled.
    entries.subcommands.push_back(make_command(
        "add", "Add an entry to a dictionary list",
        {
            positional("word", 1, ValueKind::text, true, "Word to add"),
            list_id_arg(),
            with_default(option("enabled", ValueKind::boolean, "Whether the entry should be enabled"), "true"),
        }));
    entries.subcommands.push_back(make_command("remove", "Remove an entry from a dictionary list by word",
                                          {positional("word", 1, ValueKind::text, true, "Word to remove"), list_id_arg()}));
    // The word is positional 1 and enabled positional 2, with --list-id named in between in the
    // definition.
    entries.subcommands.push_back(make_command("set-enabled", "Enable or disable an entry in a dictionary list by word",
                                          {positional("word", 1, ValueKind::text, true, "Word to update"), list_id_arg(),
                                           enabled_positional()}));

    // Moved in only after both commands are complete, since the definitions are held by value.
    dictionary.subcommands.push_back(std::move(lists));
    dictionary.subcommands.push_back(std::move(entries));
    return dictionary;
}

CommandDef StylesCommand::augment_subcommands(CommandDef styles) {
    // A lambda so each subcommand gets its own copy of the id positional.
    auto id = [] { return positional("id", 1, ValueKind::text, true, "Custom style ID"); };
    auto& subs = styles.subcommands;
    subs.push_back(make_command("list", "List custom dictation styles"));
    subs.push_back(make_command("get", "Get one custom dictation style by ID", {id()}));
    // Name and examples are required; description and instructions stay absent unless given.
    subs.push_back(make_command("create", "Create a custom dictation style",
                           {
                               required_text("name", "Display name"),
                               text("description", "Short description"),
                               text("instructions", "Style instructions"),
                               required_text("examples", "At least one example output for the style"),
                           }));
    subs.push_back(make_command("update", "Update a custom dictation style",
                           {
                               id(),
                               text("name", "Display name"),
                               text("description", "Short description"),
                               text("instructions", "Style instructions"),
                               text("examples", "At least one example output for the style"),
                           }));
    subs.push_back(make_command("delete", "Delete a custom dictation style", {id()}));
    return styles;
}

}  // namespace sorvanta::cli
