#include "platform/form_encoding.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

TEST(FormEncoding, EncodesEverythingButTheUnreservedFew) {
    EXPECT_EQ(form_encode("http://127.0.0.1:5/auth/callback?state=a-b"),
              "http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Fcallback%3Fstate%3Da-b");
    EXPECT_EQ(form_encode("a b*-._~+&%\xC3\xA9"), "a+b*-._%7E%2B%26%25%C3%A9");
    EXPECT_EQ(form_encode(""), "");
}

TEST(FormEncoding, DecodesPairs) {
    EXPECT_EQ(form_decode("a+b%2Bc%3d%zz%4"), "a b+c=%zz%4");
    EXPECT_EQ(form_decode("%C3%A9%FF"), "\xC3\xA9\xEF\xBF\xBD");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_form("a=1&&b&c=x=y&=z&a=2"), (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"", "z"}, {"a", "2"}}));
    EXPECT_EQ(parse_form(""), Pairs{});
    // Round trip of every byte value that forms valid text.
    std::string all;
    for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(form_decode(form_encode(all)), all);
}

}  // namespace
}  // namespace sorvanta::platform

namespace sorvanta::platform {
namespace {

// An id stays inside its one segment; a path of several segments (a model
// id) keeps its slashes, "@" and ":", and no segment of it can be "..".
TEST(PathSegment, KeepsValuesInsideTheirSegments) {
    struct Case {
        bool several;
        std::string_view in, out;
    } cases[] = {
        {false, "job-1_A.b~", "job-1_A.b~"},
        {false, "a/../b", "a%2F..%2Fb"},
        {false, "x?y#z", "x%3Fy%23z"},
        {false, "..", "%2E%2E"},
        {false, ".", "%2E"},
        {false, "caf\xc3\xa9 1", "caf%C3%A9%201"},
        {false, "@cf", "%40cf"},
        {true, "@cf/deepgram/nova-3", "@cf/deepgram/nova-3"},
        {true, "@cf/openai/whisper:v3", "@cf/openai/whisper:v3"},
        {true, "../../zones/evil", "%2E%2E/%2E%2E/zones/evil"},
        {true, "a/./b?x=1#f", "a/%2E/b%3Fx%3D1%23f"},
        {true, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.several ? percent_encode_path_segments(c.in) : percent_encode_path_segment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sorvanta::platform
