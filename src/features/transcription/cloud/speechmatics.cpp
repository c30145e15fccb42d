/*
 * Transcribes a whole file through Speechmatics' realtime WebSocket. transcribe prepares a WAV,
 * opens a Stream, sends StartRecognition built by transcription_config, and waits for
 * RecognitionStarted before sending any audio. The audio then goes out in 16 KiB binary frames,
 * followed by EndOfStream carrying the frame count. A second wait gathers every AddTranscript
 * result until EndOfTranscript or the peer's Close. Incoming text is parsed by the tagged-union
 * schema in server_message, whose "message" tag picks one of the ServerMessage structs, and
 * speechmatics_result finally joins the gathered items into text and word segments.
 */
#include "features/transcription/cloud/speechmatics.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/providers/request_audio.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <algorithm>
#include <span>
#include <variant>

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::speechmatics";
// Audio bytes per binary frame: 40000 bytes go out as 16384, 16384 and 7232, so three frames and
// last_seq_no 3.
constexpr std::size_t kFrameBytes = 16384;

using platform::json::Json;
using platform::json::Missing;
using platform::json::Schema;
using platform::json::TaggedUnion;
using providers::TranscriptionError;

// The service's messages, tagged by "message".
struct RecognitionStarted {};
struct AudioAdded {};
struct AddPartialTranscript {};
struct Alternative {
    std::string content;
};
// Only type is marked required here; the times, alternatives and attaches_to may be absent.
struct ResultItem {
    std::string type;
    double start_time = 0.0;
    double end_time = 0.0;
    std::vector<Alternative> alternatives;
    std::optional<std::string> attaches_to;
};
struct AddTranscript {
    std::vector<ResultItem> results;
};
struct EndOfTranscript {};
struct Info {};
struct Warning {
    std::optional<std::string> reason;
};
// Both fields are optional; service_error turns an absent code into status 0 and an absent reason
// into its fallback text.
struct ServiceError {
    std::optional<std::int64_t> code;
    std::optional<std::string> reason;
};
using ServerMessage =
    std::variant<RecognitionStarted, AudioAdded, AddPartialTranscript, AddTranscript, EndOfTranscript, Info, Warning, ServiceError>;

// Each schema is a function-local static, built on first use and reused by every later call.
const Schema<Alternative>& record_schema(const Alternative*) {
    static const auto s = Schema<Alternative>("struct SmAlt", Missing::required).field("content", &Alternative::content);
    return s;
}

const Schema<ResultItem>& record_schema(const ResultItem*) {
    static const auto s = Schema<ResultItem>("struct SmResultItem")
                              .field("type", &ResultItem::type, {.missing = Missing::required})
                              .field("start_time", &ResultItem::start_time)
                              .field("end_time", &ResultItem::end_time)
                              .field("alternatives", &ResultItem::alternatives)
                              .field("attaches_to", &ResultItem::attaches_to);
    return s;
}

const TaggedUnion<ServerMessage>& server_message() {
    static const auto add = Schema<AddTranscript>("struct SmAddTranscript", Missing::required).field("results", &AddTranscript::results);
    static const auto warning = Schema<Warning>("struct SmWarning", Missing::required).field("reason", &Warning::reason);
    static const auto error = Schema<ServiceError>("struct SmError", Missing::required)
                                  .field("code", &ServiceError::code)
                                  .field("reason", &ServiceError::reason);
    static const auto u = TaggedUnion<ServerMessage>("SmServerMessage", "message")
                              .variant("RecognitionStarted", unit_schema<RecognitionStarted>("RecognitionStarted"))
                              .variant("AudioAdded", unit_schema<AudioAdded>("AudioAdded"))
                              .variant("AddPartialTranscript", unit_schema<AddPartialTranscript>("AddPartialTranscript"))
                              .variant("AddTranscript", add)
                              .variant("EndOfTranscript", unit_schema<EndOfTranscript>("EndOfTranscript"))
                              .variant("Info", unit_schema<Info>("Info"))
                              .variant("Warning", warning)
                              .variant("Error", error);
    return u;
}

// Empty when the text does not parse as one of these messages; both waiting phases then keep
// waiting.
std::optional<ServerMessage> read_message(const StreamEvent& event) { return read_server_message(event, server_message()); }

