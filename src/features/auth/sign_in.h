#pragma once
// Browser sign-in: the sign-in address with its loopback return address, the
// reading of the browser's callback, the pages shown to the browser and the
// loop that waits for the callback on the loopback listener.
#include "platform/http_listener.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::auth {

// "http://127.0.0.1:{port}/auth/callback?state={state}" (the state form-encoded).
std::string build_loopback_redirect(std::uint16_t port, std::string_view state);
// The web base with the path "/login" and the query pair redirect={redirect}
// (form-encoded), or "invalid website base url: {}" when the base is not a URL.
std::expected<std::string, std::string> build_login_url(std::string_view web_base, std::string_view redirect);

// The reading of one callback request target.
struct CallbackOutcome {
    enum class Kind { Token, Denied, Invalid };
    Kind kind;
    std::string text;  // the session token, the sign-in site's error, or what is wrong
    bool operator==(const CallbackOutcome&) const = default;
};
CallbackOutcome parse_auth_callback(std::string_view target, std::string_view expected_state);

// "&", "<" and ">" as entities; quotes are left as they are.
std::string escape_html(std::string_view text);
std::string success_page();
std::string failure_page(std::string_view message);

// "HTTP/1.1 {status} {reason}\r\nContent-Type: {type}; charset=utf-8\r\n
// Content-Length: {n}\r\nConnection: close\r\n\r\n{body}", in one write.
std::expected<void, platform::NetError> write_http_response(platform::TcpConnection& connection, int status,
                                                            std::string_view content_type, std::string_view body,
                                                            platform::Deadline deadline);
// Writes the answer and ends the exchange; a failure to write is ignored.
void answer_and_close(platform::TcpConnection& connection, int status, std::string_view content_type,
                      std::string_view body);

// The callback request that carried a session token, with its connection
// still open for the answer.
struct ReceivedCallback {
    platform::TcpConnection connection;
    std::string session_token;
};
struct CallbackWaitError {
    bool timed_out = false;
    std::string message;  // when not timed out: the command's error text
};

// How many connections the callback wait keeps open at once under a soft
// limit of `open_file_limit` descriptors (none: unlimited): what the limit
// leaves after a reserve for the program's own files, at least 16 and at
// most 512.
std::size_t callback_connection_cap(std::optional<std::uint64_t> open_file_limit);

// Reads every connection at once until a callback arrives or `deadline`
// passes, so no other local connection can hold up the browser's. Requests
// for other paths get 404; a connection that sends no request line within
// 5 s, or none within 8 KiB, is dropped. Past the cap for the process's
// open-file limit, the connection silent longest makes room for a newcomer.
// A refused or denied callback is answered here (400, or 200 with the
// failure page) and ends the wait with its text.
std::expected<ReceivedCallback, CallbackWaitError> wait_for_callback(platform::TcpListener& listener,
                                                                     std::string_view state,
                                                                     platform::Deadline deadline);

// Starts `xdg-open URL` without waiting for it; the error when it cannot be
// started.
std::expected<void, std::string> open_browser(const std::string& url);

}  // namespace sorvanta::auth
