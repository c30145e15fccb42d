// Reading and writing the dictation-style JSON columns.
#include "features/dictation_style/metadata.h"

#include <gtest/gtest.h>

namespace sorvanta::dictation_style {
namespace {

// Snapshots are read all or nothing: each element must be an object with string original and
// matched_trigger, each key at most once. Extra keys and key order don't matter, while a bad
// element, a wrong shape, trailing text or empty input gives an empty list.
TEST(AppliedSnippets, ReadOnlyWhenEveryElementIsComplete) {
    EXPECT_EQ(parse_applied_snippets(R"( [{"original":"a","matched_trigger":"b","extra":1},{"matched_trigger":"d","original":"c"}] )"),
              (std::vector<AppliedSnippetSnapshot>{{"a", "b"}, {"c", "d"}}));
    for (const char* bad : {"[{\"original\":\"a\"}]", "[{\"original\":\"a\",\"matched_trigger\":\"b\"},{\"original\":\"c\"}]",
                            "[{\"original\":\"a\",\"original\":\"x\",\"matched_trigger\":\"b\"}]",
                            "[{\"original\":1,\"matched_trigger\":\"b\"}]", "[[\"a\",\"b\"]]", "{}", "null", "[] x", "nope", ""})
        EXPECT_TRUE(parse_applied_snippets(bad).empty()) << bad;
    EXPECT_TRUE(parse_applied_snippets(std::nullopt).empty());
    // A repeated key inside a value the reader skips does not matter.
    EXPECT_EQ(parse_applied_snippets(R"([{"original":"a","matched_trigger":"b","extra":{"k":1,"k":2}}])").size(), 1u);

    // The writer escapes quotes and keeps valid UTF-8 as it is, but a string that is invalid
    // UTF-8, as in the last case, turns the whole output into [].
    EXPECT_EQ(write_applied_snippets({}), "[]");
    const AppliedSnippetSnapshot one[] = {{"a\"b", "ü"}};
    EXPECT_EQ(write_applied_snippets(one), R"([{"original":"a\"b","matched_trigger":"ü"}])");
    const AppliedSnippetSnapshot invalid[] = {{"\xff", "x"}};
    EXPECT_EQ(write_applied_snippets(invalid), "[]");
}

TEST(DictationStyleMetadata, ReadsTheObjectAndSequenceForms) {
    // Only target, styleLabel and reason are required; the other fields read as empty when absent.
    auto custom = parse_dictation_style_metadata(R"({"target":{"kind":"custom","id":"s1"},"styleLabel":"Mine","reason":"manual_restyle"})");
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(custom->target, DictationStyleTarget{CustomStyleTarget{"s1"}});
    EXPECT_EQ(custom->reason, StyleReason::manual_restyle);
    EXPECT_FALSE(custom->rule_id || custom->rule_name || custom->matched_identifier || custom->matched_identifier_kind ||
                 custom->context_label || custom->processing_mode || custom->processing_reason || custom->model_used);

    // Keys may come in any order and an unknown one such as future is skipped; the
    // processingReason value alwaysFast reads as style_disabled.
    auto full = parse_dictation_style_metadata(
        R"({"modelUsed":"m","processingReason":"alwaysFast","processingMode":"aiRewrite","contextLabel":"Mail",
            "matchedIdentifierKind":"windowTitle","matchedIdentifier":"Inbox","ruleName":null,"ruleId":"r",
            "reason":"context_rule","styleLabel":"Email","target":{"style":"email","kind":"builtIn"},"future":[1,2]})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->target, DictationStyleTarget{BuiltInStyleTarget{BuiltInDictationStyle::email}});
    EXPECT_EQ(full->processing_reason, ProcessingReason::style_disabled);
    EXPECT_EQ(full->matched_identifier_kind, MatchedIdentifierKind::window_title);
    EXPECT_EQ(full->rule_name, std::nullopt);
    // The writer uses one fixed key order, writes style_disabled as styleDisabled and keeps
    // ruleName as an explicit null.
    EXPECT_EQ(write_dictation_style_metadata(*full),
              R"({"target":{"kind":"builtIn","style":"email"},"styleLabel":"Email","reason":"context_rule","ruleId":"r",)"
              R"("ruleName":null,"matchedIdentifier":"Inbox","matchedIdentifierKind":"windowTitle","contextLabel":"Mail",)"
              R"("processingMode":"aiRewrite","processingReason":"styleDisabled","modelUsed":"m"})");
    EXPECT_EQ(parse_dictation_style_metadata(*write_dictation_style_metadata(*full)), full);

    // The sequence form is positional: target as a [kind, value] pair, then label, reason and the
    // optional fields in the writer's key order. That puts processingMode at index 8, here
    // "unchanged".
    auto sequence = parse_dictation_style_metadata(
        R"([["builtIn","very_casual"],"Casual","default_style",null,null,null,null,null,"unchanged","cleanStyle",null])");
    ASSERT_TRUE(sequence.has_value());
    EXPECT_EQ(sequence->target, DictationStyleTarget{BuiltInStyleTarget{BuiltInDictationStyle::very_casual}});
    EXPECT_EQ(sequence->processing_mode, ProcessingMode::unchanged);
}

