// Printed transcription records: text rows, the preview rule and the JSON
// object with every key in record order.
#include "cli/output.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace sorvanta::cli {
namespace {

using persistence::TranscriptionRecord;
using persistence::TranscriptionSource;
using persistence::TranscriptionStatus;

// created_at is longer than 19 characters, so rows show where it is cut.
TranscriptionRecord record(std::string id, std::string text) {
    TranscriptionRecord r;
    r.id = std::move(id);
    r.created_at = "2026-03-01T10:20:30.123456+00:00";
    r.updated_at = "2026-03-01T10:20:31+00:00";
    r.text = std::move(text);
    r.status = TranscriptionStatus::Complete;
    r.source = TranscriptionSource{TranscriptionSource::Kind::File, ""};
    return r;
}

TEST(Output, TextRows) {
    EXPECT_EQ(format_transcriptions({}, OutputFormat::text), "No transcriptions found.");
    EXPECT_EQ(format_transcriptions({}, OutputFormat::json), "[]");

    std::vector<TranscriptionRecord> records = {record("a1", "one\ntwo"), record("b2", "plain\r\nwindows")};
    records[1].status = TranscriptionStatus::Failed;
    records[1].created_at = "2026-03";  // shorter than a full time stamp
    // A row is the id, then created_at cut to its first 19 characters (a shorter stamp prints
    // whole), then the status and a one-line preview. In the preview each line feed, and each CR
    // LF pair, becomes one blank.
    EXPECT_EQ(format_transcriptions(records, OutputFormat::text),
              "a1\t2026-03-01T10:20:30\tcomplete\tone two\n"
              "b2\t2026-03\tfailed\tplain windows");
}

TEST(Output, PreviewIsCutAtEightyBytesOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::string preview;
    };
    const std::string a79(79, 'a');
    const std::string a80(80, 'a');
    // The preview keeps at most 80 bytes and adds "..." only when text was dropped. A character
    // that would cross byte 80 is dropped whole. In the last case, 26 x plus two 3-byte € make 32
    // bytes, which leaves 48 y before the cut, then "...".
    const Case cases[] = {
        {a80, a80},
        {a80 + "b", a80 + "..."},
        {a79 + "\xC3\xA9", a79 + "..."},                // é would end at byte 81
        {a79 + "b\xC3\xA9", a79 + "b..."},              // cut exactly before é
        {a79 + "\n", a79 + " "},                        // 80 bytes after the line feed becomes a blank
        {std::string(26, 'x') + "\xE2\x82\xAC\xE2\x82\xAC" + std::string(60, 'y'),  // € straddles nothing here
         std::string(26, 'x') + "\xE2\x82\xAC\xE2\x82\xAC" + std::string(48, 'y') + "..."},
    };
    for (const auto& c : cases) {
        auto row = format_transcriptions(std::vector<TranscriptionRecord>{record("id", c.text)}, OutputFormat::text);
        EXPECT_EQ(row, "id\t2026-03-01T10:20:30\tcomplete\t" + c.preview) << c.text;
    }
}

