/*
 * Checks the digest and Base64 helpers against published test vectors: SHA-256 and SHA-384 in hex
 * and as raw bytes, Base64 round trips, appending after existing text, rejection of malformed
 * text, and a strict mode that also refuses leftover bits.
 */
#include "platform/hashes.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

TEST(Digests, MatchKnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha384_hex(""),
              "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
    EXPECT_EQ(sha384_hex("abc"),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    // The raw digest's first and last bytes match the first and last hex pairs of the "abc" vector
    // above.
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
    // Encoding every byte value must produce '+' and '/', so the standard alphabet is in use, not
    // the URL-safe one.
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    auto text = base64_encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, AppendsAfterWhatTheTextAlreadyHolds) {
    std::string body = R"({"audio":")";
    const std::vector<unsigned char> data = {'f', 'o', 'o', 'b', 'a'};
    base64_append(body, data);
    EXPECT_EQ(body, R"({"audio":"Zm9vYmE=)");
    // Appending no data leaves the text exactly as it was.
    base64_append(body, {});
    EXPECT_EQ(body, R"({"audio":"Zm9vYmE=)");
}

// Covers lengths that are not a multiple of four, misplaced or excess '=', characters outside the
// alphabet such as '-', '_' and newline, and data after the padding.
TEST(Base64, RejectsInvalidText) {
    for (const char* text : {"Zm9", "Zm9vY", "Zm=v", "Z===", "====", "Zm9v!A==", "Zm9v\nYmFy", "Zm9-", "Zm9_", "Zg=a",
                             "ab=c", "ab==abcd"})
        EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Base64, StrictRefusesSetBitsBelowTheLastByte) {
    // In "Zh==", 'h' is 33: its top two bits finish 'f' (25<<2|2 = 102), but its low bits 0001 are
    // left over, which only strict mode refuses.
    for (const char* text : {"aGVsbG9=", "Zh=="}) {
        auto lenient = base64_decode(text);
        ASSERT_TRUE(lenient) << text;
        EXPECT_FALSE(base64_decode(text, Base64::strict)) << text;
    }
    EXPECT_EQ(base64_decode("aGVsbG8=", Base64::strict), base64_decode("aGVsbG8="));
    EXPECT_EQ(hex(*base64_decode("/w==", Base64::strict)), "ff");
}

}  // namespace
}  // namespace sorvanta::platform
