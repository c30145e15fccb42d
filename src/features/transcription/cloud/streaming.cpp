/*
 * Implements the Stream wrapper over one WebSocket connection. open checks the header, connects
 * within the connect limit and keeps the URL's host for error texts. Each send gives its frame its
 * own deadline. wait runs a receive loop that forwards text, Close and end events to the client's
 * handler until the handler returns a step. close sends the closing handshake. message_text and
 * service_error are helpers the clients use to write their messages and to turn a service's own
 * errors into ApiError.
 */
#include "features/transcription/cloud/streaming.h"

#include "platform/http.h"
#include "platform/log.h"
#include "platform/websocket.h"

#include <new>

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::streaming";

namespace ws = platform::websocket;
using providers::TranscriptionError;

}  // namespace

Stream::Stream(std::unique_ptr<ws::Connection> connection, StreamTimings timings, std::string service)
    : connection_(std::move(connection)), timings_(timings), service_(std::move(service)) {}
// Defined here rather than in the header because unique_ptr needs ws::Connection complete to
// move-assign and destroy it.
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

std::expected<Stream, TranscriptionError> Stream::open(std::string_view service, std::string url, std::string header_name,
                                                       std::string header_value, const StreamTimings& timings) {
    if (!platform::http::valid_header_value(header_value))
        return std::unexpected(TranscriptionError::configuration("failed to parse header value"));
    SV_LOG_DEBUG(kTarget, "{}: connecting to {}", service, url);
    // Taken before url is moved into the request below. This host, not the service label, becomes
    // service_ for error texts.
    std::string host = platform::http::service_of(url);
    ws::ConnectRequest request;
    request.url = std::move(url);
    request.headers.emplace_back(std::move(header_name), std::move(header_value));
    // Only the connect limit applies to connecting; the other limits stay in the Stream for later
    // calls.
    request.timeout = timings.connect;
    auto connection = ws::Connection::connect(request);
    if (!connection) return std::unexpected(TranscriptionError::network(std::move(connection.error().message)));
    return Stream(std::make_unique<ws::Connection>(std::move(*connection)), timings, std::move(host));
}

std::expected<void, TranscriptionError> Stream::send_text(std::string_view text) {
    // Each frame gets a fresh deadline from now, so a long upload is bound per frame rather than
    // by one total limit.
    auto sent = connection_->send_text(text, ws::Clock::now() + timings_.send);
    if (!sent) return std::unexpected(TranscriptionError::network(std::move(sent.error().message)));
    return {};
}

std::expected<void, TranscriptionError> Stream::send_binary(std::span<const unsigned char> bytes) {
    auto sent = connection_->send_binary(bytes, ws::Clock::now() + timings_.send);
    if (!sent) return std::unexpected(TranscriptionError::network(std::move(sent.error().message)));
    return {};
}

void Stream::batch_frames(bool on) { connection_->batch_frames(on); }

std::expected<void, TranscriptionError> Stream::wait(std::chrono::milliseconds limit, std::string_view timeout_text,
                                                     const PhaseHandler& handle) {
    const auto deadline = ws::Clock::now() + limit;
    for (;;) {
        ws::Received received = connection_->receive(deadline);
        // Stays empty for binary messages, so the loop keeps waiting.
        PhaseStep step;
        // A message that the memory there is cannot hold, as the client
        // reads it, ends the phase: skipping it could lose part of the
        // transcript without a word.
        try {
            switch (received.kind) {
                case ws::Received::Kind::text:
                    step = handle(StreamEvent{StreamEvent::Kind::text, std::move(received.data)});
                    break;
                case ws::Received::Kind::binary:
                    break;
                case ws::Received::Kind::close:
                    step = handle(StreamEvent{StreamEvent::Kind::close, {}});
                    break;
                case ws::Received::Kind::end:
                    step = handle(StreamEvent{StreamEvent::Kind::end, std::move(received.data)});
                    break;
                case ws::Received::Kind::error:
                    // Receive errors and the deadline end the phase without calling the handler.
                    return std::unexpected(TranscriptionError::network(std::move(received.data)));
                case ws::Received::Kind::deadline:
                    return std::unexpected(TranscriptionError::network(std::string(timeout_text)));
            }
        } catch (const std::bad_alloc&) {
            return std::unexpected(TranscriptionError::network(ws::no_memory_for_message(service_)));
        }
        // An engaged step, success or failure, ends the phase; an empty one receives again against
        // the same deadline.
        if (step) return std::move(*step);
    }
}

// The outcome of the closing handshake is discarded.
void Stream::close() { (void)connection_->close(timings_.close_wait); }

std::string message_text(const platform::json::Json& message) {
    return message.dump(-1, ' ', false, platform::json::Json::error_handler_t::replace);
}

TranscriptionError service_error(const std::optional<std::int64_t>& code, const std::optional<std::string>& message,
                                 std::string_view fallback) {
    // Only the low 16 bits are kept: code 70000 becomes 4464, -1 becomes 65535, and an absent code
    // is 0.
    const auto status = static_cast<uint16_t>(static_cast<uint64_t>(code.value_or(0)) & 0xFFFF);
    return TranscriptionError::api(status, message ? *message : std::string(fallback));
}

}  // namespace sorvanta::transcription::cloud
