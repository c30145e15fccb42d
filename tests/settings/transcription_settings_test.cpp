/*
 * Tests load_transcription_settings against stored transcription sections. Each repair it makes
 * must appear in the returned settings and be written back once: the provider rename and merge,
 * legacy style keys, missing rule timings, built-in matcher lists, insertion overrides, the
 * timeout range and a one-time insertion-method reset. A second load or a fresh cache must then
 * find nothing more to write. TranscriptionLoaderTest builds on SettingsTest with write_doc and
 * clean_post, so each stored document needs only the repair under test. A section that fails to
 * deserialize is left untouched in the file and replaced by defaults only in memory.
 */
#include "features/settings/transcription_settings.h"

#include "features/settings/provider_settings.h"
#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using settings::DictationContextMatcher;
using settings::Json;
using M = DictationContextMatcher;

// Fixture adding helpers that store a transcription section with or without the migration flag.
class TranscriptionLoaderTest : public SettingsTest {
protected:
    // A document whose insertion-method migration already ran, so that only
    // the repair under test writes.
    void write_doc(Json transcription, bool migrated = true) {
        Json doc = {{"transcription", std::move(transcription)}};
        // Without the flag, the load also runs the insertion-method migration and writes its flag,
        // which the tests passing false check.
        if (migrated) doc["migrations"] = {{"insertion_method_automatic_v1", true}};
        write_settings(doc);
    }
    // A postTranscription that needs no repair.
    static Json clean_post() {
        // Going through the writer gives the stored form of the defaults, which the loader reads
        // back as is.
        return settings::write_post_transcription_settings(settings::default_transcription_post_settings());
    }
};

TEST_F(TranscriptionLoaderTest, CloudflareWhisperBecomesCloudflare) {
    // The old provider id is stored as active and with its own entry, and the migration flag is
    // left out.
    write_doc({{"activeProvider", "cloudflare_whisper"},
               {"providers", {{"cloudflare_whisper", {{"apiKey", "k"}, {"accountId", "acc"}}}, {"groq", {{"model", "m"}}}}},
               {"postTranscription", clean_post()}},
              false);
    // The load renames the active provider and moves the old entry's object to the new id; other
    // provider entries stay as they were.
    auto s = settings::load_transcription_settings();
    EXPECT_EQ(s.active_provider, "cloudflare");
    EXPECT_FALSE(s.providers.contains("cloudflare_whisper"));
    EXPECT_EQ(s.providers["cloudflare"], Json::parse(R"({"apiKey":"k","accountId":"acc"})"));
    Json file = read_settings();
    EXPECT_EQ(file["transcription"]["activeProvider"], "cloudflare");
    EXPECT_EQ(file["transcription"]["providers"]["cloudflare"]["accountId"], "acc");
    EXPECT_FALSE(file["transcription"]["providers"].contains("cloudflare_whisper"));
    EXPECT_EQ(file["transcription"]["providers"]["groq"]["model"], "m");
    // The same write also set the migration flag.
    EXPECT_EQ(file["migrations"]["insertion_method_automatic_v1"], true);

    // A second load with the cache in place must not rewrite the repaired file.
    auto before = stamp();
    logs();
    auto again = settings::load_transcription_settings();
    EXPECT_EQ(again, s);
    EXPECT_EQ(stamp(), before);
    EXPECT_EQ(count_containing(logs(), "Saved settings"), 0u);
    // A new process finds nothing to do either.
    settings::reset_settings_cache_for_tests();
    settings::load_transcription_settings();
    EXPECT_EQ(stamp(), before);
}

TEST_F(TranscriptionLoaderTest, CloudflareObjectsAreMergedExistingValuesWin) {
    // Both the old and the new provider entries exist, and they merge into one object.
    write_doc({{"providers",
                {{"cloudflare_whisper", {{"apiKey", "old"}, {"accountId", "acc"}}},
                 {"cloudflare", {{"model", "m"}, {"apiKey", "new"}}}}},
               {"postTranscription", clean_post()}});
    auto s = settings::load_transcription_settings();
    // apiKey from the new entry wins over the old one, accountId comes from the old entry, and
    // model stays.
    EXPECT_EQ(s.providers["cloudflare"], Json::parse(R"({"model":"m","apiKey":"new","accountId":"acc"})"));
    EXPECT_EQ(read_settings()["transcription"]["providers"]["cloudflare"], s.providers["cloudflare"]);
}

