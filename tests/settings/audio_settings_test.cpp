/*
 * Tests reading, writing and upgrading the audio section of the settings file.
 * write_audio_settings emits all 30 fields. deserialize_audio_section reads an object, or an array
 * only when it has 30 elements, and rejects wrong types and out-of-range values with messages that
 * name the field. load_audio_settings also converts a legacy deviceConfig object, and an
 * audio_priority_backup beside it, into flat fields. It turns legacy boolean switches in output
 * profiles into override modes, writes the converted section back once and logs the change. A
 * section that does not read falls back to defaults and leaves the file as stored.
 */
#include "features/settings/audio_settings.h"

#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using settings::AudioSettings;
using settings::DeviceMode;
using platform::json::Json;
using settings::OverrideMode;

using AudioSettingsTest = SettingsTest;

TEST_F(AudioSettingsTest, RecordReaderAndWriter) {
    Json w = settings::write_audio_settings(AudioSettings{});
    // Defaults include the system default device with no device id, a 20 percent volume target, a
    // 240 ms custom silence gap and the balanced preset.
    EXPECT_EQ(w.size(), 30u);
    EXPECT_EQ(w["deviceMode"], "SystemDefault");
    EXPECT_TRUE(w["specificDeviceId"].is_null());
    EXPECT_EQ(w["reduceVolumeTargetPercent"], 20);
    EXPECT_EQ(w["meetingsSilenceGapCustomMs"], 240);
    EXPECT_EQ(w["apmPreset"], "balanced");
    // An empty object reads as the defaults, so every field is optional.
    EXPECT_EQ(*settings::deserialize_audio_section(Json::object()), AudioSettings{});

    struct Case {
        const char* value;
        const char* error;  // "" reads
    };
    // Null is no boolean. deviceMode takes its exact-case name or a one-key object. The volume
    // target must be a whole number from 0 to 255, so 20.0 fails. Priority devices and device
    // profiles read as objects, where name is required, or as positional arrays.
    const Case cases[] = {
        {R"({"noiseSuppression":null})", "invalid type for `noiseSuppression`: null, expected a boolean"},
        {R"({"deviceMode":{"Priority":null}})", ""},
        {R"({"deviceMode":"priority"})", "unknown variant for `deviceMode`, expected one of `SystemDefault`, `Specific`, `Priority`"},
        {R"({"reduceVolumeTargetPercent":20.0})", "invalid type for `reduceVolumeTargetPercent`: floating point, expected u8"},
        {R"({"reduceVolumeTargetPercent":-1})", "invalid value for `reduceVolumeTargetPercent`: integer, expected u8"},
        {R"({"reduceVolumeTargetPercent":256})", "invalid value for `reduceVolumeTargetPercent`: integer, expected u8"},
        {R"({"reduceVolumeTargetPercent":255})", ""},
        {R"({"priorityDevices":[{"id":"a","name":"A"},{"id":"b"}]})", "missing field `priorityDevices.name`"},
        {R"({"priorityDevices":[["a","A"]]})", ""},
        {R"({"deviceProfiles":{"mic":{"pauseMedia":"sometimes"}}})",
         "unknown variant for `deviceProfiles.pauseMedia`, expected one of `inherit`, `on`, `off`"},
        {R"({"deviceProfiles":{"mic":["Mic","on"]}})", ""},
        {R"([])", "invalid length 0, expected struct AudioSettings with 30 elements"},
        {"null", "invalid type: null, expected struct AudioSettings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto r = settings::deserialize_audio_section(Json::parse(c.value));
        EXPECT_EQ(r ? std::string() : r.error(), c.error);
    }

    // The unknown autoMute key in an input profile is ignored, so the profile equals the default
    // and writes back with six keys and no autoMute.
    auto profiles = settings::deserialize_audio_section(
        Json::parse(R"({"specificDeviceId":null,"deviceProfiles":{"mic":{"autoMute":true}},"apmPreset":"whisper"})"));
    ASSERT_TRUE(profiles);
    EXPECT_EQ(profiles->device_profiles.at("mic"), settings::AudioDeviceProfile{});
    EXPECT_EQ(profiles->apm_preset, settings::ApmPreset::whisper);
    Json written = settings::write_audio_settings(*profiles);
    EXPECT_EQ(written["deviceProfiles"]["mic"].size(), 6u);
    EXPECT_FALSE(written["deviceProfiles"]["mic"].contains("autoMute"));
}

TEST_F(AudioSettingsTest, DeviceConfigIsConvertedOnce) {
    write_settings(Json{{"audio", {{"deviceConfig", {{"type", "Specific"}, {"id", "usb-1"}}}, {"noiseSuppression", true}}},
                        {"audio_priority_backup", {{"type", "Priority"}, {"devices", Json::array()}}}});
    auto audio = settings::load_audio_settings();
    EXPECT_EQ(audio.device_mode, DeviceMode::specific);
    EXPECT_EQ(audio.specific_device_id, "usb-1");
    // Noise suppression loads as false although the stored section says true, as TheRegularRead
    // also shows.
    EXPECT_FALSE(audio.noise_suppression);
    Json file = read_settings();
    // The converted section is written back in full, and the backup key is removed from the root.
    EXPECT_EQ(file["audio"].size(), 30u);
    EXPECT_FALSE(file["audio"].contains("deviceConfig"));
    EXPECT_FALSE(file.contains("audio_priority_backup"));
    EXPECT_EQ(file["audio"]["specificDeviceId"], "usb-1");
    EXPECT_EQ(count_containing(logs(), "INFO sorvanta::settings: Migrated audio settings from deviceConfig to flat fields"), 1u);

    // A second load logs no conversion and leaves the file's stamp unchanged, so nothing is
    // rewritten.
    auto before = stamp();
    EXPECT_EQ(settings::load_audio_settings(), audio);
    EXPECT_EQ(count_containing(logs(), "Migrated"), 0u);
    EXPECT_EQ(stamp(), before);
}

TEST_F(AudioSettingsTest, DeviceConfigForms) {
    struct Case {
        const char* name;
        const char* doc;
        DeviceMode mode;
        std::vector<settings::PriorityDevice> devices;
        bool fallback;
    };
    // Priority without a device list keeps the flat priorityDevices. An unreadable device empties
    // the list, and a non-boolean fallback keeps the default true. A lower-case type or a
    // non-object deviceConfig falls back to the system default. A Priority backup restores its
    // devices; a backup of any other type is ignored. Both legacy keys are always removed.
    const Case cases[] = {
        {"priority without devices", R"({"audio":{"deviceConfig":{"type":"Priority","fallbackToSystemDefault":false},"priorityDevices":[["a","A"]]}})",
         DeviceMode::priority, {{"a", "A"}}, false},
        {"priority with a bad device", R"({"audio":{"deviceConfig":{"type":"Priority","devices":[{"id":"a"}]}}})",
         DeviceMode::priority, {}, true},
        {"priority with devices", R"({"audio":{"deviceConfig":{"type":"Priority","devices":[{"id":"b","name":"B"}],"fallbackToSystemDefault":"no"}}})",
         DeviceMode::priority, {{"b", "B"}}, true},
        {"lower-case type", R"({"audio":{"deviceConfig":{"type":"priority"}}})", DeviceMode::system_default, {}, true},
        {"no type", R"({"audio":{"deviceConfig":5}})", DeviceMode::system_default, {}, true},
        {"backup restored", R"({"audio":{"deviceConfig":{"type":"SystemDefault"}},"audio_priority_backup":{"type":"Priority","devices":[["c","C"]],"fallbackToSystemDefault":false}})",
         DeviceMode::system_default, {{"c", "C"}}, false},
        {"other backup ignored", R"({"audio":{"deviceConfig":{"type":"SystemDefault"}},"audio_priority_backup":{"type":"Specific","id":"x"}})",
         DeviceMode::system_default, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::reset_settings_cache_for_tests();
        write_settings(std::string(c.doc));
        auto audio = settings::load_audio_settings();
        EXPECT_EQ(audio.device_mode, c.mode);
        EXPECT_EQ(audio.priority_devices, c.devices);
        EXPECT_EQ(audio.priority_fallback_to_system_default, c.fallback);
        Json file = read_settings();
        EXPECT_FALSE(file["audio"].contains("deviceConfig"));
        EXPECT_FALSE(file.contains("audio_priority_backup"));
    }
}

TEST_F(AudioSettingsTest, NoConversionBesideDeviceMode) {
    // When deviceMode is already present, deviceConfig is left in place and the file stays
    // byte-identical.
    std::string stored = R"({"audio":{"deviceConfig":{"type":"Specific","id":"x"},"deviceMode":"Priority"}})";
    write_settings(stored);
    EXPECT_EQ(settings::load_audio_settings().device_mode, DeviceMode::priority);
    EXPECT_EQ(read_settings_text(), stored);
}

TEST_F(AudioSettingsTest, ConversionKeepsUnknownKeysAndLegacyOutputSwitches) {
    write_settings(std::string(
        R"({"audio":{"deviceConfig":{"type":"Specific","id":"x"},"laterKey":1,
            "outputDeviceProfiles":{"spk":{"deviceName":"Speaker","autoMute":true,"autoReduceVolume":false}}}})"));
    auto audio = settings::load_audio_settings();
    const auto& spk = audio.output_device_profiles.at("spk");
    EXPECT_EQ(spk.device_name, "Speaker");
    // autoMute true becomes on, and autoReduceVolume false becomes off.
    EXPECT_EQ(spk.mute_system_audio, OverrideMode::on);
    EXPECT_EQ(spk.reduce_volume, OverrideMode::off);
    Json file = read_settings()["audio"];
    EXPECT_EQ(file["laterKey"], 1);
    EXPECT_EQ(file["outputDeviceProfiles"]["spk"]["muteSystemAudio"], "on");
}

TEST_F(AudioSettingsTest, AnUnreadableSectionIsNotRewritten) {
    // One unreadable field blocks the conversion, so both the section and the backup stay as
    // stored.
    std::string stored = R"({"audio":{"deviceConfig":{"type":"Specific","id":"x"},"noiseSuppression":"yes"},"audio_priority_backup":{}})";
    write_settings(stored);
    EXPECT_EQ(settings::load_audio_settings(), AudioSettings{});
    EXPECT_EQ(read_settings_text(), stored);
    EXPECT_EQ(count_containing(logs(), "Failed to deserialize 'audio' settings, using defaults: invalid type for `noiseSuppression`: string"), 1u);
}

TEST_F(AudioSettingsTest, OutputProfilesWithSwitchesAreConverted) {
    // Profile a has a legacy switch: it converts, drops "extra" and gains muteSystemAudioAuto as
    // inherit. Profile b is already in override form and stays as written. Profile c's string
    // switch is not converted and is left as it is.
    write_settings(std::string(
        R"({"audio":{"apmPreset":"meeting","outputDeviceProfiles":{
            "a":{"deviceName":"Desk","autoMute":true,"extra":1},
            "b":{"deviceName":"New","muteSystemAudio":"off","reduceVolume":"on"},
            "c":{"autoMute":"true"}}}})"));
    auto audio = settings::load_audio_settings();
    EXPECT_EQ(audio.apm_preset, settings::ApmPreset::meeting);
    EXPECT_EQ(audio.output_device_profiles.at("a"),
              (settings::OutputDeviceProfile{"Desk", OverrideMode::on, OverrideMode::inherit, OverrideMode::inherit}));
    EXPECT_EQ(audio.output_device_profiles.at("b"),
              (settings::OutputDeviceProfile{"New", OverrideMode::off, OverrideMode::inherit, OverrideMode::on}));
    Json file = read_settings()["audio"]["outputDeviceProfiles"];
    EXPECT_EQ(file["a"], Json::parse(R"({"deviceName":"Desk","muteSystemAudio":"on","muteSystemAudioAuto":"inherit","reduceVolume":"inherit"})"));
    EXPECT_EQ(file["b"], Json::parse(R"({"deviceName":"New","muteSystemAudio":"off","reduceVolume":"on"})"));
    EXPECT_EQ(file["c"], Json::parse(R"({"autoMute":"true"})"));
    EXPECT_EQ(read_settings()["audio"]["apmPreset"], "meeting");
    EXPECT_EQ(count_containing(logs(), "INFO sorvanta::settings: Migrated output device profiles to override enum format"), 1u);
    // After conversion, a second load logs nothing more.
    settings::load_audio_settings();
    EXPECT_EQ(count_containing(logs(), "Migrated"), 0u);
}

