/*
 * Reads and writes the `general` section through a field schema: enum keys use the text tables
 * below, and the three sound-cue keys use a lenient codec. Both entry points then run `finish`. It
 * turns legacy sound-preset keys from the raw stored section into cues, then normalises the sound
 * values. Loading never fails. Updating re-reads the document under the writer lock and refuses a
 * section that does not read. It applies the caller's change after `finish`, then merges the
 * written keys over the stored object, keeping unknown keys and dropping the legacy preset keys.
 */
#include "features/settings/general_settings.h"

#include <algorithm>
#include <cmath>

#include "platform/json/record.h"
#include "features/settings/section.h"
#include "platform/utf8.h"
#include "platform/ids.h"

namespace sorvanta::settings {

using json::EnumTable;
using json::Missing;
using json::Schema;

// Overloads chosen by the type of the unused tag argument; each builds its text-to-enumerator
// table once, as a function-local static, and returns it by reference.
static const EnumTable<TelemetryLevel>& enum_table(TelemetryLevel) {
    static const EnumTable<TelemetryLevel> t{{"off", TelemetryLevel::off}, {"on", TelemetryLevel::on}};
    return t;
}
static const EnumTable<UpdateChannel>& enum_table(UpdateChannel) {
    static const EnumTable<UpdateChannel> t{{"beta", UpdateChannel::beta}, {"stable", UpdateChannel::stable}};
    return t;
}
static const EnumTable<BarPosition>& enum_table(BarPosition) {
    static const EnumTable<BarPosition> t{
        {"topLeft", BarPosition::top_left},           {"topCenter", BarPosition::top_center},
        {"topRight", BarPosition::top_right},         {"middleLeft", BarPosition::middle_left},
        {"middleCenter", BarPosition::middle_center}, {"middleRight", BarPosition::middle_right},
        {"bottomLeft", BarPosition::bottom_left},     {"bottomCenter", BarPosition::bottom_center},
        {"bottomRight", BarPosition::bottom_right},   {"menuBarCenter", BarPosition::menu_bar_center},
        {"menuBarRight", BarPosition::menu_bar_right},
    };
    return t;
}
static const EnumTable<MenuBarIconColor>& enum_table(MenuBarIconColor) {
    static const EnumTable<MenuBarIconColor> t{{"auto", MenuBarIconColor::auto_color},
                                               {"light", MenuBarIconColor::light},
                                               {"dark", MenuBarIconColor::dark}};
    return t;
}
static const EnumTable<GeneralStyle>& enum_table(GeneralStyle) {
    static const EnumTable<GeneralStyle> t{{"playful", GeneralStyle::playful},
                                           {"professional", GeneralStyle::professional}};
    return t;
}
static const EnumTable<SoundPreset>& enum_table(SoundPreset) {
    static const EnumTable<SoundPreset> t{{"pop", SoundPreset::pop},
                                          {"keyboard", SoundPreset::keyboard},
                                          {"electronic", SoundPreset::electronic},
                                          {"none", SoundPreset::none}};
    return t;
}

namespace {

// Indexed by SoundCue value: entry i is the text of enumerator i. The codec's read and write and
// to_string all rely on this, so this array and the enum must keep the same order and count.
constexpr std::string_view kSoundCueTexts[] = {"startChime", "finishChime", "cancelChime", "custom", "none"};

// Sound cues never fail a read: older desktop versions wrote other texts.
struct LenientSoundCueCodec {
    using value_type = SoundCue;
    // A non-string (null, number, object) and an unknown text both give none rather than an error.
    // Current texts are matched first, then the three legacy electronic names, e.g.
    // "electronicStop" gives finish_chime.
    static json::Read<SoundCue> read(const Json& v) {
        if (!v.is_string()) return SoundCue::none;
        const auto& text = v.get_ref<const std::string&>();
        for (size_t i = 0; i < std::size(kSoundCueTexts); ++i)
            if (text == kSoundCueTexts[i]) return static_cast<SoundCue>(i);
        if (text == "electronicStart") return SoundCue::start_chime;
        if (text == "electronicStop") return SoundCue::finish_chime;
        if (text == "electronicCancel") return SoundCue::cancel_chime;
        return SoundCue::none;
    }
    // Writes the current text, so a value read as "electronicStart" is saved back as "startChime".
    static Json write(SoundCue v) { return Json(std::string(kSoundCueTexts[static_cast<size_t>(v)])); }
};

}  // namespace

// Entries of customSoundCues; normalise later trims all three strings, drops entries whose id or
// path ends up empty and names nameless ones.
static const Schema<CustomSoundCue>& record_schema(const CustomSoundCue*) {
    static const auto s = Schema<CustomSoundCue>("struct CustomSoundCue", Missing::required)
                              .field("id", &CustomSoundCue::id)
                              .field("name", &CustomSoundCue::name)
                              .field("path", &CustomSoundCue::path);
    return s;
}

// One JSON key per record field; only the three sound-cue keys override the codec. The defaults
// source is GeneralSettings::defaults, which generates a new device id on each call.
static const Schema<GeneralSettings>& record_schema(const GeneralSettings*) {
    using G = GeneralSettings;
    static const auto s =
        Schema<G>("struct GeneralSettings", Missing::record_default, &G::defaults)
            .field("openWindowOnLaunch", &G::open_window_on_launch)
            .field("showInMenuBar", &G::show_in_menu_bar)
            .field("launchOnStartup", &G::launch_on_startup)
            .field("zoomLevel", &G::zoom_level)
            .field("overlayZoomLevel", &G::overlay_zoom_level)
            .field("showRecordingPanel", &G::show_recording_panel)
            .field("showRecordingPanelWhenIdle", &G::show_recording_panel_when_idle)
            .field("showLiveTranscriptPreview", &G::show_live_transcript_preview)
            .field("barLivePreviewLines", &G::bar_live_preview_lines)
            .field("closeOverlayAfterRun", &G::close_overlay_after_run)
            .field("telemetryLevel", &G::telemetry_level)
            .field("deviceId", &G::device_id)
            .field("allowSystemMediaControls", &G::allow_system_media_controls)
            .field("screenSharingPrivacy", &G::screen_sharing_privacy)
            .field("showMissionControlIdentityPreview", &G::show_mission_control_identity_preview)
            .field("showSorvantaBarInScreenCapture", &G::show_sorvanta_bar_in_screen_capture)
            .field("hideDockIcon", &G::hide_dock_icon)
            .field("skippedVersion", &G::skipped_version)
            .field("updateChannel", &G::update_channel)
            .field("language", &G::language)
            .field("hasCompletedOnboarding", &G::has_completed_onboarding)
            .field("showSystemNotifications", &G::show_system_notifications)
            .field("notifyDictionarySuggestions", &G::notify_dictionary_suggestions)
            .field("soundEffectsEnabled", &G::sound_effects_enabled)
            .field("startSoundCue", &G::start_sound_cue, {}, LenientSoundCueCodec{})
            .field("stopSoundCue", &G::stop_sound_cue, {}, LenientSoundCueCodec{})
            .field("cancelSoundCue", &G::cancel_sound_cue, {}, LenientSoundCueCodec{})
            .field("startSoundCustomPath", &G::start_sound_custom_path)
            .field("stopSoundCustomPath", &G::stop_sound_custom_path)
            .field("cancelSoundCustomPath", &G::cancel_sound_custom_path)
            .field("startSoundCustomId", &G::start_sound_custom_id)
            .field("stopSoundCustomId", &G::stop_sound_custom_id)
            .field("cancelSoundCustomId", &G::cancel_sound_custom_id)
            .field("customSoundCues", &G::custom_sound_cues)
            .field("startSoundVolume", &G::start_sound_volume)
            .field("stopSoundVolume", &G::stop_sound_volume)
            .field("cancelSoundVolume", &G::cancel_sound_volume)
            .field("startSoundMaxWaitMs", &G::start_sound_max_wait_ms)
            .field("showOverlayForScratchpadRecording", &G::show_overlay_for_scratchpad_recording)
            .field("barPosition", &G::bar_position)
            .field("menuBarIconColor", &G::menu_bar_icon_color)
            .field("autoUpdate", &G::auto_update)
            .field("autoRestartAfterUpdate", &G::auto_restart_after_update)
            .field("feedbackDiscoveryChannel", &G::feedback_discovery_channel)
            .field("feedbackSubmittedAt", &G::feedback_submitted_at)
            .field("feedbackDismissedAt", &G::feedback_dismissed_at)
            .field("feedbackDismissCount", &G::feedback_dismiss_count)
            .field("detectedCompetitorApps", &G::detected_competitor_apps)
            .field("competitorDetectionAt", &G::competitor_detection_at)
            .field("modelsDirectory", &G::models_directory)
            .field("onboardingPrimaryUse", &G::onboarding_primary_use)
            .field("autoModeSkillIds", &G::auto_mode_skill_ids)
            .field("style", &G::style);
    return s;
}

namespace {

const Schema<GeneralSettings>& schema() { return record_schema(static_cast<const GeneralSettings*>(nullptr)); }

// Keys that update_general_settings erases from the stored section: the record has no fields for
// them, and they would otherwise stay beside the cue keys derived from them.
constexpr std::string_view kLegacyPresetKeys[] = {"soundPreset", "startSoundPreset", "stopSoundPreset",
                                                  "cancelSoundPreset"};

// Null for a non-object or an absent key; a key present with JSON null still yields a pointer, so
// callers test presence, not value.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An absent key and a value read_sound_preset rejects both give nullopt, so an unreadable preset
// falls back exactly like a missing one.
std::optional<SoundPreset> preset_at(const Json& raw, const char* key) {
    const Json* v = member(raw, key);
    if (v == nullptr) return std::nullopt;
    auto preset = read_sound_preset(*v);
    return preset ? std::optional(*preset) : std::nullopt;
}

// Older desktop versions chose sounds with presets and had no separate
// cancel sound; a section without the newer keys keeps sounding the same.
void apply_legacy_sound_rules(GeneralSettings& g, const Json& raw) {
    auto common = preset_at(raw, "soundPreset");
    // Leaves a cue alone when its new key exists. Otherwise any preset other than none gives that
    // cue's chime (pop, keyboard and electronic sound the same), and none silences it. With no
    // preset at all, only the cancel cue is set, to its chime. Example:
    // {"soundPreset":"none","startSoundPreset":"pop"} gives start_chime, none, none.
    auto cue_for = [&](const char* cue_key, const char* preset_key, SoundCue& cue, SoundCue chime, bool cancel) {
        if (member(raw, cue_key) != nullptr) return;
        auto preset = preset_at(raw, preset_key);
        if (!preset) preset = common;
        if (preset) cue = *preset == SoundPreset::none ? SoundCue::none : chime;
        else if (cancel) cue = SoundCue::cancel_chime;
    };
    cue_for("startSoundCue", "startSoundPreset", g.start_sound_cue, SoundCue::start_chime, false);
    cue_for("stopSoundCue", "stopSoundPreset", g.stop_sound_cue, SoundCue::finish_chime, false);
    cue_for("cancelSoundCue", "cancelSoundPreset", g.cancel_sound_cue, SoundCue::cancel_chime, true);
    // Without cancel keys of its own, the cancel sound inherits the stop sound's custom path, id
    // and volume. This runs before normalise, so the copies are trimmed and clamped like the
    // originals.
    if (member(raw, "cancelSoundCustomPath") == nullptr) g.cancel_sound_custom_path = g.stop_sound_custom_path;
    if (member(raw, "cancelSoundCustomId") == nullptr) g.cancel_sound_custom_id = g.stop_sound_custom_id;
    if (member(raw, "cancelSoundVolume") == nullptr) g.cancel_sound_volume = g.stop_sound_volume;
}

// Trims in place and turns a blank result into nullopt: "  a.wav " becomes "a.wav", "   " becomes
// an empty optional.
void trim_optional(std::optional<std::string>& value) {
    if (!value) return;
    std::string trimmed(platform::trim_white_space(*value));
    if (trimmed.empty()) value.reset();
    else *value = std::move(trimmed);
}

double normalise_volume(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 2.0) : 0.5; }

void normalise(GeneralSettings& g) {
    // Caps the wait at 2000 ms, e.g. 5000 becomes 2000; the type is unsigned, so no lower bound is
    // needed.
    g.start_sound_max_wait_ms = std::min<std::uint64_t>(g.start_sound_max_wait_ms, 2000);
    for (auto* v : {&g.start_sound_custom_path, &g.stop_sound_custom_path, &g.cancel_sound_custom_path,
                    &g.start_sound_custom_id, &g.stop_sound_custom_id, &g.cancel_sound_custom_id})
        trim_optional(*v);
    // Rebuilt rather than edited in place so that invalid entries can be dropped. Each string is
    // trimmed, entries with an empty id or path are removed, a blank name becomes "Custom sound",
    // and duplicate ids are kept as they are.
    std::vector<CustomSoundCue> cues;
    for (auto& cue : g.custom_sound_cues) {
        CustomSoundCue c{std::string(platform::trim_white_space(cue.id)), std::string(platform::trim_white_space(cue.name)),
                         std::string(platform::trim_white_space(cue.path))};
        if (c.id.empty() || c.path.empty()) continue;
        if (c.name.empty()) c.name = "Custom sound";
        cues.push_back(std::move(c));
    }
    g.custom_sound_cues = std::move(cues);
    g.start_sound_volume = normalise_volume(g.start_sound_volume);
    g.stop_sound_volume = normalise_volume(g.stop_sound_volume);
    g.cancel_sound_volume = normalise_volume(g.cancel_sound_volume);
}

// The legacy rules and the normalisation, given the document the record was read from.
void finish(GeneralSettings& g, const Json* root) {
    // The legacy rules read the raw section rather than the record, because only the raw JSON
    // tells an absent key from one holding the default. Without a document or a `general` member
    // they are skipped, but normalise still runs.
    if (root != nullptr && root->is_object()) {
        if (auto it = root->find("general"); it != root->end()) apply_legacy_sound_rules(g, *it);
    }
    normalise(g);
}

}  // namespace

