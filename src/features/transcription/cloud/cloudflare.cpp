/*
 * Calls a Workers AI model for a configured account, choosing one of two request shapes from the
 * model id. `transcribe` prepares the WAV, builds the run endpoint from the percent-encoded
 * account and model, and dispatches. `transcribe_nova` posts the raw WAV with query pairs for
 * language and keyterms and reads Deepgram-shaped results. `transcribe_whisper` posts JSON with
 * base64 audio, an optional initial prompt and a Whisper language name. Both go through
 * `exchange`, which unwraps the `{result, success, errors}` envelope, and both take their duration
 * from `duration_or_last_end`.
 */
#include "features/transcription/cloud/cloudflare.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "features/transcription/cloud/deepgram.h"
#include "platform/form_encoding.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::cloudflare";

// The language table of the open Whisper model's tokenizer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 100> kWhisperLanguages{{
    {"en", "english"},     {"zh", "chinese"},    {"de", "german"},      {"es", "spanish"},     {"ru", "russian"},
    {"ko", "korean"},      {"fr", "french"},     {"ja", "japanese"},    {"pt", "portuguese"},  {"tr", "turkish"},
    {"pl", "polish"},      {"ca", "catalan"},    {"nl", "dutch"},       {"ar", "arabic"},      {"sv", "swedish"},
    {"it", "italian"},     {"id", "indonesian"}, {"hi", "hindi"},       {"fi", "finnish"},     {"vi", "vietnamese"},
    {"he", "hebrew"},      {"uk", "ukrainian"},  {"el", "greek"},       {"ms", "malay"},       {"cs", "czech"},
    {"ro", "romanian"},    {"da", "danish"},     {"hu", "hungarian"},   {"ta", "tamil"},       {"no", "norwegian"},
    {"th", "thai"},        {"ur", "urdu"},       {"hr", "croatian"},    {"bg", "bulgarian"},   {"lt", "lithuanian"},
    {"la", "latin"},       {"mi", "maori"},      {"ml", "malayalam"},   {"cy", "welsh"},       {"sk", "slovak"},
    {"te", "telugu"},      {"fa", "persian"},    {"lv", "latvian"},     {"bn", "bengali"},     {"sr", "serbian"},
    {"az", "azerbaijani"}, {"sl", "slovenian"},  {"kn", "kannada"},     {"et", "estonian"},    {"mk", "macedonian"},
    {"br", "breton"},      {"eu", "basque"},     {"is", "icelandic"},   {"hy", "armenian"},    {"ne", "nepali"},
    {"mn", "mongolian"},   {"bs", "bosnian"},    {"kk", "kazakh"},      {"sq", "albanian"},    {"sw", "swahili"},
    {"gl", "galician"},    {"mr", "marathi"},    {"pa", "punjabi"},     {"si", "sinhala"},     {"km", "khmer"},
    {"sn", "shona"},       {"yo", "yoruba"},     {"so", "somali"},      {"af", "afrikaans"},   {"oc", "occitan"},
    {"ka", "georgian"},    {"be", "belarusian"}, {"tg", "tajik"},       {"sd", "sindhi"},      {"gu", "gujarati"},
    {"am", "amharic"},     {"yi", "yiddish"},    {"lo", "lao"},         {"uz", "uzbek"},       {"fo", "faroese"},
    {"ht", "haitian creole"}, {"ps", "pashto"},  {"tk", "turkmen"},     {"nn", "nynorsk"},     {"mt", "maltese"},
    {"sa", "sanskrit"},    {"lb", "luxembourgish"}, {"my", "myanmar"},  {"bo", "tibetan"},     {"tl", "tagalog"},
    {"mg", "malagasy"},    {"as", "assamese"},   {"tt", "tatar"},       {"haw", "hawaiian"},   {"ln", "lingala"},
    {"ha", "hausa"},       {"ba", "bashkir"},    {"jw", "javanese"},    {"su", "sundanese"},   {"yue", "cantonese"},
}};

using platform::json::FieldOptions;
using platform::json::Missing;
using platform::json::Schema;

