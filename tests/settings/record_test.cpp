// The reader's standard error wording, shown through the real records.
#include <gtest/gtest.h>

#include "features/settings/account_settings.h"
#include "features/settings/general_settings.h"
#include "features/settings/meetings_settings.h"

namespace sorvanta::test {
namespace {

using platform::json::Json;

// value is JSON text parsed for each row, so every row's value must itself be valid JSON.
struct ErrorCase {
    const char* record;
    const char* value;
    const char* error;  // nullptr: reads
};

// Dispatches by record name to the matching reader and reduces its result to the error text or an
// empty string. An unrecognised name gives a text that no case expects, so a typo in the table
// fails instead of passing.
std::string read_error(const std::string& record, const Json& value) {
    // A generic lambda, because each reader returns a different result type.
    auto message = [](const auto& r) { return r ? std::string() : r.error(); };
    if (record == "auth") return message(settings::read_auth_settings(value));
    if (record == "dev") return message(settings::read_dev_settings(value));
    if (record == "general") return message(settings::read_general_settings(value));
    if (record == "meetings") return message(settings::read_meetings_settings(value));
    if (record == "notes") return message(settings::read_notes_settings(value));
    return "unknown record";
}

// Objects ignore unknown keys and fill missing fields, but arrays are positional: auth reads three
// elements yet rejects 18, meetings reads an empty array, and the notes array needs exactly one
// element. The sound cue fields read without error whether given a number, a null or a map.
TEST(SettingsRecordReader, StandardErrorWording) {
    // Integer fields reject any floating value, even 5.0 or 1e3, and report out-of-range integers
    // as an invalid value; 9223372036854775808 is one past the i64 maximum. Enum fields accept the
    // variant text or a single-key map with a null payload; another payload, no key, two keys and
    // other types each get their own wording. Nested fields are named by their dotted path,
    // without array indexes.
    const ErrorCase cases[] = {
        {"auth", R"({"emailVerified":null})", "invalid type for `emailVerified`: null, expected a boolean"},
        {"auth", R"({"emailVerified":"true"})", "invalid type for `emailVerified`: string, expected a boolean"},
        {"auth", R"({"monthlyLimit":5.0})", "invalid type for `monthlyLimit`: floating point, expected i64"},
        {"auth", R"({"monthlyLimit":9223372036854775808})",
         "invalid value for `monthlyLimit`: integer, expected i64"},
        {"auth", R"({"monthlyLimit":-3,"unknown":1})", nullptr},
        {"auth", R"(["t","s",null])", nullptr},
        {"auth", R"([null,null,null,null,null,null,false,null,0,0,0,0,null,null,null,false,null,1])",
         "invalid length 18, expected fewer elements in array"},
        {"auth", "5", "invalid type: integer, expected struct AuthSettings"},
        {"auth", R"({"monthlyLimit":"sk-live-secret"})", "invalid type for `monthlyLimit`: string, expected i64"},
        {"auth", R"({"userId":7})", "invalid type for `userId`: integer, expected a string"},
        {"dev", R"({"apiEnvironment":"Production"})",
         "unknown variant for `apiEnvironment`, expected one of `local`, `staging`, `production`"},
        {"dev", R"({"authByEnvironment":{"prod":{}}})",
         "unknown variant for `authByEnvironment`, expected one of `local`, `staging`, `production`"},
        {"dev", R"({"authByEnvironment":null})", "invalid type for `authByEnvironment`: null, expected a map"},
        {"dev", R"({"authByEnvironment":{"local":{"emailVerified":1}}})", "invalid type for `authByEnvironment.emailVerified`: integer, expected a boolean"},
        {"dev", R"({"apiEnvironment":{"local":null}})", nullptr},
        {"dev", R"({"apiEnvironment":{"local":1}})", "invalid type for `apiEnvironment`: integer, expected unit variant"},
        {"dev", R"({"apiEnvironment":{}})", "invalid value for `apiEnvironment`: map, expected map with a single key"},
        {"dev", R"({"apiEnvironment":{"local":null,"staging":null}})", "invalid value for `apiEnvironment`: map, expected map with a single key"},
        {"dev", R"({"apiEnvironment":5})", "invalid type for `apiEnvironment`: integer, expected string or map"},
        {"dev", R"({"apiEnvironment":[]})", "invalid type for `apiEnvironment`: sequence, expected string or map"},
        {"general", R"({"barPosition":"MenuBarCenter"})",
         "unknown variant for `barPosition`, expected one of `topLeft`, `topCenter`, `topRight`, `middleLeft`, "
         "`middleCenter`, `middleRight`, `bottomLeft`, `bottomCenter`, `bottomRight`, `menuBarCenter`, `menuBarRight`"},
        {"general", R"({"telemetryLevel":"maybe"})", "unknown variant for `telemetryLevel`, expected `off` or `on`"},
        {"general", R"({"barLivePreviewLines":2.5})", "invalid type for `barLivePreviewLines`: floating point, expected u32"},
        {"general", R"({"barLivePreviewLines":-1})", "invalid value for `barLivePreviewLines`: integer, expected u32"},
        {"general", R"({"barLivePreviewLines":4294967296})", "invalid value for `barLivePreviewLines`: integer, expected u32"},
        {"general", R"({"startSoundMaxWaitMs":1e3})", "invalid type for `startSoundMaxWaitMs`: floating point, expected u64"},
        {"general", R"({"zoomLevel":"x"})", "invalid type for `zoomLevel`: string, expected f64"},
        {"general", R"({"zoomLevel":2})", nullptr},
        {"general", R"({"detectedCompetitorApps":"x"})", "invalid type for `detectedCompetitorApps`: string, expected a sequence"},
        {"general", R"({"customSoundCues":[{"id":"a","path":"/p"}]})", "missing field `customSoundCues.name`"},
        {"general", R"({"customSoundCues":[["a","n"]]})", "invalid length 2 for `customSoundCues`, expected struct CustomSoundCue with 3 elements"},
        {"general", R"({"startSoundCue":7,"stopSoundCue":null,"cancelSoundCue":{"x":1}})", nullptr},
        {"meetings", R"({"calendar":{"maxMeetingTitleLength":28.0}})", "invalid type for `calendar.maxMeetingTitleLength`: floating point, expected u32"},
        {"meetings", R"({"autoStopIdleMinutes":-1})", "invalid value for `autoStopIdleMinutes`: integer, expected u32"},
        {"meetings", R"({"calendar":{"promptScope":"AllTimedEvents"}})",
         "unknown variant for `calendar.promptScope`, expected one of `eventsWithAttendeesOrMeetingLinks`, "
         "`eventsWithMeetingLinks`, `allTimedEvents`"},
        {"meetings", R"({"calendar":{"promptScope":{"allTimedEvents":null}}})", nullptr},
        {"meetings", R"({"calendar":{"calendarSources":[{"sourceId":"s"}]}})", "missing field `calendar.calendarSources.enabled`"},
        {"meetings", R"({"calendar":{"googleCalendarAccounts":[{"accountId":"a","connectedAt":"t"}]}})",
         "missing field `calendar.googleCalendarAccounts.label`"},
        {"meetings", R"({"calendar":{"googleCalendarAccounts":[["a","l","t"]]}})", nullptr},
        {"meetings", R"({"calendar":{"googleCalendarAccounts":[["a","l"]]}})",
         "invalid length 2 for `calendar.googleCalendarAccounts`, expected struct MeetingGoogleCalendarAccountSetting with 4 elements"},
        {"meetings", R"({"calendar":{"googleCalendarAccounts":[{"accountId":"a","label":"l","connectedAt":"t","sources":[{"sourceId":"s","name":"n"}]}]}})",
         "missing field `calendar.googleCalendarAccounts.sources.calendarId`"},
        {"meetings", R"("x")", "invalid type: string, expected struct MeetingsSettings"},
        {"meetings", R"({"detection":null})", "invalid type for `detection`: null, expected struct MeetingDetectionSettings"},
        {"meetings", "[]", nullptr},
        {"notes", "[]", "invalid length 0, expected struct NotesSettings with 1 element"},
        {"notes", "{}", nullptr},
        {"notes", R"(["/a","/b"])", "invalid length 2, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.record) + " " + c.value);
        // c.error ? c.error : "" maps a nullptr row to the empty success text.
        EXPECT_EQ(read_error(c.record, Json::parse(c.value)), c.error ? c.error : "");
    }
}

TEST(SettingsRecordReader, ArrayFormsAndWriters) {
    // The array form fills fields in order: the third element lands in user_id, and fields past
    // the given elements keep their defaults.
    auto auth = settings::read_auth_settings(Json::parse(R"(["t","s","u"])"));
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->session_token, "t");
    EXPECT_EQ(auth->user_id, "u");
    EXPECT_FALSE(auth->user_email);
    // The writer emits all 17 fields, one fewer than the 18 elements the array reader rejects,
    // with absent optionals written as null.
    Json written = settings::write_auth_settings(*auth);
    EXPECT_EQ(written.size(), 17u);
    EXPECT_TRUE(written["userEmail"].is_null());
    // monthlyLimit comes out as an unsigned JSON number, even though the reader checks it as i64.
    EXPECT_TRUE(written["monthlyLimit"].is_number_unsigned());

    auto meetings = settings::read_meetings_settings(Json::parse(R"(["/srv/m"])"));
    ASSERT_TRUE(meetings);
    EXPECT_EQ(meetings->storage_directory, "/srv/m");
    // One element sets storage_directory, and every other field equals the default record.
    EXPECT_EQ(*meetings, (settings::MeetingsSettings{.storage_directory = "/srv/m"}));
    // Defaults write every field, nulls included: 14 top-level keys, 19 in calendar and 10 in
    // detection.
    Json m = settings::write_meetings_settings(settings::MeetingsSettings{});
    EXPECT_EQ(m.size(), 14u);
    EXPECT_TRUE(m["storageDirectory"].is_null());
    EXPECT_TRUE(m["autoDeleteRecordingsAfterDays"].is_null());
    EXPECT_EQ(m["calendar"].size(), 19u);
    EXPECT_EQ(m["calendar"]["promptScope"], "eventsWithAttendeesOrMeetingLinks");
    EXPECT_EQ(m["detection"].size(), 10u);
    EXPECT_EQ(settings::write_notes_settings({}), Json::parse(R"({"storageDirectory":null})"));

    // Zero days is a valid value and is kept as 0, not treated as unset.
    auto days = settings::read_meetings_settings(Json::parse(R"({"autoDeleteRecordingsAfterDays":0})"));
    ASSERT_TRUE(days);
    EXPECT_EQ(days->auto_delete_recordings_after_days, 0u);
}

}  // namespace
}  // namespace sorvanta::test
