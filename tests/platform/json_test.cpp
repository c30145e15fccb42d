#include "platform/json/json.h"

#include "support/memory_limit.h"
#include "support/test_env.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::test {
namespace {

using platform::json::Json;
using platform::json::json_equal;
using platform::json::parse_json_text;

Json parse(const char* text) {
    auto v = parse_json_text(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

TEST(Json, NumberKindsNeverCompareEqual) {
    EXPECT_FALSE(json_equal(parse("1"), parse("1.0")));
    EXPECT_FALSE(json_equal(parse("[1]"), parse("[1.0]")));
    EXPECT_FALSE(json_equal(parse(R"({"a":{"b":0}})"), parse(R"({"a":{"b":0.0}})")));
    EXPECT_TRUE(json_equal(parse("-3"), parse("-3")));
    EXPECT_TRUE(json_equal(parse("18446744073709551615"), parse("18446744073709551615")));
    EXPECT_TRUE(parse("18446744073709551616").is_number_float());
    EXPECT_TRUE(parse("-9223372036854775809").is_number_float());
    EXPECT_TRUE(parse("5").is_number_unsigned());
    // A signed value written by a record equals the same number read from the file.
    EXPECT_TRUE(json_equal(platform::json::json_signed(0), parse("0")));
    EXPECT_TRUE(json_equal(platform::json::json_signed(-7), parse("-7")));
    EXPECT_FALSE(json_equal(parse(R"({"a":1})"), parse(R"({"b":1})")));
}

TEST(Json, StrictReader) {
    for (const char* bad : {"", " ", "{\"a\":1,}", "[1,]", "/* c */ {}", "{} x", "{'a':1}", "\xEF\xBB\xBF{}", "[\"\xFF\"]",
                            "[\"\xED\xA0\x80\"]", "nul"}) {
        EXPECT_FALSE(parse_json_text(bad)) << bad;
    }
    EXPECT_TRUE(parse_json_text("{} \n\t "));
    EXPECT_EQ(parse(R"({"a":1,"a":2})")["a"], 2);
}

TEST(Json, RepeatedKeysUnderEachPolicy) {
    using platform::json::DuplicateKeys;
    using platform::json::repeated_keys;
    // Refused anywhere, naming the first key repeated.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"text":"a","text":"b"})", "duplicate field `text`"},
        {R"({"a":[{"k":1,"j":2,"k":3}],"b":1,"b":2})", "duplicate field `k`"},
        {R"([1,{"x":{"y":1,"y":1}}])", "duplicate field `y`"},
    };
    for (const auto& [text, error] : refused) {
        auto r = parse_json_text(text, DuplicateKeys::refuse);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error);
    }
    // The same key in sibling objects is no repeat.
    EXPECT_TRUE(parse_json_text(R"([{"a":1},{"a":2},{"b":{"a":3}}])", DuplicateKeys::refuse));

    // Kept, and remembered on the object that repeated them.
    auto marked = parse_json_text(R"({"a":1,"a":2,"b":{"c":1,"d":1,"c":2,"c":3},"e":{"c":1}})",
                                  DuplicateKeys::refuse_where_read);
    ASSERT_TRUE(marked);
    EXPECT_EQ((*marked)["a"], 2);
    EXPECT_EQ(repeated_keys(*marked), std::vector<std::string>{"a"});
    EXPECT_EQ(repeated_keys((*marked)["b"]), std::vector<std::string>{"c"});
    EXPECT_TRUE(repeated_keys((*marked)["e"]).empty());
    // Last wins leaves no trace.
    EXPECT_TRUE(repeated_keys(parse(R"({"a":1,"a":2})")).empty());
}

// Every policy builds the value nlohmann's own parse builds, "-0" aside
// (kept unsigned), whatever the shape: scalars at the top, empty and nested
// containers, many siblings, repeated keys keeping their last value.
TEST(Json, EveryPolicyBuildsTheSameValue) {
    using platform::json::DuplicateKeys;
    std::string many = R"({"text":"ok","x":[)";
    for (int i = 0; i < 20000; ++i) many += i % 3 ? "{}," : R"({"k":[1,{"v":null}]},)";
    many += R"({"last":true}]})";
    for (const std::string& text : {std::string("3"), std::string("\"s\""), std::string("null"), std::string("[]"), std::string("{}"),
                                   std::string(R"([[],{},[{}],{"a":{}},-1,1.5,1e300,18446744073709551615,true])"),
                                   std::string(R"({"b":[1,2],"a":{"c":"d","e":[{"f":false}]}})"), many}) {
        const auto expected = Json::parse(text);
        for (auto policy : {DuplicateKeys::last_wins, DuplicateKeys::refuse, DuplicateKeys::refuse_where_read}) {
            auto got = parse_json_text(text, policy);
            ASSERT_TRUE(got) << text.substr(0, 80) << ": " << got.error();
            EXPECT_TRUE(json_equal(*got, expected)) << text.substr(0, 80);
        }
    }
    EXPECT_EQ(parse("[-0]")[0].type(), Json::value_t::number_unsigned);
    auto repeated = parse_json_text(R"([{"a":1},{"a":{"x":1},"b":2,"a":[3]}])", DuplicateKeys::refuse_where_read);
    ASSERT_TRUE(repeated);
    EXPECT_EQ((*repeated)[1]["a"], Json::parse("[3]"));
    EXPECT_EQ((*repeated)[1]["b"], 2);
    // An error in the text is reported before a repeated key.
    EXPECT_EQ(parse_json_text(R"({"a":1,"a":2,})", DuplicateKeys::refuse).error(),
              "parse error at line 1, column 14: syntax error while parsing object key - unexpected '}'; expected string "
              "literal");
}

// Nesting up to 128 levels is read; one more is refused before the value is
// built, brackets inside strings not counted.
TEST(Json, NestingLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto deepest = parse_json_text(nested(128));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(json_equal(*deepest, *parse_json_text(nested(128))));
    EXPECT_FALSE(json_equal(*deepest, *parse_json_text(nested(127))));
    auto too_deep = parse_json_text("{\"zzDeep\": " + nested(100000) + "}");
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "parse error at line 1, column 139: nesting deeper than 128 levels");
    EXPECT_TRUE(parse_json_text("[\"" + std::string(500, '[') + "\\\"{\"]"));
}

