#include "features/transcription/transcribe_file.h"

#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "features/paths/paths.h"
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "features/transcription/orchestrator.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <type_traits>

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

// Saves the recording and the record; returns the record's id.
std::expected<std::string, std::string> store_transcription(const TranscriptionResult& result,
                                                            const audio::DecodedAudio& decoded,
                                                            TranscriptionProviderId provider_id,
                                                            const TranscribeFileOptions& options) {
    auto data_dir = paths::data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    auto database = persistence::Database::open(*data_dir);
    if (!database) return std::unexpected(database.error().message());
    const persistence::TranscriptionRepository repository(std::move(*database));

    persistence::TranscriptionRecord record = persistence::TranscriptionRecord::new_record();
    record.text = result.text;
    record.raw_text = result.text;
    record.duration_s = decoded.duration_s;
    record.provider = std::string(providers::as_str(provider_id));
    // The service's own model name is the most precise; the configured one the least.
    record.model = result.model.value_or(options.model.value_or(options.config_model));
    record.language = options.language;
    record.status = persistence::TranscriptionStatus::Complete;
    record.source = persistence::TranscriptionSource{persistence::TranscriptionSource::Kind::File, {}};
    record.source_notes = options.source_notes;

    const fs::path recording = persistence::recording_file_path(*data_dir, record.created_at, record.id);
    // Written straight from the decoded samples: a long recording is not
    // copied into a second buffer first.
    audio::Bytes storage;
    auto pieces = audio::wav_file_pieces(decoded.samples, storage);
    if (!pieces) return std::unexpected("Failed to encode WAV for storage: " + pieces.error().display());
    auto written = await_blocking([&recording, &pieces] {
        // Recordings are the user's own voice: private to the user.
        platform::AtomicWriteOptions private_file;
        private_file.new_file_mode = 0600;
        return platform::write_file_atomic(recording, std::span<const std::string_view>(*pieces), private_file);
    });
    if (!written) return std::unexpected(written.error());
    if (!*written)
        return std::unexpected(fmt::format("Failed to write recording to {}: {}", recording.string(), written->error()));
    record.recording_path = persistence::relative_to_data_dir(recording, *data_dir);

    auto saved = repository.save_transcription(std::move(record));
    if (!saved)
        return std::unexpected(
            fmt::format("{} (the recording was kept at {})", saved.error().message(), recording.string()));
    return saved->id;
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
    // be stored anyway.
    if (options.store) {
        auto data_dir = paths::data_dir();
        if (!data_dir) return std::unexpected(data_dir.error());
        if (auto ready = persistence::prepare_data_dir(*data_dir); !ready)
            return std::unexpected(ready.error().message());
    }

    auto decoded = await_blocking([path] { return audio::decode_audio_file(path); });
    if (!decoded) return std::unexpected(decoded.error());
    if (!*decoded) {
        // A decoder failure already reads "Failed to decode audio: ..."; the
        // prefix is given once, followed by the input's name.
        const auto& error = decoded->error();
        const std::string& name = options.display_name.empty() ? path : options.display_name;
        return std::unexpected(fmt::format("Failed to decode audio: {}: {}", name,
                                           error.kind == audio::AudioFileError::Kind::Decode ? error.message : error.display()));
    }
    const audio::DecodedAudio audio_in = std::move(**decoded);
    SV_LOG_INFO(kLog, "Audio decoded duration_s={}", audio_in.duration_s);

    const VadChoice vad = choose_batch_vad(options.batch_vad, audio_in.samples, options.extension);
    SV_LOG_INFO(kLog, "Selected batch VAD mode for CLI transcription mode={} reason={} file={:?}",
                audio::vad_engine_name(vad.engine), vad.reason, path);

    // The decoded samples are kept for the stored recording; what is sent
    // is the trimmed copy, with room for the silence appended before upload.
    const std::size_t spare = audio::silence_samples(audio::WavFormat{});
    auto trimmed_job = await_blocking([samples = std::span<const int16_t>(audio_in.samples), engine = vad.engine, spare] {
        return audio::trim_silence_blocking(samples, engine, spare);
    });
    if (!trimmed_job) return std::unexpected("VAD task failed: " + trimmed_job.error());
    const bool trimmed = trimmed_job->has_value();
    std::vector<int16_t> sent;
    providers::TranscriptionRequest request;
    request.audio_path = path;
    request.language = options.language;
    request.vad_engine = vad.engine;
    if (!*trimmed_job) {
        SV_LOG_INFO(kLog, "VAD scoring failed ({}), proceeding without trimming", trimmed_job->error());
        sent.reserve(audio_in.samples.size() + spare);
        sent.assign(audio_in.samples.begin(), audio_in.samples.end());
    } else {
        auto& trimmed = **trimmed_job;
        if (!trimmed.speech_found || trimmed.samples.empty()) return TranscribedFile{};
        SV_LOG_INFO(kLog, "VAD trimmed: {:.1f}s -> {:.1f}s", trimmed.input_duration_s, trimmed.duration_s);
        sent = std::move(trimmed.samples);
        request.vad_scores = std::move(trimmed.scores);
    }
    // A recording too long for one RIFF file is refused before anything is sent.
    if (auto header = audio::wav_header_i16(audio::WavFormat{}, sent.size()); !header)
        return std::unexpected(std::string(trimmed ? "Failed to encode trimmed WAV: " : "Failed to encode WAV: ") +
                               audio::AudioFileError::decode("Failed to finalize WAV: " + header.error()).display());

    auto result = transcribe_samples_pipeline(std::move(sent), std::move(request), provider, provider_id);
    if (!result) return std::unexpected(result.error().display());
    SV_LOG_INFO(kLog, "Transcription complete text_len={} duration_s={}", result->text.size(), result->duration_s);

    TranscribedFile out;
    if (options.store) {
        auto stored = store_transcription(*result, audio_in, provider_id, options);
        if (stored) out.stored_id = std::move(*stored);
        else out.store_error = std::move(stored.error());
    }
    out.result = std::move(*result);
    return out;
}

}  // namespace sorvanta::transcription
