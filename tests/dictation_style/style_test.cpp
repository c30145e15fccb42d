// The dictation-style vocabulary and its JSON forms.
#include "features/dictation_style/style.h"

#include <gtest/gtest.h>

namespace sorvanta::dictation_style {
namespace {

using platform::json::EnumCodec;
using platform::json::Json;

TEST(DictationStyleVocabulary, ReaderErrorsAndWrittenForms) {
    // Returns the codec's error text, or an empty string when the read succeeds.
    auto target_error = [](const char* text) {
        auto r = DictationStyleTargetCodec::read(Json::parse(text));
        return r ? std::string() : r.error();
    };
    EXPECT_EQ(target_error("null"), "invalid type: null, expected internally tagged enum DictationStyleTarget");
    EXPECT_EQ(target_error(R"({"style":"clean"})"), "missing field `kind`");
    EXPECT_EQ(target_error(R"({"kind":"other"})"), "unknown variant for `kind`, expected `builtIn` or `custom`");
    EXPECT_EQ(target_error(R"({"kind":"builtIn"})"), "missing field `style`");
    // The message lists every accepted style name.
    EXPECT_EQ(target_error(R"({"kind":"builtIn","style":"loud"})"),
              "unknown variant for `style`, expected one of `clean`, `formal`, `casual`, `very_casual`, `work_concise`, "
              "`email`, `terminal`");
    EXPECT_EQ(target_error(R"({"kind":"custom"})"), "missing field `id`");
    // The [kind, id] sequence form needs exactly one element after the kind; none and two give
    // different messages, and one reads fine.
    EXPECT_EQ(target_error(R"(["custom"])"), "invalid length 0, expected struct variant DictationStyleTarget::Custom with 1 element");
    EXPECT_EQ(target_error(R"(["custom","a","b"])"), "invalid length 2, expected 1 element in sequence");
    EXPECT_EQ(target_error(R"(["custom","a"])"), "");
    // write_ordered emits kind before the variant's own field.
    EXPECT_EQ(write_ordered(DictationStyleTarget::custom("a")).dump(), R"({"kind":"custom","id":"a"})");
    EXPECT_EQ(write_ordered(DictationStyleTarget::built_in(BuiltInDictationStyle::very_casual)).dump(),
              R"({"kind":"builtIn","style":"very_casual"})");

    // always_fast is accepted on read, but it maps to the value whose name is never, as to_string
    // shows.
    auto timing = EnumCodec<DictationStyleTiming>::read(Json("always_fast"));
    ASSERT_TRUE(timing);
    EXPECT_EQ(to_string(*timing), "never");
    EXPECT_EQ(EnumCodec<DictationStyleTiming>::read(Json("sometimes")).error(),
              "unknown variant, expected one of `fast_for_short_messages`, `always_fast`, `never`, "
              "`always_rewrite`");
    // Besides a plain string the enum reader accepts a map, which must hold a single key, so an
    // empty object fails.
    EXPECT_EQ(EnumCodec<DictationStyleTiming>::read(Json::object()).error(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(EnumCodec<DictationStyleTiming>::read(Json(3)).error(), "invalid type: integer, expected string or map");
}

TEST(DictationStyleVocabulary, ARepeatedTagOrFieldIsRefusedWhereRead) {
    auto read = [](const char* text) {
        // refuse_where_read lets the parse succeed despite repeated keys and leaves the refusal to
        // whichever codec reads that object.
        auto doc = platform::json::parse_json_text(text, platform::json::DuplicateKeys::refuse_where_read);
        EXPECT_TRUE(doc) << text;
        auto r = DictationStyleTargetCodec::read(*doc);
        return r ? std::string() : r.error();
    };
    EXPECT_EQ(read(R"({"kind":"custom","kind":"builtIn","style":"clean"})"), "duplicate field `kind`");
    EXPECT_EQ(read(R"({"kind":"custom","id":"a","id":"b"})"), "duplicate field `id`");
    // A repeated key nested in a field the codec never reads is not refused.
    EXPECT_EQ(read(R"({"kind":"custom","id":"a","other":{"x":1,"x":2}})"), "");
}

}  // namespace
}  // namespace sorvanta::dictation_style
