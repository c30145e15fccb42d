#include "features/transcription/transcribe_file.h"

#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "features/audio/wav.h"
#include "features/paths/paths.h"
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "features/transcription/orchestrator.h"
#include "features/transcription/speech_preparation.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace sorvanta::transcription {
namespace {

namespace fs = std::filesystem;
using providers::TranscriptionProviderId;
using providers::TranscriptionResult;

// The log target these lines always had.
constexpr const char* kLog = "sorvanta::cli::executor";

// Runs `job` on the blocking pool and waits for it. A job that throws comes
// back as the description of its failure instead of taking the process down.
template <typename F>
auto await_blocking(F&& job) -> std::expected<std::invoke_result_t<F>, std::string> {
    return platform::await_job(platform::run_blocking(std::forward<F>(job)), "background task failed");
}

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

// The recording as it is written before anything is sent, into a hidden
// file of the recordings folder: the decoded samples need not be kept (or
// copied) until the record is stored, so the trim can work in their buffer.
// The file is removed unless it is committed; a failure to write it is told
// only when the record is stored, as a failed store always was.
struct StagedRecording {
    std::optional<platform::TempFile> file;
    std::string error;          // why there is no file
    bool write_failed = false;  // the error is the system's, from writing the file
};

// `samples_read` is called once the samples are written, before the file
// reaches the disk: from then on the buffer may change.
StagedRecording stage_recording(const fs::path& recordings, std::span<const int16_t> samples,
                                const std::function<void()>& samples_read) {
    audio::Bytes storage;
    auto pieces = audio::wav_file_pieces(samples, storage);
    if (!pieces) return {std::nullopt, "Failed to encode WAV for storage: " + pieces.error().display()};
    // The name of an interrupted atomic write, so a killed run's leftover is
    // swept like theirs. Recordings are the user's own voice: private (0600).
    auto file = platform::TempFile::create_named(recordings / (".recording." + platform::new_uuid_v4() + ".tmp"));
    if (!file) return {std::nullopt, file.error(), true};
    for (std::string_view piece : *pieces)
        if (auto w = file->write(piece); !w) return {std::nullopt, w.error(), true};
    samples_read();
    if (auto synced = file->sync(); !synced) return {std::nullopt, synced.error(), true};
    return {std::move(*file), {}};
}

// Keeps the staged recording and saves the record in the database opened
// before anything was sent; returns the record's id. Once the recording is
// kept, every failure names it. The record borrows the result's text while
// it is saved and gives it back on every way out: a long transcript is held
// twice (the text and the raw text the row keeps), not three times.
std::expected<std::string, std::string> store_transcription(const persistence::Database& database,
                                                            TranscriptionResult& result, StagedRecording staged,
                                                            double duration_s, TranscriptionProviderId provider_id,
                                                            const TranscribeFileOptions& options) {
    const fs::path& data_dir = database.data_dir();
    const persistence::TranscriptionRepository repository(database);

    persistence::TranscriptionRecord record = persistence::TranscriptionRecord::new_record();
    record.raw_text = result.text;
    record.text = std::move(result.text);
    struct GiveBack {
        std::string& lent;
        std::string& owner;
        ~GiveBack() { owner = std::move(lent); }
    } give_back{record.text, result.text};
    record.duration_s = duration_s;
    record.provider = std::string(providers::as_str(provider_id));
    // The service's own model name is the most precise; the configured one the least.
    record.model = result.model.value_or(options.model.value_or(options.config_model));
    record.language = options.language;
    record.status = persistence::TranscriptionStatus::Complete;
    record.source = persistence::TranscriptionSource{persistence::TranscriptionSource::Kind::File, {}};
    record.source_notes = options.source_notes;

    const fs::path recording = persistence::recording_file_path(data_dir, record.created_at, record.id);
    if (!staged.file)
        return std::unexpected(staged.write_failed
                                   ? fmt::format("Failed to write recording to {}: {}", recording.string(), staged.error)
                                   : std::move(staged.error));
    if (auto kept = staged.file->commit_as(recording); !kept)
        return std::unexpected(fmt::format("Failed to write recording to {}: {}", recording.string(), kept.error()));
    record.recording_path = persistence::relative_to_data_dir(recording, data_dir);

    auto saved = repository.save_transcription(record);
    if (!saved)
        return std::unexpected(
            fmt::format("{} (the recording was kept at {})", saved.error().message(), recording.string()));
    return record.id;
}

}  // namespace

bool is_video_extension(std::string_view extension) {
    for (std::string_view video : {"mp4", "mov", "mkv", "avi", "wmv", "mpg", "mts", "webm", "mpeg", "m2ts"})
        if (extension == video) return true;
    return false;
}