// A list read as summaries prints as the full records do: the preview
// never looks past the start of a text that a summary keeps.
TEST(Output, SummariesPrintAsTheirRecords) {
    const std::string a79(79, 'a');
    // Each text sits near the 80-byte limit or holds bytes the printer replaces. These include
    // incomplete UTF-8 at the start or across the cut, control characters, and many line feeds
    // after the kept part.
    const std::string texts[] = {
        "",
        "one\ntwo",
        std::string(80, 'a'),
        std::string(81, 'a'),
        a79 + "\xC3\xA9",
        a79 + "\xC3\xA9" + std::string(100, 'z'),
        a79 + "\n",
        a79 + "\x07" + "b",
        a79 + "\xF0\x9F\x98\x80 and more",
        "\xF0\x9F\x98" + std::string(100, 'x'),
        "a\x1b[2Jb\tc\r\nd" + std::string(90, '\n'),
        std::string(79, '\xE2') + "\x82\xAC\x82\xAC",
    };
    for (const auto& text : texts) {
        auto r = record("id", text);
        r.status = TranscriptionStatus::Failed;
        // The summary keeps only the first kPreviewSourceBytes of the text, yet its row must match
        // the full record's row.
        const persistence::TranscriptionSummary summary{r.id, r.created_at, r.status,
                                                        text.substr(0, kPreviewSourceBytes)};
        EXPECT_EQ(format_transcription_summaries(std::vector{summary}),
                  format_transcriptions(std::vector{r}, OutputFormat::text))
            << text;
    }
    // An empty summary list prints the same sentence as an empty record list.
    EXPECT_EQ(format_transcription_summaries({}), "No transcriptions found.");
}

// Printed one record at a time, the JSON list is the array the whole list
// gives, with the command's line feed; each record is written as soon as it
// is printed.
TEST(Output, JsonPrinterWritesTheArrayOneRecordAtATime) {
    // A text over 300 KiB, a 70 KiB raw_text and two tags check that large fields and lists pass
    // through the printer unchanged.
    auto long_text = record("b2", std::string(300 * 1024, 'x') + "\n" + std::string(100, 'y'));
    long_text.raw_text = std::string(70 * 1024, 'r');
    long_text.tags = {"t1", "t2"};
    const std::vector<std::vector<TranscriptionRecord>> lists = {
        {}, {record("a1", "hello")}, {record("a1", "hello"), long_text, record("c3", "bye")}};
    for (const auto& records : lists) {
        std::string written;
        TranscriptionJsonPrinter printer([&](std::string_view piece) { written += piece; });
        for (const auto& r : records) {
            const std::size_t before = written.size();
            printer.print(r);
            // Each print must write at least one byte at once, so no record is held back until
            // finish.
            EXPECT_GT(written.size(), before);
        }
        // finish closes the array and adds the line feed. With no records, the whole output must
        // be "[]" and a line feed.
        printer.finish();
        EXPECT_EQ(written, format_transcriptions(records, OutputFormat::json) + "\n");
    }
}

TEST(Output, SingleRecordTextIsTheTranscriptOnly) {
    auto r = record("id", "Hello\nthere  ");
    // The text form of one record is its transcript unchanged, trailing blanks and line feed
    // included.
    EXPECT_EQ(format_transcription(r, OutputFormat::text), "Hello\nthere  ");
}

