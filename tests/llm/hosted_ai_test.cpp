#include "features/llm/hosted_ai.h"

#include "features/llm/llm.h"
#include "platform/hashes.h"

#include "llm_fixture.h"
#include "support/log_capture.h"
#include "support/stand_in_server.h"

#include <ctime>
#include <mutex>

namespace sorvanta::test {
namespace {

using namespace llm;

// Builds one event line with an optional model before choices; content is pasted in raw, so
// callers pass JSON-escaped text. Example: chunk("Hi", "m") gives `data:
// {"model":"m","choices":[{"delta":{"content":"Hi"}}]}` plus a newline.
std::string chunk(const std::string& content, const std::string& model = "") {
    std::string m = model.empty() ? "" : "\"model\":\"" + model + "\",";
    return "data: {" + m + "\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n";
}

// The expected text shows what is dropped: the comment and event lines, the role-only delta, the
// "data:" line with no space, the broken JSON line, the null choices, the later choices in one
// line and the final "tail" line, which has no newline. Text after [DONE] is still read.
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
        // Pieces of 1 to 7 bytes split lines anywhere, including between the two bytes of é (C3
        // A9), so the reader must hold partial lines until their newline arrives.
        for (std::size_t i = 0; i < stream.size(); i += piece) reader.feed(std::string_view(stream).substr(i, piece));
        EXPECT_EQ(reader.text(), "Bonjour caf\xC3\xA9 !x after");
        // The first model seen, "m-1", is kept; the later "m-2" does not replace it.
        EXPECT_EQ(reader.model(), "m-1");
    }
    HostedStreamReader empty;
    // A stream holding only [DONE] yields empty text and no model.
    empty.feed("data: [DONE]\n");
    EXPECT_EQ(empty.text(), "");
    EXPECT_FALSE(empty.model());

    HostedStreamReader invalid;
    invalid.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n");
    // The invalid byte 0xFF is replaced with U+FFFD (EF BF BD) instead of failing the stream.
    EXPECT_EQ(invalid.text(), "a\xEF\xBF\xBD");
}

// A 401 gets the refresh message whatever its body. A 403 whose body has both pro_required and
// usage_limit_exceeded gets the allowance message, not the Pro one. Unrecognized bodies, including
// a 413 without input_too_large, fall to the generic "error (status): body" text, and only those
// are logged.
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
        // A fresh capture per case, so each count covers one call only.
        LogCapture logs(log::Level::error);
        EXPECT_EQ(map_hosted_ai_error(c.status, c.body), c.message);
        // Recognized refusals log nothing; each generic one logs exactly one line carrying its
        // status.
        EXPECT_EQ(LogCapture::count(logs.take(), "Sorvanta Cloud API error: " + std::to_string(c.status)),
                  c.logged ? 1u : 0u);
    }
}


// A signed session token whose payload says it expires `seconds` from now.
std::string signed_token(long seconds) {
    // exp is the current Unix time plus the given seconds, so a negative or small value gives a
    // token that is already expired or about to expire.
    long exp = static_cast<long>(std::time(nullptr)) + seconds;
    std::string payload = platform::base64_encode("{\"exp\":" + std::to_string(exp) + "}");
    // Converts standard base64 to the URL-safe alphabet; the '=' padding is then stripped.
    for (auto& c : payload) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (payload.ends_with('=')) payload.pop_back();
    // Only the payload segment carries meaning; the second segment is a fixed placeholder.
    return payload + ".signature";
}

// Each test needs sign_in before ask unless it checks the signed-out case; chat_answers_ holds the
// scripted chat replies.
class HostedChatTest : public LlmTest {
protected:
    // The server's handler calls answer through this, so mutex_, chat_answers_ and fresh_ must be
    // declared before server_ and already built when it starts taking requests.
    HostedChatTest()
        : server_([this](const RecordedRequest& r) { return answer(r); }),
          endpoint_("SORVANTA_ENDPOINT_ACCOUNT", server_.base_url()) {
        state_ = new_llm_state();
        // The default hosted config makes every ask go through the Sorvanta Cloud path.
        configure_llm(*state_, SorvantaCloudLLMConfig{});
    }

    void sign_in(const std::string& signed_session_token) {
        // "sess" becomes the Bearer token and the signed token is sent as X-Session-Token.
        write_settings("{\"auth\":{\"sessionToken\":\"sess\",\"signedSessionToken\":\"" + signed_session_token + "\"}}");
    }

    // Runs on server threads, hence the lock. /api/me hands out fresh_; chat answers are taken
    // from the front, but the last one is kept and repeats, so a queue of one 401 refuses every
    // chat.
    ScriptedResponse answer(const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        if (r.path == "/api/me") return {200, "{\"signedSessionToken\":\"" + fresh_ + "\"}"};
        if (chat_answers_.empty()) return stream({chunk("ok")});
        auto next = chat_answers_.front();
        if (chat_answers_.size() > 1) chat_answers_.erase(chat_answers_.begin());
        return next;
    }

    static ScriptedResponse stream(std::vector<std::string> pieces, bool cut = false) {
        ScriptedResponse r;
        r.content_type = "text/event-stream";
        r.pieces = std::move(pieces);
        r.cut = cut;
        return r;
    }

    void answer_chat_with(std::vector<ScriptedResponse> answers) {
        std::lock_guard lock(mutex_);
        chat_answers_ = std::move(answers);
    }