TEST(DictationStyleMetadata, AnythingIncompleteOrUnknownReadsAsNone) {
    // with() builds an otherwise valid object around a target and appends extra inside it. An
    // extra "reason" therefore makes reason appear twice, and that repeated key is what fails.
    const char* valid_rest = R"("styleLabel":"x","reason":"default_style")";
    auto with = [&](std::string target, std::string extra = "") {
        return "{\"target\":" + target + "," + valid_rest + extra + "}";
    };
    // Unknown or wrongly cased enum values, a non-string ruleId, a repeated key, a missing or
    // unknown target part, a missing required field, trailing text and a three-element sequence
    // each make the whole record read as none.
    const std::string bad[] = {
        with(R"({"kind":"builtIn","style":"clean"})", R"(,"processingReason":"tooLong")"),
        with(R"({"kind":"builtIn","style":"clean"})", R"(,"processingMode":"AiRewrite")"),
        with(R"({"kind":"builtIn","style":"clean"})", R"(,"ruleId":5)"),
        with(R"({"kind":"builtIn","style":"clean"})", R"(,"reason":"context_rule")"),
        with(R"({"kind":"builtIn"})"),
        with(R"({"kind":"builtIn","style":"loud"})"),
        with(R"({"kind":"custom"})"),
        with(R"({"kind":"other","id":"x"})"),
        with(R"({"id":"x"})"),
        with(R"({"kind":"custom","id":"x","id":"y"})"),
        with(R"("clean")"),
        R"({"styleLabel":"x","reason":"default_style"})",
        R"({"target":{"kind":"custom","id":"x"},"reason":"default_style"})",
        R"({"target":{"kind":"custom","id":"x"},"styleLabel":"x"})",
        with(R"({"kind":"custom","id":"x"})") + " trailing",
        R"([["custom","x"],"x","default_style"])",
        "null",
        "[]",
        "",
    };
    for (const auto& text : bad) EXPECT_EQ(parse_dictation_style_metadata(text), std::nullopt) << text;
    EXPECT_EQ(parse_dictation_style_metadata(std::nullopt), std::nullopt);
    // A repeated key inside the value of a field the reader skips is still accepted.
    EXPECT_TRUE(parse_dictation_style_metadata(with(R"({"kind":"custom","id":"x"})", R"(,"x":{"a":1,"a":2})")).has_value());

    // An id that is not valid UTF-8 cannot be written, so the writer returns nullopt instead of a
    // string.
    DictationStyleMetadata invalid{CustomStyleTarget{"\xff"}, "x", StyleReason::default_style};
    EXPECT_EQ(write_dictation_style_metadata(invalid), std::nullopt);
}

}  // namespace
}  // namespace sorvanta::dictation_style
