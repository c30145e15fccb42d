/*
 * Tests the list record helpers: flags derived from a list's id, the constructors of new and
 * built-in lists, validation of dictionary words, the file stem made from a list name, and the
 * words the Markdown flag accepts. The cases pin exact byte behaviour, showing how each helper
 * treats case, whitespace, non-ASCII letters and bytes that are not valid UTF-8.
 */
#include "features/dictionary/lists.h"

#include "platform/ids.h"

#include <gtest/gtest.h>

namespace sorvanta::dictionary {
namespace {

TEST(ListFlags, FollowTheIdByteForByte) {
    struct Case {
        const char* id;
        bool is_default, is_bundled;
    };
    const Case cases[] = {
        {"00000000-0000-0000-0000-000000000000", true, false},
        {"00000000-0000-0000-0000-000000000001", false, true},
        {"00000000-0000-0000-0000-000000000002", false, true},
        {"00000000-0000-0000-0000-000000000009", false, true},
        {"00000000-0000-0000-0000-000000000010", false, false},
        {"00000000-0000-0000-0000-00000000000A", false, false},
        {"00000000-0000-0000-0000-000000000000 ", false, false},
        {"", false, false},
    };
    // is_default holds only for the first case's id exactly. is_bundled holds for the ids ending
    // in 1 to 9 with only zeros before. The comparison is byte for byte, so "...010", an
    // upper-case "A" and a trailing space all give neither flag.
    for (const auto& c : cases) {
        DictionaryList list;
        list.id = c.id;
        // Both flags start as the opposite of the expected value, so the test fails unless
        // compute_list_flags sets each of them in both directions.
        list.is_default = !c.is_default;
        list.is_bundled = !c.is_bundled;
        compute_list_flags(list);
        EXPECT_EQ(list.is_default, c.is_default) << c.id;
        EXPECT_EQ(list.is_bundled, c.is_bundled) << c.id;
    }
}

TEST(ListRecords, ConstructorsFillTheFixedFields) {
    const auto metadata = default_list_metadata();
    EXPECT_TRUE(platform::is_uuid(metadata.id));
    EXPECT_EQ(metadata.name, "Untitled");
    EXPECT_EQ(metadata.version, "1.0.0");
    // A new list gets one timestamp for both fields, with a "+00:00" offset.
    EXPECT_EQ(metadata.created_at, metadata.updated_at);
    EXPECT_TRUE(metadata.created_at.ends_with("+00:00"));
    EXPECT_TRUE(metadata.enabled);
    // A second call gives a different id.
    EXPECT_NE(default_list_metadata().id, metadata.id);

    const SnippetRow rows[] = {{"one", "1", {}}, {"two", "2", {"b", "c"}}};
    const auto list = built_in_list_record(BUILT_IN_LIST_IDS[3], "Name", "Text", replacement_entries_from_table(rows));
    // A built-in record gets a fixed author and fixed timestamps whatever its id, and each entry
    // from the table is enabled.
    EXPECT_EQ(list.author, "Sorvanta");
    EXPECT_EQ(list.created_at, "2026-01-01T00:00:00Z");
    EXPECT_EQ(list.updated_at, "2026-01-01T00:00:00Z");
    EXPECT_TRUE(list.enabled && list.is_bundled && !list.is_default);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0], (ReplacementEntry{"one", "1", {}, true}));
    EXPECT_EQ(list.entries[1], (ReplacementEntry{"two", "2", {"b", "c"}, true}));
}

