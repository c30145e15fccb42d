#include "cli/executor.h"

#include "cli/auth_commands.h"
#include "cli/config.h"
#include "cli/output.h"
#include "cli/transcribe_input.h"
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "features/paths/paths.h"
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "features/transcription/factory.h"
#include "features/transcription/orchestrator.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/runtime.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <type_traits>

namespace sorvanta::cli {
namespace {

namespace fs = std::filesystem;
using persistence::TranscriptionRecord;
using transcription::TranscriptionProviderId;
using Outcome = std::expected<void, CommandError>;

constexpr const char* kLog = "sorvanta::cli::executor";
constexpr const char* kNoSpeech = "No speech detected in audio. Skipping transcription.";

std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }


// Runs `job` on the blocking pool and waits for it. A job that throws comes
// back as the description of its failure instead of taking the process down.
template <typename F>
auto await_blocking(F&& job) -> std::expected<std::invoke_result_t<F>, std::string> {
    auto future = platform::run_blocking(std::forward<F>(job));
    try {
        return future.get();
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("background task failed: {}", e.what()));
    } catch (...) {
        return std::unexpected(std::string("background task failed"));
    }
}

std::expected<persistence::TranscriptionRepository, CommandError> open_database(fs::path* data_dir_out = nullptr) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());
    auto repository = persistence::Database::open(*data_dir);
    if (!repository) return fail(repository.error().message());
    if (data_dir_out != nullptr) *data_dir_out = *data_dir;
    return std::move(*repository);
}

// ---------------------------------------------------------------- transcribe

audio::VadEngine engine_of(bool use_rms) { return use_rms ? audio::VadEngine::Rms : audio::VadEngine::Neural; }

struct VadChoice {
    audio::VadEngine engine;
    std::string reason;
};

VadChoice choose_batch_vad(const std::string& batch_vad, const std::vector<int16_t>& samples,
                           const std::optional<std::string>& extension) {
    if (batch_vad == "rms") return {audio::VadEngine::Rms, "CLI override: RMS"};
    if (batch_vad == "neural") return {audio::VadEngine::Neural, "CLI override: neural VAD"};
    const bool media_like = extension && is_video_extension(*extension);
    auto choice = audio::classify_upload_audio(samples, media_like);
    return {engine_of(choice.use_rms), std::move(choice.label)};
}

std::string result_output(const transcription::TranscriptionResult& result, TranscriptionProviderId id,
                          OutputFormat format) {
    if (format == OutputFormat::text) return result.text + "\n";
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["duration_s"] = std::isfinite(result.duration_s) ? nlohmann::ordered_json(result.duration_s)
                                                            : nlohmann::ordered_json(nullptr);
    object["provider"] = std::string(transcription::as_str(id));
    object["text"] = result.text;
    return to_pretty_json(object) + "\n";
}

struct StoreInput {
    const transcription::TranscriptionResult& result;
    const audio::DecodedAudio& decoded;
    TranscriptionProviderId provider_id;
    const std::string& config_model;
    const Commands::Transcribe& options;
    const TranscribeInput& input;
};

