/*
 * Transcribes one request over a Gradium WebSocket stream in three phases. transcribe decodes the
 * prepared WAV into raw sample bytes, opens the stream with the key under x-api-key, sends a setup
 * message and waits for "ready". Next it sends the audio in 3,840-byte pieces as JSON audio
 * messages, followed by end_of_stream. Text messages are then gathered into a GradiumTranscript
 * until the service sends end_of_stream or closes the stream. Each wait callback returns nullopt
 * to keep waiting, phase_done to finish, or phase_failed to stop with an error.
 */
#include "features/transcription/cloud/gradium.h"

#include "features/providers/endpoint.h"
#include "features/providers/request_audio.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <algorithm>
#include <span>
#include <variant>

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::gradium";
// 1,920 samples: 80 ms of 16-bit audio at 24 kHz.
constexpr std::size_t kPieceBytes = 3840;

using platform::json::Json;
using platform::json::Missing;
using platform::json::Schema;
using platform::json::TaggedUnion;
using providers::TranscriptionError;

// The service's messages, tagged by "type"; unknown types do not parse and
// are skipped like any other unreadable message.
struct Ready {};
// start_s is the piece's start time in seconds; the start of the last non-empty piece becomes the
// result's duration.
struct Text {
    std::string text;
    double start_s = 0.0;
};
struct Step {};
struct EndText {};
struct Flushed {};
struct EndOfStream {};
// Both fields are optional and are passed to service_error together with the text "Gradium error".
struct ServiceError {
    std::optional<std::string> message;
    std::optional<std::int64_t> code;
};
using ServerMessage = std::variant<Ready, Text, Step, EndText, Flushed, EndOfStream, ServiceError>;

// The union is built once, and the "type" field picks the variant. The unit variants carry no
// fields, so only text and error messages yield data.
const TaggedUnion<ServerMessage>& server_message() {
    static const auto text = Schema<Text>("struct GradiumText").field("text", &Text::text).field("start_s", &Text::start_s);
    static const auto error = Schema<ServiceError>("struct GradiumError", Missing::required)
                                  .field("message", &ServiceError::message)
                                  .field("code", &ServiceError::code);
    static const auto u = TaggedUnion<ServerMessage>("GradiumServerMessage", "type")
                              .variant("ready", unit_schema<Ready>("Ready"))
                              .variant("text", text)
                              .variant("step", unit_schema<Step>("Step"))
                              .variant("end_text", unit_schema<EndText>("EndText"))
                              .variant("flushed", unit_schema<Flushed>("Flushed"))
                              .variant("end_of_stream", unit_schema<EndOfStream>("EndOfStream"))
                              .variant("error", error);
    return u;
}

// Returns nullopt for any frame that does not parse; both wait callbacks treat that as a reason to
// keep waiting.
std::optional<ServerMessage> read_message(const StreamEvent& event) { return read_server_message(event, server_message()); }

// The audio message, {"audio":"<base64>","type":"audio"}, byte for byte as
// message_text writes it (keys sorted, compact; base64 needs no escaping),
// but written straight into one reused buffer: it is sent for every 80 ms of
// audio, and going through a JSON value and the serializer cost more than
// the sending.
void write_audio_message(std::string& out, std::span<const unsigned char> piece) {
    // assign overwrites the previous piece's message, since the same string is reused for every
    // piece.
    out.assign(R"({"audio":")");
    platform::base64_append(out, piece);
    out.append(R"(","type":"audio"})");
}

}  // namespace

// Example: text "hello" plus piece "world" gives "hello world", and plus " world" it gives "hello
// world" with no doubled space. An empty piece changes neither text nor last_start.
void GradiumTranscript::add(std::string_view piece, double start_s) {
    if (piece.empty()) return;
    if (!text.empty() && text.back() != ' ' && piece.front() != ' ') text.push_back(' ');
    text.append(piece);
    last_start = start_s;
}

GradiumProvider::GradiumProvider(std::string api_key, std::string model, std::optional<std::string> language, StreamTimings timings)
    : api_key_(std::move(api_key)), model_(std::move(model)), language_(std::move(language)), timings_(timings) {}

std::expected<void, std::string> GradiumProvider::validate() const {
    if (platform::trim_white_space(api_key_).empty()) return std::unexpected(std::string("Gradium API key is required"));
    return {};
}

