/*
 * Tests how the meetings storage directory is chosen and how the meetings section is loaded. A
 * non-empty meetings.storageDirectory is used verbatim, otherwise a trimmed
 * notes.storageDirectory, otherwise data_dir()/"notes". Any invalid key discards the meetings
 * section with one warning, and the fallback to notes still applies. Nested objects are completed
 * from defaults, and an unparseable file warns once per section, meetings before notes.
 */
#include "features/settings/meetings_settings.h"

#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using platform::json::Json;
using MeetingsSettingsTest = SettingsTest;

TEST_F(MeetingsSettingsTest, StorageDirectory) {
    struct Case {
        const char* name;
        const char* doc;  // nullptr: no settings.json
        std::string expected;  // "" means <data>/notes
        size_t warnings;
    };
    // An invalid key anywhere in meetings (a float count, a negative number, a wrong-case enum, a
    // source without enabled) warns once and ignores the meetings directory, so "/n" from notes is
    // used. An array for meetings is read positionally, and an empty one is accepted without
    // warning. A non-numeric promptTimingMinutes neither warns nor discards the section.
    const Case cases[] = {
        {"no file", nullptr, "", 0},
        {"neither section", R"({"version":1})", "", 0},
        {"meetings", R"({"meetings":{"storageDirectory":"/srv/meetings"},"notes":5})", "/srv/meetings", 0},
        {"notes trimmed", R"({"meetings":{"storageDirectory":""},"notes":{"storageDirectory":"  /srv/notes\n"}})",
         "/srv/notes", 0},
        {"meetings verbatim", R"({"meetings":{"storageDirectory":"  "},"notes":5})", "  ", 0},
        {"no tilde expansion", R"({"meetings":{"storageDirectory":"~/Meetings"}})", "~/Meetings", 0},
        {"notes blank", R"({"notes":{"storageDirectory":" \t "}})", "", 0},
        {"bad meetings key", R"({"meetings":{"storageDirectory":"/m","calendar":{"maxMeetingTitleLength":28.0}},"notes":{"storageDirectory":"/n"}})",
         "/n", 1},
        {"bad idle minutes", R"({"meetings":{"storageDirectory":"/m","autoStopIdleMinutes":-1}})", "", 1},
        {"scope case", R"({"meetings":{"storageDirectory":"/m","calendar":{"promptScope":"alltimedevents"}}})", "", 1},
        {"source without enabled", R"({"meetings":{"storageDirectory":"/m","calendar":{"calendarSources":[{"sourceId":"s"}]}}})",
         "", 1},
        {"meetings null", R"({"meetings":null})", "", 1},
        {"meetings number", R"({"meetings":5})", "", 1},
        {"meetings empty array", R"({"meetings":[]})", "", 0},
        {"meetings array", R"({"meetings":["/srv/m"]})", "/srv/m", 0},
        {"notes empty array", R"({"notes":[]})", "", 1},
        {"left-over minutes", R"({"meetings":{"storageDirectory":"/m","calendar":{"promptTimingMinutes":"x"}}})", "/m", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::reset_settings_cache_for_tests();
        std::filesystem::remove(settings_file());
        if (c.doc) write_settings(std::string(c.doc));
        // This read discards log lines from earlier cases, so the counts below cover only this
        // load.
        logs();
        auto dir = settings::meetings_storage_directory();
        EXPECT_EQ(dir, c.expected.empty() ? data_dir() / "notes" : std::filesystem::path(c.expected));
        auto lines = logs();
        EXPECT_EQ(count_containing(lines, "WARN"), c.warnings);
        // Every warning must be a deserialize failure, so a warning of any other kind would break
        // the equality.
        EXPECT_EQ(count_containing(lines, "Failed to deserialize '"), c.warnings);
    }
}

TEST_F(MeetingsSettingsTest, ASectionOfTheWrongTypeWarnsWithTheReadersMessage) {
    write_settings(std::string(R"({"meetings":5})"));
    auto m = settings::load_meetings_settings();
    // A section of the wrong type yields all default meetings settings.
    EXPECT_EQ(m, settings::MeetingsSettings{});
    std::vector<std::string> lines;
    for (auto& l : logs())
        if (l.starts_with("WARN")) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "WARN sorvanta::settings: Failed to deserialize 'meetings' settings, using defaults: invalid type:"))
        << lines[0];
}

TEST_F(MeetingsSettingsTest, NestedKeysAreFilledFromDefaults) {
    write_settings(std::string(
        R"({"meetings":{"calendar":{"promptTimingMinutes":3,"googleCalendarAccounts":[{"accountId":"a","label":"l","connectedAt":"t"}]},"detection":{"enabled":false}}})"));
    auto m = settings::load_meetings_settings();
    // promptTimingMinutes 3 is stored as 180 seconds. Keys left out at every level take defaults:
    // a title length of 28, empty sources, a cooldown of 45 and auto_ai on.
    EXPECT_EQ(m.calendar.prompt_timing_seconds, 180u);
    EXPECT_EQ(m.calendar.max_meeting_title_length, 28u);
    ASSERT_EQ(m.calendar.google_calendar_accounts.size(), 1u);
    EXPECT_TRUE(m.calendar.google_calendar_accounts[0].sources.empty());
    EXPECT_FALSE(m.detection.enabled);
    EXPECT_EQ(m.detection.cooldown_minutes, 45u);
    EXPECT_TRUE(m.auto_ai);
}

TEST_F(MeetingsSettingsTest, UnparseableDocumentWarnsForBothSections) {
    write_settings(std::string("{"));
    EXPECT_EQ(settings::meetings_storage_directory(), data_dir() / "notes");
    auto lines = logs();
    ASSERT_EQ(count_containing(lines, "WARN"), 2u);
    // Positions are stored as index+1, so 0 means the message was not found and the check can also
    // require that meetings was logged before notes.
    size_t meetings = 0, notes = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failed to load settings for 'meetings'") != std::string::npos) meetings = i + 1;
        if (lines[i].find("Failed to load settings for 'notes'") != std::string::npos) notes = i + 1;
    }
    EXPECT_TRUE(meetings != 0 && notes != 0 && meetings < notes);
}

}  // namespace
}  // namespace sorvanta::test
