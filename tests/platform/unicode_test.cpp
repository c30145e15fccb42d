#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

TEST(UnicodeLower, UsesFullRootLocaleMappings) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"", ""},
        {"Hello World 42", "hello world 42"},
        {"ÄÖÜ Straße", "äöü straße"},
        // Capital I with dot above becomes two characters; no Turkish rules.
        {"İstanbul", "i\u0307stanbul"},
        {"I", "i"},
        // A capital sigma ending a word takes the final form.
        {"ΟΔΟΣ ΣΑ", "οδος σα"},
        {"ΣΑΣ.", "σας."},
        {"ＡＢＣ", "ａｂｃ"},
        // Invalid bytes are read as U+FFFD.
        {"A\xff", "a\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
}

TEST(UnicodeProperties, ClassifyCharacters) {
    struct Case {
        char32_t c;
        bool alphabetic, numeric, upper, lower;
    };
    const Case cases[] = {
        {U'a', true, false, false, true},
        {U'Z', true, false, true, false},
        {U'7', false, true, false, false},
        {U'_', false, false, false, false},
        {U'\'', false, false, false, false},
        {U' ', false, false, false, false},
        {U'é', true, false, false, true},
        {U'Ω', true, false, true, false},
        {U'ß', true, false, false, true},
        {U'中', true, false, false, false},
        {U'٣', false, true, false, false},   // Arabic-Indic digit three: Nd
        {U'Ⅻ', true, true, true, false},     // Roman numeral twelve: Nl, Alphabetic, Uppercase
        {U'½', false, true, false, false},   // vulgar fraction: No
        {U'²', false, true, false, false},   // superscript two: No
        {U'ª', true, false, false, true},    // feminine ordinal: Lo yet Lowercase
        {U'ǅ', true, false, false, false},   // title case: neither property
        {U'\u0345', true, false, false, true},  // combining ypogegrammeni: Mn, Alphabetic, Lowercase
        {U'😀', false, false, false, false},
        {U'\u2019', false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_numeric(c.c), c.numeric) << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_uppercase(c.c), c.upper) << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_lowercase(c.c), c.lower) << static_cast<unsigned>(c.c);
    }
}

}  // namespace
}  // namespace sorvanta::platform
