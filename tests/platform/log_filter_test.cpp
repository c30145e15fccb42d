// Span directives in SORVANTA_LOG: they are part of the directive grammar,
// so they never make a value invalid, but the program opens no spans, so
// they enable nothing by themselves.
#include "platform/log.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace sorvanta::log {
namespace {

TEST(LogFilterSpans, SpanFormsParse) {
    const char* valid[] = {"sorvanta[request]=debug", "[span{id=7}]=info", "[]", "a[b]", "x::y[s{f}]=WARN"};
    for (const char* value : valid) {
        auto parsed = parse_filter(value);
        ASSERT_TRUE(parsed.has_value()) << value;
        ASSERT_EQ(parsed->size(), 1u) << value;
        EXPECT_TRUE(parsed->front().spans_only) << value;
    }
    const char* invalid[] = {"a[b=info", "a[b]x", "a[b]=loud", "bad target[s]", "[s{f]"};
    for (const char* value : invalid) EXPECT_FALSE(parse_filter(value).has_value()) << value;
}

TEST(LogFilterSpans, SpanDirectivesEnableNothingButKeepTheRestOfTheValue) {
    init(*parse_filter("[span]=trace"), false);
    EXPECT_FALSE(enabled(Level::error, "sorvanta::cli"));

    test::ScopedEnv env("SORVANTA_LOG", "info,sorvanta::cli[request]=trace");
    init_from_env();
    EXPECT_TRUE(enabled(Level::info, "sorvanta::cli"));
    EXPECT_FALSE(enabled(Level::debug, "sorvanta::cli"));
    test::ScopedEnv reset("SORVANTA_LOG", std::nullopt);
    init_from_env();
}

}  // namespace
}  // namespace sorvanta::log
