#pragma once
// The exchange both streaming clients (Gradium, Speechmatics) follow over one
// WebSocket connection per call: connect under a time limit, send a start
// message, wait for the service's acknowledgement, send the audio, send an
// end message, gather the transcript, send a Close frame. This file holds
// the shared steps; each client supplies its messages and decides what each
// incoming message means.
//
// Every waiting phase has one absolute deadline, set when the phase begins
// and never renewed by traffic. Within a phase a text message goes to the
// client; pings, pongs and binary messages are skipped; the peer's Close and
// the end of the stream go to the client too; a receive error ends the
// phase with a NetworkError holding its text, and so does a message that
// memory runs out for while it is received or read.
#include "features/providers/result.h"
#include "features/transcription/cloud/answer.h"
#include "platform/json/json.h"
#include "platform/json/record.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanta::platform::websocket {
class Connection;
}

namespace sorvanta::transcription::cloud {

// The limits of one exchange; tests shorten them.
struct StreamTimings {
    std::chrono::milliseconds connect = std::chrono::seconds(10);     // resolve, TCP, TLS and upgrade together
    std::chrono::milliseconds start = std::chrono::seconds(10);       // the start acknowledgement
    std::chrono::milliseconds transcript = std::chrono::seconds(60);  // the whole transcript phase
    std::chrono::milliseconds send = std::chrono::seconds(60);        // one frame: a peer that stops reading is not waited on for ever
    std::chrono::milliseconds close_wait = std::chrono::seconds(1);   // the peer's answering Close
};

// What a waiting phase hands the client.
struct StreamEvent {
    enum class Kind { text, close, end };
    Kind kind = Kind::text;
    std::string text;  // the message (text), or what ended the stream (end)
};

// The client's answer to one event: keep waiting (nullopt), or end the phase
// with success or an error.
using PhaseStep = std::optional<std::expected<void, providers::TranscriptionError>>;
using PhaseHandler = std::function<PhaseStep(const StreamEvent&)>;
inline PhaseStep phase_done() { return std::expected<void, providers::TranscriptionError>(); }
inline PhaseStep phase_failed(providers::TranscriptionError error) {
    return std::expected<void, providers::TranscriptionError>(std::unexpected(std::move(error)));
}

// The service's message in a text event, read with the strict reader; none
// when it does not parse (a missing tag, a wrong type, a repeated key), and
// such a message is skipped. Running out of memory is not skipped: it throws
// std::bad_alloc, and `Stream::wait` ends the phase with it.
template <class V>
std::optional<V> read_server_message(const StreamEvent& event, const platform::json::TaggedUnion<V>& shape) {
    auto message = read_tagged_answer(event.text, shape);
    if (!message) return std::nullopt;
    return std::move(*message);
}

// The schema of a message kind without fields of its own (other keys ignored).
template <class T>
const platform::json::Schema<T>& unit_schema(const char* label) {
    static const auto s = platform::json::Schema<T>(label);
    return s;
}

class Stream {
public:
    // Checks the authentication header (a value that is not a valid header
    // value is ConfigurationError "failed to parse header value"), logs
    // "{service}: connecting to {url}" at debug level and connects. A failed
    // connection is a NetworkError with the WebSocket client's text.
    static std::expected<Stream, providers::TranscriptionError> open(std::string_view service, std::string url, std::string header_name,
                                                                     std::string header_value, const StreamTimings& timings);
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();  // drops the connection without a Close frame

    // A frame that cannot be sent is a NetworkError with its text.
    std::expected<void, providers::TranscriptionError> send_text(std::string_view text);
    std::expected<void, providers::TranscriptionError> send_binary(std::span<const unsigned char> bytes);
    // A burst of audio frames: see platform::websocket::Connection::batch_frames.
    void batch_frames(bool on);

    // Waits until `handle` ends the phase, a receive fails, or `limit` from
    // now passes (NetworkError `timeout_text`).
    std::expected<void, providers::TranscriptionError> wait(std::chrono::milliseconds limit, std::string_view timeout_text,
                                                            const PhaseHandler& handle);

    // Sends a Close frame with no code, waits briefly for the peer's Close
    // and drops the connection; the outcome does not matter to the exchange.
    void close();

private:
    Stream(std::unique_ptr<platform::websocket::Connection> connection, StreamTimings timings, std::string service);
    std::unique_ptr<platform::websocket::Connection> connection_;
    StreamTimings timings_;
    std::string service_;  // host and port, as errors name them
};

// A client message: compact JSON, keys in sorted order (invalid UTF-8 in a
// text is replaced rather than failing).
std::string message_text(const platform::json::Json& message);

// A service's own error message: ApiError with the low 16 bits of its code
// (0 when absent) and its text (`fallback` when absent).
providers::TranscriptionError service_error(const std::optional<std::int64_t>& code, const std::optional<std::string>& message,
                                            std::string_view fallback);

}  // namespace sorvanta::transcription::cloud