// Saves the recording and the record; returns the record's id.
std::expected<std::string, CommandError> store_transcription(const StoreInput& in) {
    fs::path data_dir;
    auto repository = open_database(&data_dir);
    if (!repository) return std::unexpected(repository.error());

    TranscriptionRecord record = TranscriptionRecord::new_record();
    record.text = in.result.text;
    record.raw_text = in.result.text;
    record.duration_s = in.decoded.duration_s;
    record.provider = std::string(transcription::as_str(in.provider_id));
    // The service's own model name is the most precise; the configured one the least.
    record.model = in.result.model.value_or(in.options.model.value_or(in.config_model));
    record.language = in.options.language;
    record.status = persistence::TranscriptionStatus::Complete;
    record.source = persistence::TranscriptionSource{persistence::TranscriptionSource::Kind::File, {}};
    record.source_notes = in.options.notes ? *in.options.notes : in.input.display_name;

    const fs::path recording = persistence::recording_file_path(data_dir, record.created_at, record.id);
    auto wav = audio::write_wav_bytes(in.decoded.samples);
    if (!wav) return fail("Failed to encode WAV for storage: " + wav.error().display());
    auto written = await_blocking([&recording, bytes = std::move(*wav)] {
        return platform::write_file_atomic(
            recording, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
    if (!written) return fail(written.error());
    if (!*written) return fail(fmt::format("Failed to write recording to {}: {}", recording.string(), written->error()));
    record.recording_path = relative_to_data_dir(recording, data_dir);

    auto saved = repository->save_transcription(std::move(record));
    if (!saved) return fail(saved.error().message());
    return saved->id;
}

Outcome run_transcribe(const Commands::Transcribe& t, OutputFormat format) {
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

    const std::string path = input->path.string();
    SV_LOG_INFO(kLog, "Starting transcription provider={} file={:?}", transcription::as_str(*provider_id), path);

    auto decoded = await_blocking([path] { return audio::decode_audio_file(path); });
    if (!decoded) return fail(decoded.error());
    if (!*decoded) return fail("Failed to decode audio: " + decoded->error().display());
    const audio::DecodedAudio audio_in = std::move(**decoded);
    SV_LOG_INFO(kLog, "Audio decoded duration_s={}", audio_in.duration_s);

    const VadChoice vad = choose_batch_vad(t.batch_vad, audio_in.samples, input->extension);
    SV_LOG_INFO(kLog, "Selected batch VAD mode for CLI transcription mode={} reason={} file={:?}",
                audio::vad_engine_name(vad.engine), vad.reason, path);

    auto trimmed_job = await_blocking(
        [samples = audio_in.samples, engine = vad.engine]() mutable {
            return audio::trim_silence_blocking(std::move(samples), engine);
        });
    if (!trimmed_job) return fail("VAD task failed: " + trimmed_job.error());
    std::optional<audio::TrimmedAudio> trimmed;
    if (!*trimmed_job) {
        SV_LOG_INFO(kLog, "VAD scoring failed ({}), proceeding without trimming", trimmed_job->error());
    } else {
        if (!(*trimmed_job)->speech_found || (*trimmed_job)->samples.empty()) {
            print_err(std::string(kNoSpeech) + "\n");
            return {};
        }
        trimmed = std::move(**trimmed_job);
        SV_LOG_INFO(kLog, "VAD trimmed: {:.1f}s -> {:.1f}s", trimmed->input_duration_s, trimmed->duration_s);
    }

    auto wav = audio::write_wav_bytes(trimmed ? trimmed->samples : audio_in.samples);
    if (!wav) return fail((trimmed ? "Failed to encode trimmed WAV: " : "Failed to encode WAV: ") + wav.error().display());

    transcription::TranscriptionRequest request;
    request.audio_path = path;
    request.audio_data = std::move(*wav);
    request.language = t.language;
    if (trimmed) request.vad_scores = std::move(trimmed->scores);
    request.vad_engine = vad.engine;
    trimmed.reset();

    auto result = transcription::transcribe_file_pipeline(std::move(request), *provider, *provider_id);
    if (!result) return fail(result.error().display());
    SV_LOG_INFO(kLog, "Transcription complete text_len={} duration_s={}", result->text.size(), result->duration_s);

    const std::string output = result_output(*result, *provider_id, format);
    if (!t.stdout_only) {
        auto stored = store_transcription({*result, audio_in, *provider_id, config_model, t, *input});
        if (!stored) {
            // The transcription itself succeeded (and may have been paid for):
            // hand it to the user before reporting that it could not be kept.
            print_out(output);
            return std::unexpected(stored.error());
        }
        print_err(fmt::format("Stored as transcription {}\n", *stored));
    }
    print_out(output);
    return {};
}

// ---------------------------------------------------------------- queries

Outcome run_list(const Commands::List& l, OutputFormat format) {
    auto repository = open_database();
    if (!repository) return std::unexpected(repository.error());
    persistence::TranscriptionQuery query;
    // A status text that names no status filters nothing.
    if (l.status) query.status = persistence::transcription_status_from_str(*l.status);
    if (l.source) query.source = persistence::parse_transcription_source(*l.source);
    query.limit = l.limit;
    query.offset = 0;
    auto records = repository->list_transcriptions(query);
    if (!records) return fail(records.error().message());
    print_out(format_transcriptions(*records, format) + "\n");
    return {};
}

Outcome run_get(const Commands::Get& g, OutputFormat format) {
    auto repository = open_database();
    if (!repository) return std::unexpected(repository.error());
    auto record = repository->get_transcription(g.id);
    if (!record) return fail(record.error().message());
    if (!*record) return std::unexpected(CommandError::bare_message("Transcription not found: " + g.id));
    print_out(format_transcription(**record, format) + "\n");
    return {};
}

bool is_blank(std::string_view text) {
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

Outcome run_search(const Commands::Search& s, OutputFormat format) {
    auto repository = open_database();
    if (!repository) return std::unexpected(repository.error());
    std::vector<TranscriptionRecord> records;
    // A blank query matches nothing (the full-text engine would refuse an empty phrase).
    if (!is_blank(s.query)) {
        persistence::TranscriptionSearch search;
        search.text = s.query;
        search.limit = s.limit;
        search.offset = 0;
        auto found = repository->search_transcriptions(search);
        if (!found) return fail(found.error().message());
        records = std::move(*found);
    }
    print_out(format_transcriptions(records, format) + "\n");
    return {};
}

}  // namespace

std::string CommandError::line() const {
    if (bare) return message + "\n";
    return fmt::format("Error: {}\n", message);
}

bool is_video_extension(std::string_view extension) {
    for (std::string_view video : {"mp4", "mov", "mkv", "avi", "wmv", "mpg", "mts", "webm", "mpeg", "m2ts"})
        if (extension == video) return true;
    return false;
}

std::expected<void, CommandError> execute_command(Cli cli) {
    const OutputFormat format = cli.format;
    return std::visit(
        [&](const auto& command) -> Outcome {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, Commands::Transcribe>) return run_transcribe(command, format);
            else if constexpr (std::is_same_v<T, Commands::List>) return run_list(command, format);
            else if constexpr (std::is_same_v<T, Commands::Get>) return run_get(command, format);
            else if constexpr (std::is_same_v<T, Commands::Search>) return run_search(command, format);
            else if constexpr (std::is_same_v<T, Commands::Login>) return run_login(command, format);
            else if constexpr (std::is_same_v<T, Commands::Logout>) return run_logout(format);
            else if constexpr (std::is_same_v<T, Commands::Whoami>) return run_whoami(format);
            else return fail(fmt::format("the '{}' command is not built yet", command_name(cli.command)));
        },
        cli.command.command);
}

}  // namespace sorvanta::cli
