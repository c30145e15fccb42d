#include "features/transcription/whisper_hallucination.h"

#include "audio_test_util.h"

namespace sorvanta::transcription {
namespace {

TEST(StripHallucinatedUrls, Table) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Thanks for watching. www.example.com", "Thanks for watching."},
        {"Visit https://x.y/z, now", "Visit now"},
        {"see (https://x.y) there", "see (https://x.y) there"},
        {"Go to HTTP://EXAMPLE.COM today", "Go to today"},
        {"WWW.Example.com first", "first"},
        {"line one\n\nline   two", "line one line two"},
        {"keep\u00a0www.example.com", "keep www.example.com"},  // a no-break space does not open a token
        {"a http://b.c\u00a0d e", "a d e"},                  // ... but any white space ends one
        {"www.a.com http://b.com", ""},
        {" \t\n ", ""},
        {"", ""},
        {"\u3000 full\u2003width \u3000", "full width"},
        {"tab\thttps://x.y\tend", "tab end"},
        {"vertical\vhttps://x.y", "vertical https://x.y"},            // a vertical tab does not open a token
        {"mailto:www.x.y and xwww.y", "mailto:www.x.y and xwww.y"},
    };
    // Streaming the input after a failure names the failing row, since several inputs differ only
    // in invisible white space.
    for (const auto& c : cases) EXPECT_EQ(strip_hallucinated_urls(c.in), c.out) << c.in;
}

TEST(StripHallucinatedUrls, LogsEachRemovedTokenInTextOrder) {
    sorvanta::audio_test::LogCapture capture(log::Level::debug);
    // The first token holds embedded quotes. Both tokens go, leaving an empty string rather than a
    // lone space.
    EXPECT_EQ(strip_hallucinated_urls("https://b.c/\"q\" www.a.b"), "");
    auto lines = capture.lines();
    // There is exactly one debug line per removed token, first token first.
    ASSERT_EQ(lines.size(), 2u);
    // The quotes inside the token appear backslash-escaped within the quoted token in the log
    // text.
    EXPECT_EQ(lines[0], "DEBUG sorvanta::transcription::whisper_hallucination: Stripped hallucinated URL \"https://b.c/\\\"q\\\"\" from transcription");
    EXPECT_EQ(lines[1], "DEBUG sorvanta::transcription::whisper_hallucination: Stripped hallucinated URL \"www.a.b\" from transcription");
}

}  // namespace
}  // namespace sorvanta::transcription
