/*
 * Reads and writes the `audio` settings section and converts two older stored shapes to the
 * current one. Enum tables and schemas built once on first use drive write_audio_settings and
 * deserialize_audio_section; the latter fills keys missing from a section with the default
 * record's written values before reading. load_audio_settings works in a fixed order. It first
 * converts a section that still holds `deviceConfig` to the flat device fields, then converts
 * output profiles with boolean switches to override texts, then does the regular read. Each
 * conversion is written back in its own locked read-modify-write. The regular read repeats the
 * profile conversion in memory, so a failed write-back does not change what is returned.
 */
#include "features/settings/audio_settings.h"

#include "platform/json/record.h"
#include "features/settings/section.h"
#include "features/settings/store.h"
#include "platform/log.h"

namespace sorvanta::settings {

using json::EnumTable;
using json::FieldOptions;
using json::Missing;
using json::Schema;
using json::TaggedUnion;

// The texts are the stored spellings. DeviceMode is capitalised, matching the `type` tags of the
// older `deviceConfig` and the backup, while the other enums are lower case.
static const EnumTable<DeviceMode>& enum_table(DeviceMode) {
    static const EnumTable<DeviceMode> t{{"SystemDefault", DeviceMode::system_default},
                                         {"Specific", DeviceMode::specific},
                                         {"Priority", DeviceMode::priority}};
    return t;
}
static const EnumTable<SilenceGap>& enum_table(SilenceGap) {
    static const EnumTable<SilenceGap> t{
        {"short", SilenceGap::short_gap}, {"long", SilenceGap::long_gap}, {"custom", SilenceGap::custom}};
    return t;
}
static const EnumTable<ApmPreset>& enum_table(ApmPreset) {
    static const EnumTable<ApmPreset> t{{"balanced", ApmPreset::balanced},
                                        {"meeting", ApmPreset::meeting},
                                        {"whisper", ApmPreset::whisper},
                                        {"custom", ApmPreset::custom}};
    return t;
}
static const EnumTable<OverrideMode>& enum_table(OverrideMode) {
    static const EnumTable<OverrideMode> t{
        {"inherit", OverrideMode::inherit}, {"on", OverrideMode::on}, {"off", OverrideMode::off}};
    return t;
}

// Both keys are required, so an entry lacking either one does not read.
static const Schema<PriorityDevice>& record_schema(const PriorityDevice*) {
    static const auto s = Schema<PriorityDevice>("struct PriorityDevice", Missing::required)
                              .field("id", &PriorityDevice::id)
                              .field("name", &PriorityDevice::name);
    return s;
}

static const Schema<AudioDeviceProfile>& record_schema(const AudioDeviceProfile*) {
    using P = AudioDeviceProfile;
    static const auto s = Schema<P>("struct AudioDeviceProfile")
                              .field("deviceName", &P::device_name)
                              .field("instantRecordingMode", &P::instant_recording_mode)
                              .field("muteSystemAudio", &P::mute_system_audio)
                              .field("muteSystemAudioAuto", &P::mute_system_audio_auto)
                              .field("pauseMedia", &P::pause_media)
                              .field("pauseMediaAuto", &P::pause_media_auto);
    return s;
}

// The three switches hold the "inherit"/"on"/"off" texts, which is the shape
// legacy_output_profile_override produces from the older boolean form.
static const Schema<OutputDeviceProfile>& record_schema(const OutputDeviceProfile*) {
    using P = OutputDeviceProfile;
    static const auto s = Schema<P>("struct OutputDeviceProfile")
                              .field("deviceName", &P::device_name)
                              .field("muteSystemAudio", &P::mute_system_audio)
                              .field("muteSystemAudioAuto", &P::mute_system_audio_auto)
                              .field("reduceVolume", &P::reduce_volume);
    return s;
}

// Every key has the record's default when missing from an object, but the
// array form must hold all 30 values.
static const Schema<AudioSettings>& record_schema(const AudioSettings*) {
    using A = AudioSettings;
    static const auto s = Schema<A>("struct AudioSettings", Missing::object_default)
                              .field("deviceMode", &A::device_mode)
                              .field("specificDeviceId", &A::specific_device_id)
                              .field("specificDeviceName", &A::specific_device_name)
                              .field("priorityDevices", &A::priority_devices)
                              .field("priorityFallbackToSystemDefault", &A::priority_fallback_to_system_default)
                              .field("noiseSuppression", &A::noise_suppression)
                              .field("muteAudioWhileRecording", &A::mute_audio_while_recording)
                              .field("reduceVolumeWhileRecording", &A::reduce_volume_while_recording)
                              .field("reduceVolumeTargetPercent", &A::reduce_volume_target_percent)
                              .field("pauseMediaDuringPlayback", &A::pause_media_during_playback)
                              .field("muteAudioInAutoMode", &A::mute_audio_in_auto_mode)
                              .field("pauseMediaWhileRecording", &A::pause_media_while_recording)
                              .field("pauseMediaInAutoMode", &A::pause_media_in_auto_mode)
                              .field("voiceActivityDetection", &A::voice_activity_detection)
                              .field("instantRecordingMode", &A::instant_recording_mode)
                              .field("autoSilenceGap", &A::auto_silence_gap)
                              .field("autoSilenceGapCustomMs", &A::auto_silence_gap_custom_ms)
                              .field("meetingsSilenceGap", &A::meetings_silence_gap)
                              .field("meetingsSilenceGapCustomMs", &A::meetings_silence_gap_custom_ms)
                              .field("deviceProfiles", &A::device_profiles)
                              .field("outputDeviceProfiles", &A::output_device_profiles)
                              .field("notifyDeviceChanges", &A::notify_device_changes)
                              .field("echoCancellation", &A::echo_cancellation)
                              .field("dictationEchoCancellation", &A::dictation_echo_cancellation)
                              .field("disableAecOnHeadphones", &A::disable_aec_on_headphones)
                              .field("highPassFilter", &A::high_pass_filter)
                              .field("adaptiveGain", &A::adaptive_gain)
                              .field("noiseSuppressionRealtime", &A::noise_suppression_realtime)
                              .field("whisperMode", &A::whisper_mode)
                              .field("apmPreset", &A::apm_preset);
    return s;
}

namespace {

// The log target for the conversion messages and warnings below.
constexpr const char* kLog = "sorvanta::settings";
// The boolean switches of the older output-profile form. A profile counts as legacy when any one
// of them holds a boolean.
constexpr const char* kLegacyOutputKeys[] = {"autoMute", "autoMuteAutoMode", "autoReduceVolume"};

using Selection = DeviceSelectionMode;

// Reads the form tagged by its "type" member, as stored in `audio_priority_backup`. The Specific
// variant requires `id` and the Priority variant requires `devices`, but Priority's
// `fallbackToSystemDefault` may be absent.
const TaggedUnion<decltype(Selection::kind)>& selection_union() {
    static const Schema<Selection::SystemDefault> system_default(
        "struct variant DeviceSelectionMode::SystemDefault", Missing::required);
    static const Schema<Selection::Specific> specific =
        Schema<Selection::Specific>("struct variant DeviceSelectionMode::Specific", Missing::required)
            .field("id", &Selection::Specific::id);
    static const Schema<Selection::Priority> priority =
        Schema<Selection::Priority>("struct variant DeviceSelectionMode::Priority", Missing::required)
            .field("devices", &Selection::Priority::devices)
            .field("fallbackToSystemDefault", &Selection::Priority::fallback_to_system_default,
                   FieldOptions{.missing = Missing::record_default});
    static const auto u = TaggedUnion<decltype(Selection::kind)>("DeviceSelectionMode", "type")
                              .variant("SystemDefault", system_default)
                              .variant("Specific", specific)
                              .variant("Priority", priority);
    return u;
}

const Schema<AudioSettings>& schema() { return record_schema(static_cast<const AudioSettings*>(nullptr)); }

// Returns null for a non-object or a missing key, so lookups can be chained on values of any type
// without a separate check.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Example: {"autoMute": true} is legacy. {"autoMute": "on"} and {"muteSystemAudio": "on"} are not,
// because only boolean values count.
bool is_legacy_output_profile(const Json& profile) {
    if (!profile.is_object()) return false;
    for (const char* key : kLegacyOutputKeys)
        if (const Json* v = member(profile, key); v && v->is_boolean()) return true;
    return false;
}

// Converts the legacy profiles of an `outputDeviceProfiles` object in place
// (profiles already in the override form are left alone); true when any was.
bool convert_output_profiles(Json& profiles) {
    // An array or any other non-object is left untouched and reports false.
    if (!profiles.is_object()) return false;
    bool converted = false;
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        if (!is_legacy_output_profile(it.value())) continue;
        // Only `.second` is used, and it replaces the profile in place under the same key.
        it.value() = legacy_output_profile_override(it.key(), it.value()).second;
        converted = true;
    }
    return converted;
}

// A read-only check on the whole document; the stored profiles are not changed.
bool has_legacy_output_profiles(const Json& root) {
    const Json* audio = member(root, "audio");
    const Json* profiles = audio ? member(*audio, "outputDeviceProfiles") : nullptr;
    if (profiles == nullptr || !profiles->is_object()) return false;
    for (const auto& p : *profiles)
        if (is_legacy_output_profile(p)) return true;
    return false;
}

// Once the converted section is saved it has `deviceMode`, so the conversion does not run again. A
// section holding both keys goes to the regular read.
bool needs_device_config_conversion(const Json& root) {
    const Json* audio = member(root, "audio");
    return audio != nullptr && audio->is_object() && audio->contains("deviceConfig") && !audio->contains("deviceMode");
}

// The flat device fields from `deviceConfig` (and a priority backup), applied
// to the section read as a record. None when the section does not read: it
// is then left as it is rather than replaced by defaults.
std::optional<AudioSettings> convert_device_config(const Json& root) {
    // Requires needs_device_config_conversion to have held, because at() throws when a key is
    // missing. The section is copied, so the caller's document is left unchanged.
    Json audio = root.at("audio");
    const Json device_config = audio.at("deviceConfig");
    // Legacy output profiles are converted first, or the record would drop
    // their switches when the section is rewritten.
    if (auto it = audio.find("outputDeviceProfiles"); it != audio.end()) convert_output_profiles(*it);
    // An unreadable section gives none, and the caller falls through to the later steps with
    // `deviceConfig` still in place.
    auto read = deserialize_audio_section(audio);
    if (!read) return std::nullopt;
    AudioSettings record = std::move(*read);

    std::string type;
    // A missing or non-string `type` leaves the text empty, which selects the system-default
    // branch.
    if (const Json* t = member(device_config, "type"); t && t->is_string()) type = t->get<std::string>();
    std::optional<Selection::Priority> backup;
    // The backup is used only when it reads as the Priority variant; any other content is ignored.
    if (const Json* b = member(root, "audio_priority_backup")) {
        if (auto selection = read_device_selection_mode(*b))
            if (auto* p = std::get_if<Selection::Priority>(&selection->kind)) backup = *p;
    }
    // Specific and system-default configurations carry no device list, so the backup restores the
    // priority list and its fallback flag that the older form kept aside.
    auto apply_backup = [&] {
        if (!backup) return;
        record.priority_devices = backup->devices;
        record.priority_fallback_to_system_default = backup->fallback_to_system_default;
    };
    if (type == "Specific") {
        record.device_mode = DeviceMode::specific;
        const Json* id = member(device_config, "id");
        // A missing or non-string `id` gives none.
        record.specific_device_id = id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
        apply_backup();
    } else if (type == "Priority") {
        record.device_mode = DeviceMode::priority;
        // Without `devices` the list read from the section is kept. A `devices` value that does
        // not read, for example an entry missing `name`, gives an empty list.
        if (const Json* devices = member(device_config, "devices")) {
            auto list = json::DefaultCodec<std::vector<PriorityDevice>>::read(*devices);
            record.priority_devices = list ? std::move(*list) : std::vector<PriorityDevice>{};
        }
        const Json* fallback = member(device_config, "fallbackToSystemDefault");
        // True unless the value is a boolean false. Absent gives true, "no" gives true, and false
        // gives false.
        record.priority_fallback_to_system_default = !(fallback && fallback->is_boolean() && !fallback->get<bool>());
    } else {
        record.device_mode = DeviceMode::system_default;
        apply_backup();
    }
    // Every record returned from a read section has noise_suppression set to false.
    record.noise_suppression = false;
    return record;
}

// One read-modify-write: the section gets the record's keys (keys the record
// does not know are kept, `deviceConfig` goes) and the backup is removed.
void persist_device_config_conversion() {
    // The document is reloaded under the lock and checked again, because another writer may have
    // converted or changed it since the caller's unlocked read.
    auto lock = lock_settings_writer();
    auto document = load_settings_root_for_update(lock);
    if (!document || !document->is_object() || !needs_device_config_conversion(*document)) return;
    auto record = convert_device_config(*document);
    if (!record) return;
    // Keys the record writes replace those stored, while keys it does not know stay.
    // `deviceConfig` is erased so the check in needs_device_config_conversion no longer matches.
    Json& audio = (*document)["audio"];
    Json written = write_audio_settings(*record);
    audio.erase("deviceConfig");
    for (auto it = written.begin(); it != written.end(); ++it) audio[it.key()] = std::move(it.value());
    // The save's result is ignored. The caller returns its own converted record, and a write that
    // does not land is converted again on the next load.
    document->erase("audio_priority_backup");
    (void)save_settings_root(*document);
}

// Saves only when at least one profile was converted.
void persist_output_profile_conversion() {
    auto lock = lock_settings_writer();
    auto document = load_settings_root_for_update(lock);
    if (!document || !document->is_object()) return;
    auto audio = document->find("audio");
    if (audio == document->end() || !audio->is_object()) return;
    auto profiles = audio->find("outputDeviceProfiles");
    if (profiles == audio->end() || !convert_output_profiles(*profiles)) return;
    (void)save_settings_root(*document);
}

}  // namespace

