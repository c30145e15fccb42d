#pragma once
// The HTTP client every network service uses (libcurl underneath). One Client
// owns a connection cache shared by every request sent through it, so
// parallel requests to one service reuse connections. Calls block the calling
// thread; run them on the worker pool to overlap. libcurl itself is opened on
// the first request of the process (platform/curl_library.h); a library that
// cannot be loaded fails each request with a `Connect` error naming it.
//
// Safety: header values containing CR, LF or NUL are refused before anything
// is sent, redirects are never followed (credentials must not travel to
// another host), and `Expect: 100-continue` is off.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvanta::platform::http {

// The bytes a request sends: a form part's content or a raw body. It takes
// over a text or a byte vector by move, and libcurl reads straight from it,
// so an upload of several megabytes is never copied on its way out.
class Payload {
public:
    Payload() = default;
    Payload(std::string text) : data_(std::move(text)) {}
    Payload(const char* text) : data_(std::string(text)) {}
    explicit Payload(std::string_view text) : data_(std::string(text)) {}
    Payload(std::vector<unsigned char> bytes) : data_(std::move(bytes)) {}

    std::string_view view() const {
        return std::visit([](const auto& d) { return std::string_view(reinterpret_cast<const char*>(d.data()), d.size()); },
                          data_);
    }
    const char* data() const { return view().data(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    bool operator==(std::string_view other) const { return view() == other; }

private:
    std::variant<std::string, std::vector<unsigned char>> data_;
};

struct FormPart {
    std::string name;
    Payload data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<Payload> body;      // raw body; without a Content-Type header none is sent
    std::vector<FormPart> form;       // multipart/form-data when non-empty
    std::optional<std::chrono::milliseconds> timeout;  // replaces the client's total time-out

    static Request get(std::string url) {
        Request r;
        r.url = std::move(url);
        return r;
    }
};

// The largest answer body a request accepts: a successful answer (a
// transcript, a chat answer, an account record) up to 16 MiB, any other
// answer up to 1 MiB. A larger one ends the request while it is received,
// with a `TooLarge` error that names the service (host and port) and the
// limit; nothing of it is kept. Answer headers past libcurl's own bounds are
// `TooLarge` too. An answer that memory runs out for while it is received
// ends the request too (`no_memory_for_answer`). Hours of speech with word timings take a few MiB, so the
// limit leaves room for any real answer while keeping what a transcript
// costs downstream (kept, stored, printed) bounded.
inline constexpr std::size_t kMaxAnswerBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxErrorBodyBytes = 1024 * 1024;

struct Error {
    enum class Kind { Timeout, Connect, InvalidRequest, TooLarge, Other };
    Kind kind = Kind::Other;
    std::string message;
    bool is_timeout() const { return kind == Kind::Timeout; }
};

struct Response {
    long status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    // Set when the status and headers arrived but the body broke off (the
    // connection closed early): `body` is then empty and must not be read.
    // A time-out is never reported here; it fails the whole call.
    std::optional<Error> body_error;
    // The service that answered as error texts name it (see `service_of`).
    std::string service;
    std::optional<std::string> header(const std::string& lower_name) const;
};

// Where a streamed call failed: before the answer's status arrived (nothing
// was received), or while its body was being read.
struct StreamError {
    Error error;
    bool during_body = false;
    long status = 0;  // the answer's status when its body broke off (not when it was too large)
};

// Receives the pieces of a streamed body as they arrive.
using PieceSink = std::function<void(std::string_view piece)>;

struct ClientOptions {
    std::optional<std::chrono::milliseconds> timeout;          // whole request
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::seconds> idle_connection_lifetime;  // pooled idle connections closed after this
    std::optional<std::chrono::seconds> tcp_keepalive_idle;        // keep-alive probes after this much idleness
};

class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::expected<Response, Error> send(const Request& request) const;
    // Like `send`, but a 2xx body is handed to `on_piece` piece by piece as it
    // arrives (the response's `body` stays empty); the status and headers are
    // known before the first piece. Any other status collects its body whole
    // in the response. The total time-out covers the whole body.
    std::expected<Response, StreamError> send_streamed(const Request& request, const PieceSink& on_piece) const;
    const ClientOptions& options() const { return options_; }

private:
    struct Shared;
    std::expected<Response, StreamError> perform(const Request& request, const PieceSink* on_piece) const;
    ClientOptions options_;
    std::unique_ptr<Shared> shared_;
};

using ClientPtr = std::shared_ptr<const Client>;

// Every request of every client also follows two transport settings of the
// environment (see platform/transport.h): SORVANTA_CONNECT_TO sends
// connections for a host elsewhere, SORVANTA_CA_FILE adds trusted roots.
// Peer and host-name verification always stay on.

// A client with a 300 s total time-out and a 10 s connect time-out.
ClientPtr build_http_client();

// Starts opening libcurl on the worker pool, for a command that will soon
// send a request and has other work to do first: the request then finds the
// library loaded instead of waiting for the loader. Returns at once; a
// library that cannot be opened is reported by the request as always.
void open_library_early();

// The check every outgoing header passes (HTTP and WebSocket handshakes): a
// value holds no CR, LF or NUL; a name none of those and no ':'.
bool valid_header_value(std::string_view value);
bool valid_header_name(std::string_view name);

// The service of a URL as error texts name it: its host and port as the
// user configured them ("127.0.0.1:8080"), without a user part.
std::string service_of(std::string_view url);

// What a reader of an answer that memory ran out for says, naming the
// service; the answer is dropped.
std::string no_memory_for_answer(std::string_view service);

// An address as errors and log lines show it: a password in its user part
// ("scheme://user:password@host") as "***"; anything else as it is.
std::string shown_url(std::string_view url);

// True when `text` is a syntactically valid media type ("type/subtype" with
// optional parameters).
bool valid_media_type(const std::string& text);

}  // namespace sorvanta::platform::http
