/*
 * Builds the Emoji snippet list from the generated emoji table. It skips every sequence that
 * carries a skin-tone modifier and adds the phrases of the matching alias group, if any, to the
 * emoji's entry.
 */
#include "features/dictionary/emoji_list.h"

#include "features/dictionary/emoji_table.h"
#include "platform/unicode.h"

#include <unordered_map>

namespace sorvanta::dictionary {
namespace {

// True when any code point lies in U+1F3FB to U+1F3FF, the five Unicode skin-tone modifiers;
// next_code_point moves pos forward as it decodes.
bool has_skin_tone(std::string_view sequence) {
    for (std::size_t pos = 0; pos < sequence.size();) {
        const char32_t c = platform::next_code_point(sequence, pos);
        if (c >= 0x1F3FB && c <= 0x1F3FF) return true;
    }
    return false;
}

}  // namespace

ReplacementList build_emoji_snippet_list() {
    // Keyed by the exact UTF-8 bytes; if a sequence repeats, emplace keeps its first group.
    std::unordered_map<std::string_view, std::span<const std::string_view>> groups;
    for (const auto& group : emoji_alias_groups()) groups.emplace(group.sequence, group.aliases);

    constexpr std::string_view kFlag = "flag: ";
    std::vector<ReplacementEntry> entries;
    entries.reserve(1914);
    for (const auto& row : emoji_table()) {
        if (has_skin_tone(row.sequence)) continue;
        ReplacementEntry entry = new_replacement_entry(std::string(row.name) + " emoji", std::string(row.sequence));
        // A flag row also gets its name without the prefix: "flag: Wales" gives "flag: Wales
        // emoji" with the alias "Wales emoji", placed before any group aliases.
        if (row.name.starts_with(kFlag)) entry.aliases.push_back(std::string(row.name.substr(kFlag.size())) + " emoji");
        if (auto group = groups.find(row.sequence); group != groups.end()) {
            entry.aliases.insert(entry.aliases.end(), group->second.begin(), group->second.end());
        }
        entries.push_back(std::move(entry));
    }
    return built_in_list_record(BUILT_IN_LIST_IDS[0], "Emoji",
                                "Say \"thumbs up emoji\", \"heart emoji\", or \"fire emoji\" to insert emoji characters. "
                                "1,800+ emojis with common aliases.",
                                std::move(entries));
}

}  // namespace sorvanta::dictionary