std::string_view to_string(DeviceMode mode) { return enum_table(mode).text(mode); }
std::string_view to_string(SilenceGap gap) { return enum_table(gap).text(gap); }
std::string_view to_string(OverrideMode mode) { return enum_table(mode).text(mode); }

Json write_audio_settings(const AudioSettings& audio) { return schema().write(audio); }

// The value is taken by copy because the fill-in modifies it. Filling keys from the default
// record's written form lets a partial section read, with defaults for the keys it lacks.
std::expected<AudioSettings, std::string> deserialize_audio_section(Json value) {
    json::merge_missing_keys(value, write_audio_settings(AudioSettings{}));
    return schema().read(value);
}

std::expected<DeviceSelectionMode, std::string> read_device_selection_mode(const Json& value) {
    auto kind = selection_union().read(value);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return DeviceSelectionMode{std::move(*kind)};
}

// Null or non-boolean gives "inherit", true gives "on" and false gives "off".
std::string_view legacy_bool_to_override(const Json* value) {
    if (value == nullptr || !value->is_boolean()) return "inherit";
    return value->get<bool>() ? "on" : "off";
}

// A non-object profile is treated as empty, and a missing `deviceName` becomes "". Example:
// {"deviceName": "Speakers", "autoMute": true} gives {"deviceName": "Speakers", "muteSystemAudio":
// "on", "muteSystemAudioAuto": "inherit", "reduceVolume": "inherit"}.
std::pair<std::string, Json> legacy_output_profile_override(const std::string& key, const Json& profile) {
    const Json empty = Json::object();
    const Json& p = profile.is_object() ? profile : empty;
    const Json* name = member(p, "deviceName");
    Json out = Json::object();
    out["deviceName"] = name ? *name : Json("");
    out["muteSystemAudio"] = legacy_bool_to_override(member(p, "autoMute"));
    out["muteSystemAudioAuto"] = legacy_bool_to_override(member(p, "autoMuteAutoMode"));
    out["reduceVolume"] = legacy_bool_to_override(member(p, "autoReduceVolume"));
    return {key, std::move(out)};
}