TEST_F(AudioSettingsTest, TheRegularRead) {
    // The stored true is kept in the file, though it loads as false.
    write_settings(std::string(R"({"audio":{"noiseSuppression":true,"meetingsSilenceGap":"custom"}})"));
    auto audio = settings::load_audio_settings();
    EXPECT_FALSE(audio.noise_suppression);
    EXPECT_EQ(audio.meetings_silence_gap, settings::SilenceGap::custom);
    EXPECT_EQ(read_settings()["audio"]["noiseSuppression"], true);

    settings::reset_settings_cache_for_tests();
    // A null section loads defaults with a deserialize warning.
    write_settings(std::string(R"({"audio":null})"));
    logs();
    EXPECT_EQ(settings::load_audio_settings(), AudioSettings{});
    EXPECT_EQ(count_containing(logs(), "WARN sorvanta::settings: Failed to deserialize 'audio' settings, using defaults: "), 1u);

    settings::reset_settings_cache_for_tests();
    // Unparseable JSON logs a different warning, from loading the file, and the file is left
    // untouched.
    write_settings(std::string("{"));
    EXPECT_EQ(settings::load_audio_settings(), AudioSettings{});
    EXPECT_EQ(count_containing(logs(), "WARN sorvanta::settings: Failed to load settings for 'audio': "), 1u);
    EXPECT_EQ(read_settings_text(), "{");
}

TEST_F(AudioSettingsTest, LegacyOutputProfileHelpers) {
    // A value that is not an object becomes an all-inherit profile with an empty device name,
    // under the same key.
    auto [key, value] = settings::legacy_output_profile_override("k", Json(3));
    EXPECT_EQ(key, "k");
    EXPECT_EQ(value, Json::parse(R"({"deviceName":"","muteSystemAudio":"inherit","muteSystemAudioAuto":"inherit","reduceVolume":"inherit"})"));
    Json t = true;
    // True maps to "on", and a missing value maps to "inherit".
    EXPECT_EQ(settings::legacy_bool_to_override(&t), "on");
    EXPECT_EQ(settings::legacy_bool_to_override(nullptr), "inherit");
}

}  // namespace
}  // namespace sorvanta::test
