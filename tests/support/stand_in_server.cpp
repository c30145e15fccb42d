#include "support/stand_in_server.h"

#include "support/test_ca.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace sorvanta::test {
namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Enough workers that a concurrency test measures the client, not the server.
constexpr size_t kServerThreads = 64;

}  // namespace

// Stored keys are lower-cased, so any spelling of the name finds them. A missing header and an
// empty one both give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

struct StandInServer::Impl {
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    std::thread thread;
    // Guards handler and requests, which worker threads and the test's thread use at the same
    // time.
    mutable std::mutex mutex;
    Handler handler;
    std::vector<RecordedRequest> requests;
};

StandInServer::StandInServer(Handler handler, int port) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->server = std::make_unique<httplib::Server>();
    start(port);
}

StandInServer::StandInServer(Handler handler, const LeafCertificate& leaf, int port) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->server = std::make_unique<httplib::SSLServer>(leaf.cert.get(), leaf.key.get());
    impl_->tls = true;
    start(port);
}

void StandInServer::start(int port) {
    auto& server = *impl_->server;
    // Each request is served by one of the kServerThreads workers from this pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };

    // Records the request, then answers with what the scripted handler says.
    auto serve = [this](const httplib::Request& req, httplib::Response& res, RecordedRequest recorded) {
        recorded.method = req.method;
        recorded.target = req.target;
        recorded.path = req.path;
        if (req.ssl != nullptr) {
            const char* name = SSL_get_servername(req.ssl, TLSEXT_NAMETYPE_host_name);
            if (name != nullptr) recorded.server_name = name;
        }
        // A target of /a?b=1 gives the query b=1; without a '?' the query stays empty.
        if (auto q = req.target.find('?'); q != std::string::npos) recorded.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) recorded.headers.emplace(lower(name), value);

        int now = ++in_flight_;
        int peak = peak_.load();
        // When another thread has stored a higher peak, compare_exchange_weak reloads it into peak
        // and the loop ends once now no longer exceeds it. For example, now 3 against peak 2
        // stores 3.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
        // The handler is copied under the lock and called outside it. A slow handler then does not
        // block other requests, and one that calls set_handler or requests() does not deadlock.
        Handler handler;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->requests.push_back(recorded);
            handler = impl_->handler;
        }
        ScriptedResponse answer;
        try {
            // An empty handler leaves the default ScriptedResponse as the answer.
            if (handler) answer = handler(recorded);
        } catch (const std::exception& e) {
            // An exception becomes a 500 answer whose text names it, so the test sees the failure
            // instead of losing the connection.
            answer = ScriptedResponse{500, std::string("stand-in handler threw: ") + e.what(), "text/plain", {}, 0};
        }
        if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (answer.announced_length) {
            // Content-Length says more than is sent; the connection then closes.
            res.set_content_provider(*answer.announced_length, answer.content_type,
                                     [body = answer.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // Writes whatever body remains past offset and returns
                                         // false, so fewer bytes than announced go out. For
                                         // example, with 100 announced and a 10-byte body, ten
                                         // bytes are sent and then the connection closes.
                                         if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                                         return false;
                                     });
        } else if (answer.pieces.empty()) {
            res.set_content(answer.body, answer.content_type);
        } else {
            // The chunked provider runs after this handler returns.
            auto next = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(
                answer.content_type, [answer, next](std::size_t, httplib::DataSink& sink) {
                    if (answer.piece_delay_ms > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(answer.piece_delay_ms));
                    const auto& piece = answer.pieces[(*next)++];
                    // A failed write means the client has gone, so the rest is dropped.
                    if (!sink.write(piece.data(), piece.size())) return false;
                    if (*next < answer.pieces.size()) return true;
                    if (answer.cut) return false;  // no closing chunk
                    sink.done();
                    return true;
                });
        }
        // This runs when the handler returns, which is before chunked pieces are sent, so peak_
        // counts handlers, not open streams.
        --in_flight_;
    };

    // Bodies are read through the content reader so that multipart parts keep
    // the order the client sent them in.
    auto with_body = [serve](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
        RecordedRequest recorded;
        // The header callback opens a new part and the data callback appends to the last one, so
        // the parts keep their order.
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& header) {
                    recorded.parts.push_back({header.name, header.filename, header.content_type, {}});
                    return true;
                },
                [&](const char* data, size_t size) {
                    if (!recorded.parts.empty()) recorded.parts.back().content.append(data, size);
                    return true;
                });
        } else {
            reader([&](const char* data, size_t size) {
                recorded.body.append(data, size);
                return true;
            });
        }
        serve(req, res, std::move(recorded));
    };
    auto without_body = [serve](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        // For GET and OPTIONS the library has already read the body into req.body.
        recorded.body = req.body;
        serve(req, res, std::move(recorded));
    };

    // A pattern matching every path, so no request falls through to a 404.
    const std::string any = ".*";
    server.Get(any, without_body);
    server.Options(any, without_body);
    server.Post(any, httplib::Server::HandlerWithContentReader(with_body));
    server.Put(any, httplib::Server::HandlerWithContentReader(with_body));
    server.Patch(any, httplib::Server::HandlerWithContentReader(with_body));
    server.Delete(any, httplib::Server::HandlerWithContentReader(with_body));

    if (port == 0) {
        // The operating system picks a free port, whose number is stored in port_.
        port_ = server.bind_to_any_port("127.0.0.1");
    } else {
        port_ = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("stand-in server: cannot bind 127.0.0.1:" + std::to_string(port));
    // server refers into impl_, which lives until the destructor has joined this thread.
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });
    // This cpp-httplib has no wait_until_ready(); the flag flips once the accept loop runs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to ten seconds for the accept loop and carries on after that even if it never
    // started.
    while (!server.is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInServer::~StandInServer() {
    // stop ends listen_after_bind, which lets the join return.
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string StandInServer::base_url() const {
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<RecordedRequest> StandInServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return impl_->requests;
}

void StandInServer::set_handler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // Only requests that arrive afterwards see the new handler; ones already being served keep the
    // copy they took.
    impl_->handler = std::move(handler);
}

}  // namespace sorvanta::test
