#pragma once
// A loopback HTTP stand-in for a remote service: records every request and
// answers from a handler the test scripts. Binds 127.0.0.1 only.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::test {

struct LeafCertificate;

struct RecordedRequest {
    std::string method;
    std::string target;  // the request target as sent (path and query, not decoded)
    std::string path;    // without the query, percent-decoded
    std::string query;   // raw query string
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    // Multipart form parts, when the request was multipart/form-data.
    struct Part { std::string name, filename, content_type, content; };
    std::vector<Part> parts;
    std::string header(const std::string& name) const;  // first value or ""
    std::string server_name;  // the TLS server name (SNI) of a TLS stand-in's request
};

struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::multimap<std::string, std::string> headers;
    int delay_ms = 0;  // wait before answering
    // A streamed answer: when `pieces` is not empty the body is sent chunked,
    // one piece per chunk, each after `piece_delay_ms`; `cut` closes the
    // connection after the last piece without the closing chunk.
    std::vector<std::string> pieces;
    int piece_delay_ms = 0;
    bool cut = false;
    // A body cut short: the answer announces `announced_length` bytes in its
    // Content-Length, sends `body` (shorter) and closes the connection.
    std::optional<std::size_t> announced_length;
};

class StandInServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
    // port 0 picks a free port.
    explicit StandInServer(Handler handler, int port = 0);
    // A TLS stand-in presenting `leaf` (see test_ca.h); the server keeps its
    // own references, so `leaf` may go away afterwards.
    StandInServer(Handler handler, const LeafCertificate& leaf, int port = 0);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>" ("https://" for TLS)
    std::vector<RecordedRequest> requests() const;
    int peak_concurrency() const { return peak_.load(); }
    void set_handler(Handler handler);

private:
    void start(int port);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<int> in_flight_{0}, peak_{0};
};

}  // namespace sorvanta::test
