// Transcription records: statuses, sources, derived column values, new
// records and error texts.
#include "features/persistence/error.h"
#include "features/persistence/record_json.h"
#include "features/persistence/records.h"

#include <gtest/gtest.h>

#include <regex>

namespace sorvanta::persistence {
namespace {

TEST(TranscriptionStatus, ParsesOnlyItsExactTexts) {
    // Every status must survive a round trip through as_str and back.
    for (auto status : {TranscriptionStatus::Recording, TranscriptionStatus::Pending, TranscriptionStatus::Transcribing,
                        TranscriptionStatus::Complete, TranscriptionStatus::Failed, TranscriptionStatus::Cancelled})
        EXPECT_EQ(transcription_status_from_str(as_str(status)), status);
    EXPECT_EQ(as_str(TranscriptionStatus::Transcribing), "transcribing");
    // Parsing is exact: a different case, surrounding spaces, the empty string and unknown words
    // all give nullopt.
    for (const char* text : {"Complete", " complete", "complete ", "", "done"})
        EXPECT_EQ(transcription_status_from_str(text), std::nullopt) << text;
}

TEST(TranscriptionSource, NamedSourcesAndAnyOtherTextRoundTrip) {
    // Lower-case "file" is not the File kind; it and any other unknown text become Kind::Other
    // carrying that text, so to_text returns the input unchanged, even when it is empty.
    for (const char* text : {"Dictation", "Meeting", "File", "Text", "file", "", "Podcast"}) {
        auto source = parse_transcription_source(text);
        EXPECT_EQ(source.to_text(), text);
        bool named = std::string_view(text) == "Dictation" || std::string_view(text) == "Meeting" ||
                     std::string_view(text) == "File" || std::string_view(text) == "Text";
        EXPECT_EQ(source.kind == TranscriptionSource::Kind::Other, !named) << text;
    }
    // Named kinds serialise as a bare JSON string; Other serialises as an object keyed "Other"
    // that holds its text.
    EXPECT_EQ(to_json(parse_transcription_source("File")).dump(), R"("File")");
    EXPECT_EQ(to_json(parse_transcription_source("file")).dump(), R"({"Other":"file"})");
}

TEST(TextPreview, CutsAtTwoHundredCharacters) {
    const std::string two_byte = "é";  // U+00E9, two bytes
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    EXPECT_EQ(text_preview(repeat("a", 200)), repeat("a", 200));
    EXPECT_EQ(text_preview(repeat("a", 201)), repeat("a", 200) + "...");
    // The limit counts characters, not bytes: 150 two-byte characters (300 bytes) pass unchanged.
    // 199 letters plus two emoji make 201 characters, so one emoji is kept whole before the
    // ellipsis.
    EXPECT_EQ(text_preview(repeat(two_byte, 150)), repeat(two_byte, 150));
    EXPECT_EQ(text_preview(repeat(two_byte, 250)), repeat(two_byte, 200) + "...");
    EXPECT_EQ(text_preview(repeat("a", 199) + "😀😀"), repeat("a", 199) + "😀...");
    EXPECT_EQ(text_preview(""), "");
}

TEST(Tags, ReadOnlyAnArrayOfStrings) {
    EXPECT_EQ(parse_tags(" [\"a\", \"b\"] \n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_tags("[]"), std::vector<std::string>{});
    // Anything that is not one whole JSON array of strings yields an empty list rather than an
    // error: non-JSON, an object, a mixed array, trailing text and null.
    for (const char* bad : {"", "nope", "{\"a\":\"b\"}", "[\"a\", 2]", "[\"a\"]]", "[\"a\"] x", "null"})
        EXPECT_TRUE(parse_tags(bad).empty()) << bad;
    EXPECT_TRUE(parse_tags(std::nullopt).empty());
    EXPECT_EQ(tags_json({}), "[]");
    EXPECT_EQ(tags_json({"a \"q\"", "ü"}), R"(["a \"q\"","ü"])");
    // A tag that is not valid UTF-8 cannot be written as JSON, and the whole list falls back to an
    // empty array.
    EXPECT_EQ(tags_json({"bad \xff utf8"}), "[]");
}

TEST(TranscriptionRecord, ANewRecordIsPendingDictationWithEqualTimes) {
    auto r = TranscriptionRecord::new_record();
    // The id must be a version 4 UUID in lower-case hex: the third group starts with 4, and the
    // fourth starts with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(r.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << r.id;
    EXPECT_EQ(r.created_at, r.updated_at);
    // Timestamps are UTC with a +00:00 suffix, and either have no fraction or a fraction of
    // exactly 3, 6 or 9 digits.
    EXPECT_TRUE(std::regex_match(r.created_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << r.created_at;
    EXPECT_EQ(r.status, TranscriptionStatus::Pending);
    EXPECT_EQ(r.source.kind, TranscriptionSource::Kind::Dictation);
    EXPECT_TRUE(r.text.empty() && r.tags.empty() && r.applied_snippets.empty());
    EXPECT_FALSE(r.is_fallback || r.duration_s || r.title || r.dictation_style_metadata);
    // Each call makes a fresh id.
    EXPECT_NE(TranscriptionRecord::new_record().id, r.id);
}

TEST(TranscriptionRecord, TimesAreWrittenWithTheShortestExactFraction) {
    using namespace std::chrono;
    auto at = [](long long ns) { return system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(ns))); };
    const long long base = 1'767'225'600LL * 1'000'000'000;  // 2026-01-01T00:00:00Z
    // The fraction is trimmed to the shortest exact width of 0, 3, 6 or 9 digits: 120 ms prints as
    // .120, not .12, and 123456 µs prints as .123456.
    EXPECT_EQ(rfc3339_utc(at(base)), "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(rfc3339_utc(at(base + 120'000'000)), "2026-01-01T00:00:00.120+00:00");
    EXPECT_EQ(rfc3339_utc(at(base + 123'456'000)), "2026-01-01T00:00:00.123456+00:00");
    EXPECT_EQ(rfc3339_utc(at(base + 123'456'789)), "2026-01-01T00:00:00.123456789+00:00");
}

TEST(TranscriptionRecord, JsonKeepsFieldOrderWithNulls) {
    auto r = TranscriptionRecord::new_record();
    // Keys follow the record's field order, and unset optionals appear as null rather than being
    // dropped.
    auto json = to_json(r);
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "id", "created_at", "updated_at", "recording_path", "voice_recording_path", "duration_s", "speech_duration_s",
        "text", "raw_text", "applied_snippets", "pre_style_text", "dictation_style_metadata", "romanized_text",
        "provider", "model", "language", "status", "title", "tags", "skill_result_count", "pipeline_latency_ms",
        "provider_latency_ms", "style_latency_ms", "version_count", "active_version_id", "error_message", "error_at",
        "source", "source_notes", "group_id", "group_name", "list_id", "list_name", "is_fallback", "input_device"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(json["title"].is_null());
    EXPECT_EQ(json["status"], "pending");
    EXPECT_EQ(json["source"], "Dictation");
    EXPECT_EQ(json["applied_snippets"].dump(), "[]");
}

TEST(DatabaseError, DisplaysItsVariantText) {
    EXPECT_EQ(DatabaseError::io("Permission denied").message(), "IO error: Permission denied");
    EXPECT_EQ(DatabaseError::sqlite("error returned from database: (code: 5) database is locked").message(),
              "SQLite error: error returned from database: (code: 5) database is locked");
    EXPECT_EQ(DatabaseError::migration("m").message(), "Migration error: m");
    EXPECT_EQ(DatabaseError::transcription_not_found("abc").message(), "Transcription not found: abc");
    EXPECT_EQ(DatabaseError::invalid_uuid("bad").message(), "Invalid UUID: bad");
    // debug() shows the variant name with the text quoted and inner quotes escaped, while
    // message() prefixes a readable label.
    EXPECT_EQ(DatabaseError::sqlite("x \"y\"").debug(), R"(Sqlite("x \"y\""))");
}

}  // namespace
}  // namespace sorvanta::persistence