TEST_F(TranscriptionLoaderTest, LegacySingleStyleBecomesTheFallback) {
    Json post = clean_post();
    // Without fallbackStyle, the legacy dictationStyle and dictationStyleTiming keys supply it.
    post.erase("fallbackStyle");
    post["dictationStyle"] = "formal";
    post["dictationStyleTiming"] = "never";
    post["laterKey"] = "kept";
    write_doc({{"postTranscription", post}});
    auto s = settings::load_transcription_settings();
    const auto& p = s.post_transcription;
    EXPECT_EQ(p.fallback_style.target, dictation_style::DictationStyleTarget::built_in(dictation_style::BuiltInDictationStyle::formal));
    EXPECT_EQ(p.fallback_style.timing, dictation_style::DictationStyleTiming::never);
    // The legacy timing is also what every context rule ends with.
    for (const auto& rule : p.context_style_rules) EXPECT_EQ(rule.timing, dictation_style::DictationStyleTiming::never);
    Json file = read_settings()["transcription"]["postTranscription"];
    EXPECT_EQ(file["fallbackStyle"]["target"]["style"], "formal");
    // The legacy keys are removed from the written section.
    EXPECT_FALSE(file.contains("dictationStyle"));
    EXPECT_FALSE(file.contains("dictationStyleTiming"));
    EXPECT_EQ(file["laterKey"], "kept");  // a key of a newer desktop application survives

    // Reset so the second document is read from the file rather than the cache.
    settings::reset_settings_cache_for_tests();
    post.erase("laterKey");
    // With both a dictationStyleTarget object and the old dictationStyle name present, the target
    // object decides: the custom style wins over formal.
    post["dictationStyleTarget"] = {{"kind", "custom"}, {"id", "my-style"}};
    write_doc({{"postTranscription", post}});
    EXPECT_EQ(settings::load_transcription_settings().post_transcription.fallback_style.target,
              dictation_style::DictationStyleTarget::custom("my-style"));
}

TEST_F(TranscriptionLoaderTest, RulesWithoutTimingTakeTheFallbackTiming) {
    Json post = clean_post();
    // Rule 1 loses its timing, rule 2 gets an explicit one, and rule 0 keeps the one clean_post
    // gives it.
    post["fallbackStyle"]["timing"] = "always_rewrite";
    post["contextStyleRules"][1].erase("timing");
    post["contextStyleRules"][2]["timing"] = "never";
    write_doc({{"postTranscription", post}});
    auto rules = settings::load_transcription_settings().post_transcription.context_style_rules;
    EXPECT_EQ(rules[0].timing, dictation_style::DictationStyleTiming::fast_for_short_messages);
    // Only the rule without timing takes the fallback's always_rewrite, and that value is written
    // to the file.
    EXPECT_EQ(rules[1].timing, dictation_style::DictationStyleTiming::always_rewrite);
    EXPECT_EQ(rules[2].timing, dictation_style::DictationStyleTiming::never);
    EXPECT_EQ(read_settings()["transcription"]["postTranscription"]["contextStyleRules"][1]["timing"], "always_rewrite");
}

TEST_F(TranscriptionLoaderTest, BuiltInRulesLoseLegacyTitlesAndGainNewEntries) {
    Json post = clean_post();
    // Rule 1 gets two window-title matchers around an app-id one; rule 3 gets a title and a custom
    // app id.
    Json& email = post["contextStyleRules"][1];
    email["matchers"] = Json::array({Json{{"kind", "windowTitle"}, {"contains", "GMail"}},
                                     Json{{"kind", "appId"}, {"bundleId", "com.apple.mail"}},
                                     Json{{"kind", "windowTitle"}, {"contains", "ProtonMail"}}});
    Json& docs = post["contextStyleRules"][3];
    docs["matchers"] = Json::array({Json{{"kind", "windowTitle"}, {"contains", "Notes"}},
                                    Json{{"kind", "appId"}, {"bundleId", "com.example.Mine"}}});
    write_doc({{"postTranscription", post}});
    auto rules = settings::load_transcription_settings().post_transcription.context_style_rules;
    // Rule 1 ends with the built-in email list: the titles are dropped and the list's entries are
    // added, 21 in the written file.
    EXPECT_EQ(rules[1].matchers, settings::builtin_context_app_lists::email());
    // Rule 3 only loses its title and keeps the custom app id, without gaining built-in entries.
    EXPECT_EQ(rules[3].matchers, std::vector<M>{M::app_id("com.example.Mine")});
    EXPECT_EQ(read_settings()["transcription"]["postTranscription"]["contextStyleRules"][1]["matchers"].size(), 21u);
}