    // Keeps the requests to one path, in arrival order.
    std::vector<RecordedRequest> requests(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server_.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // One user message "hi" under system prompt "S" at temperature 0.3, with metrics written to
    // the fixture's database.
    std::expected<ChatCompletion, LlmError> ask() {
        return llm_chat_completion(*state_, {{"user", "hi"}}, "S", 0.3f, &database(), ProviderMetricOperation::meeting_ai);
    }

    std::mutex mutex_;
    std::vector<ScriptedResponse> chat_answers_;
    std::string fresh_ = signed_token(3600);
    // Declared after the state the handler reads, and before endpoint_, which reads its URL.
    StandInServer server_;
    ScopedEnv endpoint_;
    std::unique_ptr<LlmState> state_;
};

// No settings were written, so the call fails before any request is sent.
TEST_F(HostedChatTest, NoSessionFailsBeforeAnyRequest) {
    auto got = ask();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "Please sign in to use Sorvanta Cloud. Go to Settings > Account.");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HostedChatTest, ExpiringTokenIsRefreshedFirst) {
    // A token expiring in 60 seconds is renewed before the chat, so /api/me is the first request.
    sign_in(signed_token(60));
    answer_chat_with({stream({chunk("Hello", "hosted-1")})});
    auto got = ask();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->text, "Hello");
    EXPECT_EQ(got->model, "hosted-1");
    auto all = server_.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].method, "GET");
    EXPECT_EQ(all[0].path, "/api/me");
    EXPECT_EQ(all[1].method, "POST");
    EXPECT_EQ(all[1].path, "/api/llm/chat");
    EXPECT_EQ(all[1].header("Authorization"), "Bearer sess");
    EXPECT_EQ(all[1].header("X-Session-Token"), fresh_);
    // The intent header is "skills" even though the metric operation is meeting_ai.
    EXPECT_EQ(all[1].header("X-Intent"), "skills");
    EXPECT_EQ(all[1].header("Content-Type"), "application/json");
    // The system message comes first; the temperature keeps its short form 0.3.
    EXPECT_EQ(all[1].body,
              R"({"messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"temperature":0.3})");
    auto rows = metric_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "sorvanta_cloud");
    // The model recorded is the one the stream named.
    EXPECT_EQ(rows[0][4], "hosted-1");
}

TEST_F(HostedChatTest, OneResendAfterARefusedSession) {
    sign_in(signed_token(3600));
    // The first chat is refused with 401; one refresh fetches fresh_ and the resend gets the
    // stream.
    answer_chat_with({{401, "expired"}, stream({chunk("fine")})});
    auto got = ask();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->text, "fine");
    auto chats = requests("/api/llm/chat");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].header("X-Session-Token"), fresh_);
    EXPECT_EQ(requests("/api/me").size(), 1u);

    // Now every chat is refused: one refresh and one resend, then the refresh message. The totals
    // reach 4 chats and 2 refreshes, so each ask resends at most once.
    answer_chat_with({{401, "expired"}});
    got = ask();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(),
              "Sorvanta Cloud couldn't refresh your session right now. You're still signed in. Try again in a moment.");
    EXPECT_EQ(requests("/api/llm/chat").size(), 4u);
    EXPECT_EQ(requests("/api/me").size(), 2u);
}

// The error class is taken from the displayed message, so rewritten texts such as the 429 one
// class as unknown_error; the model column is "server-managed" since no stream named one.
TEST_F(HostedChatTest, RefusalsAndTheirRows) {
    sign_in(signed_token(3600));
    struct Case {
        ScriptedResponse answer;
        std::string message;
        const char* error_class;
    };
    const Case cases[] = {
        {{403, "pro_required,usage_limit_exceeded"},
         "Sorvanta Cloud managed cloud word allowance is exhausted. Upgrade in Settings > Account, or choose a "
         "different AI provider.",
         "unknown_error"},
        {{403, "nope"}, "Sorvanta Cloud error (403): nope", "forbidden_error"},
        {{429, "slow"}, "Too many requests. Please wait a moment and try again.", "unknown_error"},
        // An error answer whose body breaks off is its status with an empty body.
        {{.status = 500, .body = "par", .announced_length = 50}, "Sorvanta Cloud error (500): ", "server_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        answer_chat_with({c.answer});
        auto got = ask();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), c.message);
        EXPECT_EQ(metric_rows().back()[6], c.error_class);
        EXPECT_EQ(metric_rows().back()[4], "server-managed");
    }
}

TEST_F(HostedChatTest, ReadingTheStream) {
    sign_in(signed_token(3600));
    // The é is split across two pieces; the comment, event, colon-without-space and broken lines
    // add nothing.
    answer_chat_with({stream({": comment\r\nevent: message\r\n", "data:{\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n",
                              "data: {\"choices\":[{\"delta\":{\"content\":\" caf\xC3", "\xA9 \"}}]}\r\n",
                              "data: {broken\n", chunk("ok\\n")})});
    auto got = ask();
    ASSERT_TRUE(got) << got.error().display();
    // The surrounding space and the decoded trailing newline of "ok\n" are trimmed, leaving "café
    // ok".
    EXPECT_EQ(got->text, "caf\xC3\xA9 ok");
    // No model came in the stream, so the fixed "server-managed" name is reported.
    EXPECT_EQ(got->model, "server-managed");
    EXPECT_EQ(metric_rows().back()[4], "server-managed");

    // Content already read is discarded: a stream cut off before it ends is an error.
    answer_chat_with({stream({chunk("partial"), chunk("more")}, true)});
    got = ask();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().starts_with("Stream error: ")) << got.error().display();
}

}  // namespace
}  // namespace sorvanta::test