TEST(DictionaryEntryValidation, NormalisesOrRefuses) {
    struct Case {
        const char* word;
        const char* stored;  // nullptr: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"  New   York ", "New York", nullptr},
        {"Foo  Bar", "Foo Bar", nullptr},
        {"tab\there", "tab here", nullptr},
        {"\u3000wide\u00a0space\u2003", "wide space", nullptr},
        {"Zürich", "Zürich", nullptr},
        {"a,b", nullptr, "Dictionary entries cannot contain commas"},
        {"a,\nb", nullptr, "Dictionary entries cannot contain commas"},
        {"a\nb", nullptr, "Dictionary entries cannot contain line breaks"},
        {"a\rb", nullptr, "Dictionary entries cannot contain line breaks"},
        {"   ", nullptr, "Dictionary entry cannot be empty"},
        {"", nullptr, "Dictionary entry cannot be empty"},
        {"\u2028", nullptr, "Dictionary entry cannot be empty"},
    };
    // Runs of whitespace, including tabs and non-ASCII spaces, collapse to one space and the ends
    // are trimmed. Commas are checked before line breaks, so "a,\nb" reports the comma. A word
    // that is empty after trimming, including U+2028 alone, is refused as empty.
    for (const auto& c : cases) {
        const auto got = validate_dictionary_entry(c.word);
        if (c.stored) {
            ASSERT_TRUE(got) << c.word << ": " << got.error();
            EXPECT_EQ(*got, c.stored);
        } else {
            ASSERT_FALSE(got) << c.word;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(ListFileStem, KeepsLettersAndDigitsOnly) {
    struct Case {
        const char* name;
        const char* stem;
    };
    const Case cases[] = {
        {"Work notes!", "work-notes"},
        {"work-notes", "work-notes"},
        {"!!!", "untitled"},
        {"", "untitled"},
        {"Ideas", "ideas"},
        {"--a--b--", "a-b"},
        {"Straße 2", "straße-2"},
        {"ΟΔΟΣ", "οδος"},
        {"İstanbul", "i-stanbul"},  // the combining dot is neither a letter nor a digit
        {"日本語 メモ", "日本語-メモ"},
        {"½ & Ⅻ", "½-ⅻ"},
        {"../../etc/passwd", "etc-passwd"},
        {"a\xff" "b", "a-b"},
    };
    // Letters and digits are kept and lower-cased, and every run of other characters, invalid
    // bytes included, becomes one "-". Dashes at the ends are dropped, and an empty result gives
    // "untitled", so path separators and dots cannot survive.
    for (const auto& c : cases) EXPECT_EQ(list_file_stem(c.name), c.stem) << c.name;
}

TEST(ListFileStem, ALongNameIsCutAtACharacterBoundary) {
    std::string cjk = "a";
    for (int i = 0; i < 90; ++i) cjk += "\u8a9e";  // three bytes each
    const std::string stem = list_file_stem(cjk);
    // The name has 1 + 90 × 3 = 271 bytes. A 60th character would end at byte 181, past
    // kMaxListFileStemBytes, so the cut backs up to the boundary at 178 bytes.
    EXPECT_EQ(stem.size(), 178u);  // "a" and 59 whole characters
    EXPECT_EQ(stem, cjk.substr(0, 178));
    // A cut that ends in a "-" loses it.
    EXPECT_EQ(list_file_stem(std::string(179, 'x') + " y"), std::string(179, 'x'));
    // 179 x's plus "-y" would be cut right after the "-", which is then dropped. A name of one
    // repeated letter is cut to exactly the cap.
    EXPECT_EQ(list_file_stem(std::string(400, 'x')).size(), kMaxListFileStemBytes);
}

TEST(MarkdownFlag, AcceptsTheFourTrueWords) {
    // After trimming whitespace, true, yes and x in any case are accepted, as is 1. Everything
    // else is false, including "on", "y" and "1.0".
    for (const char* yes : {"true", "TRUE", " yes ", "Yes", "x", "X", "1", "\ttrue\n"}) EXPECT_TRUE(parse_markdown_flag(yes)) << yes;
    for (const char* no : {"false", "no", "", "0", "y", "on", "enabled", "xx", "1.0"}) EXPECT_FALSE(parse_markdown_flag(no)) << no;
}

}  // namespace
}  // namespace sorvanta::dictionary
