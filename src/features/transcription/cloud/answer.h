#pragma once
// Reading a service's successful answer. Each client declares the answer's
// own shape as a record with a `Schema` (the service's key names, which keys
// must be there) and maps it to a `TranscriptionResult` afterwards; the text
// is strict JSON and an object that repeats a key is refused, as the desktop
// application's HTTP client refuses it. The error text goes into
// "Failed to parse response: {}".
#include "features/providers/result.h"
#include "platform/http.h"
#include "platform/json/json.h"
#include "platform/json/parse_budget.h"
#include "platform/json/record.h"
#include "platform/utf8.h"

#include <expected>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sorvanta::transcription::cloud {

// An answer's body as JSON. Ill-formed UTF-8 in it reads as U+FFFD, as it
// shows when the body is quoted as text; a well-formed body (every real one)
// is parsed where it lies, since a transcript may be many megabytes.
inline std::expected<platform::json::Json, std::string> parse_answer(std::string_view body) {
    if (platform::is_valid_utf8(body)) return platform::json::parse_json_text(body, platform::json::DuplicateKeys::refuse);
    return platform::json::parse_json_text(platform::to_utf8_lossy(body), platform::json::DuplicateKeys::refuse);
}

// `R` has a `record_schema(const R*)` beside it (see platform/json/record.h).
// The body is given over: it is dropped as soon as its value is built. The
// value, which may take many times the text, exists only under a share of
// the process's parse budget (platform/json/parse_budget.h), taken before
// the parse and given back once the value is reduced to the record.
// Running out of memory throws std::bad_alloc, with the parsed document
// freed first (a large one is freed without allocating).
template <class R>
std::expected<R, std::string> read_answer(std::string&& body) {
    platform::json::ParseShare share(body.size());
    auto document = parse_answer(body);
    std::string().swap(body);
    if (!document) return std::unexpected(std::move(document.error()));
    const platform::json::ReleaseOnExit release(*document);
    return platform::json::RecordCodec<R>::read(*document);
}

// Runs `read`, which reads `response`'s body and returns an std::expected
// whose error is a TranscriptionError. An answer the memory there is cannot
// hold is a NetworkError naming the service, as an answer over the answer
// limit is.
template <class F>
std::invoke_result_t<F> reading_answer(const platform::http::Response& response, F&& read) {
    try {
        return std::forward<F>(read)();
    } catch (const std::bad_alloc&) {
        return std::unexpected(providers::TranscriptionError::network(platform::http::no_memory_for_answer(response.service)));
    }
}

// A 2xx answer read as `R`, its body given over. A body that broke off or
// does not read is an ApiError with status 0 (no status of the service's to
// report) and "{prefix}{reason}".
template <class R>
std::expected<R, providers::TranscriptionError> read_success(platform::http::Response&& response,
                                                             std::string_view prefix = "Failed to parse response: ") {
    return reading_answer(response, [&]() -> std::expected<R, providers::TranscriptionError> {
        auto answer = response.body_error ? std::unexpected(response.body_error->message) : read_answer<R>(std::move(response.body));
        if (!answer) return std::unexpected(providers::TranscriptionError::api(0, std::string(prefix) + answer.error()));
        return std::move(*answer);
    });
}

// The same for a message tagged by one of its keys (the streaming services'
// messages): `shape` names the tag key and the variants. Running out of
// memory throws std::bad_alloc, as `read_answer` does. It is read under a
// share of the parse budget too.
template <class V>
std::expected<V, std::string> read_tagged_answer(std::string_view body, const platform::json::TaggedUnion<V>& shape) {
    platform::json::ParseShare share(body.size());
    auto document = platform::json::parse_json_text(body, platform::json::DuplicateKeys::refuse);
    if (!document) return std::unexpected(std::move(document.error()));
    const platform::json::ReleaseOnExit release(*document);
    return shape.read(*document);
}

// Told of an answer outside 2xx before it becomes an error: the status and
// an excerpt of the body as text (empty when the body broke off). Clients
// log it their way.
using RefusalLog = std::function<void(long status, const std::string& body)>;

// The usual reading of a sent request: one that could not be sent (or whose
// answer never came) is a NetworkError with the HTTP client's text; a status
// outside 2xx is an ApiError with the body as text, after `log_refusal`; a
// 2xx answer is read as `R`, and a 2xx body that broke off or does not read
// is ApiError {0, "Failed to parse response: {}"}. The answer is given over.
template <class R>
std::expected<R, providers::TranscriptionError> read_sent_answer(
    std::expected<platform::http::Response, platform::http::Error>&& sent, const RefusalLog& log_refusal) {
    using providers::TranscriptionError;
    if (!sent) return std::unexpected(TranscriptionError::network(sent.error().message));
    if (sent->status < 200 || sent->status > 299) {
        const std::string body = platform::to_utf8_lossy(sent->body);
        if (log_refusal) log_refusal(sent->status, platform::utf8_excerpt(body));
        return std::unexpected(TranscriptionError::api_answer(static_cast<uint16_t>(sent->status), body));
    }
    return read_success<R>(std::move(*sent));
}

}  // namespace sorvanta::transcription::cloud