void log_warning(const Warning& warning) { SV_LOG_WARN(kTarget, "Speechmatics warning: {}", warning.reason.value_or("")); }

// The start message's `transcription_config`.
Json transcription_config(const std::string& language, const std::string& operating_point, const std::optional<std::string>& prompt) {
    // additional_vocab is always sent, empty when there is no prompt or nothing survives the
    // filter.
    Json vocab = Json::array();
    if (prompt) {
        // The filter drops multi-word entries and only counts them for the warning.
        auto [kept, skipped] = providers::filter_single_word_terms(*prompt);
        if (skipped > 0) SV_LOG_WARN(kTarget, "{}: skipped {} multi-word dictionary entries (not supported)", "Speechmatics", skipped);
        if (kept) {
            std::string_view rest = *kept;
            for (;;) {
                // Entries are split on ", " exactly: "Sorvanta, Kubernetes" yields two entries, an
                // empty piece as in "a, , b" is skipped, and "a,b" stays one entry. Pieces are
                // stored untrimmed.
                const auto cut = rest.find(", ");
                const std::string_view piece = rest.substr(0, cut);
                if (!platform::trim_white_space(piece).empty()) vocab.push_back(Json{{"content", std::string(piece)}});
                if (cut == std::string_view::npos) break;
                // Drops the separator's two characters so the next piece starts after the space.
                rest.remove_prefix(cut + 2);
            }
        }
    }
    // Partial results are turned off; the transcript phase gathers only AddTranscript.
    Json config{{"additional_vocab", std::move(vocab)}, {"enable_partials", false}, {"operating_point", operating_point}};
    // This one pseudo-language is sent as language "es" with domain "bilingual-en"; every other
    // code is passed on as the language unchanged.
    if (language == "es-bilingual-en") {
        config["language"] = "es";
        config["domain"] = "bilingual-en";
    } else {
        config["language"] = language;
    }
    return config;
}

}  // namespace

providers::TranscriptionResult speechmatics_result(const std::vector<SpeechmaticsItem>& items) {
    providers::TranscriptionResult result;
    std::vector<providers::TranscriptionSegment> words;
    for (const auto& item : items) {
        // Items without any alternative add neither text nor a segment.
        if (item.alternatives.empty()) continue;
        const std::string& content = item.alternatives.front();
        // An explicit attaches_to decides alone: "previous" joins, and any other value gets a
        // space even for punctuation. Without it, punctuation joins. For example, word "Hello",
        // punctuation "," and word "world" give "Hello, world".
        const bool attaches = item.attaches_to ? *item.attaches_to == "previous" : item.type == "punctuation";
        if (!attaches && !result.text.empty()) result.text.push_back(' ');
        result.text += content;
        // Only words become segments, with their start and end times; punctuation adds text but no
        // segment.
        if (item.type == "word") words.push_back({content, std::nullopt, item.start_time, item.end_time});
    }
    // With no words the duration is 0.0 and segments are left as default-constructed.
    result.duration_s = words.empty() ? 0.0 : words.back().end_s;
    if (!words.empty()) result.segments = std::move(words);
    return result;
}

SpeechmaticsProvider::SpeechmaticsProvider(std::string api_key, std::string model, std::optional<std::string> language,
                                           StreamTimings timings)
    : api_key_(std::move(api_key)), model_(std::move(model)), language_(std::move(language)), timings_(timings) {}

std::expected<void, std::string> SpeechmaticsProvider::validate() const {
    return providers::validate_api_key_and_model(api_key_, model_);
}

