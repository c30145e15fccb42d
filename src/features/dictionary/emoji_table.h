#pragma once
// The Unicode emoji table and the hand-written alias groups, generated at
// build time (scripts/gen_emoji_table.py) from emojibase-data and
// emoji_alias_groups.tsv. The generator checks the counts and names the
// Emoji snippet list relies on.
#include <span>
#include <string_view>

namespace sorvanta::dictionary {

struct EmojiTableRow {
    std::string_view sequence;  // UTF-8
    std::string_view name;      // the short name ("grinning face", "flag: Wales")
};

struct EmojiAliasGroup {
    std::string_view sequence;
    std::span<const std::string_view> aliases;
};

// Every fully-qualified sequence, skin tones included, in the Unicode emoji
// order (3,944 rows, "grinning face" to "flag: Wales").
std::span<const EmojiTableRow> emoji_table();
// EMOJI_ALIAS_GROUPS: 93 groups; every sequence is in the table.
std::span<const EmojiAliasGroup> emoji_alias_groups();

}  // namespace sorvanta::dictionary
