#include "cli/meeting_import.h"

#include "cli/config.h"
#include "cli/meeting_commands.h"
#include "cli/meeting_output.h"
#include "cli/output.h"
#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "features/llm/llm.h"
#include "features/meetings/auto_title.h"
#include "features/meetings/import_lock.h"
#include "features/meetings/import_records.h"
#include "features/meetings/queries.h"
#include "features/meetings/transcript_file.h"
#include "features/paths/paths.h"
#include "features/transcription/factory.h"
#include "features/transcription/whisper_hallucination.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/time.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvanta::cli {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, CommandError>;
using persistence::Database;

constexpr const char* kLog = "sorvanta::cli::meeting_import";
constexpr double kSampleRate = 16000.0;
constexpr std::uint32_t kMinSilenceGapMs = 300;

std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }
// Meeting statements show the database layer's own text.
std::unexpected<CommandError> fail(const persistence::DatabaseError& error) { return fail(error.detail); }

// The last component of the path as written: trailing "/" and "." steps are
// not names; ".." and the empty text have none.
std::optional<std::string> last_component(const fs::path& file) {
    std::string_view text = file.native();
    for (;;) {
        while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
        if (text.ends_with("/.")) text.remove_suffix(2);
        else break;
    }
    const std::size_t slash = text.rfind('/');
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

// The name without its last extension; a name whose only dot leads keeps it.
std::string stem_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// Runs a blocking job and waits for it; a job that threw gives its failure text.
template <typename F>
auto await_blocking(F&& job) -> std::expected<std::invoke_result_t<F>, std::string> {
    auto future = platform::run_blocking(std::forward<F>(job));
    try {
        return future.get();
    } catch (...) {
        return std::unexpected(platform::describe_failure(std::current_exception()));
    }
}

// The import's JSON result, keys inserted in sorted order.
void print_json(const nlohmann::ordered_json& object) { print_out(to_pretty_json(object) + "\n"); }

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

// The titling step: skipped silently without a usable language model;
// every other failure is a debug line. The language-model state (and a
// llama-server it started) ends with this function.
void title_meeting(const Database& db, const std::string& meeting_id) {
    auto record = llm::resolve_active_llm_provider();
    if (!record) return;
    if (auto valid = llm::validate_llm_provider_config(*record); !valid) return;
    auto state = llm::new_llm_state();
    llm::configure_llm(*state, std::move(*record));
    const meetings::AutoTitleChat chat = [&](std::string_view system_prompt, std::string_view user_message,
                                             float temperature) -> std::expected<std::string, std::string> {
        std::vector<llm::ChatMessage> messages{{"user", std::string(user_message)}};
        auto reply = llm::llm_chat_completion(*state, std::move(messages), system_prompt, temperature, &db,
                                              llm::ProviderMetricOperation::meeting_ai);
        if (!reply) return std::unexpected(reply.error().display());
        return std::move(reply->text);
    };
    if (auto titled = meetings::auto_title_meeting(db, chat, meeting_id); !titled)
        SV_LOG_DEBUG(kLog, "Auto-title skipped: {}", titled.error());
}

// Transcribes the segments one at a time, storing each finished one at once.
// When every request failed, nothing could be stored: that is the import's
// failure, given with the first segment's error. A segment answered with no
// text is not a failure (a recording may hold no words).
Outcome transcribe_segments(const Database& db, const std::string& meeting_id, std::int32_t session,
                            std::vector<audio::AudioSegment> segments, const providers::ProviderPtr& provider,
                            const std::optional<std::string>& language) {
    const std::size_t total = segments.size();
    std::size_t failed = 0;
    std::string first_failure;
    for (std::size_t i = 0; i < total; ++i) {
        // Taken out of the list, so its samples are released with this turn.
        const audio::AudioSegment segment = std::move(segments[i]);
        auto wav = audio::write_wav_bytes(segment.samples);
        if (!wav) return fail("Failed to encode segment WAV");
        providers::TranscriptionRequest request;
        request.audio_data = std::move(*wav);
        request.mime_type = "audio/wav";
        request.file_extension = "wav";
        request.language = language;
        request.audio_duration_s = static_cast<double>(segment.samples.size()) / kSampleRate;
        auto result = provider->transcribe(std::move(request));
        if (!result) {
            const std::string line = fmt::format("Segment {}/{} failed: {}", i + 1, total, result.error().display());
            print_err(line + "\n");
            if (failed++ == 0) first_failure = line;
            continue;
        }
        const std::string text = transcription::strip_hallucinated_urls(result->text);
        if (!text.empty()) {
            auto stored = meetings::insert_meeting_segment(db, meeting_id, segment.source, text, segment.start_s,
                                                           segment.start_s + segment.duration_s, session);
            if (!stored) return fail(stored.error());
        }
        print_err(fmt::format("Transcribed segment {}/{}\n", i + 1, total));
    }
    if (total > 0 && failed == total) return fail(fmt::format("No segment could be transcribed: {}", first_failure));
    return {};
}

// Everything of the import after its meeting row exists. `completed` tells
// whether the meeting reached "complete" before a later step failed.
Outcome import_into_meeting(const Database& db, const MeetingsCommand::Import& options, OutputFormat format,
                            const std::string& id, const std::string& name, const providers::ProviderPtr& provider,
                            bool& completed) {
    const fs::path& file = options.file;
    std::vector<std::string> folders;
    if (options.folder) {
        auto chain = meetings::meeting_folder_chain(db, *options.folder);
        if (!chain) return fail(chain.error());
        folders = std::move(*chain);
    }
    auto notes = meetings::create_meeting_files(id, name, folders);
    if (!notes) return fail(fmt::format("Failed to create meeting files: {}", notes.error()));
    if (auto set = meetings::set_meeting_notes_file(db, id, *notes); !set) return fail(set.error());

    auto decoded = await_blocking([path = file.native()] { return audio::decode_audio_file(path); });
    if (!decoded) return fail(decoded.error());
    if (!*decoded) return fail(decoded->error().decode_failure());
    std::vector<int16_t> samples = std::move((*decoded)->samples);
    const double duration_s = (*decoded)->duration_s;
    SV_LOG_INFO(kLog, "Decoded import audio meeting_id={} duration_s={}", id, duration_s);

    std::optional<std::string> started_at;
    if (auto modified = meetings::modification_time(file)) started_at = file_time_rfc3339(*modified);
    if (auto set = meetings::set_meeting_started_at(db, id, started_at ? *started_at : platform::current_time_text());
        !set)
        return fail(set.error());
    if (auto set = meetings::update_meeting_status(db, id, "processing"); !set) return fail(set.error());
    auto session = meetings::next_meeting_session(db, id);
    if (!session) return fail(session.error());
    std::optional<std::string> source_name = last_component(file);
    if (source_name && !platform::is_valid_utf8(*source_name)) source_name.reset();
    auto source = meetings::add_meeting_audio_source(db, id, *session, "import", source_name, 0.0);
    if (!source) return fail(source.error());
    if (auto set = meetings::set_audio_source_end(db, *source, duration_s); !set) return fail(set.error());

    // Counts the recording's length once and completes the meeting.
    auto finish = [&]() -> Outcome {
        if (auto added = meetings::append_meeting_recording(db, id, std::nullopt, duration_s); !added)
            return fail(added.error());
        if (auto set = meetings::update_meeting_status(db, id, "complete"); !set) return fail(set.error());
        completed = true;
        return {};
    };

    if (options.no_transcribe) {
        if (auto done = finish(); !done) return done;
        print_bare_result(id, std::nullopt, false, format);
        return {};
    }

    const std::uint32_t gap_ms = import_silence_gap_ms(settings::load_audio_settings());
    auto segmented = platform::await_job(platform::run_blocking([samples = std::move(samples), gap_ms]() mutable {
                                             return audio::segment_speech_blocking(std::move(samples), gap_ms);
                                         }),
                                         "VAD task failed");
    if (!segmented) return fail(segmented.error());
    if (!*segmented) return fail(fmt::format("VAD failed: {}", segmented->error()));
    std::vector<audio::AudioSegment> segments = std::move(**segmented);
    SV_LOG_INFO(kLog, "VAD segmentation complete meeting_id={} segments={}", id, segments.size());

    if (segments.empty()) {
        if (auto done = finish(); !done) return done;
        print_err(fmt::format("No speech detected in {}\n", file.native()));
        print_bare_result(id, 0, true, format);
        return {};
    }

    if (auto done = transcribe_segments(db, id, *session, std::move(segments), provider, options.language); !done)
        return done;

    if (auto added = meetings::append_meeting_recording(db, id, std::nullopt, duration_s); !added)
        return fail(added.error());
    if (auto written = meetings::write_meeting_transcript_file(db, id); !written)
        print_err(fmt::format("Warning: failed to write transcript file: {}\n", written.error()));
    if (auto set = meetings::update_meeting_status(db, id, "complete"); !set) return fail(set.error());
    completed = true;
    title_meeting(db, id);

    auto stored = meetings::list_meeting_segments(db, id);
    if (!stored) return fail(stored.error());
    if (format == OutputFormat::json) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["duration_s"] = std::isfinite(duration_s) ? nlohmann::ordered_json(duration_s) : nlohmann::ordered_json();
        object["id"] = id;
        object["segments"] = stored->size();
        object["transcribed"] = true;
        print_json(object);
        return {};
    }
    print_err(fmt::format("Created meeting {}\n", id));
    print_out(print_meeting_transcript(*stored, OutputFormat::text) + "\n");
    return {};
}

}  // namespace

