/*
 * Tests loading, normalising and updating the "general" settings section through the shared
 * SettingsTest fixture, which writes settings files and collects log lines. Each load starts from
 * a freshly written document with the cache reset. The cases cover defaults, per-key fallback,
 * lenient sound-cue parsing, mapping of legacy sound presets, clamping and trimming, and updates
 * that keep unknown keys but refuse to overwrite an unreadable section.
 */
#include "features/settings/general_settings.h"

#include "platform/ids.h"
#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using settings::GeneralSettings;
using platform::json::Json;
using settings::SoundCue;

class GeneralSettingsTest : public SettingsTest {
protected:
    // The cache is reset before writing, so consecutive loads in one test read the new document
    // and not an earlier result.
    GeneralSettings load_with(const Json& general) {
        settings::reset_settings_cache_for_tests();
        write_settings(Json{{"general", general}});
        return settings::load_general_settings();
    }
};

TEST_F(GeneralSettingsTest, DefaultsAndWriter) {
    Json w = settings::write_general_settings(GeneralSettings::defaults());
    // The writer emits every field, 53 keys in all. deviceId is a UUID created for the defaults.
    EXPECT_EQ(w.size(), 53u);
    EXPECT_EQ(w["telemetryLevel"], "on");
    EXPECT_EQ(w["updateChannel"], "stable");
    EXPECT_EQ(w["barPosition"], "menuBarCenter");
    EXPECT_EQ(w["menuBarIconColor"], "dark");
    EXPECT_EQ(w["style"], "playful");
    EXPECT_EQ(w["startSoundMaxWaitMs"], 200);
    EXPECT_EQ(w["startSoundCue"], "startChime");
    EXPECT_TRUE(w["skippedVersion"].is_null());
    EXPECT_EQ(w["customSoundCues"], Json::array());
    EXPECT_EQ(w["zoomLevel"].dump(), "1.0");
    EXPECT_TRUE(platform::is_uuid(w["deviceId"].get<std::string>()));
    // No file: the defaults after the default document was written, without a warning.
    auto g = settings::load_general_settings();
    EXPECT_EQ(g.telemetry_level, settings::TelemetryLevel::on);
    EXPECT_EQ(count_containing(logs(), "WARN"), 0u);
    EXPECT_EQ(g.device_id, read_settings()["general"]["deviceId"]);
}

TEST_F(GeneralSettingsTest, MissingKeysTakeDefaultsWithAFreshDeviceId) {
    auto a = load_with({{"telemetryLevel", "off"}});
    auto b = settings::load_general_settings();
    EXPECT_EQ(a.telemetry_level, settings::TelemetryLevel::off);
    // The section has no deviceId, so two loads produce different fresh UUIDs.
    EXPECT_NE(a.device_id, b.device_id);
    EXPECT_TRUE(platform::is_uuid(a.device_id));
    // An integer zoom level is accepted as a double.
    EXPECT_EQ(load_with({{"zoomLevel", 2}}).zoom_level, 2.0);
}

TEST_F(GeneralSettingsTest, AWrongTypeDiscardsTheWholeSection) {
    // "MenuBarCenter" differs only in case from a valid value. That makes the whole section fall
    // back to defaults, so the valid "off" is lost too, and one warning is logged.
    auto g = load_with({{"telemetryLevel", "off"}, {"barPosition", "MenuBarCenter"}});
    EXPECT_EQ(g.telemetry_level, settings::TelemetryLevel::on);
    EXPECT_EQ(count_containing(logs(), "WARN sorvanta::settings: Failed to deserialize 'general' settings, using "
                                       "defaults: unknown variant"),
              1u);
}

TEST_F(GeneralSettingsTest, SoundCuesReadLeniently) {
    struct Case {
        Json value;
        SoundCue expected;
    };
    // Sound cues are read leniently. The legacy name "electronicStart" maps to start_chime, while
    // wrong case, numbers and null become none instead of discarding the section. The writer then
    // emits the cue's own string.
    const Case cases[] = {{"electronicStart", SoundCue::start_chime}, {"finishChime", SoundCue::finish_chime},
                          {"StartChime", SoundCue::none},         {7, SoundCue::none},
                          {nullptr, SoundCue::none},              {"custom", SoundCue::custom}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto g = load_with({{"startSoundCue", c.value}});
        EXPECT_EQ(g.start_sound_cue, c.expected);
        EXPECT_EQ(settings::write_general_settings(g)["startSoundCue"], settings::to_string(c.expected));
    }
}