std::string_view to_string(TelemetryLevel value) { return enum_table(value).text(value); }
std::string_view to_string(SoundCue value) { return kSoundCueTexts[static_cast<size_t>(value)]; }

GeneralSettings GeneralSettings::defaults() {
    GeneralSettings g;
    g.device_id = platform::new_uuid_v4();
    return g;
}

std::expected<GeneralSettings, std::string> read_general_settings(const Json& value) { return schema().read(value); }

Json write_general_settings(const GeneralSettings& general) { return schema().write(general); }

std::expected<SoundPreset, std::string> read_sound_preset(const Json& value) {
    return json::EnumCodec<SoundPreset>::read(value);
}

GeneralSettings load_general_settings() {
    // load_section's record is used whatever its source; the root is fetched separately because
    // the legacy rules need raw keys the record cannot show.
    GeneralSettings g = load_section("general", schema()).record;
    auto root = load_settings_root();  // the cached document; a failure here only skips the legacy rules
    finish(g, root ? &*root : nullptr);
    return g;
}

std::expected<void, SettingsError> update_general_settings(const std::function<void(GeneralSettings&)>& change) {
    // Held until return, so the re-read, the change and the save form one step for every writer
    // that takes this lock.
    auto lock = lock_settings_writer();
    auto document = load_settings_root_for_update(lock);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(settings_error(kRootNotObject));
    // When section_of yields nothing, the record stays at these defaults, and the newly generated
    // device id is saved with them.
    GeneralSettings g = GeneralSettings::defaults();
    if (auto section = section_of(*document, "general", schema().write(g))) {
        auto read = schema().read(*section);
        // Refusing here keeps a record built from defaults from overwriting settings that merely
        // failed to read; the document is not saved.
        if (!read) {
            warn_unreadable_section("general", read.error());
            return std::unexpected(
                settings_error("The general settings could not be read and were left unchanged: " + read.error()));
        }
        g = std::move(*read);
    }
    // finish runs before change, so the callback sees the values load_general_settings would
    // return, and cues derived from legacy presets are persisted as cue keys.
    finish(g, &*document);
    change(g);
    Json written = schema().write(g);
    auto stored = document->find("general");
    // Merged key by key so that keys unknown to the record survive; when the stored member is
    // absent or not an object, the written record replaces it.
    if (stored != document->end() && stored->is_object()) {
        for (auto key : kLegacyPresetKeys) stored->erase(std::string(key));
        for (auto it = written.begin(); it != written.end(); ++it) (*stored)[it.key()] = std::move(it.value());
    } else {
        (*document)["general"] = std::move(written);
    }
    return save_settings_root(*document);
}

}  // namespace sorvanta::settings
