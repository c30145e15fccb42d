#include "platform/http.h"

#include "platform/curl_library.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

namespace sorvanta::platform::http {
namespace {

constexpr std::size_t kMaxAnswerBytes = kMaxAnswerBodyBytes;
constexpr std::size_t kBlockBytes = 1024 * 1024;

// The blocks of a body as one text, each block freed once it is copied.
std::string joined(std::vector<std::string>& blocks) {
    if (blocks.size() == 1) return std::move(blocks.front());
    std::size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    std::string out;
    out.reserve(total);
    for (auto& block : blocks) {
        out += block;
        std::string().swap(block);
    }
    return out;
}

// Where the body goes: into the response, or, for a 2xx answer of a
// streamed call, to the caller's sink. Decided at the first piece, when the
// status is known; so is the size the body may reach.
struct BodyTarget {
    const CurlLibrary* api = nullptr;
    CURL* handle = nullptr;
    const PieceSink* sink = nullptr;
    bool decided = false;
    bool to_sink = false;
    std::string sink_failure;
    std::vector<std::string> blocks;  // the body, when it goes to the response
    long status = 0;
    std::size_t limit = kMaxAnswerBytes;
    std::size_t received = 0;
    bool too_large = false;
    bool out_of_memory = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* target = static_cast<BodyTarget*>(user);
    size_t length = size * n;
    if (!target->decided) {
        target->api->curl_easy_getinfo(target->handle, CURLINFO_RESPONSE_CODE, &target->status);
        const bool success = target->status >= 200 && target->status <= 299;
        target->to_sink = target->sink != nullptr && success;
        target->limit = success ? kMaxAnswerBytes : kMaxErrorBodyBytes;
        target->decided = true;
    }
    // Counted as it arrives, so an endless answer ends here rather than in
    // the memory it would fill.
    if (length > target->limit - target->received) {
        target->too_large = true;
        return 0;  // aborts the transfer
    }
    target->received += length;
    // Nothing may be thrown through libcurl: running out of memory ends
    // the transfer, and the request reports it.
    if (!target->to_sink) {
        // Gathered in blocks and joined once the answer is whole: a body
        // that grows to its limit is never copied on the way, so it costs
        // no more than its own size.
        auto& blocks = target->blocks;
        try {
            while (length > 0) {
                if (blocks.empty() || blocks.back().size() == kBlockBytes) blocks.emplace_back();
                const std::size_t take = std::min(length, kBlockBytes - blocks.back().size());
                blocks.back().append(data, take);
                data += take;
                length -= take;
            }
        } catch (const std::bad_alloc&) {
            target->out_of_memory = true;
            return 0;  // aborts the transfer
        }
        return size * n;
    }
    try {
        (*target->sink)(std::string_view(data, length));
    } catch (const std::bad_alloc&) {
        target->out_of_memory = true;
        return 0;
    } catch (const std::exception& e) {
        target->sink_failure = e.what();
        return 0;  // aborts the transfer
    } catch (...) {
        target->sink_failure = "unknown error";
        return 0;
    }
    return length;
}

// The headers of the answer, and whether the final one's were all read.
struct HeaderTarget {
    std::multimap<std::string, std::string>* headers = nullptr;
    bool complete = false;
    bool out_of_memory = false;
};

void take_header(HeaderTarget* target, std::string_view data) {
    auto* headers = target->headers;
    std::string line(data);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = ascii_lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
        headers->emplace(std::move(name), std::move(value));
    } else if (line.starts_with("HTTP/")) {
        headers->clear();  // a new response (e.g. after 100 Continue)
        target->complete = false;
    } else if (line == "\r\n" || line == "\n") {
        target->complete = true;
    }
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* target = static_cast<HeaderTarget*>(user);
    try {
        take_header(target, std::string_view(data, size * n));
    } catch (const std::bad_alloc&) {
        target->out_of_memory = true;
        return 0;  // aborts the transfer
    }
    return size * n;
}

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// Adds the roots of SORVANTA_CA_FILE to each new TLS context, beside the
// system store libcurl has already loaded.
CURLcode on_ssl_context(CURL*, void* ssl_context, void*) {
    return trust_extra_ca(static_cast<ssl_ctx_st*>(ssl_context)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool names_content_type(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers)
        if (ascii_lower(name) == "content-type") return true;
    return false;
}

// A form part's content read by libcurl straight from the request's bytes
// (curl_mime_data would copy them first).
struct PartReader {
    std::string_view bytes;
    std::size_t at = 0;
};

size_t read_part(char* buffer, size_t size, size_t n, void* user) {
    auto* reader = static_cast<PartReader*>(user);
    const std::size_t length = std::min(size * n, reader->bytes.size() - reader->at);
    std::memcpy(buffer, reader->bytes.data() + reader->at, length);
    reader->at += length;
    return length;
}

int seek_part(void* user, curl_off_t offset, int origin) {
    auto* reader = static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->bytes.size()) return CURL_SEEKFUNC_CANTSEEK;
    reader->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl sends a request again on a fresh connection when a reused one
// closes before any answer came (and on an HTTP/2 stream the server refused).
// The service may have acted on the first one, so a request that is not
// idempotent is sent once: the second attempt is stopped before it goes out.
struct SendCount {
    bool once_only = false;
    int attempts = 0;
    bool refused = false;
};

int before_request(void* user, char*, char*, int, int) {
    auto* count = static_cast<SendCount*>(user);
    if (++count->attempts > 1 && count->once_only) {
        count->refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string service_of(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return std::string(url);
}

std::string no_memory_for_answer(std::string_view service) {
    return fmt::format("not enough memory to read the answer from {}", service);
}

std::string shown_url(std::string_view url) {
    constexpr auto npos = std::string_view::npos;
    const std::size_t scheme = url.find("://");
    if (scheme == npos) return std::string(url);
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string_view authority = url.substr(start, end == npos ? npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at == npos) return std::string(url);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == npos) return std::string(url);
    return std::string(url.substr(0, start + colon + 1)) + "***" + std::string(url.substr(start + at));
}

bool valid_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
    return valid_header_value(name) && name.find(':') == std::string_view::npos;
}

std::optional<std::string> Response::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

bool valid_media_type(const std::string& text) {
    size_t i = 0;
    auto token = [&] {
        size_t start = i;
        while (i < text.size() && is_token_char(text[i])) ++i;
        return i > start;
    };
    if (!token() || i >= text.size() || text[i] != '/') return false;
    ++i;
    if (!token()) return false;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != ';') return false;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (!token() || i >= text.size() || text[i] != '=') return false;
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\') ++i;
                ++i;
            }
            if (i >= text.size()) return false;
            ++i;
        } else if (!token()) {
            return false;
        }
    }
    return true;
}

