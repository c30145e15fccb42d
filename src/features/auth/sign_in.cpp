/*
 * Runs the browser side of sign-in over a loopback HTTP listener. build_loopback_redirect and
 * build_login_url produce the address that open_browser hands to xdg-open; wait_for_callback then
 * reads request lines from incoming connections until one reaches the callback path.
 * parse_auth_callback checks the exact path and a single matching state before yielding a token, a
 * denial or an invalid outcome. Denied and invalid callbacks get an HTML page and end the wait. A
 * token comes back with its connection still open, while other paths get a 404 and the wait
 * continues.
 */
#include "features/auth/sign_in.h"

#include "platform/form_encoding.h"
#include "platform/process.h"
#include "platform/utf8.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

namespace sorvanta::auth {
namespace {

using Clock = std::chrono::steady_clock;

// The per-connection cap on the request bytes the reader collects while looking for a request
// line.
constexpr std::size_t kMaxRequestBytes = 8192;
// Every connection is read at once; one that has not sent its request line
// within 5 s of its acceptance is dropped. The bound on open connections
// keeps the process within its open-file limit: a quarter of it, and at
// least 64 descriptors, stay for the program's own files and whatever its
// other threads open meanwhile.
constexpr std::chrono::seconds kConnectionReadLimit{5};
constexpr std::size_t kMinOpenConnections = 16;
constexpr std::size_t kMaxOpenConnections = 512;
constexpr std::uint64_t kOwnDescriptors = 64;
// One budget, counted from the start of each answer, covers both writing the answer and finishing
// the connection.
constexpr std::chrono::seconds kAnswerLimit{5};

// The shared opening of both the success page and the failure page.
constexpr std::string_view kPageHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sorvanta</title></head>"
    "<body style=\"font-family:system-ui,sans-serif;text-align:center;padding:3rem\">";



// Names only the statuses this file sends; any other status gets "Unknown".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        default: return "Unknown";
    }
}

// The request line's words: the text before the first line feed, split at
// runs of white space.
std::vector<std::string> request_line_words(const std::string& bytes) {
    // The lossy conversion keeps splitting from stopping at invalid bytes, and "\r" counts as
    // white space. So "GET /auth/callback?x HTTP/1.1\r" gives three words, the target second.
    std::string text = platform::to_utf8_lossy(bytes);
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    std::vector<std::string> words;
    std::size_t i = 0;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

std::string build_loopback_redirect(std::uint16_t port, std::string_view state) {
    // The state is form-encoded so that characters such as "&" or "=" inside it cannot split the
    // callback's query.
    return fmt::format("http://127.0.0.1:{}/auth/callback?state={}", port, platform::form_encode(state));
}

std::expected<std::string, std::string> build_login_url(std::string_view web_base, std::string_view redirect) {
    auto parsed = boost::urls::parse_uri(web_base);
    // A base that does not parse as a URI is returned as error text, not as a URL.
    if (!parsed) return std::unexpected(fmt::format("invalid website base url: {}", parsed.error().message()));
    boost::urls::url url(*parsed);
    // Any path in the base is replaced by /login. A non-empty existing query is kept, with
    // "redirect=" appended after "&".
    url.set_path("/login");
    std::string query = "redirect=" + platform::form_encode(redirect);
    if (url.has_query() && !url.encoded_query().empty()) query = std::string(url.encoded_query()) + "&" + query;
    url.set_encoded_query(query);
    return std::string(url.buffer());
}

CallbackOutcome parse_auth_callback(std::string_view target, std::string_view expected_state) {
    auto question = target.find('?');
    // The path is everything before the first "?"; without one, the whole target is the path and
    // the query is empty.
    std::string_view path = target.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // The path must match exactly: "/auth/callback/x" passes wait_for_callback's prefix test but
    // is refused here.
    if (path != "/auth/callback")
        return {CallbackOutcome::Kind::Invalid, fmt::format("unexpected callback path: {}", path)};

    std::map<std::string, std::string> pairs;
    std::size_t states = 0;
    for (auto& [key, value] : platform::parse_form(query)) {
        if (key == "state") ++states;
        // A later copy of a key overwrites an earlier one, so for "error" and "session_token" the
        // last value wins; "state" is counted separately for the check below.
        pairs.insert_or_assign(std::move(key), std::move(value));
    }
    // A state given more than once is refused: which copy the sign-in site
    // meant cannot be told.
    auto state = pairs.find("state");
    // The count is checked first, so `state` is dereferenced only when exactly one state was seen
    // and find therefore succeeded.
    if (states != 1 || state->second != expected_state)
        return {CallbackOutcome::Kind::Invalid, "state parameter mismatch (possible CSRF) - aborting login"};
    // The error is checked before the token, so a callback carrying both is Denied; an empty error
    // is ignored.
    if (auto error = pairs.find("error"); error != pairs.end() && !error->second.empty())
        return {CallbackOutcome::Kind::Denied, error->second};
    if (auto token = pairs.find("session_token"); token != pairs.end() && !token->second.empty())
        return {CallbackOutcome::Kind::Token, token->second};
    return {CallbackOutcome::Kind::Invalid, "callback did not include a session_token"};
}

// Escapes only "&", "<" and ">"; failure_page places its output inside element text.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string success_page() {
    return std::string(kPageHead) +
           "<h1>Signed in to Sorvanta</h1><p>You can close this tab and return to your terminal.</p></body></html>";
}

