// The hosted-AI stream reader over a loopback stream generated on the fly.
//
//   bench_hosted_stream serve <MB>   serves GET /stream: <MB> megabytes of
//                                    "data:" chunks of about 150 bytes, each
//                                    with one short content piece, written in
//                                    4 KB pieces; prints the port, then serves
//                                    until killed
//   bench_hosted_stream read <URL>   reads the stream with the program's HTTP
//                                    client and stream reader; prints the
//                                    collected text's size, the wall time and
//                                    the peak resident size
#include "features/llm/hosted_ai.h"
#include "platform/http.h"

#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string make_chunk(std::size_t index) {
    // About 150 bytes: a typical chunk of the service, one word of content.
    std::string content = "word" + std::to_string(index % 1000) + " ";
    std::string line = "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"model\":\"bench-model\","
                       "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content + "\"}}]}";
    line.resize(std::max<std::size_t>(line.size(), 148), ' ');
    return line + "\n\n";
}

int serve(std::size_t megabytes) {
    const std::size_t total = megabytes * 1024 * 1024;
    httplib::Server server;
    server.Get("/stream", [total](const httplib::Request&, httplib::Response& res) {
        struct State {
            std::size_t sent = 0, index = 0;
            std::string pending;
        };
        auto state = std::make_shared<State>();
        res.set_chunked_content_provider("text/event-stream", [state, total](std::size_t, httplib::DataSink& sink) {
            while (state->pending.size() < 4096 && state->sent + state->pending.size() < total)
                state->pending += make_chunk(state->index++);
            std::size_t n = std::min<std::size_t>(4096, state->pending.size());
            if (n == 0) {
                sink.done();
                return true;
            }
            if (!sink.write(state->pending.data(), n)) return false;
            state->pending.erase(0, n);
            state->sent += n;
            if (state->sent >= total && state->pending.empty()) sink.done();
            return true;
        });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::printf("%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

int read(const std::string& url) {
    sorvanta::platform::http::Client client({std::chrono::seconds(120), std::nullopt});
    sorvanta::llm::HostedStreamReader reader;
    auto start = std::chrono::steady_clock::now();
    auto response = client.send_streamed(sorvanta::platform::http::Request::get(url),
                                         [&](std::string_view piece) { reader.feed(piece); });
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!response) {
        std::fprintf(stderr, "%s\n", response.error().error.message.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("hosted stream read: %zu bytes of text, %.1f ms, peak RSS %ld KB\n", reader.text().size(), elapsed,
                usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve") return serve(std::strtoul(argv[2], nullptr, 10));
    if (argc == 3 && std::string(argv[1]) == "read") return read(argv[2]);
    std::fprintf(stderr, "usage: bench_hosted_stream serve <MB> | read <URL>\n");
    return 2;
}
