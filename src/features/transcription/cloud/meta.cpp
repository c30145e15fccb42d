/*
 * Builds and sends Meta's multipart transcription request and maps the JSON answer into a
 * TranscriptionResult. meta_language_name maps a language code through kLanguages.
 * meta_request_json uses that name and the prompt's keywords to write the JSON "request" part.
 * MetaProvider::transcribe posts that part together with the prepared WAV, using a Bearer key. A
 * 2xx answer is parsed into Answer inside reading_answer, and to_result converts its speaker turns
 * into segments in seconds.
 */
#include "features/transcription/cloud/meta.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/providers/request_audio.h"
#include "features/transcription/cloud/answer.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace sorvanta::transcription::cloud {
namespace {

// The lookup is a linear scan for an exact lower-case match. Both "tl" and "fil" give Tagalog, and
// any code not listed gives no name.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"ar", "Arabic"},  {"bn", "Bengali"},   {"nl", "Dutch"},      {"en", "English"},  {"fr", "French"},
    {"de", "German"},  {"he", "Hebrew"},    {"hi", "Hindi"},      {"id", "Indonesian"}, {"it", "Italian"},
    {"ja", "Japanese"}, {"kn", "Kannada"},  {"tr", "Turkish"},    {"ko", "Korean"},   {"ms", "Malay"},
    {"zh", "Mandarin Chinese"}, {"mr", "Marathi"}, {"pl", "Polish"}, {"pt", "Portuguese"}, {"es", "Spanish"},
    {"tl", "Tagalog"}, {"fil", "Tagalog"},  {"ta", "Tamil"},      {"te", "Telugu"},   {"th", "Thai"},
    {"vi", "Vietnamese"},
};

// Turn times arrive as whole milliseconds under startMs and endMs; to_result converts them to
// seconds.
struct Turn {
    std::string transcript;
    std::optional<std::string> speaker;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};
// audio_duration_ms and turns may both be absent; to_result then gives a zero duration and no
// segments.
struct Answer {
    std::string transcript;
    std::optional<std::uint64_t> audio_duration_ms;
    std::optional<std::vector<Turn>> turns;
};

using platform::json::Missing;
using platform::json::Schema;

const Schema<Turn>& record_schema(const Turn*) {
    static const auto s = Schema<Turn>("struct MetaTranscriptionTurn", Missing::required)
                              .field("transcript", &Turn::transcript)
                              .field("speaker", &Turn::speaker)
                              .field("startMs", &Turn::start_ms)
                              .field("endMs", &Turn::end_ms);
    return s;
}

const Schema<Answer>& record_schema(const Answer*) {
    static const auto s = Schema<Answer>("struct MetaTranscriptionResponse", Missing::required)
                              .field("transcript", &Answer::transcript)
                              .field("audioDurationMs", &Answer::audio_duration_ms)
                              .field("turns", &Answer::turns);
    return s;
}

// Example: a turn from 1500 to 3250 ms becomes a segment from 1.5 to 3.25 s. Only the overall
// transcript is trimmed, not each turn's text, and the model is always recorded.
providers::TranscriptionResult to_result(Answer answer, const std::string& model) {
    providers::TranscriptionResult result;
    result.text = std::string(platform::trim_white_space(answer.transcript));
    if (answer.turns && !answer.turns->empty()) {
        std::vector<providers::TranscriptionSegment> segments;
        segments.reserve(answer.turns->size());
        for (auto& t : *answer.turns)
            segments.push_back({std::move(t.transcript), std::move(t.speaker), static_cast<double>(t.start_ms) / 1000.0,
                                static_cast<double>(t.end_ms) / 1000.0});
        result.segments = std::move(segments);
    }
    result.duration_s = static_cast<double>(answer.audio_duration_ms.value_or(0)) / 1000.0;
    result.model = model;
    return result;
}

}  // namespace

// Examples: "pt_BR" and "PT" both reduce to "pt", which gives Portuguese, while "xx-YY" finds
// nothing. A code with no separator is used whole as the key.
std::optional<std::string_view> meta_language_name(std::string_view code) {
    const std::string key = platform::ascii_lower(code.substr(0, code.find_first_of("-_")));
    for (const auto& [prefix, name] : kLanguages)
        if (prefix == key) return name;
    return std::nullopt;
}

std::string meta_request_json(const std::string& model, const std::optional<std::string>& language,
                              const std::optional<std::string>& prompt) {
    // nlohmann::json keeps its keys sorted, which is the order the service documents.
    nlohmann::json object = {{"audioEncoding", "WAV"}, {"mode", "ENDPOINTING"}, {"model", model}};
    // An unknown language code leaves languageBias out, and the request is still sent.
    if (language)
        if (auto name = meta_language_name(*language)) object["languageBias"] = nlohmann::json::array({std::string(*name)});
    // keywords is omitted when the prompt yields no terms.
    if (prompt) {
        std::vector<std::string> keywords;
        for (auto term : providers::split_trimmed_terms(*prompt)) providers::push_unique_term(keywords, std::string(term));
        if (!keywords.empty()) object["keywords"] = std::move(keywords);
    }
    // The output is compact (indent -1) with non-ASCII kept as UTF-8. Invalid UTF-8 is replaced
    // with U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

providers::TranscriptionOutcome MetaProvider::transcribe(providers::TranscriptionRequest request) {
    using providers::TranscriptionError;
    auto wav = providers::prepare_audio_for_provider(request);
    if (!wav) return std::unexpected(wav.error());
    // The request's language is preferred over the configured one.
    const std::optional<std::string> language = request.language ? request.language : language_;

    platform::http::Request http;
    http.method = "POST";
    http.url = providers::endpoint(providers::TranscriptionProviderId::Meta) + "/v1/asr/transcribe";
    // The key is trimmed first, so whitespace around it never reaches the header.
    http.headers.push_back({"Authorization", "Bearer " + std::string(platform::trim_white_space(api_key_))});
    // The request part has no file name and is typed application/json.
    http.form.push_back({"request", meta_request_json(model_, language, request.prompt), std::nullopt, "application/json"});
    // The WAV bytes are copied into the part's string.
    http.form.push_back({"audio", std::string(wav->begin(), wav->end()), "audio.wav", "audio/wav"});

    // Unlike the other clients, a body that broke off is a network failure
    // whatever the status, and an unreadable answer keeps its status.
    auto response = client_->send(http);
    // A transport failure becomes a network error carrying the client's message.
    if (!response) return std::unexpected(TranscriptionError::network(response.error().message));
    if (response->body_error) return std::unexpected(TranscriptionError::network(response->body_error->message));
    const auto status = static_cast<uint16_t>(response->status);
    // A non-2xx status returns an api_answer error with the body converted to text as lossy UTF-8.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(TranscriptionError::api_answer(status, platform::to_utf8_lossy(response->body)));
    return reading_answer(*response, [&]() -> providers::TranscriptionOutcome {
        auto answer = read_answer<Answer>(std::move(response->body));
        // An unreadable 2xx answer becomes an api error that keeps the status.
        if (!answer)
            return std::unexpected(TranscriptionError::api(status, "Failed to parse Meta transcription response: " + answer.error()));
        return to_result(std::move(*answer), model_);
    });
}

}  // namespace sorvanta::transcription::cloud