// Texts from the shared database as the text forms show them: no control
// character reaches the terminal (tab and line breaks stay in the one
// transcript, and print as a blank in a row's field, where they would shift
// the columns); the cut of the preview is made before, on the stored text.
TEST(Output, ControlCharactersShowAsReplacementCharacters) {
    // The literals are split where a \x escape would otherwise swallow the next hex digit "d". The
    // text mixes ESC, tab, CR LF, a lone CR, DEL, NUL and the two-byte C1 character C2 85.
    auto r = record("i\x1b" "d\t1", std::string("a\x1b[2Jb\tc\r\nd\re\x7f") + '\0' + "\xC2\x85");
    r.created_at = "2026-03-01\nT10:20";
    // The CR LF pair and the lone CR each become one line feed. ESC, DEL, NUL and C2 85 each
    // become one U+FFFD.
    EXPECT_EQ(format_transcription(r, OutputFormat::text), "a\uFFFD[2Jb\tc\nd\ne\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(format_transcriptions(std::vector<TranscriptionRecord>{r}, OutputFormat::text),
              "i\uFFFDd 1\t2026-03-01 T10:20\tcomplete\ta\uFFFD[2Jb c d e\uFFFD\uFFFD\uFFFD");
    const std::string a79(79, 'a');
    // 79 a plus BEL fill the 80 bytes and the "b" is dropped. Only then does BEL become the
    // three-byte U+FFFD, so the printed preview is longer than 80 bytes.
    EXPECT_EQ(format_transcriptions(std::vector<TranscriptionRecord>{record("id", a79 + "\x07" + "b")}, OutputFormat::text),
              "id\t2026-03-01T10:20:30\tcomplete\t" + a79 + "\uFFFD...");
    EXPECT_NE(format_transcription(r, OutputFormat::json).find("\\u001b[2J"), std::string::npos);
    // A stray 0x9B is the 8-bit form of an escape sequence: ill-formed UTF-8 shows as U+FFFD.
    EXPECT_EQ(format_transcription(record("id", "\x9b" "2J \xE2\x82 caf\xC3\xA9 \xF0\x9F\x98\x80"), OutputFormat::text),
              "\uFFFD" "2J \uFFFD caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(Output, JsonOfAMinimalRecord) {
    // The quote, line feed, tab and 0x01 must come out as JSON escapes.
    auto r = record("a1", "hi \"you\"\n\ttab\x01");
    // Every key is present even when empty: absent optionals are null, lists are [] and counts are
    // 0. A File source with no detail is the bare string "File".
    EXPECT_EQ(format_transcription(r, OutputFormat::json), R"({
  "id": "a1",
  "created_at": "2026-03-01T10:20:30.123456+00:00",
  "updated_at": "2026-03-01T10:20:31+00:00",
  "recording_path": null,
  "voice_recording_path": null,
  "duration_s": null,
  "speech_duration_s": null,
  "text": "hi \"you\"\n\ttab\u0001",
  "raw_text": null,
  "applied_snippets": [],
  "pre_style_text": null,
  "dictation_style_metadata": null,
  "romanized_text": null,
  "provider": null,
  "model": null,
  "language": null,
  "status": "complete",
  "title": null,
  "tags": [],
  "skill_result_count": 0,
  "pipeline_latency_ms": null,
  "provider_latency_ms": null,
  "style_latency_ms": null,
  "version_count": 0,
  "active_version_id": null,
  "error_message": null,
  "error_at": null,
  "source": "File",
  "source_notes": null,
  "group_id": null,
  "group_name": null,
  "list_id": null,
  "list_name": null,
  "is_fallback": false,
  "input_device": null
})");
}

