#include "platform/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace sorvanta::platform {
namespace {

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

}  // namespace
}  // namespace sorvanta::platform