TEST_F(TranscriptionLoaderTest, OverridesAreNormalisedAndDeduplicated) {
    Json post = clean_post();
    post["textInsertionOverrides"] = Json::parse(R"([
        {"id":" a ","name":"  ","matcher":{"kind":"appId","id":"  com.Example.App "},"method":"clipboardPaste"},
        {"id":"b","name":"B","matcher":{"kind":"appId","id":"com.example.app"},"method":"simulatedTyping"},
        {"id":"","name":"","matcher":{"kind":"url","host":" WWW.Example.com. ","pathPrefix":" docs "},"method":"clipboardPaste"},
        {"id":"d","name":"D","matcher":{"kind":"url","host":"  ","pathPrefix":null},"method":"clipboardPaste"},
        {"id":"e","name":"E","matcher":{"kind":"appId","id":""},"method":"clipboardPaste"},
        {"id":"f","name":"","matcher":{"kind":"windowTitle","contains":" Inbox "},"method":"clipboardPaste"}])");
    write_doc({{"postTranscription", post}});
    auto overrides = settings::load_transcription_settings().post_transcription.text_insertion_overrides;
    ASSERT_EQ(overrides.size(), 3u);
    EXPECT_EQ(overrides[0].id, "a");
    EXPECT_EQ(overrides[0].name, "com.Example.App");
    EXPECT_EQ(std::get<settings::AppIdInsertionTarget>(overrides[0].matcher.kind).id, "com.Example.App");
    EXPECT_EQ(overrides[1].id.size(), 36u);
    EXPECT_EQ(overrides[1].name, "WWW.Example.com.docs");
    const auto& url = std::get<settings::UrlInsertionTarget>(overrides[1].matcher.kind);
    EXPECT_EQ(url.host, "www.example.com");  // the prefix test is case-sensitive and comes first
    // The trimmed path docs gains a leading slash.
    EXPECT_EQ(url.path_prefix, "/docs");
    EXPECT_EQ(overrides[2].name, "Inbox");
    Json file = read_settings()["transcription"]["postTranscription"]["textInsertionOverrides"];
    EXPECT_EQ(file.size(), 3u);
    // The generated id is written to the file, so the next load keeps the same one.
    EXPECT_EQ(file[1]["id"], overrides[1].id);
}

TEST_F(TranscriptionLoaderTest, TimeoutIsClamped) {
    // The timeout is held within 1000 to 30000: 0 is raised to 1000, 60000 is lowered to 30000,
    // and the two bounds stay.
    for (auto [stored, expected] : {std::pair{0u, 1000u}, {60000u, 30000u}, {1000u, 1000u}, {30000u, 30000u}}) {
        // Reset on each pass so every stored value is read from the file.
        settings::reset_settings_cache_for_tests();
        Json post = clean_post();
        post["styleRewriteTimeoutMs"] = stored;
        write_doc({{"postTranscription", post}});
        auto before = stamp();
        EXPECT_EQ(settings::load_transcription_settings().post_transcription.style_rewrite_timeout_ms, expected);
        EXPECT_EQ(read_settings()["transcription"]["postTranscription"]["styleRewriteTimeoutMs"], expected);
        // Only values already in range leave the file untouched; clamped ones are written back.
        if (stored == expected) {
            EXPECT_EQ(stamp(), before);
        }
    }
}

TEST_F(TranscriptionLoaderTest, InsertionMethodIsResetOnce) {
    Json post = clean_post();
    post["insertionMethod"] = "simulatedTyping";
    // The unmigrated document stores simulatedTyping, which the one-time migration resets to
    // automatic and records in migrations.
    write_doc({{"postTranscription", post}}, false);
    EXPECT_EQ(settings::load_transcription_settings().post_transcription.insertion_method,
              settings::TextInsertionMethod::automatic);
    Json file = read_settings();
    // migrations holds exactly this flag afterwards.
    EXPECT_EQ(file["migrations"], Json::parse(R"({"insertion_method_automatic_v1":true})"));
    // The desktop application later chooses another method: it is kept.
    file["transcription"]["postTranscription"]["insertionMethod"] = "clipboardPaste";
    write_settings(file);
    settings::reset_settings_cache_for_tests();
    // With the flag set, a later choice of clipboardPaste survives a fresh load.
    EXPECT_EQ(settings::load_transcription_settings().post_transcription.insertion_method,
              settings::TextInsertionMethod::clipboard_paste);

    settings::reset_settings_cache_for_tests();
    // migrations stored as a string is replaced by an object holding the flag.
    write_settings(Json{{"migrations", "weird"}, {"transcription", {{"postTranscription", post}}}});
    settings::load_transcription_settings();
    EXPECT_EQ(read_settings()["migrations"], Json::parse(R"({"insertion_method_automatic_v1":true})"));
}

