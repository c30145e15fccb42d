#include "features/llm/hosted_ai.h"

#include "llm_fixture.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"

namespace sorvanta::test {
namespace {

using namespace llm;

std::string chunk(const std::string& content, const std::string& model = "") {
    std::string m = model.empty() ? "" : "\"model\":\"" + model + "\",";
    return "data: {" + m + "\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n";
}

TEST(HostedStream, LinesAcrossPiecesAndWhatIsSkipped) {
    std::string stream = std::string(": keep-alive\r\n") + "event: message\r\n" +
                         "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n" + chunk("Bonjour ") +
                         "data:{\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}\n" +  // no space after the colon
                         "data: {\"choices\":[{\"delta\":{\"content\":\"bro\n" +          // a broken chunk
                         "data: {\"model\":null,\"choices\":null}\n" + chunk("caf\xC3\xA9", "m-1") +
                         chunk(" !", "m-2") + "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}},{\"delta\":{}}]}\n" +
                         "data: [DONE]\n" + chunk(" after") + "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}";
    // Every split point, including the one inside "é".
    for (std::size_t piece = 1; piece <= 7; ++piece) {
        SCOPED_TRACE(piece);
        HostedStreamReader reader;
        for (std::size_t i = 0; i < stream.size(); i += piece) reader.feed(std::string_view(stream).substr(i, piece));
        EXPECT_EQ(reader.text(), "Bonjour caf\xC3\xA9 !x after");
        EXPECT_EQ(reader.model(), "m-1");
    }
    HostedStreamReader empty;
    empty.feed("data: [DONE]\n");
    EXPECT_EQ(empty.text(), "");
    EXPECT_FALSE(empty.model());

    HostedStreamReader invalid;
    invalid.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n");
    EXPECT_EQ(invalid.text(), "a\xEF\xBF\xBD");
}

TEST(HostedStream, RefusalMessages) {
    const std::string refresh =
        "Sorvanta Cloud couldn't refresh your session right now. You're still signed in. Try again in a moment.";
    struct Case {
        std::uint16_t status;
        const char* body;
        std::string message;
        bool logged;
    };
    const Case cases[] = {
        {401, "anything", refresh, false},
        {403, "pro_required usage_limit_exceeded",
         "Sorvanta Cloud managed cloud word allowance is exhausted. Upgrade in Settings > Account, or choose a different "
         "AI provider.",
         false},
        {403, "{\"error\":\"pro_required\"}",
         "Sorvanta Cloud requires a Pro subscription. Upgrade in Settings > Account, or choose a different AI provider.",
         false},
        {403, "email_not_verified", "Please verify your email to use Sorvanta Cloud.", false},
        {413, "input_too_large",
         "This hosted AI request is too large. Try a shorter dictation, split the transcript, or switch Default AI to a "
         "local or BYOK provider.",
         false},
        {413, "big", "Sorvanta Cloud error (413): big", true},
        {429, "", "Too many requests. Please wait a moment and try again.", false},
        {403, "nope", "Sorvanta Cloud error (403): nope", true},
        {500, "", "Sorvanta Cloud error (500): ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        LogCapture logs(log::Level::error);
        EXPECT_EQ(map_hosted_ai_error(c.status, c.body), c.message);
        EXPECT_EQ(LogCapture::count(logs.take(), "Sorvanta Cloud API error: " + std::to_string(c.status)),
                  c.logged ? 1u : 0u);
    }
}

}  // namespace
}  // namespace sorvanta::test