TEST(Json, WriterForm) {
    Json doc = parse(R"({"b":[],"a":{},"c":[1,{"y":null,"x":true}],"f":1.0,"g":0.5,"h":-2,"s":"é\"\\\n\u0001/"})");
    EXPECT_EQ(platform::json::to_settings_text(doc),
              "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"x\": true,\n      \"y\": null\n    }\n  ],\n"
              "  \"f\": 1.0,\n  \"g\": 0.5,\n  \"h\": -2,\n  \"s\": \"é\\\"\\\\\\n\\u0001/\"\n}");
    EXPECT_EQ(platform::json::to_settings_text(Json(std::numeric_limits<double>::quiet_NaN())), "null");
    // Byte order: upper case before lower case, "_" between them.
    EXPECT_EQ(parse(R"({"b":1,"_":1,"B":1})").dump(), R"({"B":1,"_":1,"b":1})");
}

TEST(Json, MergeMissingKeys) {
    Json target = parse(R"({"a":{"x":1},"list":[1],"n":null,"s":"keep"})");
    platform::json::merge_missing_keys(target, parse(R"({"a":{"x":2,"y":3},"list":[9,9],"n":{"z":1},"s":{"q":1},"new":[]})"));
    EXPECT_EQ(target, parse(R"({"a":{"x":1,"y":3},"list":[1],"n":null,"s":"keep","new":[]})"));
    Json scalar = 5;
    platform::json::merge_missing_keys(scalar, parse(R"({"a":1})"));
    EXPECT_EQ(scalar, 5);
}

// Every shape is freed down to null: wide, mixed, and nested deeper than the
// chain that `release` keeps (a value built in code has no nesting limit).
TEST(Json, ReleaseFreesEveryShape) {
    using platform::json::release;
    Json deep = "bottom";
    for (int level = 0; level < 1000; ++level) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        outer.push_back(Json{{"k", Json::array({1, "two", Json::object()})}});
        deep = Json{{"a", std::move(outer)}, {"b", level}};
    }
    Json values[] = {parse(R"({"text":"ok","x":[{},{},[],[[]],{"y":{"z":[1,2,{}]}}],"n":null})"), std::move(deep),
                     Json::array(), Json::object(), Json("scalar"), Json(1.5)};
    for (Json& value : values) {
        release(value);
        EXPECT_TRUE(value.is_null());
        release(value);
        EXPECT_TRUE(value.is_null());
    }
}

// Under a memory limit the child sets itself (the resource named by
// SORVANTA_TEST_LIMIT, "data" or the address space): a parse that runs out
// of memory throws std::bad_alloc after giving back what it built, so the
// same parse fails the same way again and a smaller one succeeds; and a
// large value is released with no memory left at all, which nlohmann's own
// destructor cannot do (it ends the process).
SORVANTA_TEST_CHILD_MODE(json_out_of_memory) {
    const char* which = std::getenv("SORVANTA_TEST_LIMIT");
    const int resource = which != nullptr && std::string_view(which) == "data" ? RLIMIT_DATA : RLIMIT_AS;
    // About 450 MiB once parsed, and about 30 MiB.
    const std::string large = many_objects_json(R"({"text":"ok","x":[)", "]}", (std::size_t{16} << 20) - 1);
    const std::string small = many_objects_json("[", "]", std::size_t{1} << 20);
    if (!limit_memory_to(resource, std::uint64_t{256} << 20)) return 10;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)parse_json_text(large);
            return 11;
        } catch (const std::bad_alloc&) {
        }
    }
    auto value = parse_json_text(small);
    if (!value || value->size() < 300'000) return 12;
    {
        MemoryFiller no_memory_left;
        if (no_memory_left.bytes() == 0) return 13;
        platform::json::release(*value);
    }
    return value->is_null() ? 0 : 14;
}

TEST(Json, RunningOutOfMemoryWhileParsingOrReleasing) {
    for (const char* limit : {"address space", "data"}) {
        SCOPED_TRACE(limit);
        RunOptions options;
        options.env.emplace("SORVANTA_TEST_LIMIT", limit);
        auto r = run_child_mode("json_out_of_memory", options);
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.exit_code, 0) << r;
    }
}

}  // namespace
}  // namespace sorvanta::test
