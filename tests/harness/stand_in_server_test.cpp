// The loopback stand-in server other tests script services with.
#include "platform/http.h"
#include "platform/runtime.h"
#include "support/stand_in_server.h"

#include <gtest/gtest.h>

#include <future>

namespace sorvanta::test {
namespace {

using platform::http::Client;
using platform::http::Request;

TEST(StandInServer, RecordsRequestsWithOrderedPartsAndPlaysTheScript) {
    StandInServer server([](const RecordedRequest& r) {
        if (r.path == "/missing") return ScriptedResponse{404, R"({"error":"no"})", "application/json", {}, 0};
        return ScriptedResponse{200, "ok", "text/plain", {{"X-Request-Id", "abc"}}, 0};
    });
    ASSERT_GT(server.port(), 0);
    Client client;

    Request upload;
    upload.method = "POST";
    upload.url = server.base_url() + "/v1/audio/transcriptions?lang=en&x=1";
    upload.headers = {{"Authorization", "Bearer key"}};
    // Parts in an order that is not alphabetical, and a binary payload.
    upload.form = {{"model", "whisper-1", {}, {}},
                   {"file", std::string("RIFF\0\xff", 6), "audio.wav", "audio/wav"},
                   {"language", "en", {}, {}}};
    auto ok = client.send(upload);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "ok");
    EXPECT_EQ(ok->header("x-request-id"), "abc");

    Request json;
    json.method = "PUT";
    json.url = server.base_url() + "/missing";
    json.headers = {{"Content-Type", "application/json"}};
    json.body = R"({"a":1})";
    auto missing = client.send(json);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v1/audio/transcriptions");
    EXPECT_EQ(first.query, "lang=en&x=1");
    EXPECT_EQ(first.header("AUTHORIZATION"), "Bearer key");
    EXPECT_EQ(first.header("x-absent"), "");
    ASSERT_EQ(first.parts.size(), 3u);
    EXPECT_EQ(first.parts[0].name, "model");
    EXPECT_EQ(first.parts[0].content, "whisper-1");
    EXPECT_EQ(first.parts[1].name, "file");
    EXPECT_EQ(first.parts[1].filename, "audio.wav");
    EXPECT_EQ(first.parts[1].content_type, "audio/wav");
    EXPECT_EQ(first.parts[1].content, std::string("RIFF\0\xff", 6));
    EXPECT_EQ(first.parts[2].name, "language");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, R"({"a":1})");
    EXPECT_TRUE(requests[1].parts.empty());
}

TEST(StandInServer, MeasuresPeakConcurrencyOfDelayedAnswers) {
    StandInServer server([](const RecordedRequest&) { return ScriptedResponse{200, "{}", "application/json", {}, 300}; });
    Client client;
    constexpr int kRequests = 6;
    std::vector<std::future<long>> answers;
    for (int i = 0; i < kRequests; ++i)
        answers.push_back(platform::run_blocking([&client, &server] {
            auto r = client.send(Request::get(server.base_url() + "/slow"));
            return r ? r->status : -1L;
        }));
    for (auto& a : answers) EXPECT_EQ(a.get(), 200);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(kRequests));
    EXPECT_EQ(server.peak_concurrency(), kRequests);

    // A new script applies to the next request.
    server.set_handler([](const RecordedRequest&) { return ScriptedResponse{503, "busy", "text/plain", {}, 0}; });
    auto busy = client.send(Request::get(server.base_url() + "/slow"));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
}

TEST(StandInServer, ClosedServerRefusesConnections) {
    std::string url;
    {
        StandInServer server([](const RecordedRequest&) { return ScriptedResponse{}; });
        url = server.base_url();
    }
    auto r = Client().send(Request::get(url + "/"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, platform::http::Error::Kind::Connect);
}

}  // namespace
}  // namespace sorvanta::test
