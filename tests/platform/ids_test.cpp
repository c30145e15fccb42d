#include "platform/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace sorvanta::platform {
namespace {

using namespace std::chrono;

TEST(Uuid, IsLowerCaseVersion4WithTheRfcVariant) {
    const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = new_uuid_v4();
        ASSERT_TRUE(std::regex_match(id, v4)) << id;
        EXPECT_TRUE(is_uuid(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, RecognisesHyphenatedUuidsOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"123e4567-e89b-12d3-a456-426614174000", true},  // version 1 is a UUID too
        {"123E4567-E89B-42D3-A456-426614174000", true},
        {"123e4567e89b12d3a456426614174000", false},
        {"123e4567-e89b-12d3-a456-42661417400", false},
        {"123e4567-e89b-12d3-a456-4266141740000", false},
        {"123e4567-e89b-12d3-a456_426614174000", false},
        {"g23e4567-e89b-12d3-a456-426614174000", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_uuid(c.text), c.valid) << c.text;
}

TEST(Rfc3339, FormatsUtcWithMicroseconds) {
    auto t = system_clock::time_point(seconds(1797237887) + microseconds(123456));
    EXPECT_EQ(rfc3339(t), "2026-12-14T08:44:47.123456Z");
    EXPECT_EQ(rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(rfc3339(system_clock::time_point(microseconds(-1))), "1969-12-31T23:59:59.999999Z");
}

TEST(Rfc3339, RoundTripsAndHonoursOffsets) {
    auto now = time_point_cast<microseconds>(system_clock::now());
    auto parsed = parse_rfc3339(rfc3339(now));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(time_point_cast<microseconds>(*parsed), now);

    auto expected = system_clock::time_point(seconds(1797237887) + milliseconds(500));
    for (const char* text : {"2026-12-14T08:44:47.5Z", "2026-12-14T09:44:47.500+01:00", "2026-12-14T03:14:47.5-05:30",
                             "2026-12-14t08:44:47.500000z", "2026-12-14T08:44:47.5000009Z"}) {
        auto p = parse_rfc3339(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(time_point_cast<microseconds>(*p), expected) << text;
    }
    auto whole = parse_rfc3339("2026-12-14T08:44:47Z");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, system_clock::time_point(seconds(1797237887)));
}

TEST(Rfc3339, RejectsMalformedText) {
    for (const char* text : {"", "2026-12-14", "2026-12-14T08:44:47", "2026-12-14T08:44:47.Z", "2026-13-01T00:00:00Z",
                             "2026-02-30T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T08:44:47Z junk",
                             "2026-12-14T08:44:47+0100", "2026-12-14T08:44:47+01", "2026/12/14T08:44:47Z",
                             "２026-12-14T08:44:47Z"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
}

TEST(Digests, MatchKnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha384_hex(""),
              "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
    EXPECT_EQ(sha384_hex("abc"),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    auto raw = sha384("abc");
    ASSERT_EQ(raw.size(), 48u);
    EXPECT_EQ(raw.front(), 0xcb);
    EXPECT_EQ(raw.back(), 0xa7);
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    auto text = base64_encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, RejectsInvalidText) {
    for (const char* text : {"Zm9", "Zm9vY", "Zm=v", "Z===", "====", "Zm9v!A==", "Zm9v\nYmFy", "Zm9-", "Zm9_", "Zg=a",
                             "Zh==", "Zm9=", "Zm+="})
        EXPECT_FALSE(base64_decode(text)) << text;
}

}  // namespace
}  // namespace sorvanta::platform