std::string import_meeting_name(const std::optional<std::string>& name, const fs::path& file) {
    if (name) return *name;
    if (auto component = last_component(file)) {
        std::string stem = stem_of(*component);
        if (platform::is_valid_utf8(stem)) return stem;
    }
    return "Imported meeting";
}

std::optional<std::string> file_time_rfc3339(const meetings::FileTime& time) {
    // Nanoseconds since 1970 in 64 bits reach about 292 years either way.
    constexpr std::int64_t kLimit = 9'000'000'000;
    if (time.seconds <= -kLimit || time.seconds >= kLimit) return std::nullopt;
    const auto since_epoch = std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds);
    return platform::time_text(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

std::uint32_t import_silence_gap_ms(const settings::AudioSettings& audio) {
    switch (audio.meetings_silence_gap) {
        case settings::SilenceGap::short_gap: return 800;
        case settings::SilenceGap::long_gap: return 1500;
        case settings::SilenceGap::custom: return std::max(audio.meetings_silence_gap_custom_ms, kMinSilenceGapMs);
    }
    return 800;
}

std::expected<void, CommandError> run_meeting_import(const MeetingsCommand::Import& options, OutputFormat format) {
    const fs::path& file = options.file;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return fail(fmt::format("File not found: {}", file.native()));
    // A folder, a pipe or a device is refused before anything is made.
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("Not a regular file: {}", file.native()));

    // An import that cannot transcribe is refused before anything is written.
    providers::ProviderPtr provider;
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
    const Database& db = *database;
    clean_up_after_killed_meeting_runs(db);
    auto data_dir = paths::data_dir();
    if (!data_dir) return fail(data_dir.error());

    // Held while the import runs: a later command that can take it knows
    // this import is gone and marks its meeting failed.
    const std::string id = platform::new_uuid_v4();
    auto lock = meetings::ImportLock::acquire(*data_dir, id);
    if (!lock) return fail(lock.error());

    const std::string name = import_meeting_name(options.name, file);
    auto meeting = meetings::create_meeting(db, id, name, options.folder);
    if (!meeting) return fail(meeting.error());
    bool completed = false;
    auto done = import_into_meeting(db, options, format, id, name, provider, completed);
    // Nothing that stopped half-way may look alive.
    if (!done && !completed) (void)meetings::update_meeting_status(db, id, "failed");
    return done;
}

}  // namespace sorvanta::cli
