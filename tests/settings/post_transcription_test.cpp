/*
 * Tests the post-transcription settings reader and writer against the writer's output for the
 * default record. Most cases start from that output and change one key through defaults_with, so
 * an error comes from the changed field while every other field still reads. error_of turns a read
 * into an empty string on success or into its error text, which lets one assertion compare both
 * outcomes. The reader also accepts a positional array, and the tests check its length limits and
 * style slots that the writer never emits.
 */
#include "features/settings/post_transcription_settings.h"

#include <gtest/gtest.h>

namespace sorvanta::test {
namespace {

using platform::json::Json;

// The written default with one key replaced (or removed, with a null `value` and `remove`).
Json defaults_with(const std::string& key, Json value, bool remove = false) {
    Json j = settings::write_post_transcription_settings(settings::default_transcription_post_settings());
    // With remove set, value is ignored and the key is dropped, which tests whether a field may be
    // missing.
    if (remove) j.erase(key);
    else j[key] = std::move(value);
    return j;
}

std::string error_of(const Json& value) {
    auto r = settings::read_post_transcription_settings(value);
    return r ? std::string() : r.error();
}

TEST(PostTranscription, WriterAndDefaults) {
    auto defaults = settings::default_transcription_post_settings();
    Json w = settings::write_post_transcription_settings(defaults);
    // 23 written keys plus the three style keys checked below come to the 26 slots that the array
    // form expects.
    EXPECT_EQ(w.size(), 23u);
    for (const char* legacy : {"dictationStyle", "dictationStyleTarget", "dictationStyleTiming"})
        EXPECT_FALSE(w.contains(legacy));
    // Optional fields are written as explicit nulls, not left out.
    EXPECT_TRUE(w["autoDeleteRecordingsAfterDays"].is_null());
    EXPECT_TRUE(w["autoExportDictationsNotePath"].is_null());
    EXPECT_EQ(w["fallbackStyle"], Json::parse(R"({"target":{"kind":"builtIn","style":"clean"},"timing":"fast_for_short_messages"})"));
    EXPECT_EQ(w["dictationAgent"], Json::parse(R"({"enabled":true,"triggerPhrase":"Run AI","screenContext":"ask",
        "actions":{"openApps":"ask","webSearch":"ask","openUrl":"ask"}})"));
    EXPECT_EQ(w["contextStyleRules"].size(), 5u);
    EXPECT_EQ(w["styleRewriteTimeoutMs"], 5000);
    // Round trip: reading the written defaults must give back an equal record.
    auto back = settings::read_post_transcription_settings(w);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, defaults);
}

TEST(PostTranscription, ReaderEdgeCases) {
    // Each case names a document built through defaults_with, so the message belongs to the one
    // changed key; the empty object and the empty array replace the whole document instead.
    struct Case {
        const char* name;
        Json value;
        const char* error;  // "" reads
    };
    // Variant names are case-sensitive, and the object form with a null payload is accepted.
    // Override methods allow only the two explicit methods, so automatic, which is valid for
    // insertionMethod, is rejected there. An appId matcher keeps its value under id, not appId. A
    // matcher must be a tagged object or a positional array of the right length. The agent object
    // needs triggerPhrase, and its array form fails with one element but reads with two of its
    // four.
    const Case cases[] = {
        {"empty object", Json::object(), "missing field `copyToClipboard`"},
        {"insertion object form", defaults_with("insertionMethod", Json::parse(R"({"clipboardPaste":null})")), ""},
        {"insertion case", defaults_with("insertionMethod", "ClipboardPaste"),
         "unknown variant for `insertionMethod`, expected one of `automatic`, `clipboardPaste`, `simulatedTyping`"},
        {"override method", defaults_with("textInsertionOverrides", Json::parse(R"([{"id":"1","name":"n",
            "matcher":{"kind":"appId","id":"a"},"method":"automatic"}])")),
         "unknown variant for `textInsertionOverrides.method`, expected `clipboardPaste` or `simulatedTyping`"},
        {"appId under its kind's name", defaults_with("textInsertionOverrides", Json::parse(R"([{"id":"1","name":"n",
            "matcher":{"kind":"appId","appId":"a"},"method":"simulatedTyping"}])")),
         "missing field `textInsertionOverrides.matcher.id`"},
        {"override without method", defaults_with("textInsertionOverrides", Json::parse(R"([{"id":"1","name":"n",
            "matcher":{"kind":"windowTitle","contains":"a"}}])")),
         "missing field `textInsertionOverrides.method`"},
        {"matcher type", defaults_with("textInsertionOverrides", Json::parse(R"([{"id":"1","name":"n","matcher":"x",
            "method":"simulatedTyping"}])")),
         "invalid type for `textInsertionOverrides.matcher`: string, expected internally tagged enum TextInsertionTargetMatcher"},
        {"url matcher short array", defaults_with("textInsertionOverrides", Json::parse(R"([{"id":"1","name":"n",
            "matcher":["url","h"],"method":"simulatedTyping"}])")),
         "invalid length 1 for `textInsertionOverrides.matcher`, expected struct variant TextInsertionTargetMatcher::Url with 2 elements"},
        {"timeout fraction", defaults_with("styleRewriteTimeoutMs", 5000.5), "invalid type for `styleRewriteTimeoutMs`: floating point, expected u32"},
        {"timeout float", defaults_with("styleRewriteTimeoutMs", 5000.0), "invalid type for `styleRewriteTimeoutMs`: floating point, expected u32"},
        {"timeout negative", defaults_with("styleRewriteTimeoutMs", -1), "invalid value for `styleRewriteTimeoutMs`: integer, expected u32"},
        {"timeout too large", defaults_with("styleRewriteTimeoutMs", 4294967296ull),
         "invalid value for `styleRewriteTimeoutMs`: integer, expected u32"},
        {"timeout max", defaults_with("styleRewriteTimeoutMs", 4294967295ull), ""},
        {"overrides null", defaults_with("textInsertionOverrides", nullptr), "invalid type for `textInsertionOverrides`: null, expected a sequence"},
        {"rules null", defaults_with("contextStyleRules", nullptr), "invalid type for `contextStyleRules`: null, expected a sequence"},
        {"fallback null", defaults_with("fallbackStyle", nullptr), "invalid type for `fallbackStyle`: null, expected struct DictationStyleAssignment"},
        {"agent without trigger", defaults_with("dictationAgent", Json::parse(R"({"enabled":false})")),
         "missing field `dictationAgent.triggerPhrase`"},
        {"agent type", defaults_with("dictationAgent", 1), "invalid type for `dictationAgent`: integer, expected struct DictationAgentSettings"},
        {"agent short array", defaults_with("dictationAgent", Json::parse(R"([true])")),
         "invalid length 1 for `dictationAgent`, expected struct DictationAgentSettings with 4 elements"},
        {"agent array", defaults_with("dictationAgent", Json::parse(R"([true,"go"])")), ""},
        {"spelling partial", defaults_with("spelling", Json::parse(R"({"english":"american"})")), ""},
        {"spelling type", defaults_with("spelling", "x"), "invalid type for `spelling`: string, expected struct SpellingSettings"},
        {"days null", defaults_with("autoDeleteRecordingsAfterDays", nullptr), ""},
        {"days missing", defaults_with("autoDeleteRecordingsAfterDays", nullptr, true), ""},
        {"phrase missing", defaults_with("voicePressEnterPhrase", nullptr, true), ""},
        {"private missing", defaults_with("privateMode", nullptr, true), "missing field `privateMode`"},
        {"legacy target", defaults_with("dictationStyleTarget", Json::parse(R"({"kind":"custom","id":"c"})")), ""},
        {"short array", Json::array(), "invalid length 0, expected struct PostTranscriptionSettings with 26 elements"},
    };
    // The u32 timeout rejects any floating value, even 5000.0 with no fraction, and rejects -1 and
    // 4294967296 (2^32) as out of range, while 4294967295 reads. Null is not read as an empty
    // sequence or struct, but the days field accepts null. Days and the press-enter phrase may be
    // missing; privateMode may not. An extra style-target key is read without error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.value), c.error);
    }
}