struct CloudflareError {
    std::string message;
};
struct Nova3Metadata {
    std::optional<double> duration;
};
// Reuses DeepgramResults from deepgram.h, so the Deepgram answer reader `take_first_alternative`
// can fill the result.
struct Nova3Result {
    DeepgramResults results;
    std::optional<Nova3Metadata> metadata;
};
struct WhisperSegment {
    double start = 0;
    double end = 0;
    std::string text;
};
struct TranscriptionInfo {
    std::optional<double> duration;
};
struct WhisperResult {
    std::string text;
    std::optional<std::vector<WhisperSegment>> segments;
    std::optional<TranscriptionInfo> transcription_info;
};
// The wrapper around every answer; `result` holds the model's own answer, typed by R.
template <class R>
struct Envelope {
    R result;
    bool success = false;
    std::vector<CloudflareError> errors;
};

// Missing::required is used throughout these schemas; only the envelope's `errors` list is relaxed
// below.
const Schema<CloudflareError>& record_schema(const CloudflareError*) {
    static const auto s =
        Schema<CloudflareError>("struct CloudflareError", Missing::required).field("message", &CloudflareError::message);
    return s;
}
const Schema<Nova3Metadata>& record_schema(const Nova3Metadata*) {
    static const auto s = Schema<Nova3Metadata>("struct CloudflareNova3Metadata", Missing::required)
                              .field("duration", &Nova3Metadata::duration);
    return s;
}
const Schema<Nova3Result>& record_schema(const Nova3Result*) {
    static const auto s = Schema<Nova3Result>("struct CloudflareNova3Result", Missing::required)
                              .field("results", &Nova3Result::results)
                              .field("metadata", &Nova3Result::metadata);
    return s;
}
const Schema<WhisperSegment>& record_schema(const WhisperSegment*) {
    static const auto s = Schema<WhisperSegment>("struct CloudflareWhisperTurboSegment", Missing::required)
                              .field("start", &WhisperSegment::start)
                              .field("end", &WhisperSegment::end)
                              .field("text", &WhisperSegment::text);
    return s;
}
const Schema<TranscriptionInfo>& record_schema(const TranscriptionInfo*) {
    static const auto s = Schema<TranscriptionInfo>("struct CloudflareTranscriptionInfo", Missing::required)
                              .field("duration", &TranscriptionInfo::duration);
    return s;
}
const Schema<WhisperResult>& record_schema(const WhisperResult*) {
    static const auto s = Schema<WhisperResult>("struct CloudflareWhisperTurboResult", Missing::required)
                              .field("text", &WhisperResult::text)
                              .field("segments", &WhisperResult::segments)
                              .field("transcription_info", &WhisperResult::transcription_info);
    return s;
}
// Each R gets its own static schema, though all of them share the label "struct
// CloudflareResponse". An envelope with no `errors` key still parses, with an empty list.
template <class R>
const Schema<Envelope<R>>& record_schema(const Envelope<R>*) {
    static const auto s = Schema<Envelope<R>>("struct CloudflareResponse", Missing::required)
                              .field("result", &Envelope<R>::result)
                              .field("success", &Envelope<R>::success)
                              .field("errors", &Envelope<R>::errors, FieldOptions{.missing = Missing::record_default});
    return s;
}

// Sends one request and reads the envelope: a status outside 2xx, an
// unreadable answer and `success` false each end here.
template <class R>
std::expected<R, providers::TranscriptionError> exchange(const platform::http::Client& client,
                                                         const platform::http::Request& http) {
    auto response = client.send(http);
    if (!response) return std::unexpected(send_failure(response.error()));
    // Non-2xx answers are logged with the URL and an excerpt of the body. The full body text,
    // which is empty if it broke off, goes into the error.
    if (response->status < 200 || response->status > 299) {
        const std::string body = body_text(*response);
        SV_LOG_ERROR(kTarget, "Cloudflare API error: {} {} - {}", http.url, response->status, platform::utf8_excerpt(body));
        return std::unexpected(providers::TranscriptionError::api_answer(static_cast<uint16_t>(response->status), body));
    }
    auto answer = read_success<Envelope<R>>(std::move(*response));
    if (!answer) return std::unexpected(answer.error());
    // A 2xx answer can still report failure. It becomes an API error with code 0 and the first
    // error message, or "Unknown error" when the list is empty.
    if (!answer->success)
        return std::unexpected(providers::TranscriptionError::api(
            0, answer->errors.empty() ? std::string("Unknown error") : std::move(answer->errors.front().message)));
    return std::move(answer->result);
}