providers::TranscriptionOutcome GradiumProvider::transcribe(providers::TranscriptionRequest request) {
    // Either failure, in WAV preparation or in decoding the samples, is returned unchanged.
    auto wav = providers::prepare_audio_for_provider(request);
    if (!wav) return std::unexpected(std::move(wav.error()));
    auto pcm = providers::read_wav_samples_task(std::move(*wav));
    if (!pcm) return std::unexpected(std::move(pcm.error()));

    const std::string url = providers::endpoint(providers::TranscriptionProviderId::Gradium) + "/api/speech/asr";
    auto stream = Stream::open("Gradium", url, "x-api-key", api_key_, timings_);
    if (!stream) return std::unexpected(std::move(stream.error()));

    // The setup message, naming the model and the pcm input format, must be sent before the wait
    // for ready.
    if (auto sent = stream->send_text(message_text(Json{{"input_format", "pcm"}, {"model_name", model_}, {"type", "setup"}})); !sent)
        return std::unexpected(std::move(sent.error()));

    // The first phase waits up to timings_.start for ready. An error message from the service
    // fails the call with the service's code and message.
    auto ready = stream->wait(timings_.start, "Timeout waiting for Gradium ready", [](const StreamEvent& event) -> PhaseStep {
        if (event.kind == StreamEvent::Kind::end) return phase_failed(TranscriptionError::network("Stream ended before ready"));
        if (event.kind == StreamEvent::Kind::close) return std::nullopt;  // what follows decides
        auto message = read_message(event);
        if (!message) return std::nullopt;
        if (std::holds_alternative<Ready>(*message)) return phase_done();
        if (const auto* error = std::get_if<ServiceError>(&*message))
            return phase_failed(service_error(error->code, error->message, "Gradium error"));
        return std::nullopt;  // text before "ready" is not part of the transcript
    });
    if (!ready) return std::unexpected(std::move(ready.error()));

    const std::span<const unsigned char> audio(*pcm);
    std::string message;
    // The whole recording goes out as one burst of frames.
    stream->batch_frames(true);
    // Example: 10,000 bytes go out as pieces of 3,840, 3,840 and 2,320 bytes, because the last
    // subspan is clipped to the bytes left. Empty audio sends no audio message at all.
    for (std::size_t at = 0; at < audio.size(); at += kPieceBytes) {
        write_audio_message(message, audio.subspan(at, std::min(kPieceBytes, audio.size() - at)));
        if (auto sent = stream->send_text(message); !sent) return std::unexpected(std::move(sent.error()));
    }
    // Frame batching is turned off again before the end_of_stream message, which ends the audio
    // phase.
    stream->batch_frames(false);
    if (auto sent = stream->send_text(message_text(Json{{"type", "end_of_stream"}})); !sent) return std::unexpected(std::move(sent.error()));

    GradiumTranscript transcript;
    // The second phase appends every text message until end_of_stream or a Close frame arrives.
    // Step, end_text, flushed and a late ready message are ignored.
    auto gathered = stream->wait(timings_.transcript, "Timeout waiting for Gradium transcript", [&](const StreamEvent& event) -> PhaseStep {
        if (event.kind == StreamEvent::Kind::close) return phase_done();
        // Without a Close frame the transcript may be cut off: a failure,
        // not a short result.
        if (event.kind == StreamEvent::Kind::end) return phase_failed(TranscriptionError::network(event.text));
        auto message = read_message(event);
        if (!message) return std::nullopt;
        if (const auto* text = std::get_if<Text>(&*message)) transcript.add(text->text, text->start_s);
        else if (std::holds_alternative<EndOfStream>(*message)) return phase_done();
        else if (const auto* error = std::get_if<ServiceError>(&*message))
            return phase_failed(service_error(error->code, error->message, "Gradium error"));
        return std::nullopt;
    });
    // The stream is closed after the gathering phase whether that phase succeeded, failed or timed
    // out, and before its outcome is checked.
    stream->close();
    if (!gathered) return std::unexpected(std::move(gathered.error()));

    SV_LOG_INFO(kTarget, "Gradium transcription complete: {} chars, last_start={:.1f}s", transcript.text.size(), transcript.last_start);
    providers::TranscriptionResult result;
    // Only the joined text is trimmed. If gathering failed, no partial text is returned.
    result.text = std::string(platform::trim_white_space(transcript.text));
    // The duration is the start of the last text piece, not the end of the audio.
    result.duration_s = transcript.last_start;
    return result;
}

}  // namespace sorvanta::transcription::cloud
