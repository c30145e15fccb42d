/*
 * Runs `meetings import`: checks the file, builds a transcription client unless transcription is
 * turned off, opens the database and clears what killed runs left, then passes the request, the
 * progress callbacks and a titling chat to meetings::import_meeting and prints what it returns.
 * Provider setup comes before the database opens, so a bad provider or key fails with nothing
 * written. The titling chat borrows a TitleModel that lives only for the import call, so any model
 * it starts ends there. Results go to standard output; progress, warnings and the created-meeting
 * line go to standard error.
 */
#include "cli/meeting_import.h"

#include "cli/config.h"
#include "cli/meeting_commands.h"
#include "cli/meeting_output.h"
#include "cli/output.h"
#include "features/llm/llm.h"
#include "features/meetings/import.h"
#include "features/transcription/factory.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

namespace sorvanta::cli {
namespace {

using Outcome = std::expected<void, CommandError>;
using meetings::ImportedMeeting;

std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }

// The import's JSON result, keys inserted in sorted order.
void print_json(const nlohmann::ordered_json& object) { print_out(to_pretty_json(object) + "\n"); }

// Used when no transcript is printed: text shows the id alone; JSON holds id, segments only when a
// count is given, and transcribed. A no-speech import gives "id", "segments": 0 and "transcribed":
// true; a not-transcribed one has no segments key.
void print_bare_result(const std::string& id, std::optional<std::size_t> segments, bool transcribed,
                       OutputFormat format) {
    if (format == OutputFormat::text) {
        print_out(id + "\n");
        return;
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id;
    if (segments) object["segments"] = *segments;
    object["transcribed"] = transcribed;
    print_json(object);
}

void print_result(const ImportedMeeting& meeting, const std::filesystem::path& file, OutputFormat format) {
    // Only the transcribed outcome leaves the switch; the other two print their bare result and
    // return.
    switch (meeting.outcome) {
        case ImportedMeeting::Outcome::not_transcribed:
            print_bare_result(meeting.id, std::nullopt, false, format);
            return;
        case ImportedMeeting::Outcome::no_speech:
            print_err(fmt::format("No speech detected in {}\n", platform::strip_control_characters(file.native())));
            print_bare_result(meeting.id, 0, true, format);
            return;
        case ImportedMeeting::Outcome::transcribed: break;
    }
    if (format == OutputFormat::json) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        const double duration_s = meeting.duration_s;
        // A NaN or infinite duration is written as null, so duration_s is always present as either
        // a number or null.
        object["duration_s"] = std::isfinite(duration_s) ? nlohmann::ordered_json(duration_s) : nlohmann::ordered_json();
        object["id"] = meeting.id;
        object["segments"] = meeting.segments.size();
        object["transcribed"] = true;
        print_json(object);
        return;
    }
    // In text form the id goes to standard error, so standard output carries only the transcript.
    print_err(fmt::format("Created meeting {}\n", meeting.id));
    // Printed with its line feed on its own: appending it could copy a long transcript again.
    print_out(print_meeting_transcript(meeting.segments, OutputFormat::text));
    print_out("\n");
}

// The configured language model, as the chat that titles the meeting; set up
// on its first turn. None without a usable model: the meeting keeps its name.
struct TitleModel {
    // Set only when the active provider passed validation; empty means chat returns an empty
    // AutoTitleChat.
    std::optional<llm::LLMProviderConfig> record;
    // Created on the first chat turn, so no model is set up unless the import actually asks for a
    // title.
    std::unique_ptr<llm::LlmState> state;

    // The returned lambda holds this and db by reference, so both must outlive every call. Each
    // turn sends one user message with the system prompt; a failure comes back as its display
    // text.
    meetings::AutoTitleChat chat(const persistence::Database& db) {
        if (!record) return {};
        return [this, &db](std::string_view system_prompt, std::string_view user_message,
                           float temperature) -> std::expected<std::string, std::string> {
            if (!state) {
                state = llm::new_llm_state();
                llm::configure_llm(*state, *record);
            }
            std::vector<llm::ChatMessage> messages{{"user", std::string(user_message)}};
            auto reply = llm::llm_chat_completion(*state, std::move(messages), system_prompt, temperature, &db,
                                                  llm::ProviderMetricOperation::meeting_ai);
            if (!reply) return std::unexpected(reply.error().display());
            return std::move(reply->text);
        };
    }
};

TitleModel title_model() {
    TitleModel model;
    auto record = llm::resolve_active_llm_provider();
    // A resolve or validation failure leaves record empty rather than failing the import.
    if (record && llm::validate_llm_provider_config(*record)) model.record = std::move(*record);
    return model;
}

}  // namespace

std::expected<void, CommandError> run_meeting_import(const MeetingsCommand::Import& options, OutputFormat format) {
    if (auto checked = meetings::check_import_file(options.file); !checked) return fail(std::move(checked.error()));

    // An import that cannot transcribe is refused before anything is written.
    providers::ProviderPtr provider;
    // With no_transcribe the provider stays null, which later also skips the title model.
    if (!options.no_transcribe) {
        const ProviderOptions provider_options{options.provider,   options.model,    options.api_key,
                                               options.language,   options.account_id, options.model_id,
                                               options.variant,    options.accelerator};
        auto provider_id = resolve_provider(provider_options, ProviderSettingsContext::meetings_import);
        if (!provider_id) return fail(provider_id.error());
        auto config = build_provider_config(*provider_id, provider_options, ProviderSettingsContext::meetings_import);
        if (!config) return fail(config.error());
        auto client = transcription::create_transcription_client(*config, true);
        if (!client) return fail(client.error());
        provider = std::move(*client);
    }

    auto database = open_database();
    if (!database) return std::unexpected(database.error());
    const persistence::Database& db = *database;
    // No meeting is being deleted here, so every abandoned delete is finished.
    clean_up_after_killed_meeting_runs(db);

    meetings::ImportRequest request;
    request.file = options.file;
    request.name = meetings::import_meeting_name(options.name, options.file);
    request.folder = options.folder;
    request.language = options.language;
    meetings::ImportProgress progress;
    // A service's answer and a file's name are outside text: no control
    // character of theirs reaches the terminal.
    progress.segment_failed = [](std::string_view line) {
        print_err(fmt::format("{}\n", platform::strip_control_characters(line)));
    };
    progress.segment_transcribed = [](std::size_t index, std::size_t total) {
        print_err(fmt::format("Transcribed segment {}/{}\n", index, total));
    };
    progress.transcript_not_written = [](std::string_view error) {
        print_err(fmt::format("Warning: failed to write transcript file: {}\n", platform::strip_control_characters(error)));
    };

    std::expected<ImportedMeeting, std::string> imported;
    {
        // The language-model state (and a llama-server it started) ends
        // with the import, before the result is printed.
        TitleModel model = provider ? title_model() : TitleModel{};
        imported = meetings::import_meeting(db, request, provider, model.chat(db), progress);
    }
    if (!imported) return fail(std::move(imported.error()));
    print_result(*imported, options.file, format);
    return {};
}

}  // namespace sorvanta::cli