TEST_F(TranscriptionLoaderTest, FirstRunWritesTheMigrationFlagOnlyOnce) {
    // With no file, defaults are returned and the file written has both migration flags set.
    auto s = settings::load_transcription_settings();
    EXPECT_EQ(s.post_transcription, settings::default_transcription_post_settings());
    EXPECT_EQ(read_settings()["migrations"]["insertion_method_automatic_v1"], true);
    EXPECT_EQ(read_settings()["migrations"]["system_notifications_default_enabled"], true);
    auto before = stamp();
    // A fresh cache reading that file writes nothing again.
    settings::reset_settings_cache_for_tests();
    settings::load_transcription_settings();
    EXPECT_EQ(stamp(), before);
}

TEST_F(TranscriptionLoaderTest, AnUnreadableSectionIsNeverReplacedByDefaults) {
    // A section that is not an object, a field of the wrong type, and null providers all fail to
    // deserialize.
    for (const char* stored : {R"({"transcription":"text"})",
                               R"({"transcription":{"activeProvider":"groq","postTranscription":{"copyToClipboard":"yes"}}})",
                               R"({"transcription":{"providers":null}})"}) {
        SCOPED_TRACE(stored);
        settings::reset_settings_cache_for_tests();
        write_settings(std::string(stored));
        logs();
        auto s = settings::load_transcription_settings();
        // The loader returns defaults, no active provider and default post settings, while the
        // stored text stays as it was.
        EXPECT_FALSE(s.active_provider);
        EXPECT_EQ(s.post_transcription, settings::default_transcription_post_settings());
        EXPECT_EQ(read_settings_text(), stored);
        auto lines = logs();
        // One warning per load and no save.
        EXPECT_EQ(count_containing(lines, "Failed to deserialize 'transcription' settings, using defaults: "), 1u);
        EXPECT_EQ(count_containing(lines, "Saved settings"), 0u);
    }
}

TEST_F(TranscriptionLoaderTest, RepairsAreRecomputedFromTheFileAsItIsNow) {
    Json post = clean_post();
    post["styleRewriteTimeoutMs"] = 10;
    write_doc({{"postTranscription", post}});
    // The file is cached here, then replaced by another writer before the transcription load.
    ASSERT_TRUE(settings::load_settings_root());  // this process caches the file now
    post["privateMode"] = true;                    // then the desktop application changes it
    write_doc({{"postTranscription", post}});
    // The load repairs the file as it is now: the new privateMode is kept and the stored timeout
    // 10 is raised to 1000.
    auto s = settings::load_transcription_settings();
    EXPECT_TRUE(s.post_transcription.private_mode);
    Json file = read_settings()["transcription"]["postTranscription"];
    EXPECT_EQ(file["privateMode"], true);
    EXPECT_EQ(file["styleRewriteTimeoutMs"], 1000);
}

TEST_F(TranscriptionLoaderTest, WritersAndFillIn) {
    // Writing default-constructed settings yields two members, one of them activeProvider as null,
    // and no providers member.
    Json w = settings::write_transcription_settings(settings::TranscriptionSettings{});
    EXPECT_EQ(w.size(), 2u);
    EXPECT_TRUE(w["activeProvider"].is_null());
    EXPECT_FALSE(w.contains("providers"));
    // A section with a partial postTranscription is completed from the defaults.
    write_doc({{"activeProvider", "groq"}, {"postTranscription", {{"privateMode", true}, {"dictationAgent", {{"enabled", false}}}}}});
    // Members missing from the stored postTranscription come from the defaults: the agent's
    // trigger phrase and all five context rules.
    auto s = settings::load_transcription_settings();
    EXPECT_EQ(s.active_provider, "groq");
    EXPECT_TRUE(s.post_transcription.private_mode);
    EXPECT_FALSE(s.post_transcription.dictation_agent.enabled);
    EXPECT_EQ(s.post_transcription.dictation_agent.trigger_phrase, "Run AI");
    EXPECT_EQ(s.post_transcription.context_style_rules.size(), 5u);
}

}  // namespace
}  // namespace sorvanta::test
