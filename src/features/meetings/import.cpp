#include "features/meetings/import.h"

#include "features/audio/audio_encode.h"
#include "features/audio/audio_file.h"
#include "features/audio/vad.h"
#include "features/meetings/import_lock.h"
#include "features/meetings/import_records.h"
#include "features/meetings/queries.h"
#include "features/meetings/transcript_file.h"
#include "features/transcription/whisper_hallucination.h"
#include "platform/ids.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/time.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
using persistence::Database;
using Outcome = std::expected<void, std::string>;

constexpr const char* kLog = "sorvanta::cli::meeting_import";
constexpr double kSampleRate = 16000.0;
constexpr std::uint32_t kMinSilenceGapMs = 300;

// Meeting statements fail with the database layer's own text.
std::unexpected<std::string> fail(const persistence::DatabaseError& error) { return std::unexpected(error.detail); }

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

// Transcribes the segments one at a time, storing each finished one at once.
// When every request failed, nothing could be stored: that is the import's
// failure, given with the first segment's error. A segment answered with no
// text is not a failure (a recording may hold no words).
Outcome transcribe_segments(const Database& db, const std::string& meeting_id, std::int32_t session,
                            std::vector<audio::AudioSegment> segments, const providers::ProviderPtr& provider,
                            const std::optional<std::string>& language, const ImportProgress& progress) {
    const std::size_t total = segments.size();
    std::size_t failed = 0;
    std::string first_failure;
    for (std::size_t i = 0; i < total; ++i) {
        // Taken out of the list, so its samples are released with this turn.
        const audio::AudioSegment segment = std::move(segments[i]);
        auto wav = audio::write_wav_bytes(segment.samples);
        if (!wav) return std::unexpected("Failed to encode segment WAV");
        providers::TranscriptionRequest request;
        request.audio_data = std::move(*wav);
        request.mime_type = "audio/wav";
        request.file_extension = "wav";
        request.language = language;
        request.audio_duration_s = static_cast<double>(segment.samples.size()) / kSampleRate;
        auto result = provider->transcribe(std::move(request));
        if (!result) {
            const std::string line = fmt::format("Segment {}/{} failed: {}", i + 1, total, result.error().display());
            if (progress.segment_failed) progress.segment_failed(line);
            if (failed++ == 0) first_failure = line;
            continue;
        }
        const std::string text = transcription::strip_hallucinated_urls(result->text);
        if (!text.empty()) {
            auto stored = insert_meeting_segment(db, meeting_id, segment.source, text, segment.start_s,
                                                 segment.start_s + segment.duration_s, session);
            if (!stored) return fail(stored.error());
        }
        if (progress.segment_transcribed) progress.segment_transcribed(i + 1, total);
    }
    if (total > 0 && failed == total)
        return std::unexpected(fmt::format("No segment could be transcribed: {}", first_failure));
    return {};
}

