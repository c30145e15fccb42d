#include "cli/executor.h"

#include "cli/auth_commands.h"
#include "cli/config.h"
#include "cli/config_commands.h"
#include "cli/meeting_commands.h"
#include "cli/console.h"
#include "cli/output.h"
#include "cli/terminal_text.h"
#include "cli/transcribe_input.h"
#include "features/audio/audio_file.h"
#include "features/dictionary/startup.h"
#include "features/paths/paths.h"
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "features/transcription/factory.h"
#include "features/transcription/transcribe_file.h"
#include "platform/files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace sorvanta::cli {
namespace {

using providers::TranscriptionProviderId;
using Outcome = std::expected<void, CommandError>;

constexpr const char* kNoSpeech = "No speech detected in audio. Skipping transcription.";

std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }

// What a killed run of this program may have left behind, once it is old
// enough that no running process can still own it: the temporary files of
// atomic writes in the data directory (there with the journal of a backup
// copy) and its recordings folder, and, for
// commands that pipe audio, piped audio in the temporary folder; list
// folders a killed start-up was building; and the temporary files beside the
// target of a store file that is a link. Only these exact names are touched.
using platform::kLeftoverAge;

bool is_temp_or_its_journal(std::string_view name) {
    // A database backup is copied under a temporary name, with a journal
    // beside it while the copy runs.
    constexpr std::string_view kJournal = "-journal";
    if (name.ends_with(kJournal)) name.remove_suffix(kJournal.size());
    return platform::is_atomic_write_temp_name(name);
}

void remove_leftovers(const std::filesystem::path& data_dir, bool piped_audio) {
    platform::remove_stale_files(data_dir, is_temp_or_its_journal, kLeftoverAge);
    platform::remove_stale_files(data_dir / "recordings", platform::is_atomic_write_temp_name, kLeftoverAge);
    for (const char* folder : {"dictionary", "replacements"})
        platform::remove_stale_files(data_dir / folder, platform::is_atomic_write_temp_name, kLeftoverAge);
    platform::remove_stale_folders(data_dir, dictionary::is_list_folder_build_name, kLeftoverAge);
    // A store file that is a link is written beside the file it leads to.
    for (const char* name : {"settings.json", "skills.md", "styles.md"}) {
        const std::filesystem::path file = data_dir / name;
        std::error_code ec;
        if (!std::filesystem::is_symlink(file, ec)) continue;
        const auto target = std::filesystem::canonical(file, ec);
        if (ec || target.parent_path() == data_dir) continue;
        // Only this file's own: ".{name}.{uuid}.tmp".
        const std::string own = target.filename().string();
        platform::remove_stale_files(
            target.parent_path(), [&own](std::string_view entry) { return platform::atomic_write_temp_target(entry) == own; },
            kLeftoverAge);
    }
    if (piped_audio) platform::remove_stale_files(platform::temp_dir(), is_stdin_temp_name, kLeftoverAge);
}

std::expected<persistence::TranscriptionRepository, CommandError> open_repository() {
    auto database = open_database();
    if (!database) return std::unexpected(database.error());
    return persistence::TranscriptionRepository(std::move(*database));
}

// ---------------------------------------------------------------- transcribe

// The result as printed, without the line feed that follows it (printed on
// its own: appending it could copy a long transcript once more). The JSON
// form takes the text over from the result.
std::string result_output(providers::TranscriptionResult& result, TranscriptionProviderId id, OutputFormat format) {
    if (format == OutputFormat::text) return shown_lines(result.text);
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["duration_s"] = std::isfinite(result.duration_s) ? nlohmann::ordered_json(result.duration_s)
                                                            : nlohmann::ordered_json(nullptr);
    object["provider"] = std::string(providers::as_str(id));
    object["text"] = std::move(result.text);
    return to_pretty_json(object);
}