providers::TranscriptionOutcome SpeechmaticsProvider::transcribe(providers::TranscriptionRequest request) {
    auto wav = providers::prepare_audio_for_provider(request);
    if (!wav) return std::unexpected(std::move(wav.error()));

    // The request's language wins, then the provider's configured language, then "en".
    const std::string language = request.language ? *request.language : language_.value_or("en");
    const Json start{{"audio_format", Json{{"type", "file"}}},
                     {"message", "StartRecognition"},
                     {"transcription_config", transcription_config(language, model_, request.prompt)}};

    const std::string url = providers::endpoint(providers::TranscriptionProviderId::Speechmatics) + "/v2";
    // The key travels as a Bearer Authorization header; open rejects a value that is not a valid
    // header value.
    auto stream = Stream::open("Speechmatics", url, "Authorization", "Bearer " + api_key_, timings_);
    if (!stream) return std::unexpected(std::move(stream.error()));

    // An early return here or on a later send failure leaves the Stream's destructor to drop the
    // connection without a Close frame.
    if (auto sent = stream->send_text(message_text(start)); !sent) return std::unexpected(std::move(sent.error()));

    // Unreadable messages, AudioAdded, partials and Info keep this phase waiting, and warnings are
    // logged. Only RecognitionStarted ends it well; a Close, the end of the stream or a service
    // Error fail it before any audio is sent.
    auto started = stream->wait(timings_.start, "Timeout waiting for RecognitionStarted", [](const StreamEvent& event) -> PhaseStep {
        if (event.kind == StreamEvent::Kind::close) return phase_failed(TranscriptionError::network("Connection closed before RecognitionStarted"));
        if (event.kind == StreamEvent::Kind::end) return phase_failed(TranscriptionError::network("Stream ended before RecognitionStarted"));
        auto message = read_message(event);
        if (!message) return std::nullopt;
        if (std::holds_alternative<RecognitionStarted>(*message)) return phase_done();
        if (const auto* warning = std::get_if<Warning>(&*message)) log_warning(*warning);
        else if (const auto* error = std::get_if<ServiceError>(&*message))
            return phase_failed(service_error(error->code, error->reason, "Speechmatics error"));
        return std::nullopt;
    });
    if (!started) return std::unexpected(std::move(started.error()));

    const std::span<const unsigned char> audio(*wav);
    std::size_t frames = 0;
    // The whole recording goes out as one burst of frames.
    stream->batch_frames(true);
    // Each frame holds at most kFrameBytes, and the last one takes whatever remains.
    for (std::size_t at = 0; at < audio.size(); at += kFrameBytes) {
        if (auto sent = stream->send_binary(audio.subspan(at, std::min(kFrameBytes, audio.size() - at))); !sent)
            return std::unexpected(std::move(sent.error()));
        ++frames;
    }
    // Batching is switched off before EndOfStream, so only the audio frames form the burst.
    stream->batch_frames(false);
    // last_seq_no is the number of binary frames sent, which is 0 for empty audio.
    if (auto sent = stream->send_text(message_text(Json{{"last_seq_no", frames}, {"message", "EndOfStream"}})); !sent)
        return std::unexpected(std::move(sent.error()));
    SV_LOG_DEBUG(kTarget, "Speechmatics: sent EndOfStream (last_seq_no={})", frames);

    std::vector<SpeechmaticsItem> items;
    auto collected = stream->wait(timings_.transcript, "Timeout waiting for EndOfTranscript", [&](const StreamEvent& event) -> PhaseStep {
        // A Close from the peer ends the phase as success, keeping whatever items arrived so far.
        if (event.kind == StreamEvent::Kind::close) return phase_done();
        // Without a Close frame the transcript may be cut off: a failure,
        // not a short result.
        if (event.kind == StreamEvent::Kind::end) return phase_failed(TranscriptionError::network(event.text));
        auto message = read_message(event);
        if (!message) return std::nullopt;
        if (auto* add = std::get_if<AddTranscript>(&*message)) {
            for (auto& r : add->results) {
                // Fields are moved out of the parsed message, and only each alternative's content
                // is kept.
                SpeechmaticsItem item{std::move(r.type), r.start_time, r.end_time, {}, std::move(r.attaches_to)};
                for (auto& alt : r.alternatives) item.alternatives.push_back(std::move(alt.content));
                items.push_back(std::move(item));
            }
        } else if (std::holds_alternative<EndOfTranscript>(*message)) {
            return phase_done();
        } else if (const auto* warning = std::get_if<Warning>(&*message)) {
            log_warning(*warning);
        } else if (const auto* error = std::get_if<ServiceError>(&*message)) {
            return phase_failed(service_error(error->code, error->reason, "Speechmatics error"));
        }
        return std::nullopt;
    });
    // Close is sent whatever the transcript phase's outcome, before its error is returned.
    stream->close();
    if (!collected) return std::unexpected(std::move(collected.error()));

    auto result = speechmatics_result(items);
    SV_LOG_INFO(kTarget, "Speechmatics transcription complete: {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

}  // namespace sorvanta::transcription::cloud
