/*
 * Declares the schemas of the `meetings` section and of the older `notes` section, and wraps them
 * in read, write and load functions. The meetings schema nests calendar, Google-calendar account,
 * source and detection records. The storage folder is resolved in a fixed order: a non-empty
 * meetings storageDirectory, then the trimmed notes storageDirectory, then `notes` under the data
 * directory, then a bare relative `notes`. That answer is cached per settings generation and data
 * directory behind a mutex, but only when the sections consulted loaded cleanly.
 */
#include "features/settings/meetings_settings.h"

#include "features/paths/paths.h"
#include "platform/json/record.h"
#include "features/settings/section.h"
#include "platform/utf8.h"

#include <cstdint>
#include <mutex>

namespace sorvanta::settings {

using json::EnumTable;
using json::FieldOptions;
using json::Missing;
using json::Schema;

// Text-to-enumerator tables chosen by the tag argument's type, each built once as a function-local
// static.
static const EnumTable<CalendarPromptScope>& enum_table(CalendarPromptScope) {
    static const EnumTable<CalendarPromptScope> t{
        {"eventsWithAttendeesOrMeetingLinks", CalendarPromptScope::events_with_attendees_or_meeting_links},
        {"eventsWithMeetingLinks", CalendarPromptScope::events_with_meeting_links},
        {"allTimedEvents", CalendarPromptScope::all_timed_events},
    };
    return t;
}
static const EnumTable<PrivateEventTitleBehavior>& enum_table(PrivateEventTitleBehavior) {
    static const EnumTable<PrivateEventTitleBehavior> t{{"busy", PrivateEventTitleBehavior::busy},
                                                        {"hide", PrivateEventTitleBehavior::hide},
                                                        {"show", PrivateEventTitleBehavior::show}};
    return t;
}
static const EnumTable<TrayRecordingBehavior>& enum_table(TrayRecordingBehavior) {
    static const EnumTable<TrayRecordingBehavior> t{
        {"meetingTimeLeft", TrayRecordingBehavior::meeting_time_left},
        {"recordingElapsed", TrayRecordingBehavior::recording_elapsed},
        {"hideWhileRecording", TrayRecordingBehavior::hide_while_recording},
    };
    return t;
}

// Leaf records are built with Missing::required and no defaults function, unlike the section-level
// records below, which pass neither.
static const Schema<MeetingCalendarSourceSetting>& record_schema(const MeetingCalendarSourceSetting*) {
    using S = MeetingCalendarSourceSetting;
    static const auto s = Schema<S>("struct MeetingCalendarSourceSetting", Missing::required)
                              .field("sourceId", &S::source_id)
                              .field("enabled", &S::enabled);
    return s;
}

static const Schema<MeetingGoogleCalendarSourceSetting>& record_schema(const MeetingGoogleCalendarSourceSetting*) {
    using S = MeetingGoogleCalendarSourceSetting;
    static const auto s = Schema<S>("struct MeetingGoogleCalendarSourceSetting", Missing::required)
                              .field("sourceId", &S::source_id)
                              .field("calendarId", &S::calendar_id)
                              .field("name", &S::name);
    return s;
}

// Only sources overrides the schema-wide Missing::required, with Missing::record_default;
// accountId, label and connectedAt keep the required mode.
static const Schema<MeetingGoogleCalendarAccountSetting>& record_schema(const MeetingGoogleCalendarAccountSetting*) {
    using S = MeetingGoogleCalendarAccountSetting;
    static const auto s = Schema<S>("struct MeetingGoogleCalendarAccountSetting", Missing::required)
                              .field("accountId", &S::account_id)
                              .field("label", &S::label)
                              .field("connectedAt", &S::connected_at)
                              .field("sources", &S::sources, FieldOptions{.missing = Missing::record_default});
    return s;
}

// Passes no Missing mode or defaults function, unlike the leaf records above.
static const Schema<MeetingDetectionSettings>& record_schema(const MeetingDetectionSettings*) {
    using S = MeetingDetectionSettings;
    static const auto s = Schema<S>("struct MeetingDetectionSettings")
                              .field("enabled", &S::enabled)
                              .field("promptAfterSeconds", &S::prompt_after_seconds)
                              .field("activePollWindowSeconds", &S::active_poll_window_seconds)
                              .field("activePollIntervalMs", &S::active_poll_interval_ms)
                              .field("backoffPollIntervalMs", &S::backoff_poll_interval_ms)
                              .field("cooldownMinutes", &S::cooldown_minutes)
                              .field("browserMeetingsEnabled", &S::browser_meetings_enabled)
                              .field("nativeAppsEnabled", &S::native_apps_enabled)
                              .field("disabledAppIdentifiers", &S::disabled_app_identifiers)
                              .field("disabledDomains", &S::disabled_domains);
    return s;
}

static const Schema<MeetingCalendarSettings>& record_schema(const MeetingCalendarSettings*) {
    using S = MeetingCalendarSettings;
    static const auto s = Schema<S>("struct MeetingCalendarSettings")
                              .field("calendarEnabled", &S::calendar_enabled)
                              .field("systemCalendarEnabled", &S::system_calendar_enabled)
                              .field("calendarSources", &S::calendar_sources)
                              .field("googleCalendarAccounts", &S::google_calendar_accounts)
                              .field("recordingPromptsEnabled", &S::recording_prompts_enabled)
                              .field("promptTimingSeconds", &S::prompt_timing_seconds)
                              .field("promptScope", &S::prompt_scope)
                              .field("autoOpenMeetingLinksEnabled", &S::auto_open_meeting_links_enabled)
                              .field("autoOpenTimingMinutes", &S::auto_open_timing_minutes)
                              .field("showMeetingNameInTray", &S::show_meeting_name_in_tray)
                              .field("showCountdownBeforeStart", &S::show_countdown_before_start)
                              .field("showTimeLeftDuringMeeting", &S::show_time_left_during_meeting)
                              .field("showTodayMeetingsInTrayMenu", &S::show_today_meetings_in_tray_menu)
                              .field("maxTodayMeetingsInTray", &S::max_today_meetings_in_tray)
                              .field("showDeclinedEventsInTray", &S::show_declined_events_in_tray)
                              .field("maxMeetingTitleLength", &S::max_meeting_title_length)
                              .field("privateEventTitleBehavior", &S::private_event_title_behavior)
                              .field("trayRecordingBehavior", &S::tray_recording_behavior)
                              .field("includeCalendarContextInAi", &S::include_calendar_context_in_ai);
    return s;
}

// storageDirectory is the value find_meetings_storage_directory prefers; calendar and detection
// nest the records declared above.
static const Schema<MeetingsSettings>& record_schema(const MeetingsSettings*) {
    using S = MeetingsSettings;
    static const auto s = Schema<S>("struct MeetingsSettings")
                              .field("storageDirectory", &S::storage_directory)
                              .field("autoAi", &S::auto_ai)
                              .field("autoDeleteRecordingsAfterDays", &S::auto_delete_recordings_after_days)
                              .field("meetingAiPrompt", &S::meeting_ai_prompt)
                              .field("zenMode", &S::zen_mode)
                              .field("keepAwakeWhileRecording", &S::keep_awake_while_recording)
                              .field("autoStopIdleMeetings", &S::auto_stop_idle_meetings)
                              .field("autoStopIdleMinutes", &S::auto_stop_idle_minutes)
                              .field("autoStopEndedMeetings", &S::auto_stop_ended_meetings)
                              .field("autoStopEndedCountdownSeconds", &S::auto_stop_ended_countdown_seconds)
                              .field("speakerDiarization", &S::speaker_diarization)
                              .field("developmentBatchDiarizationFinalization",
                                     &S::development_batch_diarization_finalization)
                              .field("calendar", &S::calendar)
                              .field("detection", &S::detection);
    return s;
}

// NotesSettings has no defaults for the array form: `[]` fails with the
// length error, while an object without the key reads as absent.
static const Schema<NotesSettings>& record_schema(const NotesSettings*) {
    static const auto s = Schema<NotesSettings>("struct NotesSettings", Missing::required)
                              .field("storageDirectory", &NotesSettings::storage_directory);
    return s;
}

namespace {
// Selects the record_schema overload by the type of a null pointer that is never dereferenced.
template <class R>
const Schema<R>& schema_of() {
    return record_schema(static_cast<const R*>(nullptr));
}
}  // namespace

// Schema read only: no folder fallback or trimming is applied here.
std::expected<MeetingsSettings, std::string> read_meetings_settings(const Json& value) {
    return schema_of<MeetingsSettings>().read(value);
}
Json write_meetings_settings(const MeetingsSettings& meetings) { return schema_of<MeetingsSettings>().write(meetings); }
std::expected<NotesSettings, std::string> read_notes_settings(const Json& value) {
    return schema_of<NotesSettings>().read(value);
}
Json write_notes_settings(const NotesSettings& notes) { return schema_of<NotesSettings>().write(notes); }

// Both loaders keep only the record and drop the section source, which the storage-directory
// look-up needs for its cache decision.
MeetingsSettings load_meetings_settings() { return load_section("meetings", schema_of<MeetingsSettings>()).record; }
NotesSettings load_notes_settings() { return load_section("notes", schema_of<NotesSettings>()).record; }

namespace {

// The folder and whether it may be kept for the same document: only when
// both sections loaded without a warning, so that a damaged section still
// warns on every look-up as it always has.
struct StorageDirectory {
    std::filesystem::path path;
    // True only when every section consulted came from a stored or absent source.
    bool cacheable;
};

StorageDirectory find_meetings_storage_directory() {
    // The meetings value is taken verbatim (blanks and "~" included); the
    // older notes value is trimmed first.
    auto clean = [](SectionSource source) { return source == SectionSource::stored || source == SectionSource::absent; };
    auto meetings = load_section("meetings", schema_of<MeetingsSettings>());
    // A non-empty meetings value wins without looking at notes, so caching then depends on the
    // meetings source alone. A blank such as " " is non-empty and is used as the path.
    if (meetings.record.storage_directory && !meetings.record.storage_directory->empty())
        return {std::filesystem::path(*meetings.record.storage_directory), clean(meetings.source)};
    auto notes = load_section("notes", schema_of<NotesSettings>());
    // From here both sections count: a non-clean notes section stops caching even when the
    // data-directory fallback is used.
    const bool cacheable = clean(meetings.source) && clean(notes.source);
    if (notes.record.storage_directory) {
        // "  ~/Notes " gives "~/Notes"; a value that trims to nothing falls through to the data
        // directory.
        auto trimmed = platform::trim_white_space(*notes.record.storage_directory);
        if (!trimmed.empty()) return {std::filesystem::path(std::string(trimmed)), cacheable};
    }
    // The data directory is asked for only after both sections give no usable folder.
    auto data = paths::data_dir();
    // Without a data directory the result is a relative `notes`, which the filesystem resolves
    // against the current working directory when it is used.
    if (!data) return {std::filesystem::path("notes"), cacheable};
    return {*data / "notes", cacheable};
}

}  // namespace

// Returns the folder from find_meetings_storage_directory, served from a process-wide cache while
// its key still matches.
std::filesystem::path meetings_storage_directory() {
    // Meetings ask for their folder once or twice per meeting; decoding two
    // sections each time was most of a search's time. The answer is kept
    // for as long as the settings document and the data directory are the
    // same ones.
    struct Cached {
        // Guards the three fields below; held only to compare or to store, never during the
        // look-up.
        std::mutex mutex;
        // Generation and data directory together form the cache key; path is the answer stored for
        // them.
        std::uint64_t generation = 0;
        std::filesystem::path data_dir;
        std::filesystem::path path;
    };
    static Cached cached;
    // Read before the look-up so that a settings write during it shows up as a changed generation
    // at the check below.
    const std::uint64_t generation = settings_generation();
    auto data = paths::data_dir();
    // An unavailable data directory is compared as an empty path.
    const std::filesystem::path data_dir = data ? *data : std::filesystem::path();
    {
        // A hit needs both the generation and the data directory to match, so a different data
        // directory misses even when the settings are unchanged.
        std::lock_guard lock(cached.mutex);
        if (cached.generation == generation && cached.data_dir == data_dir) return cached.path;
    }
    // Runs outside the lock: callers that miss at the same time each do the look-up, and the last
    // one to store wins.
    auto found = find_meetings_storage_directory();
    // Kept only when the document did not change during the look-up (the
    // first look-up loads it, so the second one fills the cache).
    if (found.cacheable && settings_generation() == generation) {
        std::lock_guard lock(cached.mutex);
        cached.generation = generation;
        cached.data_dir = data_dir;
        cached.path = found.path;
    }
    // A non-cacheable answer is still returned, so the next call repeats the look-up and any
    // warning it gives.
    return found.path;
}

}  // namespace sorvanta::settings