std::string failure_page(std::string_view message) {
    return std::string(kPageHead) + "<h1>Sign-in failed</h1><p>" + escape_html(message) +
           "</p><p>You can close this tab and try again.</p></body></html>";
}

std::expected<void, platform::NetError> write_http_response(platform::TcpConnection& connection, int status,
                                                            std::string_view content_type, std::string_view body,
                                                            platform::Deadline deadline) {
    // The Content-Length is the body's byte count, and "Connection: close" tells the browser no
    // further request will be read.
    std::string response =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    status, reason_phrase(status), content_type, body.size(), body);
    return connection.write_all(response, deadline);
}

void answer_and_close(platform::TcpConnection& connection, int status, std::string_view content_type,
                      std::string_view body) {
    const auto deadline = Clock::now() + kAnswerLimit;
    // The connection is finished only after the whole answer was written, and it is closed in
    // every case.
    if (write_http_response(connection, status, content_type, body, deadline)) connection.finish(deadline);
    connection.close();
}

// With a limit of 1024, reserve = max(64, 256) = 256 and room = 768, clamped to 512. A limit of
// 100 leaves 36, raised to 16; a limit of 40 leaves 0, also raised to 16. No known limit gives
// 512.
std::size_t callback_connection_cap(std::optional<std::uint64_t> open_file_limit) {
    if (!open_file_limit) return kMaxOpenConnections;
    const std::uint64_t reserve = std::max(kOwnDescriptors, *open_file_limit / 4);
    const std::uint64_t room = *open_file_limit > reserve ? *open_file_limit - reserve : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, kMinOpenConnections, kMaxOpenConnections));
}

std::expected<ReceivedCallback, CallbackWaitError> wait_for_callback(platform::TcpListener& listener,
                                                                     std::string_view state,
                                                                     platform::Deadline deadline) {
    platform::RequestLineReader reader(listener, kMaxRequestBytes, kConnectionReadLimit,
                                       callback_connection_cap(platform::open_file_limit()));
    for (;;) {
        auto request = reader.next(deadline);
        if (!request) {
            // Reaching the deadline is reported as a time-out with an empty message, apart from
            // accept failures.
            if (request.error().timed_out) return std::unexpected(CallbackWaitError{true, {}});
            return std::unexpected(
                CallbackWaitError{false, fmt::format("callback server accept failed: {}", request.error().message)});
        }
        auto words = request_line_words(request->bytes);
        // A connection with fewer than two words is dropped without an answer.
        if (words.size() < 2) continue;  // no request line: dropped
        const std::string& target = words[1];
        // Requests outside the callback prefix, such as a favicon fetch, get a 404 while the wait
        // goes on.
        if (!target.starts_with("/auth/callback")) {
            answer_and_close(request->connection, 404, "text/plain", "Not found");
            continue;
        }
        CallbackOutcome outcome = parse_auth_callback(target, state);
        switch (outcome.kind) {
            case CallbackOutcome::Kind::Token:
                // The connection is handed back unanswered, so the caller writes the response
                // after using the token.
                return ReceivedCallback{std::move(request->connection), std::move(outcome.text)};
            case CallbackOutcome::Kind::Denied:
                answer_and_close(request->connection, 200, "text/html", failure_page(outcome.text));
                return std::unexpected(CallbackWaitError{false, fmt::format("authorization failed: {}", outcome.text)});
            case CallbackOutcome::Kind::Invalid:
                // Any invalid callback, including a state mismatch, ends the whole wait instead of
                // waiting for another request.
                answer_and_close(request->connection, 400, "text/html", failure_page(outcome.text));
                return std::unexpected(CallbackWaitError{false, std::move(outcome.text)});
        }
    }
}

// Hands the URL to xdg-open as a detached process, returning spawn_detached's error text if it
// fails.
std::expected<void, std::string> open_browser(const std::string& url) { return platform::spawn_detached("xdg-open", {url}); }

}  // namespace sorvanta::auth
