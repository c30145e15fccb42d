/*
 * Tests the settings JSON layer: a strict reader with a 128-level nesting limit, an equality that
 * tells integer and float apart, a deterministic writer with sorted keys and indentation, and a
 * merge that only adds missing keys.
 */
#include "features/settings/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sorvanta::test {
namespace {

using settings::Json;
using settings::json_equal;
using settings::parse_json_text;

// On failure this records a test failure and returns a null Json, so callers can keep comparing
// without crashing.
Json parse(const char* text) {
    auto v = parse_json_text(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

TEST(SettingsJson, NumberKindsNeverCompareEqual) {
    // Integers and floats stay unequal even when nested. Values beyond the unsigned 64-bit range
    // or below the signed 64-bit range are read as floats. Non-negative literals are stored
    // unsigned.
    EXPECT_FALSE(json_equal(parse("1"), parse("1.0")));
    EXPECT_FALSE(json_equal(parse("[1]"), parse("[1.0]")));
    EXPECT_FALSE(json_equal(parse(R"({"a":{"b":0}})"), parse(R"({"a":{"b":0.0}})")));
    EXPECT_TRUE(json_equal(parse("-3"), parse("-3")));
    EXPECT_TRUE(json_equal(parse("18446744073709551615"), parse("18446744073709551615")));
    EXPECT_TRUE(parse("18446744073709551616").is_number_float());
    EXPECT_TRUE(parse("-9223372036854775809").is_number_float());
    EXPECT_TRUE(parse("5").is_number_unsigned());
    // A signed value written by a record equals the same number read from the file.
    EXPECT_TRUE(json_equal(settings::json_signed(0), parse("0")));
    EXPECT_TRUE(json_equal(settings::json_signed(-7), parse("-7")));
    EXPECT_FALSE(json_equal(parse(R"({"a":1})"), parse(R"({"b":1})")));
}

TEST(SettingsJson, StrictReader) {
    // The reader refuses trailing commas, comments, trailing text, single quotes, malformed bytes
    // and a partial literal. Trailing whitespace is allowed, and for duplicate keys the last value
    // wins.
    for (const char* bad : {"", " ", "{\"a\":1,}", "[1,]", "/* c */ {}", "{} x", "{'a':1}", "\xEF\xBB\xBF{}", "[\"\xFF\"]",
                            "[\"\xED\xA0\x80\"]", "nul"}) {
        EXPECT_FALSE(parse_json_text(bad)) << bad;
    }
    EXPECT_TRUE(parse_json_text("{} \n\t "));
    EXPECT_EQ(parse(R"({"a":1,"a":2})")["a"], 2);
}

// Nesting up to 128 levels is read; one more is refused before the value is
// built, brackets inside strings not counted.
TEST(SettingsJson, NestingLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Comparing against 127 levels shows that the 128-level value is kept whole and not truncated.
    auto deepest = parse_json_text(nested(128));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(json_equal(*deepest, *parse_json_text(nested(128))));
    EXPECT_FALSE(json_equal(*deepest, *parse_json_text(nested(127))));
    auto too_deep = parse_json_text("{\"zzDeep\": " + nested(100000) + "}");
    ASSERT_FALSE(too_deep);
    // "{\"zzDeep\": " takes 11 columns and the object is level 1. The 128th '[' sits at column
    // 12+127 = 139 and would be level 129.
    EXPECT_EQ(too_deep.error(), "parse error at line 1, column 139: nesting deeper than 128 levels");
    EXPECT_TRUE(parse_json_text("[\"" + std::string(500, '[') + "\\\"{\"]"));
}

TEST(SettingsJson, WriterForm) {
    Json doc = parse(R"({"b":[],"a":{},"c":[1,{"y":null,"x":true}],"f":1.0,"g":0.5,"h":-2,"s":"é\"\\\n\u0001/"})");
    // Keys are sorted and indented by two spaces, floats keep ".0", quote, backslash, newline and
    // control characters are escaped, and "é" and "/" stay literal.
    EXPECT_EQ(settings::to_settings_text(doc),
              "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"x\": true,\n      \"y\": null\n    }\n  ],\n"
              "  \"f\": 1.0,\n  \"g\": 0.5,\n  \"h\": -2,\n  \"s\": \"é\\\"\\\\\\n\\u0001/\"\n}");
    // NaN is written as null.
    EXPECT_EQ(settings::to_settings_text(Json(std::numeric_limits<double>::quiet_NaN())), "null");
    // Byte order: upper case before lower case, "_" between them.
    EXPECT_EQ(parse(R"({"b":1,"_":1,"B":1})").dump(), R"({"B":1,"_":1,"b":1})");
}

TEST(SettingsJson, MergeMissingKeys) {
    Json target = parse(R"({"a":{"x":1},"list":[1],"n":null,"s":"keep"})");
    // Existing values always win, nested objects merge recursively, arrays are never merged
    // element by element, and null or scalar values are not replaced by objects. A target that is
    // not an object is left unchanged.
    settings::merge_missing_keys(target, parse(R"({"a":{"x":2,"y":3},"list":[9,9],"n":{"z":1},"s":{"q":1},"new":[]})"));
    EXPECT_EQ(target, parse(R"({"a":{"x":1,"y":3},"list":[1],"n":null,"s":"keep","new":[]})"));
    Json scalar = 5;
    settings::merge_missing_keys(scalar, parse(R"({"a":1})"));
    EXPECT_EQ(scalar, 5);
}

}  // namespace
}  // namespace sorvanta::test