AudioSettings load_audio_settings() {
    // Step 1: the older single-value device choice becomes the flat fields.
    if (auto root = load_settings_root(); root && root->is_object() && needs_device_config_conversion(*root)) {
        // A successful step 1 returns here and skips steps 2 and 3. Its record already has the
        // output profiles converted in memory.
        if (auto record = convert_device_config(*root)) {
            persist_device_config_conversion();
            SV_LOG_INFO(kLog, "Migrated audio settings from deviceConfig to flat fields");
            return std::move(*record);
        }
    }
    // Step 2: output profiles with boolean switches become override texts.
    if (auto root = load_settings_root(); root && has_legacy_output_profiles(*root)) {
        // The result is not checked here, because step 3 reloads the document and converts again
        // in memory.
        persist_output_profile_conversion();
        SV_LOG_INFO(kLog, "Migrated output device profiles to override enum format");
    }
    // Step 3: the regular read.
    auto root = load_settings_root();
    // A document that does not load gives the defaults with a warning, while a missing `audio`
    // gives them silently.
    if (!root) {
        SV_LOG_WARN(kLog, "Failed to load settings for '{}': {}", "audio", root.error().message);
        return AudioSettings{};
    }
    const Json* audio = member(*root, "audio");
    if (audio == nullptr) return AudioSettings{};
    Json section = *audio;
    // Should the write-back above have failed, the converted profiles are read all the same.
    if (auto it = section.find("outputDeviceProfiles"); it != section.end()) convert_output_profiles(*it);
    // Moved rather than copied, since the copy taken above is not needed again.
    auto read = deserialize_audio_section(std::move(section));
    if (!read) {
        warn_unreadable_section("audio", read.error());
        return AudioSettings{};
    }
    // noise_suppression is set to false here as well, matching the step-1 path.
    read->noise_suppression = false;
    return std::move(*read);
}

}  // namespace sorvanta::settings