// The connection cache, made on the client's first request: building a
// client does not load libcurl, sending through it does.
struct Client::Shared {
    std::once_flag once;
    const CurlLibrary* api = nullptr;
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    // Null when libcurl could not make one: requests then go without it.
    CURLSH* get(const CurlLibrary& library) {
        std::call_once(once, [&] {
            api = &library;
            share = api->curl_share_init();
            if (share == nullptr) return;
            api->curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                static_cast<Shared*>(user)->locks[data].lock();
            });
            api->curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC,
                                   +[](CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); });
            api->curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            api->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            api->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            api->curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        });
        return share;
    }
    ~Shared() {
        if (share != nullptr) api->curl_share_cleanup(share);
    }
};

Client::Client(ClientOptions options) : options_(options), shared_(std::make_unique<Shared>()) {}

Client::~Client() = default;

std::expected<Response, Error> Client::send(const Request& request) const {
    auto r = perform(request, nullptr);
    if (!r) return std::unexpected(std::move(r.error().error));
    return std::move(*r);
}

std::expected<Response, StreamError> Client::send_streamed(const Request& request, const PieceSink& on_piece) const {
    return perform(request, &on_piece);
}

std::expected<Response, StreamError> Client::perform(const Request& request, const PieceSink* on_piece) const {
    auto fail = [](Error::Kind kind, std::string message) {
        return std::unexpected(StreamError{Error{kind, std::move(message)}, false});
    };
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name) || !valid_header_value(value))
            return fail(Error::Kind::InvalidRequest, "header `" + name + "` contains an invalid character");
    }
    for (const auto& part : request.form) {
        if (part.content_type && !valid_media_type(*part.content_type))
            return fail(Error::Kind::InvalidRequest, "invalid media type: `" + *part.content_type + "`");
    }

    // A library that cannot be loaded fails the request as an unreachable
    // service would.
    auto loaded = curl_library();
    if (!loaded) return fail(Error::Kind::Connect, "error sending request for url (" + shown_url(request.url) + "): " + loaded.error());
    const CurlLibrary& api = **loaded;
    CURLSH* share = shared_->get(api);

    std::unique_ptr<CURL, decltype(api.curl_easy_cleanup)> curl(api.curl_easy_init(), api.curl_easy_cleanup);
    if (!curl) return fail(Error::Kind::Other, "failed to create an HTTP handle");
    CURL* h = curl.get();
    Response response;
    response.service = service_of(request.url);
    BodyTarget target{&api, h, on_piece};
    HeaderTarget header_target{&response.headers};
    char error_buffer[CURL_ERROR_SIZE] = {0};
    api.curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    api.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    api.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api.curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
    api.curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    api.curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_target);
    // An announced length past the largest answer is refused before any of
    // it is read; the body callback holds every other answer to its limit.
    api.curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    api.curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (share != nullptr) api.curl_easy_setopt(h, CURLOPT_SHARE, share);
    auto total = request.timeout ? request.timeout : options_.timeout;
    if (total) api.curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
    if (options_.connect_timeout) api.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
    if (options_.idle_connection_lifetime)
        api.curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_connection_lifetime->count()));
    if (options_.tcp_keepalive_idle) {
        api.curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        api.curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive_idle->count()));
        api.curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive_idle->count()));
    }

    curl_slist* connect_to = nullptr;
    for (const auto& entry : connect_to_entries()) connect_to = api.curl_slist_append(connect_to, entry.c_str());
    std::unique_ptr<curl_slist, decltype(api.curl_slist_free_all)> connect_to_guard(connect_to, api.curl_slist_free_all);
    if (connect_to != nullptr) api.curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
    if (extra_ca_file()) api.curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    SendCount send_count{!idempotent(request.method)};
    api.curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, before_request);
    api.curl_easy_setopt(h, CURLOPT_PREREQDATA, &send_count);

    curl_slist* headers = nullptr;
    headers = api.curl_slist_append(headers, "Expect:");
    // libcurl would label a raw body, and an empty POST, as a form; a body
    // sent without a type, and no body at all, must carry none.
    if ((request.body || request.method == "POST") && request.form.empty() && !names_content_type(request.headers))
        headers = api.curl_slist_append(headers, "Content-Type:");
    for (const auto& [name, value] : request.headers) headers = api.curl_slist_append(headers, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(api.curl_slist_free_all)> header_guard(headers, api.curl_slist_free_all);
    api.curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    std::unique_ptr<curl_mime, decltype(api.curl_mime_free)> mime(nullptr, api.curl_mime_free);
    std::vector<PartReader> readers;  // one per part; never reallocated while the form lives
    if (!request.form.empty()) {
        mime.reset(api.curl_mime_init(h));
        readers.reserve(request.form.size());
        for (const auto& part : request.form) {
            curl_mimepart* p = api.curl_mime_addpart(mime.get());
            api.curl_mime_name(p, part.name.c_str());
            PartReader& reader = readers.emplace_back(PartReader{part.data.view()});
            api.curl_mime_data_cb(p, static_cast<curl_off_t>(reader.bytes.size()), read_part, seek_part, nullptr, &reader);
            if (part.filename) api.curl_mime_filename(p, part.filename->c_str());
            if (part.content_type) api.curl_mime_type(p, part.content_type->c_str());
        }
        api.curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.body) {
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method == "HEAD") api.curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET" && !(request.method == "POST" && (request.body || !request.form.empty())))
        api.curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" && !request.body && request.form.empty()) {
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        api.curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    CURLcode rc = api.curl_easy_perform(h);
    if (rc != CURLE_OK) {
        long status = 0;
        api.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (target.out_of_memory || header_target.out_of_memory) {
            // What was received goes before the failure is told.
            std::vector<std::string>().swap(target.blocks);
            return std::unexpected(
                StreamError{Error{Error::Kind::Other, no_memory_for_answer(response.service)}, target.decided});
        }
        // An answer past its limit, announced or received: the call fails
        // whole and nothing of the body is kept.
        if (target.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
            const bool success = status >= 200 && status <= 299;
            std::string message =
                success ? fmt::format("the answer from {} is larger than the {} limit", service_of(request.url),
                                      mebibytes(kMaxAnswerBytes))
                        : fmt::format("the error answer (status {}) from {} is larger than the {} limit", status,
                                      service_of(request.url), mebibytes(kMaxErrorBodyBytes));
            return std::unexpected(StreamError{Error{Error::Kind::TooLarge, std::move(message)}, target.decided});
        }
        // libcurl refuses a header line or a header block past its own
        // bounds with an allocation failure (or, in newer versions, its own
        // code 100): the headers were too large, memory was never short.
        if (!header_target.complete && !target.decided &&
            (rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == 100 ||
             std::string_view(error_buffer).starts_with("Too large response headers"))) {
            // The same refusal of this request's own headers comes before
            // anything was sent.
            long sent = 0;
            api.curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
            if (sent == 0 && rc == CURLE_OUT_OF_MEMORY)
                return fail(Error::Kind::Other, fmt::format("the request headers for {} are too large to send", service_of(request.url)));
            return fail(Error::Kind::TooLarge,
                        fmt::format("the answer headers from {} are too large", service_of(request.url)));
        }
        std::string message = !target.sink_failure.empty() ? target.sink_failure
                              : send_count.refused         ? std::string("no answer came, and the request is not sent twice")
                              : error_buffer[0] != '\0'    ? std::string(error_buffer)
                                                            : std::string(api.curl_easy_strerror(rc));
        Error::Kind kind = rc == CURLE_OPERATION_TIMEDOUT ? Error::Kind::Timeout
                           : (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) ? Error::Kind::Connect
                                                                                                : Error::Kind::Other;
        if (status > 0) {  // the answer had begun: the failure is in its body
            Error body_error{kind, "error decoding response body: " + message};
            if (on_piece != nullptr) return std::unexpected(StreamError{std::move(body_error), true, status});
            if (kind != Error::Kind::Timeout) {
                response.status = status;
                response.body.clear();
                response.body_error = std::move(body_error);
                return response;
            }
        }
        return fail(kind, "error sending request for url (" + shown_url(request.url) + "): " + message);
    }
    api.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    try {
        response.body = joined(target.blocks);
    } catch (const std::bad_alloc&) {
        std::vector<std::string>().swap(target.blocks);
        return fail(Error::Kind::Other, no_memory_for_answer(response.service));
    }
    return response;
}

ClientPtr build_http_client() {
    return std::make_shared<Client>(ClientOptions{std::chrono::seconds(300), std::chrono::seconds(10)});
}

void open_library_early() {
    spawn([] { (void)curl_library(); });
}

}  // namespace sorvanta::platform::http