// The reported duration, else the end of the last segment, else 0.
double duration_or_last_end(const std::optional<double>& reported, const providers::TranscriptionResult& result) {
    if (reported) return *reported;
    if (result.segments && !result.segments->empty()) return result.segments->back().end_s;
    return 0.0;
}

}  // namespace

// Matching is exact and case-sensitive. Unknown input, including a name such as "german", is
// passed through as is.
std::string whisper_language_name(const std::string& code) {
    for (const auto& [known, name] : kWhisperLanguages)
        if (known == code) return std::string(name);
    return code;
}

CloudflareProvider::CloudflareProvider(std::string api_key, std::string account_id, std::string model,
                                       std::optional<std::string> language, platform::http::ClientPtr client)
    : api_key_(std::move(api_key)),
      account_id_(std::move(account_id)),
      model_(std::move(model)),
      language_(std::move(language)),
      client_(std::move(client)) {}

// Unlike Cartesia's check, these values are not trimmed, so whitespace-only values pass.
std::expected<void, std::string> CloudflareProvider::validate() const {
    if (api_key_.empty()) return std::unexpected(std::string("API token is required"));
    if (account_id_.empty()) return std::unexpected(std::string("Account ID is required"));
    if (model_.empty()) return std::unexpected(std::string("Model is required"));
    return {};
}

providers::TranscriptionOutcome CloudflareProvider::transcribe(providers::TranscriptionRequest request) {
    SV_LOG_DEBUG(kTarget, "Transcribing with Cloudflare Workers AI: audio={}, model={}",
                 platform::to_utf8_lossy(request.audio_path), model_);
    auto upload = prepared_wav_upload(request);
    // The upload is prepared before the endpoint is built, so bad audio fails with no network
    // traffic.
    if (!upload) return std::unexpected(upload.error());
    // The account id and the model id go into the path as they are: the
    // model id carries its own segments ("@cf/deepgram/nova-3").
    // The account id is one path segment and the model id its own segments,
    // so neither can reach another path or add a query.
    const std::string endpoint = providers::endpoint(providers::TranscriptionProviderId::Cloudflare) +
                                 "/client/v4/accounts/" + platform::percent_encode_path_segment(account_id_) + "/ai/run/" +
                                 platform::percent_encode_path_segments(model_);
    // Any id containing "nova" (case-sensitive) takes the raw-audio path; every other id is
    // treated as Whisper.
    if (model_.find("nova") != std::string::npos) return transcribe_nova(request, std::move(upload->bytes), endpoint);
    return transcribe_whisper(request, std::move(upload->bytes), endpoint);
}

