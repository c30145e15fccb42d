/*
 * Checks the generated emoji table and the snippet list built from it. First it pins the table's
 * row count, its first and last rows and its number of alias groups. Then it checks that
 * build_emoji_snippet_list keeps one enabled entry per emoji without a skin-tone modifier, with
 * the row's name plus " emoji" as the trigger. Aliases come first from a flag's country name and
 * then from the alias groups. find_trigger is a linear search that the alias cases use to look
 * entries up by their exact trigger.
 */
#include "features/dictionary/emoji_list.h"

#include "features/dictionary/emoji_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvanta::dictionary {
namespace {

// Returns the first entry whose trigger equals `trigger` byte for byte, or null; the pointer
// points into list.entries and is valid only while that list lives unchanged.
const ReplacementEntry* find_trigger(const ReplacementList& list, std::string_view trigger) {
    for (const auto& entry : list.entries) {
        if (entry.trigger == trigger) return &entry;
    }
    return nullptr;
}

TEST(EmojiTable, HoldsTheGeneratedRows) {
    EXPECT_EQ(emoji_table().size(), 3944u);
    EXPECT_EQ(emoji_table().front().name, "grinning face");
    EXPECT_EQ(emoji_table().back().name, "flag: Wales");
    EXPECT_EQ(emoji_alias_groups().size(), 93u);
}

TEST(EmojiList, HasOneEntryPerEmojiWithoutSkinTone) {
    const auto list = build_emoji_snippet_list();
    EXPECT_EQ(list.id, "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(list.name, "Emoji");
    EXPECT_TRUE(list.is_bundled);
    EXPECT_FALSE(list.is_default);
    // ASSERT rather than EXPECT, since the front() and back() checks below would be undefined on
    // an empty list.
    ASSERT_EQ(list.entries.size(), 1914u);
    std::size_t flags = 0;
    for (const auto& entry : list.entries) {
        // Flag rows keep their "flag: " prefix in the trigger, so the prefix alone is enough to
        // count them.
        if (entry.trigger.starts_with("flag: ")) ++flags;
        EXPECT_TRUE(entry.enabled);
        // U+1F3FB..U+1F3FF in UTF-8: F0 9F 8F BB..BF.
        for (char last = '\xBB'; last != '\xC0'; ++last)
            EXPECT_EQ(entry.replacement.find(std::string("\xF0\x9F\x8F") + last), std::string::npos) << entry.trigger;
    }
    EXPECT_EQ(flags, 262u);

    // The first and last entries follow the table's row order. The last one shows the flag rule:
    // its alias is the name after "flag: ", plus " emoji".
    EXPECT_EQ(list.entries.front(), (ReplacementEntry{"grinning face emoji", "\U0001F600", {}, true}));
    EXPECT_EQ(list.entries.back(),
              (ReplacementEntry{"flag: Wales emoji", "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F",
                                {"Wales emoji"}, true}));
}

TEST(EmojiList, AliasesComeFromTheFlagNameThenTheGroup) {
    const auto list = build_emoji_snippet_list();
    struct Case {
        const char* trigger;
        const char* replacement;
        std::vector<std::string> aliases;
    };
    // Each case gives the full alias vector, order included; an empty vector means neither the
    // flag rule nor any group added an alias. The United Kingdom case shows the flag-name alias
    // ahead of the group's.
    const Case cases[] = {
        {"flag: United Kingdom emoji", "\U0001F1EC\U0001F1E7",
         {"United Kingdom emoji", "UK emoji", "Britain emoji", "British flag emoji"}},
        {"thumbs up emoji", "\U0001F44D", {"thumbs up emoji", "like emoji"}},
        {"neutral face emoji", "\U0001F610", {}},
        {"red heart emoji", "\u2764\uFE0F", {"heart emoji", "red heart emoji"}},
        {"index pointing up emoji", "\u261D\uFE0F", {"pointing up emoji"}},
        {"smiling face with smiling eyes emoji", "\U0001F60A", {"smiley face", "smiley face emoji"}},
        {"waving hand emoji", "\U0001F44B", {}},
        {"twelve o\u2019clock emoji", "\U0001F55B", {}},
        {"heart on fire emoji", "\u2764\uFE0F\u200D\U0001F525", {"heart fire emoji"}},
        {"transgender flag emoji", "\U0001F3F3\uFE0F\u200D\u26A7\uFE0F", {"trans flag emoji"}},
        {"winking face emoji", "\U0001F609", {"winking face", "winking face emoji", "wink emoji"}},
        {"loudly crying face emoji", "\U0001F62D", {"crying face", "crying face emoji"}},
    };
    for (const auto& c : cases) {
        const auto* entry = find_trigger(list, c.trigger);
        // ASSERT per case, so a missing trigger stops before entry is dereferenced.
        ASSERT_NE(entry, nullptr) << c.trigger;
        EXPECT_EQ(entry->replacement, c.replacement) << c.trigger;
        EXPECT_EQ(entry->aliases, c.aliases) << c.trigger;
    }
    // A phrase may be a trigger and another entry's alias at once.
    EXPECT_EQ(find_trigger(list, "crying face emoji")->replacement, "\U0001F622");
}

}  // namespace
}  // namespace sorvanta::dictionary