// Unknown keys and dictationStyle are read without error but are not written back, although the
// read record still carries the style.
TEST(PostTranscription, ValuesRead) {
    Json j = defaults_with("textInsertionOverrides", Json::parse(R"([{"id":"1","name":"n",
        "matcher":{"kind":"url","host":"h"},"method":"clipboardPaste"}])"));
    j["spelling"] = Json::parse(R"({"english":"american"})");
    j["dictationStyle"] = "formal";
    j["unknownKey"] = 1;
    auto p = settings::read_post_transcription_settings(j);
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->text_insertion_overrides.size(), 1u);
    // A url matcher without pathPrefix reads as an absent prefix, and the writer then emits
    // pathPrefix as an explicit null.
    EXPECT_FALSE(std::get<settings::UrlInsertionTarget>(p->text_insertion_overrides[0].matcher.kind).path_prefix);
    EXPECT_EQ(p->spelling.english, settings::EnglishSpelling::american);
    // Only english was given, so german keeps its default.
    EXPECT_EQ(p->spelling.german, settings::GermanSpelling::as_transcribed);
    EXPECT_EQ(p->dictation_style, dictation_style::BuiltInDictationStyle::formal);
    Json w = settings::write_post_transcription_settings(*p);
    EXPECT_EQ(w["textInsertionOverrides"][0]["matcher"], Json::parse(R"({"kind":"url","host":"h","pathPrefix":null})"));
    EXPECT_FALSE(w.contains("dictationStyle"));
    EXPECT_FALSE(w.contains("unknownKey"));

    // Builds the positional form in field order: 19 named slots, then three style slots whose
    // first is read into dictation_style, then three more named slots and the timeout, 26 in all.
    Json arr = Json::array();
    Json full = settings::write_post_transcription_settings(settings::default_transcription_post_settings());
    for (const char* key : {"copyToClipboard", "pasteAtCursor", "previewInTextFieldEditable", "insertionMethod",
                            "textInsertionOverrides", "privateMode", "storeRecordings", "autoDeleteRecordingsAfterDays",
                            "romanizationEnabled", "spelling", "enterToSend", "voiceFormattingEnabled",
                            "voicePressEnterEnabled", "voicePressEnterPhrase", "dictationAgent", "addSpaceAfterDictation",
                            "autoExportDictationsToNote", "autoExportDictationsNotePath", "fallbackStyle"})
        arr.push_back(full[key]);
    arr.push_back("email");
    arr.push_back(nullptr);
    arr.push_back("never");
    for (const char* key : {"emailContextStyleEnabled", "workChatContextStyleEnabled", "contextStyleRules"})
        arr.push_back(full[key]);
    arr.push_back(7000);
    auto from_array = settings::read_post_transcription_settings(arr);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->style_rewrite_timeout_ms, 7000u);
    EXPECT_EQ(from_array->dictation_style, dictation_style::BuiltInDictationStyle::email);
    // A 27th element is rejected, because the array form takes no extra trailing values.
    arr.push_back(1);
    EXPECT_EQ(error_of(arr), "invalid length 27, expected fewer elements in array");
}

}  // namespace
}  // namespace sorvanta::test
