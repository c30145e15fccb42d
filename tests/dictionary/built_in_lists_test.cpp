/*
 * Checks the bundled replacement lists from build_built_in_lists (their order, ids, counts and
 * flags, plus a sample of replacement strings) and read_built_in_list_states, which reads per-list
 * enabled flags from bundled_list_states.json in a data directory. The states reader keeps a
 * result only when the whole file is a JSON object whose values are all booleans.
 */
#include "features/dictionary/built_in_lists.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvanta::dictionary {
namespace {

namespace fs = std::filesystem;

TEST(BuiltInLists, AreBuiltInTheirOrderWithTheirCounts) {
    const auto lists = build_built_in_lists();
    ASSERT_EQ(lists.size(), 8u);
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"Emoji", 1914},  {"Punctuation", 15}, {"Common Symbols", 10},      {"Math & Science", 14},
        {"Arrows", 6},    {"Currency", 18},    {"Typographic & Legal", 15}, {"Kaomoji", 5}};
    // Each id is the zero-padded prefix followed by the digit listed here for its position.
    const char* ids[] = {"1", "3", "4", "5", "6", "7", "8", "9"};
    std::size_t total = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(lists[i].name, expected[i].first);
        EXPECT_EQ(lists[i].entries.size(), expected[i].second) << lists[i].name;
        EXPECT_EQ(lists[i].id, std::string("00000000-0000-0000-0000-00000000000") + ids[i]);
        EXPECT_TRUE(lists[i].is_bundled && lists[i].enabled && !lists[i].is_default);
        EXPECT_EQ(lists[i].author, "Sorvanta");
        // Emoji, at index 0, is left out of the total, so the other seven counts add to
        // 15+10+14+6+18+15+5 = 83.
        if (i > 0) total += lists[i].entries.size();
    }
    EXPECT_EQ(total, 83u);
    EXPECT_EQ(lists[1].description,
              "Say \"colon symbol\", \"semicolon symbol\", \"exclamation mark\", \"open parenthesis\", etc. to insert "
              "punctuation marks and brackets.");
}

TEST(BuiltInLists, ReplacementsAreTheirCodePoints) {
    const auto lists = build_built_in_lists();
    // Searches every list for an entry whose trigger matches exactly, and returns nullptr when
    // none does.
    auto find = [&](std::string_view trigger) -> const ReplacementEntry* {
        for (const auto& list : lists)
            for (const auto& entry : list.entries)
                if (entry.trigger == trigger) return &entry;
        return nullptr;
    };
    const std::pair<const char*, std::u32string> cases[] = {
        {"pipe symbol", U"\u007C"},
        {"backslash symbol", U"\u005C"},
        {"micro sign", U"\u00B5"},
        {"ellipsis symbol", U"\u2026"},
        {"shrug face", U"\u00AF\u005C\u005F\u0028\u30C4\u0029\u005F\u002F\u00AF"},
        {"table flip", U"\u0028\u256F\u00B0\u25A1\u00B0\u0029\u256F\uFE35\u0020\u253B\u2501\u253B"},
        {"Lenny face", U"\u0028\u0020\u0361\u00B0\u0020\u035C\u0296\u0020\u0361\u00B0\u0029"},
        {"bear face", U"\u0295\u2022\u1D25\u2022\u0294"},
        {"bitcoin symbol", U"\u20BF"},
    };
    for (const auto& [trigger, code_points] : cases) {
        const auto* entry = find(trigger);
        ASSERT_NE(entry, nullptr) << trigger;
        std::string utf8;
        // Encodes each code point as UTF-8 in one, two or three bytes, which is enough because
        // every case here lies below U+10000. For example, U+00B5 gives 0xC2 then 0xB5.
        for (char32_t c : code_points) {
            if (c < 0x80) utf8 += static_cast<char>(c);
            else if (c < 0x800) utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            else
                utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
        }
        EXPECT_EQ(entry->replacement, utf8) << trigger;
    }
    // Aliases keep their order; the eighth and last one is CNY symbol.
    EXPECT_EQ(find("yen sign")->aliases.size(), 8u);
    EXPECT_EQ(find("yen sign")->aliases.back(), "CNY symbol");
}

TEST(BuiltInListStates, AreReadStrictly) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file
        std::map<std::string, bool> states;
    };
    const std::string emoji = "00000000-0000-0000-0000-000000000001";
    const std::string kaomoji = "00000000-0000-0000-0000-000000000009";
    // Anything other than a JSON object of booleans gives an empty map, and so do trailing
    // non-space text and invalid UTF-8. Trailing white space is fine, and a repeated key keeps its
    // last value.
    const Case cases[] = {
        {"no file", std::nullopt, {}},
        {"booleans", R"({"00000000-0000-0000-0000-000000000001": false, "00000000-0000-0000-0000-000000000009": true})",
         {{emoji, false}, {kaomoji, true}}},
        {"a string value", R"({"00000000-0000-0000-0000-000000000001": "false"})", {}},
        {"trailing text", R"({"00000000-0000-0000-0000-000000000001": false} x)", {}},
        {"trailing white space", "{\"00000000-0000-0000-0000-000000000001\": false}\n\t ", {{emoji, false}}},
        {"an array", "[]", {}},
        {"not JSON", "nope", {}},
        {"a repeated key", R"({"00000000-0000-0000-0000-000000000001": false, "00000000-0000-0000-0000-000000000001": true})",
         {{emoji, true}}},
        {"a null among booleans", R"({"a": true, "b": null})", {}},
        {"invalid UTF-8", "{\"\xff\": true}", {}},
    };
    for (const auto& c : cases) {
        // A fresh data directory for each case keeps one case's file from leaking into the next.
        test::ScopedDataDir dir;
        if (c.text) test::write_file(dir.data_dir() / "bundled_list_states.json", *c.text);
        EXPECT_EQ(read_built_in_list_states(dir.data_dir()), c.states) << c.name;
    }
}

}  // namespace
}  // namespace sorvanta::dictionary
