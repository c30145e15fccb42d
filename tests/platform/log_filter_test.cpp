// The SORVANTA_LOG filter: directive syntax, the all-or-nothing rule and
// which events a filter lets through.
#include "platform/log.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace sorvanta::log {
namespace {

TEST(LogFilter, ParsesDirectivesOrRejectsTheWholeValue) {
    struct Case {
        const char* value;
        bool valid;
        std::size_t count;
    };
    const Case cases[] = {
        {"info", true, 1},
        {"", true, 0},
        {",,", true, 0},
        {"warn,,sorvanta::cli=debug", true, 2},
        {"speech_models::onnx", true, 1},
        {"TRACE", true, 1},
        {"off", true, 1},
        {"sorvanta[request]=debug", true, 1},
        {"[span{id=7}]=info", true, 1},
        {"[]", true, 1},
        {"target=loud", false, 0},
        {"info,not a target", false, 0},
        {"=info", false, 0},
        {"a[b=info", false, 0},
        {"a[b]x", false, 0},
    };
    for (const auto& c : cases) {
        auto parsed = parse_filter(c.value);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.value;
        if (parsed) {
            EXPECT_EQ(parsed->size(), c.count) << c.value;
        }
    }
}

TEST(LogFilter, MostSpecificTargetWinsAndSpanDirectivesEnableNothing) {
    init(*parse_filter("warn,speech_models::onnx=debug,speech_models::onnx::session=error"), false);
    EXPECT_TRUE(enabled(Level::warn, "sorvanta::cli"));
    EXPECT_FALSE(enabled(Level::info, "sorvanta::cli"));
    EXPECT_TRUE(enabled(Level::debug, "speech_models::onnx::parakeet"));
    EXPECT_FALSE(enabled(Level::warn, "speech_models::onnx::session"));
    EXPECT_FALSE(enabled(Level::debug, "speech_models::onnxruntime"));  // not a module below it

    init(*parse_filter("[span]=trace"), false);
    EXPECT_FALSE(enabled(Level::error, "sorvanta::cli"));
    init(*parse_filter("sorvanta::cli=info"), false);
    EXPECT_TRUE(enabled(Level::info, "sorvanta::cli"));
    EXPECT_FALSE(enabled(Level::error, "other"));  // no directive for it
}

TEST(LogFilter, EnvironmentValueRules) {
    struct Case {
        std::optional<std::string> value;
        bool warn_on;
        bool info_on;
    };
    const Case cases[] = {
        {std::nullopt, true, false},
        {"info", true, true},
        {"", false, false},                // set but empty: nothing at all
        {"info,this is wrong", true, false},  // one bad piece: plain "warn"
        {"error", false, false},
        {std::string("info\xff"), true, false},  // not text: "warn"
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("SORVANTA_LOG", c.value);
        init_from_env();
        EXPECT_EQ(enabled(Level::warn, "sorvanta::cli"), c.warn_on) << c.value.value_or("<unset>");
        EXPECT_EQ(enabled(Level::info, "sorvanta::cli"), c.info_on) << c.value.value_or("<unset>");
    }
    test::ScopedEnv reset("SORVANTA_LOG", std::nullopt);
    init_from_env();
}

}  // namespace
}  // namespace sorvanta::log