Outcome run_transcribe(const Commands::Transcribe& t, OutputFormat format) {
    if (auto data_dir = paths::data_dir()) remove_leftovers(*data_dir, true);
    std::optional<std::string> file = t.file ? std::optional<std::string>(t.file->string()) : std::nullopt;
    // Released on every way out of this function, which removes piped audio's temporary file.
    auto input = read_transcribe_input(file, t.stdin_format, audio::is_supported_audio_extension);
    if (!input) return fail(input.error());

    const ProviderOptions options{t.provider, t.model,    t.api_key, t.language,
                                  t.account_id, t.model_id, t.variant, t.accelerator};
    auto provider_id = resolve_provider(options, ProviderSettingsContext::transcribe);
    if (!provider_id) return fail(provider_id.error());
    auto config = build_provider_config(*provider_id, options, ProviderSettingsContext::transcribe);
    if (!config) return fail(config.error());
    const std::string config_model = transcription::provider_model_id(*config);
    auto provider = transcription::create_transcription_client(*config, t.offline_fallback);
    if (!provider) return fail(provider.error());

    transcription::TranscribeFileOptions request;
    request.path = input->path.string();
    request.display_name = input->temp_file ? "standard input" : input->display_name;
    request.extension = input->extension;
    request.language = t.language;
    request.batch_vad = t.batch_vad;
    request.store = !t.stdout_only;
    request.model = t.model;
    request.config_model = config_model;
    request.source_notes = t.notes ? *t.notes : input->display_name;
    auto done = transcription::transcribe_file(*provider, *provider_id, request);
    if (!done) return fail(done.error());
    if (!done->result) {
        print_stderr(std::string(kNoSpeech) + "\n");
        return {};
    }

    std::string output = result_output(*done->result, *provider_id, format);
    done->result.reset();
    auto print_output = [&output] {
        print_stdout(output);
        print_stdout("\n");
    };
    if (done->store_error) {
        // The transcription itself succeeded (and may have been paid for):
        // hand it to the user before reporting that it could not be kept.
        print_output();
        return fail(*done->store_error);
    }
    if (done->stored_id) print_stderr(fmt::format("Stored as transcription {}\n", *done->stored_id));
    print_output();
    return {};
}

// ---------------------------------------------------------------- queries

// The JSON array of the records with these ids, in their order. Transcripts
// may be long: each record is read and printed before the next, and the
// database is not held while printing. A record gone since the ids were
// read is left out; one that cannot be read ends the array unclosed, with
// the error.
Outcome print_json_records(const persistence::TranscriptionRepository& repository,
                           std::span<const std::string> ids) {
    TranscriptionJsonPrinter printer;
    for (const std::string& id : ids) {
        auto record = repository.get_transcription(id);
        if (!record) return fail(record.error().message());
        if (*record) printer.print(std::move(**record));
    }
    printer.finish();
    return {};
}

Outcome run_list(const Commands::List& l, OutputFormat format) {
    auto repository = open_repository();
    if (!repository) return std::unexpected(repository.error());
    persistence::TranscriptionQuery query;
    // A status text that names no status filters nothing.
    if (l.status) query.status = persistence::transcription_status_from_str(*l.status);
    if (l.source) query.source = persistence::parse_transcription_source(*l.source);
    query.limit = l.limit;
    query.offset = 0;
    if (format == OutputFormat::text) {
        auto summaries = repository->list_transcription_summaries(query, kPreviewSourceBytes);
        if (!summaries) return fail(summaries.error().message());
        print_stdout(format_transcription_summaries(*summaries) + "\n");
        return {};
    }
    auto ids = repository->list_transcription_ids(query);
    if (!ids) return fail(ids.error().message());
    return print_json_records(*repository, *ids);
}

Outcome run_get(const Commands::Get& g, OutputFormat format) {
    auto repository = open_repository();
    if (!repository) return std::unexpected(repository.error());
    auto record = repository->get_transcription(g.id);
    if (!record) return fail(record.error().message());
    if (!*record) return std::unexpected(CommandError::bare_message("Transcription not found: " + g.id));
    print_stdout(format_transcription(**record, format) + "\n");
    return {};
}