// Everything of the import after its meeting row exists. `completed` tells
// whether the meeting reached "complete" before a later step failed.
std::expected<ImportedMeeting, std::string> import_into_meeting(const Database& db, const ImportRequest& request,
                                                                const std::string& id,
                                                                const providers::ProviderPtr& provider,
                                                                const AutoTitleChat& title_chat,
                                                                const ImportProgress& progress, bool& completed) {
    const fs::path& file = request.file;
    std::vector<std::string> folders;
    if (request.folder) {
        auto chain = meeting_folder_chain(db, *request.folder);
        if (!chain) return fail(chain.error());
        folders = std::move(*chain);
    }
    auto notes = create_meeting_files(id, request.name, folders);
    if (!notes) return std::unexpected(fmt::format("Failed to create meeting files: {}", notes.error()));
    if (auto set = set_meeting_notes_file(db, id, *notes); !set) return fail(set.error());

    // Named as the user gave it, as `transcribe` names the file it could not decode.
    auto decoded = audio::decode_audio_file_blocking(file.native(), platform::to_utf8_lossy(file.native()));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::vector<int16_t> samples = std::move(decoded->samples);
    ImportedMeeting imported;
    imported.id = id;
    imported.duration_s = decoded->duration_s;
    const double duration_s = imported.duration_s;
    SV_LOG_INFO(kLog, "Decoded import audio meeting_id={} duration_s={}", id, duration_s);

    std::optional<std::string> started_at;
    if (auto modified = modification_time(file)) started_at = file_time_rfc3339(*modified);
    if (auto set = set_meeting_started_at(db, id, started_at ? *started_at : platform::current_time_text()); !set)
        return fail(set.error());
    if (auto set = update_meeting_status(db, id, "processing"); !set) return fail(set.error());
    auto session = next_meeting_session(db, id);
    if (!session) return fail(session.error());
    std::optional<std::string> source_name = last_component(file);
    if (source_name && !platform::is_valid_utf8(*source_name)) source_name.reset();
    auto source = add_meeting_audio_source(db, id, *session, "import", source_name, 0.0);
    if (!source) return fail(source.error());
    if (auto set = set_audio_source_end(db, *source, duration_s); !set) return fail(set.error());

    // Counts the recording's length once and completes the meeting.
    auto finish = [&]() -> Outcome {
        if (auto added = append_meeting_recording(db, id, std::nullopt, duration_s); !added) return fail(added.error());
        if (auto set = update_meeting_status(db, id, "complete"); !set) return fail(set.error());
        completed = true;
        return {};
    };

    if (!provider) {
        if (auto done = finish(); !done) return std::unexpected(std::move(done.error()));
        return imported;
    }

    const std::uint32_t gap_ms = import_silence_gap_ms(settings::load_audio_settings());
    auto segmented = platform::await_job(platform::run_blocking([samples = std::move(samples), gap_ms]() mutable {
                                             return audio::segment_speech_blocking(std::move(samples), gap_ms);
                                         }),
                                         "VAD task failed");
    if (!segmented) return std::unexpected(std::move(segmented.error()));
    if (!*segmented) return std::unexpected(fmt::format("VAD failed: {}", segmented->error()));
    std::vector<audio::AudioSegment> segments = std::move(**segmented);
    SV_LOG_INFO(kLog, "VAD segmentation complete meeting_id={} segments={}", id, segments.size());

    if (segments.empty()) {
        if (auto done = finish(); !done) return std::unexpected(std::move(done.error()));
        imported.outcome = ImportedMeeting::Outcome::no_speech;
        return imported;
    }

    if (auto done = transcribe_segments(db, id, *session, std::move(segments), provider, request.language, progress);
        !done)
        return std::unexpected(std::move(done.error()));

    if (auto added = append_meeting_recording(db, id, std::nullopt, duration_s); !added) return fail(added.error());
    if (auto written = write_meeting_transcript_file(db, id); !written && progress.transcript_not_written)
        progress.transcript_not_written(written.error());
    if (auto set = update_meeting_status(db, id, "complete"); !set) return fail(set.error());
    completed = true;
    // Titling is best effort: every failure is a debug line.
    if (title_chat) {
        if (auto titled = auto_title_meeting(db, title_chat, id); !titled)
            SV_LOG_DEBUG(kLog, "Auto-title skipped: {}", titled.error());
    }

    auto stored = list_meeting_segments(db, id);
    if (!stored) return fail(stored.error());
    imported.outcome = ImportedMeeting::Outcome::transcribed;
    imported.segments = std::move(*stored);
    return imported;
}

}  // namespace

std::expected<void, std::string> check_import_file(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::unexpected(fmt::format("File not found: {}", file.native()));
    // A folder, a pipe or a device is refused before anything is made.
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("Not a regular file: {}", file.native()));
    return {};
}

std::expected<ImportedMeeting, std::string> import_meeting(const Database& db, const ImportRequest& request,
                                                           const providers::ProviderPtr& provider,
                                                           const AutoTitleChat& title_chat,
                                                           const ImportProgress& progress) {
    // Held while the import runs: a later command that can take it knows
    // this import is gone and marks its meeting failed.
    const std::string id = platform::new_uuid_v4();
    auto lock = ImportLock::acquire(db.data_dir(), id);
    if (!lock) return std::unexpected(std::move(lock.error()));

    bool created = false;
    bool completed = false;
    std::expected<ImportedMeeting, std::string> done = std::unexpected(std::string());
    if (auto meeting = create_meeting(db, id, request.name, request.folder); meeting) {
        created = true;
        done = import_into_meeting(db, request, id, provider, title_chat, progress, completed);
    } else {
        done = fail(meeting.error());
    }
    if (done || completed) return done;
    // Nothing that stopped half-way may look alive. When the mark cannot be
    // made now (a full disk, a busy database), the lock file stays behind and
    // the next `meetings` command makes it, before any meetings command shows it.
    if (!update_meeting_status(db, id, "failed")) lock->abandon();
    // A retry makes another meeting: the user is told this one stays.
    if (created) done.error() += fmt::format(" (meeting {} kept as failed)", id);
    return done;
}

std::string import_meeting_name(const std::optional<std::string>& name, const fs::path& file) {
    if (name) return *name;
    if (auto component = last_component(file)) {
        std::string stem = stem_of(*component);
        if (platform::is_valid_utf8(stem)) return stem;
    }
    return "Imported meeting";
}

std::optional<std::string> file_time_rfc3339(const FileTime& time) {
    // Years 1 to 9999: what the time text's four digits hold.
    constexpr std::int64_t kFirst = -62'135'596'800, kLast = 253'402'300'799;
    if (time.seconds < kFirst || time.seconds > kLast || time.nanoseconds < 0 || time.nanoseconds >= 1'000'000'000)
        return std::nullopt;
    return platform::time_text(time.seconds, static_cast<std::uint32_t>(time.nanoseconds));
}

std::uint32_t import_silence_gap_ms(const settings::AudioSettings& audio) {
    switch (audio.meetings_silence_gap) {
        case settings::SilenceGap::short_gap: return 800;
        case settings::SilenceGap::long_gap: return 1500;
        case settings::SilenceGap::custom: return std::max(audio.meetings_silence_gap_custom_ms, kMinSilenceGapMs);
    }
    return 800;
}

}  // namespace sorvanta::meetings