std::expected<TranscribedFile, std::string> transcribe_file(const providers::ProviderPtr& provider,
                                                            TranscriptionProviderId provider_id,
                                                            const TranscribeFileOptions& options) {
    const std::string& path = options.path;
    SV_LOG_INFO(kLog, "Starting transcription provider={} file={:?}", providers::as_str(provider_id), path);

    // Nothing is decoded or sent (a paid request) when the result could not
    // be stored anyway: the data directory and the database (migrations
    // included) are opened first, and the database stays open for the store.
    fs::path data_dir;  // where the result is stored, when it is
    std::optional<persistence::Database> database;
    if (options.store) {
        auto dir = paths::data_dir();
        if (!dir) return std::unexpected(dir.error());
        auto opened = persistence::Database::open(*dir);
        if (!opened) return std::unexpected(opened.error().message());
        database = std::move(*opened);
        data_dir = std::move(*dir);
    }

    auto decoded = audio::decode_audio_file_blocking(path, options.display_name.empty() ? path : options.display_name);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    audio::DecodedAudio audio_in = std::move(*decoded);
    SV_LOG_INFO(kLog, "Audio decoded duration_s={}", audio_in.duration_s);

    // The recording is written from the decoded samples while they are
    // classified and the speech is scored; the trim works in their buffer
    // once the writing is done.
    const auto samples = std::make_shared<std::vector<int16_t>>(std::move(audio_in.samples));
    std::future<StagedRecording> staging;
    std::promise<void> staging_read;
    const std::shared_future<void> readers_done = staging_read.get_future().share();
    if (options.store) {
        staging = platform::run_blocking([recordings = data_dir / "recordings", decoded = std::span<const int16_t>(*samples),
                                          read = std::make_shared<std::promise<void>>(std::move(staging_read))] {
            // Told once, however the job ends, exceptions included.
            struct Done {
                std::promise<void>& read;
                bool told = false;
                void tell() {
                    if (!std::exchange(told, true)) read.set_value();
                }
                ~Done() { tell(); }
            } done{*read};
            return stage_recording(recordings, decoded, [&done] { done.tell(); });
        });
    } else {
        staging_read.set_value();
    }
    // Leaving by an exception (a thread that cannot be started) still waits
    // for the recording's writing, so its staged file goes with it.
    struct WaitForStaging {
        std::future<StagedRecording>& job;
        ~WaitForStaging() {
            if (job.valid()) job.wait();
        }
    } wait_for_staging{staging};

    const VadChoice vad = choose_batch_vad(options.batch_vad, *samples, options.extension);
    SV_LOG_INFO(kLog, "Selected batch VAD mode for CLI transcription mode={} reason={} file={:?}",
                audio::vad_engine_name(vad.engine), vad.reason, path);

    // A cloud service is sent the recording once its speech is scored; the
    // HTTP library is opened meanwhile.
    if (!is_on_device(provider_id)) platform::http::open_library_early();

    providers::TranscriptionRequest request;
    request.audio_path = path;
    request.language = options.language;
    request.vad_engine = vad.engine;
    const bool on_device = is_on_device(provider_id);
    std::optional<CloudTarget> cloud;
    if (!on_device) cloud = CloudTarget{request, provider, provider_id};
    auto prepared = await_blocking([samples, engine = vad.engine, readers_done, cloud = std::move(cloud)] {
        return prepare_speech(samples, engine, readers_done, cloud);
    });
    StagedRecording staged;
    if (staging.valid()) {
        auto written = platform::await_job(std::move(staging), "background task failed");
        staged = written ? std::move(*written) : StagedRecording{std::nullopt, std::move(written.error())};
    }
    if (!prepared) return std::unexpected("VAD task failed: " + prepared.error());
    if (!prepared->speech_found) return TranscribedFile{};
    const std::size_t trimmed = samples->size() - (on_device ? 0 : audio::silence_samples(audio::WavFormat{}));
    SV_LOG_INFO(kLog, "VAD trimmed: {:.1f}s -> {:.1f}s", audio_in.duration_s, static_cast<double>(trimmed) / 16000.0);
    request.vad_scores = std::move(prepared->scores);
    // A recording too long for one RIFF file is refused before anything is sent.
    if (auto header = audio::wav_header_i16(audio::WavFormat{}, trimmed); !header)
        return std::unexpected("Failed to encode trimmed WAV: " +
                               audio::AudioFileError::decode("Failed to finalize WAV: " + header.error()).display());

    auto result = on_device ? transcribe_samples_pipeline(std::move(*samples), std::move(request), provider, provider_id)
                            : transcribe_prepared_samples(samples, std::move(request), provider, provider_id,
                                                          std::move(prepared->early));
    if (!result) return std::unexpected(result.error().display());
    SV_LOG_INFO(kLog, "Transcription complete text_len={} duration_s={}", result->text.size(), result->duration_s);

    TranscribedFile out;
    if (options.store) {
        auto stored = store_transcription(*database, *result, std::move(staged), audio_in.duration_s, provider_id, options);
        if (stored) out.stored_id = std::move(*stored);
        else out.store_error = std::move(stored.error());
    }
    out.result = std::move(*result);
    return out;
}

}  // namespace sorvanta::transcription
