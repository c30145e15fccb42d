#include "features/providers/keyterms.h"
#include "platform/log.h"

#include <gtest/gtest.h>

namespace sorvanta::providers {
namespace {

using Terms = std::vector<std::string>;

// Captures log output at warn level around each test, so a test can require exactly one warning
// when a builder cuts or skips terms, and none otherwise.
class Keyterms : public ::testing::Test {
protected:
    void SetUp() override {
        log::init({{"", log::Level::warn}}, false);
        log::start_capture();
    }
    void TearDown() override { log::stop_capture(); }
};

TEST_F(Keyterms, SplitTrimmedTerms) {
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(split_trimmed_terms(" a, b , a, , c d"), (Views{"a", "b", "a", "c d"}));
    EXPECT_EQ(split_trimmed_terms("a,b, \t, \xe3\x80\x80x\xe3\x80\x80"), (Views{"a,b", "x"}));  // ideographic space trimmed
    EXPECT_TRUE(split_trimmed_terms(", , ").empty());
    EXPECT_TRUE(split_trimmed_terms("").empty());
}

// Duplicates are dropped case-sensitively, and short all-capital ASCII terms such as NASA or API
// gain a spelled form right after them; a single letter, the nine-letter ABCDEFGHI, and terms with
// a digit or a non-ASCII letter are left unspelled.
TEST_F(Keyterms, Deepgram) {
    struct Case { std::optional<std::string> prompt; Terms expected; };
    const Case cases[] = {
        {std::nullopt, {}},
        {"API, API", {"API", "A P I"}},
        {"api, Api, A, ABCDEFGHI, AB1, \xc3\x84" "B", {"api", "Api", "A", "ABCDEFGHI", "AB1", "\xc3\x84" "B"}},
        {"Api, API", {"Api", "API", "A P I"}},
        {"alpha,beta", {"alpha,beta"}},
        {", x", {"x"}},
        {"x, ", {"x"}},
        {"  NASA  , NASA", {"NASA", "N A S A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_deepgram_keyterms(c.prompt), c.expected) << c.prompt.value_or("<none>");
    EXPECT_TRUE(log::take_captured().empty());
}

// The cap of 100 counts spelled forms too: 60 two-letter acronyms become 120 terms, and term i
// sits at index 2i, so index 98 holds term 49, which is BX.
TEST_F(Keyterms, DeepgramTruncatesAfterSpelledForms) {
    std::string many;
    for (int i = 0; i < 101; ++i) many += (i ? ", t" : "t") + std::to_string(i);
    auto terms = build_deepgram_keyterms(many);
    ASSERT_EQ(terms.size(), 100u);
    EXPECT_EQ(terms.back(), "t99");
    auto lines = log::take_captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Deepgram: truncating 101 dictionary keyterms to 100"), std::string::npos);

    std::string acronyms;
    for (int i = 0; i < 60; ++i) acronyms += std::string(i ? ", " : "") + char('A' + i / 26) + char('A' + i % 26);
    terms = build_deepgram_keyterms(acronyms);
    ASSERT_EQ(terms.size(), 100u);
    EXPECT_EQ(terms[0], "AA");
    EXPECT_EQ(terms[1], "A A");
    EXPECT_EQ(terms[98], "BX");
    EXPECT_NE(log::take_captured().at(0).find("truncating 120 dictionary keyterms to 100"), std::string::npos);
}

TEST_F(Keyterms, ElevenLabsLimits) {
    std::string fifty(50, 'a'), fifty_one(51, 'a');
    // The count of 5 covers the 51-character term, the six-word term and the three holding <, { or
    // :; the second (a) is dropped as a duplicate without being counted.
    auto terms = build_elevenlabs_keyterms(fifty + ", one two three four five, " + fifty_one +
                                           ", one two three four five six, a<b, x{y}, C:\\temp, (a), (a)");
    EXPECT_EQ(terms, (Terms{fifty, "one two three four five", "(a)"}));
    auto lines = log::take_captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ElevenLabs batch: skipped 5 dictionary keyterms that exceed ElevenLabs limits"), std::string::npos);
    EXPECT_TRUE(build_elevenlabs_keyterms(std::nullopt).empty());
}

// When nothing is removed the text comes back unchanged, empty parts included, and when every term
// is removed the result is nullopt rather than an empty string.
TEST_F(Keyterms, SingleWordFilter) {
    using R = std::pair<std::optional<std::string>, std::size_t>;
    EXPECT_EQ(filter_single_word_terms("alpha, beta gamma, delta"), R("alpha, delta", 1));
    EXPECT_EQ(filter_single_word_terms("beta gamma"), R(std::nullopt, 1));
    EXPECT_EQ(filter_single_word_terms("a,  b"), R("a", 1));
    EXPECT_EQ(filter_single_word_terms("x, , y"), R("x, , y", 0));
    EXPECT_EQ(filter_single_word_terms(""), R("", 0));
    EXPECT_EQ(filter_single_word_terms("a,b\tc"), R("a,b\tc", 0));
    EXPECT_TRUE(log::take_captured().empty());
}

}  // namespace
}  // namespace sorvanta::providers