TEST(Output, JsonOfAFullRecord) {
    auto r = record("b2", "Grüße");
    r.recording_path = "recordings/b2.wav";
    r.voice_recording_path = "voice/b2.wav";
    r.duration_s = 3.0;
    r.speech_duration_s = 2.25;
    r.raw_text = "grusse";
    r.applied_snippets = {{"sig", "signature"}};
    r.pre_style_text = "pre";
    dictation_style::DictationStyleMetadata m;
    m.target = dictation_style::DictationStyleTarget::custom("style-9");
    m.style_label = "Mine";
    m.reason = dictation_style::StyleReason::context_rule;
    m.rule_id = "r1";
    m.matched_identifier_kind = dictation_style::MatchedIdentifierKind::app_id;
    m.processing_mode = dictation_style::ProcessingMode::ai_rewrite;
    m.processing_reason = dictation_style::ProcessingReason::short_text;
    r.dictation_style_metadata = m;
    r.romanized_text = "gruesse";
    r.provider = "groq";
    r.model = "whisper-large-v3";
    r.language = "de";
    r.status = TranscriptionStatus::Transcribing;
    r.title = "T";
    r.tags = {"a", "b"};
    r.skill_result_count = 2;
    r.pipeline_latency_ms = 1200;
    r.provider_latency_ms = 900;
    // The largest 64-bit unsigned value must print exactly as an integer.
    r.style_latency_ms = 18446744073709551615ull;
    r.version_count = 3;
    r.active_version_id = 7;
    r.error_message = "boom";
    r.error_at = "2026-03-01T10:21:00+00:00";
    // An Other source carries its label and prints as an object keyed by the kind.
    r.source = TranscriptionSource{TranscriptionSource::Kind::Other, "Widget"};
    r.source_notes = "notes";
    r.group_id = "g";
    r.group_name = "G";
    r.list_id = "l";
    r.list_name = "L";
    r.is_fallback = true;
    r.input_device = "mic";
    // In the array each record is nested one level deeper. dictation_style_metadata uses camelCase
    // keys and enum names (appId, aiRewrite), while reason stays context_rule. Non-ASCII text is
    // written as UTF-8, not escaped.
    EXPECT_EQ(format_transcriptions(std::vector<TranscriptionRecord>{r}, OutputFormat::json), R"([
  {
    "id": "b2",
    "created_at": "2026-03-01T10:20:30.123456+00:00",
    "updated_at": "2026-03-01T10:20:31+00:00",
    "recording_path": "recordings/b2.wav",
    "voice_recording_path": "voice/b2.wav",
    "duration_s": 3.0,
    "speech_duration_s": 2.25,
    "text": "Grüße",
    "raw_text": "grusse",
    "applied_snippets": [
      {
        "original": "sig",
        "matched_trigger": "signature"
      }
    ],
    "pre_style_text": "pre",
    "dictation_style_metadata": {
      "target": {
        "kind": "custom",
        "id": "style-9"
      },
      "styleLabel": "Mine",
      "reason": "context_rule",
      "ruleId": "r1",
      "ruleName": null,
      "matchedIdentifier": null,
      "matchedIdentifierKind": "appId",
      "contextLabel": null,
      "processingMode": "aiRewrite",
      "processingReason": "shortText",
      "modelUsed": null
    },
    "romanized_text": "gruesse",
    "provider": "groq",
    "model": "whisper-large-v3",
    "language": "de",
    "status": "transcribing",
    "title": "T",
    "tags": [
      "a",
      "b"
    ],
    "skill_result_count": 2,
    "pipeline_latency_ms": 1200,
    "provider_latency_ms": 900,
    "style_latency_ms": 18446744073709551615,
    "version_count": 3,
    "active_version_id": 7,
    "error_message": "boom",
    "error_at": "2026-03-01T10:21:00+00:00",
    "source": {
      "Other": "Widget"
    },
    "source_notes": "notes",
    "group_id": "g",
    "group_name": "G",
    "list_id": "l",
    "list_name": "L",
    "is_fallback": true,
    "input_device": "mic"
  }
])");
}

TEST(Output, JsonNeverFails) {
    // 0xFF cannot appear in UTF-8. The JSON form writes U+FFFD (EF BF BD) in its place rather than
    // failing.
    auto r = record("c3", "bad \xFF byte");
    // Infinity and NaN have no JSON form and print as null.
    r.duration_s = std::numeric_limits<double>::infinity();
    r.speech_duration_s = std::numeric_limits<double>::quiet_NaN();
    auto json = format_transcription(r, OutputFormat::json);
    EXPECT_NE(json.find("\"text\": \"bad \xEF\xBF\xBD byte\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"duration_s\": null"), std::string::npos);
    EXPECT_NE(json.find("\"speech_duration_s\": null"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(json));
}

TEST(Output, TagsField) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["name"] = "m";
    // tags is appended after the existing keys; an empty list still gives an empty array.
    serialize_tags_field(o, {});
    EXPECT_EQ(to_pretty_json(o), "{\n  \"name\": \"m\",\n  \"tags\": []\n}");
    // A second call replaces the value in place. ordered_json keeps a key where it was first
    // inserted, so no second tags key appears.
    serialize_tags_field(o, {"x"});
    EXPECT_EQ(to_pretty_json(o), "{\n  \"name\": \"m\",\n  \"tags\": [\n    \"x\"\n  ]\n}");
}

}  // namespace
}  // namespace sorvanta::cli
