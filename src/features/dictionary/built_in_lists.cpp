/*
 * Builds the program's built-in snippet lists from static tables and reads their stored enabled
 * states. Each table becomes entries through replacement_entries_from_table and a record through
 * built_in_list_record, the same record maker the Emoji list uses. So every call rebuilds the
 * lists in memory, and nothing here writes a file. kTableLists ties each table to its id, display
 * name and description, and build_built_in_lists appends the Emoji list first, then these tables
 * in that order. read_built_in_list_states only parses the JSON map of stored states; this file
 * does not apply them to the lists.
 */
#include "features/dictionary/built_in_lists.h"

#include "features/dictionary/emoji_list.h"
#include "features/markdown/store_file.h"

#include <nlohmann/json.hpp>

#include <span>

namespace sorvanta::dictionary {
namespace {

// Replacements are written by code point: several of them look alike.
constexpr SnippetRow kPunctuation[] = {
    {"full stop symbol", ".", {"period symbol"}},
    {"comma symbol", ",", {}},
    {"colon symbol", ":", {"colon sign"}},
    {"semicolon symbol", ";", {"semicolon sign"}},
    {"exclamation mark", "!", {"exclamation point", "exclamation symbol"}},
    {"question mark", "?", {"question symbol"}},
    {"open parenthesis", "(", {"left parenthesis", "opening parenthesis"}},
    {"close parenthesis", ")", {"right parenthesis", "closing parenthesis"}},
    {"open bracket", "[", {"left bracket", "opening bracket"}},
    {"close bracket", "]", {"right bracket", "closing bracket"}},
    {"open brace", "{", {"left brace", "opening brace", "open curly bracket"}},
    {"close brace", "}", {"right brace", "closing brace", "close curly bracket"}},
    {"ellipsis symbol", "\u2026", {"three dots symbol"}},
    {"interrobang", "\u203D", {"interrobang symbol"}},
    {"bullet point", "\u2022", {"bullet symbol"}},
};

// Each row is a spoken phrase, the text it inserts and further phrases for the same text. Most
// phrases add "symbol" or "sign" to the character's name, so saying only "at" or "hash" matches
// none of them.
constexpr SnippetRow kCommonSymbols[] = {
    {"at sign", "@", {"at symbol"}},
    {"hashtag symbol", "#", {"hash symbol", "hash sign", "number sign"}},
    {"ampersand symbol", "&", {"ampersand sign", "and symbol"}},
    {"asterisk symbol", "*", {"asterisk sign", "star symbol"}},
    {"slash symbol", "/", {"forward slash symbol", "forward slash sign"}},
    {"backslash symbol", "\x5C", {"back slash symbol"}},
    {"pipe symbol", "\x7C", {"pipe sign", "vertical bar"}},
    {"tilde symbol", "~", {"tilde sign"}},
    {"caret symbol", "^", {"caret sign"}},
    {"underscore symbol", "_", {"underscore sign"}},
};

// Some aliases follow how a relation is spoken rather than the symbol's name ("less than or equal
// to", "approximately equals"). Rows such as "pi symbol" have an empty alias list, which is
// allowed as in "comma symbol".
constexpr SnippetRow kMathAndScience[] = {
    {"degree symbol", "\u00B0", {"degrees symbol"}},
    {"plus minus symbol", "\u00B1", {"plus or minus symbol", "plus minus sign"}},
    {"multiplication sign", "\u00D7", {"times symbol", "multiply sign"}},
    {"division sign", "\u00F7", {"divide sign", "division symbol"}},
    {"not equal sign", "\u2260", {"not equal symbol", "not equals sign"}},
    {"approximately equal sign", "\u2248", {"approximately equal symbol", "approximately equals"}},
    {"less than or equal sign", "\u2264", {"less than or equal symbol", "less than or equal to"}},
    {"greater than or equal sign", "\u2265", {"greater than or equal symbol", "greater than or equal to"}},
    {"infinity symbol", "\u221E", {"infinity sign"}},
    {"square root symbol", "\u221A", {"square root sign"}},
    {"pi symbol", "\u03C0", {}},
    {"delta symbol", "\u0394", {}},
    {"sum symbol", "\u2211", {"summation symbol"}},
    {"micro sign", "\u00B5", {"micro symbol"}},
};

// The aliases reverse the word order ("arrow right"), so either spoken order inserts the same
// character.
constexpr SnippetRow kArrows[] = {
    {"right arrow", "\u2192", {"arrow right"}},
    {"left arrow", "\u2190", {"arrow left"}},
    {"up arrow", "\u2191", {"arrow up"}},
    {"down arrow", "\u2193", {"arrow down"}},
    {"double right arrow", "\u21D2", {"implies arrow"}},
    {"left right arrow", "\u2194", {"bidirectional arrow"}},
};

// Several rows take many aliases: plural forms, country-qualified names and three-letter codes
// ("USD symbol"). The yen row's aliases also carry the yuan and renminbi phrases, so those phrases
// insert the same character as "yen sign".
constexpr SnippetRow kCurrency[] = {
    {"dollar sign", "$", {"dollar symbol", "dollars sign", "dollars symbol", "US dollar sign", "USD symbol"}},
    {"euro sign", "\u20AC", {"euro symbol", "euros symbol", "EUR symbol"}},
    {"pound sign", "\u00A3",
     {"British pound sign", "pound symbol", "pounds symbol", "pound sterling sign", "sterling sign", "GBP symbol"}},
    {"yen sign", "\u00A5",
     {"yen symbol", "Japanese yen sign", "JPY symbol", "yuan sign", "yuan symbol", "Chinese yuan sign",
      "renminbi sign", "CNY symbol"}},
    {"rupee sign", "\u20B9",
     {"rupee symbol", "rupees sign", "rupees symbol", "Indian rupee sign", "Indian rupees sign", "INR symbol"}},
    {"won sign", "\u20A9", {"won symbol", "Korean won sign", "KRW symbol"}},
    {"cent sign", "\u00A2", {"cent symbol", "cents symbol"}},
    {"peso sign", "\u20B1", {"peso symbol", "pesos symbol", "Philippine peso sign", "PHP symbol"}},
    {"naira sign", "\u20A6", {"naira symbol", "Nigerian naira sign", "NGN symbol"}},
    {"shekel sign", "\u20AA", {"shekel symbol", "new shekel sign", "Israeli shekel sign", "ILS symbol"}},
    {"lira sign", "\u20BA", {"lira symbol", "Turkish lira sign", "TRY symbol"}},
    {"ruble sign", "\u20BD", {"ruble symbol", "rouble sign", "Russian ruble sign", "RUB symbol"}},
    {"baht sign", "\u0E3F", {"baht symbol", "Thai baht sign", "THB symbol"}},
    {"dong sign", "\u20AB", {"dong symbol", "Vietnamese dong sign", "VND symbol"}},
    {"hryvnia sign", "\u20B4", {"hryvnia symbol", "Ukrainian hryvnia sign", "UAH symbol"}},
    {"tenge sign", "\u20B8", {"tenge symbol", "Kazakhstani tenge sign", "KZT symbol"}},
    {"currency sign", "\u00A4", {"generic currency symbol"}},
    {"bitcoin symbol", "\u20BF", {"bitcoin sign", "BTC symbol", "scam symbol"}},
};

// The "heavy" rows are characters of their own, separate from the plain check and cross rows, and
// take "bold ..." phrases as their aliases.
constexpr SnippetRow kTypographicAndLegal[] = {
    {"en dash", "\u2013", {"en dash symbol"}},
    {"em dash", "\u2014", {"em dash symbol"}},
    {"section symbol", "\u00A7", {"section sign"}},
    {"paragraph symbol", "\u00B6", {"paragraph sign", "pilcrow sign"}},
    {"dagger symbol", "\u2020", {"dagger sign"}},
    {"double dagger symbol", "\u2021", {"double dagger sign"}},
    {"middle dot", "\u00B7", {"interpunct", "center dot", "centre dot"}},
    {"numero sign", "\u2116", {"number sign symbol"}},
    {"copyright symbol", "\u00A9", {"copyright sign"}},
    {"trademark symbol", "\u2122", {"trademark sign", "TM symbol"}},
    {"registered trademark symbol", "\u00AE", {"registered symbol", "registered sign"}},
    {"check mark symbol", "\u2713", {"checkmark symbol", "tick symbol", "tick mark"}},
    {"cross mark symbol", "\u2717", {"x mark symbol"}},
    {"heavy check mark", "\u2714", {"bold check mark"}},
    {"heavy cross mark", "\u2718", {"bold cross mark", "bold x mark"}},
};

// These replacements are strings of several characters, some with spaces inside. Each row still
// inserts its whole string as one replacement.
constexpr SnippetRow kKaomoji[] = {
    {"shrug face", "\u00AF\x5C_(\u30C4)_/\u00AF", {"shrug text", "shrug kaomoji"}},
    {"table flip", "(\u256F\u00B0\u25A1\u00B0)\u256F\uFE35 \u253B\u2501\u253B",
     {"table flip text", "table flip kaomoji", "flip table"}},
    {"disapproval face", "\u0CA0_\u0CA0", {"look of disapproval", "disapproval text"}},
    {"Lenny face", "( \u0361\u00B0 \u035C\u0296 \u0361\u00B0)", {"Lenny text", "Lenny kaomoji"}},
    {"bear face", "\u0295\u2022\u1D25\u2022\u0294", {"bear text", "bear kaomoji"}},
};

// One built-in list's fixed data. Every member views string literals or the constexpr arrays
// above, which live for the whole program.
struct TableList {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    // In kTableLists each table array converts to this span implicitly, and its length is the
    // array's row count.
    std::span<const SnippetRow> rows;
};

// The lists after Emoji, in the order build_built_in_lists appends them. They use
// BUILT_IN_LIST_IDS from index 2 on, while Emoji takes index 0 in emoji_list.cpp. The phrases
// quoted in each description are triggers or aliases of its own table; for example, "rupees
// symbol" is an alias of the rupee row.
constexpr TableList kTableLists[] = {
    {BUILT_IN_LIST_IDS[2], "Punctuation",
     "Say \"colon symbol\", \"semicolon symbol\", \"exclamation mark\", \"open parenthesis\", etc. to insert "
     "punctuation marks and brackets.",
     kPunctuation},
    {BUILT_IN_LIST_IDS[3], "Common Symbols",
     "Say \"at sign\", \"hashtag symbol\", \"ampersand symbol\", \"pipe symbol\", etc. to insert common keyboard "
     "symbols.",
     kCommonSymbols},
    {BUILT_IN_LIST_IDS[4], "Math & Science",
     "Say \"degree symbol\", \"pi symbol\", \"infinity symbol\", \"square root symbol\", etc. to insert mathematical "
     "and scientific symbols.",
     kMathAndScience},
    {BUILT_IN_LIST_IDS[5], "Arrows",
     "Say \"right arrow\", \"left arrow\", \"up arrow\", \"down arrow\", etc. to insert arrow symbols.", kArrows},
    {BUILT_IN_LIST_IDS[6], "Currency",
     "Say \"dollar sign\", \"euro sign\", \"rupees symbol\", \"peso sign\", etc. to insert currency symbols.",
     kCurrency},
    {BUILT_IN_LIST_IDS[7], "Typographic & Legal",
     "Say \"copyright symbol\", \"trademark symbol\", \"check mark symbol\", \"em dash\", etc. to insert typographic "
     "and legal symbols.",
     kTypographicAndLegal},
    {BUILT_IN_LIST_IDS[8], "Kaomoji",
     "Say \"shrug face\", \"table flip\", \"Lenny face\", etc. to insert text faces and kaomoji.", kKaomoji},
};

}  // namespace

std::vector<ReplacementList> build_built_in_lists() {
    std::vector<ReplacementList> lists;
    // Emoji plus one list per kTableLists entry gives 1 + 7 = 8, so the vector is sized once.
    lists.reserve(1 + std::size(kTableLists));
    // Emoji is pushed first, so it is lists[0], and the table lists follow at indexes 1 to 7 in
    // kTableLists order.
    lists.push_back(build_emoji_snippet_list());
    for (const auto& table : kTableLists) {
        lists.push_back(
            built_in_list_record(table.id, table.name, table.description, replacement_entries_from_table(table.rows)));
    }
    return lists;
}

std::map<std::string, bool> read_built_in_list_states(const std::filesystem::path& data_dir) {
    auto text = markdown::read_store_text(data_dir / "bundled_list_states.json");
    // Neither a failed read (the outer test) nor an absent text (the inner test) yields any state;
    // both return an empty map.
    if (!text || !*text) return {};
    std::map<std::string, bool> states;
    // Strict: the whole text is one object of booleans; anything else means
    // that no stored state applies. nlohmann keeps the last of repeated keys.
    const auto document = nlohmann::json::parse(**text, nullptr, false);
    // Parsing with exceptions off returns a discarded value on any syntax error, including text
    // after the object. A valid document that is an array, number or string is refused by the
    // second test.
    if (document.is_discarded() || !document.is_object()) return {};
    for (const auto& [key, value] : document.items()) {
        // One value that is not a boolean discards every state collected so far: {"a": true, "b":
        // 1} gives an empty map, not {a: true}.
        if (!value.is_boolean()) return {};
        // The keys are copied into a std::map, which keeps them in byte order whatever their order
        // in the file.
        states[key] = value.get<bool>();
    }
    return states;
}

}  // namespace sorvanta::dictionary
