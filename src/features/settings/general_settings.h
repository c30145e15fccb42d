#pragma once
// The `general` section of settings.json. This program acts on four keys:
// `deviceId` and `telemetryLevel` (usage analytics), `modelsDirectory` (the
// models folder) and `language` (the language lists of the dictionary).
// Every other key is a desktop-application preference that is read, kept and
// written back unchanged.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "features/settings/store.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

enum class TelemetryLevel : std::uint8_t { off, on };
enum class UpdateChannel : std::uint8_t { beta, stable };
// Read leniently: the legacy texts "electronicStart", "electronicStop" and
// "electronicCancel" give the three chimes, anything unknown gives `none`.
enum class SoundCue : std::uint8_t { start_chime, finish_chime, cancel_chime, custom, none };
enum class BarPosition : std::uint8_t {
    top_left, top_center, top_right, middle_left, middle_center, middle_right,
    bottom_left, bottom_center, bottom_right, menu_bar_center, menu_bar_right,
};
enum class MenuBarIconColor : std::uint8_t { auto_color, light, dark };
enum class GeneralStyle : std::uint8_t { playful, professional };
// Type of the legacy keys soundPreset / startSoundPreset / stopSoundPreset /
// cancelSoundPreset, which the loader turns into sound cues.
enum class SoundPreset : std::uint8_t { pop, keyboard, electronic, none };

std::string_view to_string(TelemetryLevel value);
std::string_view to_string(SoundCue value);

struct CustomSoundCue {
    std::string id;
    std::string name;
    std::string path;
    bool operator==(const CustomSoundCue&) const = default;
};

// 53 keys; the comments give each JSON key.
struct GeneralSettings {
    bool open_window_on_launch = true;                       // openWindowOnLaunch
    bool show_in_menu_bar = true;                            // showInMenuBar
    bool launch_on_startup = true;                           // launchOnStartup
    double zoom_level = 1.0;                                 // zoomLevel
    double overlay_zoom_level = 1.0;                         // overlayZoomLevel
    bool show_recording_panel = true;                        // showRecordingPanel
    bool show_recording_panel_when_idle = true;              // showRecordingPanelWhenIdle
    bool show_live_transcript_preview = true;                // showLiveTranscriptPreview
    std::uint32_t bar_live_preview_lines = 3;                // barLivePreviewLines
    bool close_overlay_after_run = false;                    // closeOverlayAfterRun
    TelemetryLevel telemetry_level = TelemetryLevel::on;     // telemetryLevel
    std::string device_id;                                   // deviceId (a new UUID in the defaults)
    bool allow_system_media_controls = false;                // allowSystemMediaControls
    bool screen_sharing_privacy = false;                     // screenSharingPrivacy
    bool show_mission_control_identity_preview = false;      // showMissionControlIdentityPreview
    bool show_sorvanta_bar_in_screen_capture = false;        // showSorvantaBarInScreenCapture
    bool hide_dock_icon = false;                             // hideDockIcon
    std::optional<std::string> skipped_version;              // skippedVersion
    UpdateChannel update_channel = UpdateChannel::stable;    // updateChannel
    std::optional<std::string> language;                     // language
    bool has_completed_onboarding = false;                   // hasCompletedOnboarding
    bool show_system_notifications = true;                   // showSystemNotifications
    bool notify_dictionary_suggestions = true;               // notifyDictionarySuggestions
    bool sound_effects_enabled = false;                      // soundEffectsEnabled
    SoundCue start_sound_cue = SoundCue::start_chime;        // startSoundCue
    SoundCue stop_sound_cue = SoundCue::finish_chime;        // stopSoundCue
    SoundCue cancel_sound_cue = SoundCue::cancel_chime;      // cancelSoundCue
    std::optional<std::string> start_sound_custom_path;      // startSoundCustomPath
    std::optional<std::string> stop_sound_custom_path;       // stopSoundCustomPath
    std::optional<std::string> cancel_sound_custom_path;     // cancelSoundCustomPath
    std::optional<std::string> start_sound_custom_id;        // startSoundCustomId
    std::optional<std::string> stop_sound_custom_id;         // stopSoundCustomId
    std::optional<std::string> cancel_sound_custom_id;       // cancelSoundCustomId
    std::vector<CustomSoundCue> custom_sound_cues;           // customSoundCues
    double start_sound_volume = 0.5;                         // startSoundVolume
    double stop_sound_volume = 0.5;                          // stopSoundVolume
    double cancel_sound_volume = 0.5;                        // cancelSoundVolume
    std::uint64_t start_sound_max_wait_ms = 200;             // startSoundMaxWaitMs
    bool show_overlay_for_scratchpad_recording = false;      // showOverlayForScratchpadRecording
    BarPosition bar_position = BarPosition::menu_bar_center; // barPosition
    MenuBarIconColor menu_bar_icon_color = MenuBarIconColor::dark;  // menuBarIconColor
    bool auto_update = true;                                 // autoUpdate
    bool auto_restart_after_update = false;                  // autoRestartAfterUpdate
    std::optional<std::string> feedback_discovery_channel;   // feedbackDiscoveryChannel
    std::optional<std::string> feedback_submitted_at;        // feedbackSubmittedAt
    std::optional<std::string> feedback_dismissed_at;        // feedbackDismissedAt
    std::uint32_t feedback_dismiss_count = 0;                // feedbackDismissCount
    std::vector<std::string> detected_competitor_apps;       // detectedCompetitorApps
    std::optional<std::string> competitor_detection_at;      // competitorDetectionAt
    std::optional<std::string> models_directory;             // modelsDirectory
    std::optional<std::string> onboarding_primary_use;       // onboardingPrimaryUse
    std::vector<std::string> auto_mode_skill_ids;            // autoModeSkillIds
    GeneralStyle style = GeneralStyle::playful;              // style

    // The defaults, with a freshly generated device id.
    static GeneralSettings defaults();
    bool operator==(const GeneralSettings&) const = default;
};

// The record's reader (no fill-in, no legacy rules) and writer (all 53 keys).
std::expected<GeneralSettings, std::string> read_general_settings(const Json& value);
Json write_general_settings(const GeneralSettings& general);
// A sound preset from a string or {"preset": null}.
std::expected<SoundPreset, std::string> read_sound_preset(const Json& value);

// The general settings by the section loading protocol, with the legacy
// sound-preset keys turned into cues and the sound values normalised; never
// fails. Writes nothing.
GeneralSettings load_general_settings();

// Changes the stored `general` section in one read-modify-write under the
// settings write lock: re-reads the document, reads the section as
// `load_general_settings` does, applies `change` and writes the record over
// the stored section (keys the record does not know are kept; the legacy
// sound-preset keys are dropped, as the record no longer has them). Refuses,
// with an error, when the stored section does not read as the record, so a
// record made from defaults never replaces the user's settings.
std::expected<void, SettingsError> update_general_settings(const std::function<void(GeneralSettings&)>& change);

}  // namespace sorvanta::settings