bool is_blank(std::string_view text) {
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

Outcome run_search(const Commands::Search& s, OutputFormat format) {
    auto repository = open_repository();
    if (!repository) return std::unexpected(repository.error());
    persistence::TranscriptionSearch search;
    search.text = s.query;
    search.limit = s.limit;
    search.offset = 0;
    // A blank query matches nothing (the full-text engine would refuse an
    // empty phrase). The rows are read as `list` reads them: the text form
    // takes only what a row shows, the JSON form one record at a time.
    const bool blank = is_blank(s.query);
    if (format == OutputFormat::text) {
        std::vector<persistence::TranscriptionSummary> summaries;
        if (!blank) {
            auto found = repository->search_transcription_summaries(search, kPreviewSourceBytes);
            if (!found) return fail(found.error().message());
            summaries = std::move(*found);
        }
        print_stdout(format_transcription_summaries(summaries) + "\n");
        return {};
    }
    std::vector<std::string> ids;
    if (!blank) {
        auto found = repository->search_transcription_ids(search);
        if (!found) return fail(found.error().message());
        ids = std::move(*found);
    }
    return print_json_records(*repository, ids);
}

// ---------------------------------------------------------------- dictionary, skills, styles

// The stores write into the data directory without opening the database,
// so they clear its leftovers themselves before they run.
void tidy_data_dir() {
    if (auto data_dir = paths::data_dir()) remove_leftovers(*data_dir, false);
}

// A store handler's text goes out with one line feed; its error as "Error: {}".
Outcome run_printed(HandlerResult printed) {
    if (!printed) return std::unexpected(std::move(printed.error()));
    print_out(*printed + "\n");
    return {};
}

Outcome run_dictionary(const Commands::Dictionary& d, OutputFormat format) {
    tidy_data_dir();
    return run_printed(run_dictionary_command(d.command, format));
}

Outcome run_skills(const Commands::Skills& skills, OutputFormat format) {
    tidy_data_dir();
    return run_printed(run_skills_command(skills.command, format));
}

Outcome run_styles(const Commands::Styles& styles, OutputFormat format) {
    tidy_data_dir();
    return run_printed(run_styles_command(styles.command, format));
}

Outcome run_meetings(const Commands::Meetings& meetings, OutputFormat format) {
    return run_meetings_command(meetings.command, format);
}

// ---------------------------------------------------------------- dispatch

// One row per command record, in the order of the records in
// `Commands::command`: a command runs the row at its record's index.
struct Route {
    std::size_t record;  // the index of the row's record in `Commands::command`
    Outcome (*run)(const Cli& cli);
};

template <typename T, typename... Ts>
constexpr std::size_t record_index(const std::variant<Ts...>*) {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
        if (same[i]) return i;
    return sizeof...(Ts);
}

template <typename Command, Outcome (*Run)(const Command&, OutputFormat)>
constexpr Route route() {
    return {record_index<Command>(static_cast<const decltype(Commands::command)*>(nullptr)),
            [](const Cli& cli) { return Run(std::get<Command>(cli.command.command), cli.format); }};
}

constexpr Route kRoutes[] = {
    route<Commands::Transcribe, run_transcribe>(),
    route<Commands::List, run_list>(),
    route<Commands::Get, run_get>(),
    route<Commands::Search, run_search>(),
    route<Commands::Login, run_login>(),
    route<Commands::Logout, run_logout>(),
    route<Commands::Whoami, run_whoami>(),
    route<Commands::Meetings, run_meetings>(),
    route<Commands::Skills, run_skills>(),
    route<Commands::Dictionary, run_dictionary>(),
    route<Commands::Styles, run_styles>(),
};

constexpr bool every_record_has_its_row() {
    if (std::size(kRoutes) != std::variant_size_v<decltype(Commands::command)>) return false;
    for (std::size_t i = 0; i < std::size(kRoutes); ++i)
        if (kRoutes[i].record != i) return false;
    return true;
}
static_assert(every_record_has_its_row(), "each command record needs its row, in the records' order");

}  // namespace

std::expected<persistence::Database, CommandError> open_database() {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    remove_leftovers(*data_dir, false);
    auto database = persistence::Database::open(*data_dir);
    if (!database) return fail(database.error().message());
    return std::move(*database);
}

std::string CommandError::line() const {
    if (bare) return message + "\n";
    return fmt::format("Error: {}\n", message);
}

std::expected<void, CommandError> check_data_dir(const Cli& cli) {
    const auto* transcribe = std::get_if<Commands::Transcribe>(&cli.command.command);
    if (transcribe != nullptr && transcribe->stdout_only) return {};
    // Without a home folder there is no data directory to look at: the
    // command that needs one says so.
    auto data_dir = paths::data_dir();
    if (!data_dir) return {};
    auto there = platform::check_folder(*data_dir);
    if (!there) return fail(std::move(there.error()));
    // One not made yet is left to its writers, who create it; only whether
    // they could is asked here.
    auto usable = *there ? platform::check_folder_access(*data_dir) : platform::check_folder_creatable(*data_dir);
    if (!usable) return fail(std::move(usable.error()));
    return {};
}

std::expected<void, CommandError> execute_command(Cli cli) {
    return kRoutes[cli.command.command.index()].run(cli);
}

}  // namespace sorvanta::cli