providers::TranscriptionOutcome CloudflareProvider::transcribe_nova(const providers::TranscriptionRequest& request,
                                                                    platform::http::Payload audio,
                                                                    const std::string& endpoint) const {
    // The endpoint is parsed so its own query can be kept. If it does not parse, that is a
    // configuration error.
    auto parsed = boost::urls::parse_uri(endpoint);
    if (!parsed) return std::unexpected(providers::TranscriptionError::configuration(parsed.error().message()));

    std::optional<std::string> language = request.language ? request.language : language_;
    // "multi" is the default only for this exact id and only when no language was given at all. An
    // explicitly empty request language stays set here and is then dropped on the next line, so
    // nothing is sent.
    if (!language && model_ == "@cf/deepgram/nova-3") language = "multi";
    if (language && platform::trim_white_space(*language).empty()) language.reset();
    const std::vector<std::string> keyterms = providers::build_deepgram_keyterms(request.prompt);

    // A query already on the endpoint is kept, and the added pairs follow it. With no existing
    // query, language "de" and one keyterm "foo", the query is
    // "mip_opt_out=true&language=de&keyterm=foo".
    std::string query = parsed->has_query() ? std::string(parsed->encoded_query()) + "&" : std::string();
    query += "mip_opt_out=true";
    if (language) query += "&language=" + platform::form_encode(*language);
    for (const auto& term : keyterms) query += "&keyterm=" + platform::form_encode(term);
    boost::urls::url url(*parsed);
    url.set_encoded_query(query);

    platform::http::Request http;
    http.method = "POST";
    http.url = std::string(url.buffer());
    SV_LOG_DEBUG(kTarget, "Cloudflare nova3 request: url={}, language={}, keyterm_count={}", platform::http::shown_url(http.url),
                 debug_optional(language), keyterms.size());
    http.headers.push_back({"Authorization", "Bearer " + api_key_});
    http.headers.push_back({"Content-Type", "audio/wav"});
    // The WAV bytes are the whole body, moved in.
    http.body = std::move(audio);

    auto answer = exchange<Nova3Result>(*client_, http);
    if (!answer) return std::unexpected(answer.error());
    providers::TranscriptionResult result;
    // Text and segments come from the first alternative of the Deepgram-shaped results.
    take_first_alternative(std::move(answer->results), result);
    result.duration_s = duration_or_last_end(answer->metadata ? answer->metadata->duration : std::nullopt, result);
    SV_LOG_INFO(kTarget, "Transcription complete (nova-3): {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

providers::TranscriptionOutcome CloudflareProvider::transcribe_whisper(const providers::TranscriptionRequest& request,
                                                                       platform::http::Payload audio,
                                                                       const std::string& endpoint) const {
    // A request language, even an empty one, replaces the configured language. Unlike the nova
    // path, a blank value is not dropped.
    const std::optional<std::string> language = request.language ? request.language : language_;
    const std::optional<std::string> whisper_name =
        language ? std::optional<std::string>(whisper_language_name(*language)) : std::nullopt;
    SV_LOG_DEBUG(kTarget, "Cloudflare whisper request: url={}, language={} (whisper: {}), has_prompt={}", platform::http::shown_url(endpoint),
                 debug_optional(language), debug_optional(whisper_name), request.prompt.has_value());
    std::optional<std::string> initial_prompt;
    // Whenever the request has a prompt, `initial_prompt` is set to the kept single-word terms,
    // even if every term was skipped.
    if (request.prompt) {
        auto [kept, skipped] = providers::filter_single_word_terms(*request.prompt);
        if (skipped > 0)
            SV_LOG_WARN(kTarget, "Cloudflare: skipped {} multi-word dictionary entries (not supported by Whisper)", skipped);
        initial_prompt = std::move(kept);
    }

    // Compact JSON, keys in sorted order; the base64 text is written once,
    // straight into the body, and the audio is released right after.
    auto json_string = [](const std::string& text) {
        // Compact output (indent -1) without ASCII escaping. Invalid UTF-8 is replaced rather than
        // making `dump` throw.
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const std::string_view wav = audio.view();
    std::string body;
    // Base64 of n bytes takes 4·ceil(n/3) characters; 10 bytes give 4·(12/3) = 16. The extra room
    // covers the keys, quotes and escapes.
    body.reserve(32 + 4 * ((wav.size() + 2) / 3) + (initial_prompt ? initial_prompt->size() + 64 : 0) +
                 (whisper_name ? whisper_name->size() + 32 : 0));
    body += R"({"audio":")";
    platform::base64_append(body, std::span(reinterpret_cast<const unsigned char*>(wav.data()), wav.size()));
    body += '"';
    // `wav` views the payload's storage, so it must not be read after this line.
    audio = platform::http::Payload();
    if (initial_prompt) body += R"(,"initial_prompt":)" + json_string(*initial_prompt);
    if (whisper_name) body += R"(,"language":)" + json_string(*whisper_name);
    body += '}';

    platform::http::Request http;
    http.method = "POST";
    http.url = endpoint;
    http.headers.push_back({"Authorization", "Bearer " + api_key_});
    http.headers.push_back({"Content-Type", "application/json"});
    http.body = std::move(body);

    // The same envelope handling as the nova path, with WhisperResult as the payload type.
    auto answer = exchange<WhisperResult>(*client_, http);
    if (!answer) return std::unexpected(answer.error());
    providers::TranscriptionResult result;
    result.text = std::move(answer->text);
    // Segments map one to one, with their text untrimmed and none dropped, unlike Cartesia's word
    // filter.
    if (answer->segments) {
        std::vector<providers::TranscriptionSegment> segments;
        segments.reserve(answer->segments->size());
        for (auto& s : *answer->segments) segments.push_back({std::move(s.text), std::nullopt, s.start, s.end});
        result.segments = std::move(segments);
    }
    result.duration_s =
        duration_or_last_end(answer->transcription_info ? answer->transcription_info->duration : std::nullopt, result);
    SV_LOG_INFO(kTarget, "Transcription complete (whisper-turbo): {} chars, {:.1f}s", result.text.size(), result.duration_s);
    return result;
}

}  // namespace sorvanta::transcription::cloud