TEST_F(GeneralSettingsTest, LegacySoundPresets) {
    struct Case {
        Json general;
        SoundCue start, stop, cancel;
    };
    // A legacy soundPreset sets all three cues, and explicit cue keys override it.
    // startSoundPreset takes priority for the start cue. An object-valued preset gives the three
    // default chimes.
    const Case cases[] = {
        {{{"soundPreset", "none"}}, SoundCue::none, SoundCue::none, SoundCue::none},
        {{{"soundPreset", "pop"}, {"stopSoundCue", "custom"}}, SoundCue::start_chime, SoundCue::custom,
         SoundCue::cancel_chime},
        {{{"startSoundPreset", "electronic"}, {"soundPreset", "none"}}, SoundCue::start_chime, SoundCue::none,
         SoundCue::none},
        {{{"soundPreset", "loud"}, {"startSoundCue", "none"}}, SoundCue::none, SoundCue::finish_chime,
         SoundCue::cancel_chime},
        {{{"soundPreset", {{"keyboard", nullptr}}}}, SoundCue::start_chime, SoundCue::finish_chime,
         SoundCue::cancel_chime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general.dump());
        auto g = load_with(c.general);
        EXPECT_EQ(g.start_sound_cue, c.start);
        EXPECT_EQ(g.stop_sound_cue, c.stop);
        EXPECT_EQ(g.cancel_sound_cue, c.cancel);
    }
}

TEST_F(GeneralSettingsTest, CancelSoundFollowsTheStopSoundWhenAbsent) {
    // With no cancel keys, the cancel volume, path and id copy the stop values, and an explicit
    // cancelSoundVolume still wins.
    auto g = load_with({{"stopSoundVolume", 0.8}, {"stopSoundCustomPath", "/s.wav"}, {"stopSoundCustomId", "s"}});
    EXPECT_EQ(g.cancel_sound_volume, 0.8);
    EXPECT_EQ(g.cancel_sound_custom_path, "/s.wav");
    EXPECT_EQ(g.cancel_sound_custom_id, "s");
    g = load_with({{"stopSoundVolume", 0.8}, {"cancelSoundVolume", 0.3}});
    EXPECT_EQ(g.cancel_sound_volume, 0.3);
}

TEST_F(GeneralSettingsTest, Normalisation) {
    auto g = load_with({{"startSoundMaxWaitMs", 5000},
                               {"startSoundVolume", 3.5},
                               {"stopSoundVolume", -1},
                               {"startSoundCustomPath", "  /a.wav\u3000"},
                               {"startSoundCustomId", " \t "},
                               {"customSoundCues",
                                {{{"id", " x "}, {"name", "   "}, {"path", " /x.wav "}},
                                 {{"id", "y"}, {"name", "Y"}, {"path", ""}},
                                 {{"id", "z"}, {"name", " Zed "}, {"path", "/z"}, {"extra", 1}}}}});
    // The maximum wait is clamped to 2000 ms, and volumes are clamped to 0..2, so 3.5 becomes 2.0
    // and -1 becomes 0.0.
    EXPECT_EQ(g.start_sound_max_wait_ms, 2000u);
    EXPECT_EQ(g.start_sound_volume, 2.0);
    EXPECT_EQ(g.stop_sound_volume, 0.0);
    // Paths are trimmed of Unicode whitespace including U+3000, and a blank id becomes absent.
    EXPECT_EQ(g.start_sound_custom_path, "/a.wav");
    EXPECT_FALSE(g.start_sound_custom_id);
    // Custom cues have id and path trimmed. A blank name becomes "Custom sound", an entry with an
    // empty path is dropped, and unknown keys are ignored.
    ASSERT_EQ(g.custom_sound_cues.size(), 2u);
    EXPECT_EQ(g.custom_sound_cues[0], (settings::CustomSoundCue{"x", "Custom sound", "/x.wav"}));
    EXPECT_EQ(g.custom_sound_cues[1], (settings::CustomSoundCue{"z", "Zed", "/z"}));
}

TEST_F(GeneralSettingsTest, UpdateKeepsUnknownKeysAndDropsPresets) {
    write_settings(Json{{"general", {{"soundPreset", "none"}, {"laterKey", "x"}, {"language", "de"}}}});
    ASSERT_TRUE(settings::update_general_settings(
        [](GeneralSettings& g) { g.telemetry_level = settings::TelemetryLevel::off; }));
    Json general = read_settings()["general"];
    EXPECT_EQ(general["telemetryLevel"], "off");
    EXPECT_EQ(general["laterKey"], "x");
    EXPECT_EQ(general["language"], "de");
    // The update writes the preset's result into startSoundCue and removes soundPreset.
    EXPECT_EQ(general["startSoundCue"], "none");  // the preset's effect is kept in the new keys
    EXPECT_FALSE(general.contains("soundPreset"));
    // The count is the 53 written keys plus the unknown laterKey, giving 54.
    EXPECT_EQ(general.size(), 54u);
}

TEST_F(GeneralSettingsTest, UpdateRefusesToReplaceAnUnreadableSection) {
    std::string stored = R"({"general":{"barLivePreviewLines":-1,"language":"de"}})";
    write_settings(stored);
    auto updated = settings::update_general_settings([](GeneralSettings& g) { g.language = "fr"; });
    // Because barLivePreviewLines is -1 the section cannot be read, so the update fails and leaves
    // the stored text byte-for-byte unchanged.
    ASSERT_FALSE(updated);
    EXPECT_EQ(read_settings_text(), stored);
}

}  // namespace
}  // namespace sorvanta::test
