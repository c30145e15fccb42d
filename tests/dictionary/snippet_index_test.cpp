/*
 * Tests for the dictionary snippet code: splitting phrases into lowercase words, building
 * joined-word variants, building and searching the snippet index, filtering enabled entries, and
 * choosing the context language from a setting or the locale environment. The index tests pass
 * entries straight to build_snippet_index and check its snippets, phrases, word_map, max_words and
 * find results. The language tests clear or set the four locale variables through scoped guards,
 * so each case sees a known environment. The last test resets the settings cache whenever the
 * settings file changes.
 */
#include "features/dictionary/snippet_index.h"

#include "features/settings/store.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::dictionary {
namespace {

using Words = std::vector<std::string>;

// A lowercase-to-uppercase change starts a new word, but an uppercase run stays joined
// ("HTTPServer"). A straight apostrophe between letters stays inside a word ("donald's"). A curly
// apostrophe, a doubled one, or one at a word edge splits or is dropped. Text with no letters or
// digits, such as an emoji or whitespace, gives no words.
TEST(PhraseWords, SplitRunsAndCaseChanges) {
    struct Case {
        const char* phrase;
        Words words;
    };
    const Case cases[] = {
        {"iPhone", {"i", "phone"}},
        {"McDonald's", {"mc", "donald's"}},
        {"rock 'n' roll", {"rock", "n", "roll"}},
        {"3D printer", {"3d", "printer"}},
        {"don\u2019t", {"don", "t"}},
        {"it''s", {"it", "s"}},
        {"'quoted'", {"quoted"}},
        {"end'", {"end"}},
        {"face-palm!", {"face", "palm"}},
        {"HTTPServer", {"httpserver"}},
        {"camelCaseWord", {"camel", "case", "word"}},
        {"Éclair ÀLaCarte", {"éclair", "àla", "carte"}},
        {"ΟΔΟΣ", {"οδος"}},
        {"日本語テキスト", {"日本語テキスト"}},
        {"Ⅻ½", {"ⅻ½"}},
        {"\U0001F600", {}},
        {"", {}},
        {"  \t ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(phrase_words(c.phrase), c.words) << c.phrase;
}

// n words have n-1 gaps. Up to seven words, every nonempty set of joined gaps is produced:
// 2^(n-1)-1 variants, so 7 words give 63. For three words the order is first gap, second gap, then
// both. From eight words on, only single-gap joins are made, one per gap, each leaving n-1 words.
TEST(WordJoinVariants, AllMasksUpToSevenWordsOneJoinBeyond) {
    EXPECT_TRUE(word_join_variants(Words{"a"}).empty());
    EXPECT_EQ(word_join_variants(Words{"a", "b"}), (std::vector<Words>{{"ab"}}));
    EXPECT_EQ(word_join_variants(Words{"a", "b", "c"}),
              (std::vector<Words>{{"ab", "c"}, {"a", "bc"}, {"abc"}}));
    EXPECT_EQ(word_join_variants(Words{"1", "2", "3", "4", "5", "6", "7"}).size(), 63u);
    const auto eight = word_join_variants(Words{"a", "b", "c", "d", "e", "f", "g", "h"});
    ASSERT_EQ(eight.size(), 7u);
    EXPECT_EQ(eight[0], (Words{"ab", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(eight[6], (Words{"a", "b", "c", "d", "e", "f", "gh"}));
    for (const auto& variant : eight) EXPECT_EQ(variant.size(), 7u);
}

// Entry fields are phrase, snippet, extra phrases and enabled. The number in IndexedPhrase is the
// entry's position. The emoji entry still gets a snippet but adds no phrase. max_words is 3, from
// "Face Palm Emoji".
TEST(SnippetIndex, FirstPhraseToProduceASequenceKeepsIt) {
    const std::vector<ReplacementEntry> entries = {
        {"face palm", "A", {}, true},
        {"facepalm", "B", {"Face Palm Emoji"}, true},
        {"\U0001F600", "C", {}, true},
        {"face palm", "D", {}, true},
    };
    const auto index = build_snippet_index(entries);
    ASSERT_EQ(index.snippets.size(), 4u);
    EXPECT_EQ(index.snippets[1], (SnippetIndex::Snippet{"facepalm", "B"}));
    EXPECT_EQ(index.max_words, 3u);
    // The joined form of "face palm" came first.
    ASSERT_NE(index.find(Words{"facepalm"}), nullptr);
    EXPECT_EQ(*index.find(Words{"facepalm"}), (IndexedPhrase{"face palm", 0}));
    EXPECT_EQ(*index.find(Words{"face", "palm"}), (IndexedPhrase{"face palm", 0}));
    EXPECT_EQ(*index.find(Words{"face", "palm", "emoji"}), (IndexedPhrase{"Face Palm Emoji", 1}));
    EXPECT_EQ(*index.find(Words{"facepalmemoji"}), (IndexedPhrase{"Face Palm Emoji", 1}));
    // "face palmemoji" would be a join variant of entry 1, but adding "x" makes a sequence that no
    // phrase produces.
    EXPECT_EQ(index.find(Words{"face", "palmemoji", "x"}), nullptr);
    // Phrases without words are left out; the rest longest first, stable.
    const std::vector<IndexedPhrase> phrases = {
        {"Face Palm Emoji", 1}, {"face palm", 0}, {"face palm", 3}, {"facepalm", 1}};
    // Entry 3 repeats entry 0's phrase, so both are listed, but find kept entry 0.
    EXPECT_EQ(index.phrases, phrases);
}

// Only "one" survives: "two" is disabled, and the "off" list is skipped even though its entry is
// enabled.
TEST(SnippetIndex, CountsOnlyEnabledEntriesOfEnabledLists) {
    ReplacementList on, off;
    on.entries = {{"one", "1", {}, true}, {"two", "2", {"deux"}, false}};
    off.enabled = false;
    off.entries = {{"three", "3", {}, true}};
    const std::vector<ReplacementList> lists = {on, off};
    const auto entries = enabled_snippet_entries(lists);
    ASSERT_EQ(entries.size(), 1u);
    const auto index = build_snippet_index(entries);
    EXPECT_EQ(index.snippets.size(), 1u);
    EXPECT_EQ(index.phrases.size(), 1u);
    EXPECT_EQ(index.word_map.size(), 1u);
    EXPECT_EQ(index.max_words, 1u);
    // With no entries, no phrase sets a word count, so max_words stays 0.
    EXPECT_EQ(build_snippet_index({}).max_words, 0u);
}

// A setting that is present, even an empty one, is returned unchanged. Otherwise the environment
// is used: an underscore becomes a hyphen, and the part after "." or "@" is dropped. Only
// LANGUAGE's first colon piece counts, and an empty first piece yields "". An empty LANGUAGE is
// skipped entirely.
TEST(SnippetContextLanguage, SettingThenEnvironmentThenEnglish) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        std::map<std::string, std::optional<std::string>> env;
        const char* language;
    };
    // Every case starts from these four cleared, so the host's locale cannot leak into the
    // expected result.
    const std::map<std::string, std::optional<std::string>> none = {
        {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}};
    auto with = [&](std::map<std::string, std::optional<std::string>> set) {
        auto env = none;
        for (auto& [k, v] : set) env[k] = v;
        return env;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, none, "en"},
        {"the setting wins", std::string("fr"), with({{"LANG", "de_AT.UTF-8"}}), "fr"},
        {"an empty setting still wins", std::string(""), with({{"LANG", "de_AT.UTF-8"}}), ""},
        {"LANG", std::nullopt, with({{"LANG", "de_AT.UTF-8"}}), "de-AT"},
        {"a modifier", std::nullopt, with({{"LC_ALL", "sr_RS@latin"}}), "sr-RS"},
        {"LANGUAGE first", std::nullopt, with({{"LANGUAGE", "pt_BR:pt"}, {"LANG", "de_AT.UTF-8"}}), "pt-BR"},
        {"an empty first piece", std::nullopt, with({{"LANGUAGE", ":fr"}}), ""},
        {"empty LANGUAGE is skipped", std::nullopt, with({{"LANGUAGE", ""}, {"LC_MESSAGES", "it_IT"}}), "it-IT"},
        {"LC_ALL before LANG", std::nullopt, with({{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE"}}), "C"},
    };
    for (const auto& c : cases) {
        // The guards live until the end of each iteration, so one case's variables never reach the
        // next.
        std::vector<std::unique_ptr<test::ScopedEnv>> scoped;
        for (const auto& [k, v] : c.env) scoped.push_back(std::make_unique<test::ScopedEnv>(k, v));
        EXPECT_EQ(context_language(c.setting), c.language) << c.name;
    }
}

TEST(SnippetContextTexts, ReadTheLanguageSetting) {
    test::ScopedDataDir dir;
    test::ScopedEnv lang("LANG", "de_AT.UTF-8");
    test::ScopedEnv language("LANGUAGE", std::nullopt);
    test::ScopedEnv all("LC_ALL", std::nullopt);
    test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    settings::reset_settings_cache_for_tests();
    EXPECT_EQ(snippet_context_texts().language, "de-AT");
    test::write_file(dir.data_dir() / "settings.json", R"({"general": {"language": "nl"}})");
    // The reset is needed because settings are cached; without it the earlier read could hide
    // "nl".
    settings::reset_settings_cache_for_tests();
    const auto texts = snippet_context_texts();
    EXPECT_EQ(texts.language, "nl");
    // Only the lengths of date and time are checked, since their values depend on the clock.
    EXPECT_EQ(texts.date.size(), 10u);
    EXPECT_EQ(texts.time.size(), 5u);
}

}  // namespace
}  // namespace sorvanta::dictionary
