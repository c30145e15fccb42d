#pragma once
// The `meetings` and `notes` sections of settings.json and the meetings
// storage folder they decide. The storage folder is the only thing this
// program takes from them; every other key is a desktop-application
// preference that is read and type-checked with its record.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

enum class CalendarPromptScope : std::uint8_t { events_with_attendees_or_meeting_links, events_with_meeting_links, all_timed_events };
enum class PrivateEventTitleBehavior : std::uint8_t { busy, hide, show };
enum class TrayRecordingBehavior : std::uint8_t { meeting_time_left, recording_elapsed, hide_while_recording };

struct MeetingCalendarSourceSetting {
    std::string source_id;  // sourceId
    bool enabled = false;   // enabled
    bool operator==(const MeetingCalendarSourceSetting&) const = default;
};

struct MeetingGoogleCalendarSourceSetting {
    std::string source_id;    // sourceId
    std::string calendar_id;  // calendarId
    std::string name;         // name
    bool operator==(const MeetingGoogleCalendarSourceSetting&) const = default;
};

struct MeetingGoogleCalendarAccountSetting {
    std::string account_id;    // accountId
    std::string label;         // label
    std::string connected_at;  // connectedAt
    std::vector<MeetingGoogleCalendarSourceSetting> sources;  // sources (empty when missing)
    bool operator==(const MeetingGoogleCalendarAccountSetting&) const = default;
};

struct MeetingDetectionSettings {
    bool enabled = true;
    std::uint32_t prompt_after_seconds = 2;          // promptAfterSeconds
    std::uint32_t active_poll_window_seconds = 30;   // activePollWindowSeconds
    std::uint32_t active_poll_interval_ms = 2000;    // activePollIntervalMs
    std::uint32_t backoff_poll_interval_ms = 5000;   // backoffPollIntervalMs
    std::uint32_t cooldown_minutes = 45;             // cooldownMinutes
    bool browser_meetings_enabled = true;            // browserMeetingsEnabled
    bool native_apps_enabled = true;                 // nativeAppsEnabled
    std::vector<std::string> disabled_app_identifiers;  // disabledAppIdentifiers
    std::vector<std::string> disabled_domains;          // disabledDomains
    bool operator==(const MeetingDetectionSettings&) const = default;
};

struct MeetingCalendarSettings {
    bool calendar_enabled = false;          // calendarEnabled
    bool system_calendar_enabled = false;   // systemCalendarEnabled
    std::vector<MeetingCalendarSourceSetting> calendar_sources;                 // calendarSources
    std::vector<MeetingGoogleCalendarAccountSetting> google_calendar_accounts;  // googleCalendarAccounts
    bool recording_prompts_enabled = true;  // recordingPromptsEnabled
    std::uint32_t prompt_timing_seconds = 10;  // promptTimingSeconds
    CalendarPromptScope prompt_scope = CalendarPromptScope::events_with_attendees_or_meeting_links;  // promptScope
    bool auto_open_meeting_links_enabled = false;  // autoOpenMeetingLinksEnabled
    std::uint32_t auto_open_timing_minutes = 1;    // autoOpenTimingMinutes
    bool show_meeting_name_in_tray = true;         // showMeetingNameInTray
    bool show_countdown_before_start = true;       // showCountdownBeforeStart
    bool show_time_left_during_meeting = true;     // showTimeLeftDuringMeeting
    bool show_today_meetings_in_tray_menu = true;  // showTodayMeetingsInTrayMenu
    std::uint32_t max_today_meetings_in_tray = 5;  // maxTodayMeetingsInTray
    bool show_declined_events_in_tray = false;     // showDeclinedEventsInTray
    std::uint32_t max_meeting_title_length = 28;   // maxMeetingTitleLength
    PrivateEventTitleBehavior private_event_title_behavior = PrivateEventTitleBehavior::busy;  // privateEventTitleBehavior
    TrayRecordingBehavior tray_recording_behavior = TrayRecordingBehavior::meeting_time_left;  // trayRecordingBehavior
    bool include_calendar_context_in_ai = true;    // includeCalendarContextInAi
    bool operator==(const MeetingCalendarSettings&) const = default;
};

struct MeetingsSettings {
    std::optional<std::string> storage_directory;                 // storageDirectory
    bool auto_ai = true;                                          // autoAi
    std::optional<std::uint32_t> auto_delete_recordings_after_days;  // autoDeleteRecordingsAfterDays
    std::optional<std::string> meeting_ai_prompt;                 // meetingAiPrompt
    bool zen_mode = false;                                        // zenMode
    bool keep_awake_while_recording = true;                       // keepAwakeWhileRecording
    bool auto_stop_idle_meetings = true;                          // autoStopIdleMeetings
    std::uint32_t auto_stop_idle_minutes = 5;                     // autoStopIdleMinutes
    bool auto_stop_ended_meetings = true;                         // autoStopEndedMeetings
    std::uint32_t auto_stop_ended_countdown_seconds = 10;         // autoStopEndedCountdownSeconds
    bool speaker_diarization = false;                             // speakerDiarization
    bool development_batch_diarization_finalization = false;      // developmentBatchDiarizationFinalization
    MeetingCalendarSettings calendar;                             // calendar
    MeetingDetectionSettings detection;                           // detection
    bool operator==(const MeetingsSettings&) const = default;
};

// The top-level section `notes`: an older place for the storage folder.
struct NotesSettings {
    std::optional<std::string> storage_directory;  // storageDirectory
    bool operator==(const NotesSettings&) const = default;
};

std::expected<MeetingsSettings, std::string> read_meetings_settings(const Json& value);
Json write_meetings_settings(const MeetingsSettings& meetings);
std::expected<NotesSettings, std::string> read_notes_settings(const Json& value);
Json write_notes_settings(const NotesSettings& notes);

// The sections by the section loading protocol; never fail.
MeetingsSettings load_meetings_settings();
NotesSettings load_notes_settings();

// The meetings storage folder: `meetings.storageDirectory` verbatim when it is
// present and not empty; else `notes.storageDirectory` trimmed of Unicode
// white space when that leaves text; else `notes` in the data directory.
// Never fails; creates nothing. (When not even the data directory can be
// found, the relative path `notes` is returned.)
std::filesystem::path meetings_storage_directory();

}  // namespace sorvanta::settings
