#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(UnicodeDecode, StepsThroughCodePointsAndReplacesIllFormedSequences) {
    struct Case {
        const char* text;
        std::u32string code_points;
    };
    const Case cases[] = {
        {"a\u00e9\u4e2d\U0001F600", U"a\u00e9\u4e2d\U0001F600"},
        {"\xE2\x82", U"\uFFFD"},               // truncated: one replacement
        {"\xF0\x9F\x98" "a", U"\uFFFDa"},
        {"\x80\x80", U"\uFFFD\uFFFD"},           // lone continuation bytes
        {"\xC0\xA0x", U"\uFFFD\uFFFDx"},         // overlong
    };
    for (const auto& c : cases) {
        std::u32string got;
        std::string_view text = c.text;
        for (std::size_t pos = 0; pos < text.size();) got += next_code_point(text, pos);
        EXPECT_EQ(got, c.code_points) << c.text;
    }
}

TEST(DomainToAscii, MapsNormalisesAndEncodesLikeTheUrlStandard) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        // ASCII without "xn--" labels is only lower-cased; hyphens and lengths are not checked.
        {"Example.COM", "example.com"},
        {"a_b.-x-.ab--cd.", "a_b.-x-.ab--cd."},
        {"", std::nullopt},
        // Non-ASCII labels: case-folded, normalised, then Punycode.
        {"m\u00fcnchen.de", "xn--mnchen-3ya.de"},
        {"M\u00dcNCHEN.de", "xn--mnchen-3ya.de"},
        {"mu\u0308nchen.de", "xn--mnchen-3ya.de"},                    // decomposed
        {"stra\u00dfe.de", "xn--strae-oqa.de"},                       // non-transitional: the sharp s stays
        {"\u0395\u039b\u039b\u0391\u0394\u0391.gr", "xn--mxaaic4aa.gr"},  // Greek capitals
        {"\u0130stanbul.tr", "xn--istanbul-o0e.tr"},
        {"\u4f8b\u3048\u3002\u30c6\u30b9\u30c8", "xn--r8jz45g.xn--zckzah"},  // ideographic full stop
        {"\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com", "example.com"},  // full-width letters
        {"ex\u00adample.com", "example.com"},                          // a soft hyphen is dropped
        {"\U0001F600.com", "xn--e28h.com"},
        // "xn--" labels must decode; joiners and disallowed characters fail.
        {"XN--MNCHEN-3YA.de", "xn--mnchen-3ya.de"},
        {"xn--abc.com", std::nullopt},
        {"xn--.com", std::nullopt},
        {"a\u200db.com", std::nullopt},
        {"\u2488.com", std::nullopt},
    };
    for (const auto& [domain, ascii] : cases) EXPECT_EQ(domain_to_ascii(domain), ascii) << domain;
}

}  // namespace
}  // namespace sorvanta::platform
