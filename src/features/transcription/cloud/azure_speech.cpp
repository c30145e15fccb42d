/*
 * Sends a recording to a customer's Azure Speech resource for MAI-Transcribe-2 and maps the
 * answer. checked_host turns the endpoint text into a vetted host, which both azure_transcribe_url
 * and prewarm build on. azure_check_language reduces a language to a supported primary subtag, and
 * azure_definition writes the JSON definition part, using phrase_list to split the prompt into
 * hints. transcribe validates the configuration, builds the URL, locale and definition, prepares
 * and size-checks the audio, and makes one multipart POST. The answer is read through the
 * record_schema overloads and SpeakerCodec, then converted by to_result.
 */
#include "features/transcription/cloud/azure_speech.h"

#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/form_encoding.h"
#include "platform/json/record.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace sorvanta::transcription::cloud {
namespace {

// Log target for every log line in this file.
constexpr const char* kTarget = "sorvanta::transcription::azure_speech";
// The only model validate accepts. It is also written into the definition and the result.
constexpr const char* kModel = "MAI-Transcribe-2";
constexpr const char* kPath = "/speechtotext/transcriptions:transcribe";
constexpr const char* kApiVersion = "2025-10-15";
// checked_host requires exactly one label in front of one of these domains.
constexpr std::array<std::string_view, 2> kHostSuffixes = {".cognitiveservices.azure.com", ".services.ai.azure.com"};
constexpr const char* kEndpointError =
    "Enter an Azure Speech resource endpoint, such as https://your-resource.cognitiveservices.azure.com";
constexpr const char* kLanguageError =
    "This language is not supported by MAI-Transcribe-2. Choose automatic detection or a supported language.";
constexpr const char* kNoClient = "Could not initialize Azure connection.";
constexpr const char* kInvalidAnswer = "Azure returned an invalid transcription response.";

// The locales MAI-Transcribe-2 takes (primary language subtags).
constexpr std::array<std::string_view, 60> kLocales = {
    "af", "ar", "as", "az", "bg", "bn", "bs", "ca", "cs", "da", "de", "el",  "en", "es", "et", "fa", "fi", "fil", "fr", "gl",
    "gu", "he", "hi", "hu", "hy", "id", "is", "it", "ja", "kk", "kn", "ko",  "lt", "lv", "mk", "ml", "mr", "ms",  "nb", "ne",
    "nl", "or", "pa", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "sw", "ta",  "te", "th", "tr", "uk", "ur", "vi",  "yue", "zh"};

using platform::json::Json;
using platform::json::Missing;
using platform::json::OptionalCodec;
using platform::json::Schema;
using providers::TranscriptionError;

struct CombinedPhrase {
    std::string text;
};
// Times are whole milliseconds, unsigned.
struct Phrase {
    std::string text;
    std::uint64_t offset_ms = 0;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> speaker;  // a number's digits or the text
};
// phrases may be absent, while combinedPhrases may not.
struct Answer {
    std::uint64_t duration_ms = 0;
    std::vector<CombinedPhrase> combined_phrases;
    std::optional<std::vector<Phrase>> phrases;
};

// A speaker is a non-negative 64-bit integer or a text; nothing else.
struct SpeakerCodec {
    using value_type = std::string;
    // A JSON integer stored as unsigned becomes decimal text, so 2 becomes "2". Negative or
    // fractional numbers, booleans, null, arrays and objects are rejected with the error text.
    static platform::json::Read<std::string> read(const Json& v) {
        if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
        if (v.is_string()) return v.get<std::string>();
        return std::unexpected(std::string("data did not match any variant of untagged enum AzureSpeaker"));
    }
    // Always writes a string, so a speaker that was read as a number is written back as text.
    static Json write(const std::string& v) { return Json(v); }
};

const Schema<CombinedPhrase>& record_schema(const CombinedPhrase*) {
    static const auto s = Schema<CombinedPhrase>("struct AzureCombinedPhrase", Missing::required).field("text", &CombinedPhrase::text);
    return s;
}
// speaker is optional and decoded through SpeakerCodec.
const Schema<Phrase>& record_schema(const Phrase*) {
    static const auto s = Schema<Phrase>("struct AzurePhrase", Missing::required)
                              .field("text", &Phrase::text)
                              .field("offsetMilliseconds", &Phrase::offset_ms)
                              .field("durationMilliseconds", &Phrase::duration_ms)
                              .field("speaker", &Phrase::speaker, {}, OptionalCodec<SpeakerCodec>{});
    return s;
}
const Schema<Answer>& record_schema(const Answer*) {
    static const auto s = Schema<Answer>("struct AzureResponse", Missing::required)
                              .field("durationMilliseconds", &Answer::duration_ms)
                              .field("combinedPhrases", &Answer::combined_phrases)
                              .field("phrases", &Answer::phrases);
    return s;
}

// The checked host of a resource endpoint (lower case), or the endpoint error.
std::expected<std::string, std::string> checked_host(std::string_view endpoint) {
    // One error value serves every refusal, so a caller sees the same text whichever rule failed.
    const auto refused = std::unexpected(std::string(kEndpointError));
    // Surrounding white space is trimmed before parsing, and text that is not an absolute URI is
    // refused.
    auto parsed = boost::urls::parse_uri(platform::trim_white_space(endpoint));
    if (!parsed) return refused;
    boost::urls::url url(*parsed);
    url.normalize_path();  // "/." and "/x/.." are the root, as a browser reads them
    // Only https, in any letter case, with a registered-name host passes; IP-literal hosts are
    // refused.
    if (platform::ascii_lower(url.scheme()) != "https" || url.host_type() != boost::urls::host_type::name) return refused;
    // A bare "@" with an empty user and password gets through; any user or password text is
    // refused.
    if (url.has_userinfo() && (!url.encoded_user().empty() || !url.encoded_password().empty())) return refused;
    // An explicit port must parse wholly as 443. ":443" passes, while ":8443" and ":443x" fail. An
    // empty port after the colon gets through.
    if (url.has_port() && !url.port().empty()) {
        const std::string_view port = url.port();
        unsigned number = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (ec != std::errc() || end != port.data() + port.size() || number != 443) return refused;
    }
    if (url.has_query() || url.has_fragment()) return refused;
    // After normalizing, only "" or "/" remains acceptable, so any resource path is refused.
    if (!url.encoded_path().empty() && url.encoded_path() != "/") return refused;

    // Example: "MyRes.CognitiveServices.azure.com" becomes "myres.cognitiveservices.azure.com".
    const std::string host = platform::ascii_lower(url.encoded_host());
    for (std::string_view suffix : kHostSuffixes) {
        // A host must be longer than the suffix, so a host that is the suffix alone is refused.
        if (host.size() <= suffix.size() || !host.ends_with(suffix)) continue;
        const std::string_view label = std::string_view(host).substr(0, host.size() - suffix.size());
        // One DNS label of the characters a resource name can hold.
        const bool plain = std::all_of(label.begin(), label.end(), [](char c) {
            // Dots and percent signs fail here. "a.b.cognitiveservices.azure.com" is therefore
            // refused, while "myres.cognitiveservices.azure.com" is returned.
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        if (plain) return host;
    }
    return refused;
}

// Splits a prompt on commas into trimmed, non-empty, unique hints in first-seen order. For
// example, " foo, bar,,foo " gives ["foo","bar"]. The comparison is exact, so "Foo" and "foo" both
// stay.
std::vector<std::string> phrase_list(const std::optional<std::string>& prompt) {
    std::vector<std::string> phrases;
    if (!prompt) return phrases;
    std::string_view rest = *prompt;
    // The loop runs once more after the last comma, so the text after it is kept. A prompt with no
    // comma yields one piece.
    for (bool last = false; !last;) {
        const auto at = rest.find(',');
        last = at == std::string_view::npos;
        const std::string_view piece = platform::trim_white_space(last ? rest : rest.substr(0, at));
        if (!last) rest.remove_prefix(at + 1);
        if (!piece.empty() && std::find(phrases.begin(), phrases.end(), piece) == phrases.end()) phrases.emplace_back(piece);
    }
    return phrases;
}

providers::TranscriptionResult to_result(Answer answer) {
    std::vector<providers::TranscriptionSegment> segments;
    for (auto& phrase : answer.phrases.value_or(std::vector<Phrase>{})) {
        // Phrases whose text is only white space produce no segment.
        if (platform::trim_white_space(phrase.text).empty()) continue;
        // The end saturates at the uint64 maximum instead of wrapping. Example: offset 1200 and
        // duration 800 give a segment from 1.2 s to 2.0 s.
        const std::uint64_t end = phrase.offset_ms > std::numeric_limits<std::uint64_t>::max() - phrase.duration_ms
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : phrase.offset_ms + phrase.duration_ms;
        std::optional<std::string> speaker = std::move(phrase.speaker);
        // A speaker made only of white space is dropped.
        if (speaker && platform::trim_white_space(*speaker).empty()) speaker.reset();
        segments.push_back({std::move(phrase.text), std::move(speaker), static_cast<double>(phrase.offset_ms) / 1000.0,
                            static_cast<double>(end) / 1000.0});
    }
    providers::TranscriptionResult result;
    std::vector<std::string> combined;
    for (auto& c : answer.combined_phrases) combined.push_back(std::move(c.text));
    result.text = platform::join(combined, " ");
    // When the combined text is blank, the segment texts joined by spaces take its place.
    if (platform::trim_white_space(result.text).empty() && !segments.empty()) {
        std::vector<std::string> texts;
        for (const auto& s : segments) texts.push_back(s.text);
        result.text = platform::join(texts, " ");
    }
    // segments stays unset when no phrase had text.
    if (!segments.empty()) result.segments = std::move(segments);
    result.duration_s = static_cast<double>(answer.duration_ms) / 1000.0;
    result.model = kModel;
    return result;
}

}  // namespace

std::expected<std::string, std::string> azure_transcribe_url(std::string_view endpoint) {
    auto host = checked_host(endpoint);
    if (!host) return std::unexpected(host.error());
    return "https://" + *host + kPath + "?" + platform::form_encode("api-version") + "=" + platform::form_encode(kApiVersion);
}

std::expected<std::optional<std::string>, std::string> azure_check_language(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    const std::string_view trimmed = platform::trim_white_space(*language);
    // A missing, blank or "auto" language means no locale, and the service detects it.
    if (trimmed.empty() || trimmed == "auto") return std::nullopt;
    // Example: "pt_BR" becomes "pt-br" and then "pt"; "no-NO" becomes "no" and then "nb".
    std::string code = platform::replace_all(platform::ascii_lower(trimmed), "_", "-");
    // With no '-', find returns npos and the whole code is kept.
    code = code.substr(0, code.find('-'));
    if (code == "no") code = "nb";
    if (code == "tl") code = "fil";
    if (std::find(kLocales.begin(), kLocales.end(), code) == kLocales.end()) return std::unexpected(std::string(kLanguageError));
    return code;
}

// Statuses not listed here, such as 402, 408 or anything outside 4xx and 5xx, fall through to the
// general sentence.
std::string azure_status_text(long status) {
    switch (status) {
        case 400:
        case 404: return "Azure rejected the request. Check that this resource and region support MAI-Transcribe-2.";
        case 401:
        case 403: return "Azure rejected the subscription key or resource access.";
        case 413: return "Audio exceeds the Azure upload limit.";
        case 415: return "Azure rejected the audio format.";
        case 429: return "Azure Speech rate limit reached. Wait and retry.";
        default: break;
    }
    if (status >= 500 && status <= 599) return "Azure Speech is temporarily unavailable. Retry later.";
    return "Azure Speech could not transcribe this recording.";
}

std::string azure_definition(const std::optional<std::string>& locale, const std::optional<std::string>& prompt,
                             settings::AzureTranscriptStyle style, bool diarization) {
    Json definition = Json::object();
    // The diarization object is always present and carries the flag.
    definition["diarization"] = {{"enabled", diarization}};
    definition["enhancedMode"] = {
        {"enabled", true},
        {"model", kModel},
        {"modelOptions",
         {{"timestamps", "segment"}, {"transcribeStyle", style == settings::AzureTranscriptStyle::clean ? "clean" : "verbatim"}}}};
    // locales is written only when a locale is known; otherwise the service detects the language.
    if (locale) definition["locales"] = Json::array({*locale});
    // phraseList is written only when the prompt yielded at least one hint.
    if (auto phrases = phrase_list(prompt); !phrases.empty()) definition["phraseList"] = {{"phrases", phrases}};
    // Compact output; invalid UTF-8 is written as U+FFFD instead of throwing.
    return definition.dump(-1, ' ', false, Json::error_handler_t::replace);
}

AzureSpeechProvider::AzureSpeechProvider(settings::AzureSpeechConfig config, platform::http::ClientPtr client, AzureLimits limits)
    : config_(std::move(config)), client_(std::move(client)), limits_(limits) {}

// client_ stays null here. transcribe then fails with kNoClient, and prewarm returns at once.
AzureSpeechProvider::AzureSpeechProvider(settings::AzureSpeechConfig config, AzureLimits limits)
    : config_(std::move(config)), limits_(limits) {}

platform::http::ClientPtr AzureSpeechProvider::build_client() {
    return std::make_shared<const platform::http::Client>(platform::http::ClientOptions{});
}

// The copy shares the HTTP client and limits and differs only in diarization; the original is
// unchanged.
std::shared_ptr<providers::TranscriptionProvider> AzureSpeechProvider::with_diarization(bool enabled) const {
    auto copy = std::make_shared<AzureSpeechProvider>(*this);
    copy->config_.diarization = enabled;
    return copy;
}

// The order of the checks decides which message appears first. Only config_.language is checked
// here; a request's language is checked in transcribe.
std::expected<void, std::string> AzureSpeechProvider::validate() const {
    if (auto common = providers::validate_api_key_and_model(config_.api_key, config_.model); !common) return common;
    if (config_.model != kModel) return std::unexpected(std::string("Select MAI-Transcribe-2 for Azure Speech."));
    if (auto host = checked_host(config_.endpoint); !host) return std::unexpected(host.error());
    if (auto language = azure_check_language(config_.language); !language) return std::unexpected(language.error());
    return {};
}

providers::TranscriptionOutcome AzureSpeechProvider::transcribe(providers::TranscriptionRequest request) {
    // Validation runs before anything else, so a bad key, model, endpoint or configured language
    // never leads to a request.
    if (auto valid = validate(); !valid) return std::unexpected(TranscriptionError::configuration(valid.error()));
    auto url = azure_transcribe_url(config_.endpoint);
    if (!url) return std::unexpected(TranscriptionError::configuration(url.error()));
    // A language in the request overrides the configured one and is checked against the same list.
    auto locale = azure_check_language(request.language ? request.language : config_.language);
    if (!locale) return std::unexpected(TranscriptionError::configuration(locale.error()));
    std::string definition = azure_definition(*locale, request.prompt, config_.transcript_style, config_.diarization);

    auto audio = prepared_wav_upload(request);
    if (!audio) return std::unexpected(audio.error());
    // The limit is compared in bytes with the prepared audio, 290,000,000 by default. This check
    // comes before the client check, so an oversized recording is reported even when no client
    // exists.
    if (audio->bytes.size() > limits_.upload_limit)
        return std::unexpected(
            TranscriptionError::invalid_audio("Audio exceeds the Azure upload limit. Split the recording into smaller files."));
    if (!client_) return std::unexpected(TranscriptionError::network(kNoClient));

    platform::http::Request http;
    http.method = "POST";
    http.url = std::move(*url);
    http.timeout = limits_.request_timeout;
    // The key is trimmed of surrounding white space before it is sent.
    http.headers.push_back({"Ocp-Apim-Subscription-Key", std::string(platform::trim_white_space(config_.api_key))});
    // Two parts: the audio with its file name and content type, and the definition as a plain
    // field.
    http.form.push_back({"audio", std::move(audio->bytes), std::move(audio->filename), std::move(audio->content_type)});
    http.form.push_back({"definition", std::move(definition), {}, {}});
    auto response = client_->send(http);
    if (!response) {
        // A timeout gets its own sentence; every other send failure is reported as a connection
        // problem.
        return std::unexpected(TranscriptionError::network(response.error().is_timeout()
                                                               ? "Azure transcription timed out. Retry the recording."
                                                               : "Could not connect to Azure Speech. Check your connection and endpoint."));
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(TranscriptionError::api(static_cast<uint16_t>(response->status), azure_status_text(response->status)));
    // A 2xx answer whose body broke off becomes a network error.
    if (response->body_error) return std::unexpected(TranscriptionError::network("Could not read the Azure transcription response."));
    return reading_answer(*response, [&]() -> providers::TranscriptionOutcome {
        auto answer = read_answer<Answer>(std::move(response->body));
        // An answer that does not match the schema is reported as an API error with status 200.
        if (!answer) return std::unexpected(TranscriptionError::api(200, kInvalidAnswer));
        return to_result(std::move(*answer));
    });
}

// Sends a HEAD to the resource root with the short warm-up timeout and only logs the result. With
// no client or a refused endpoint it sends nothing, and no failure reaches the caller.
void AzureSpeechProvider::prewarm() {
    if (!client_) return;
    auto host = checked_host(config_.endpoint);
    if (!host) return;
    platform::http::Request http;
    http.method = "HEAD";
    http.url = "https://" + *host + "/";
    http.timeout = limits_.warmup_timeout;
    auto response = client_->send(http);
    if (response) SV_LOG_DEBUG(kTarget, "Azure Speech connection pre-warmed (status {})", response->status);
    else SV_LOG_DEBUG(kTarget, "Azure Speech connection pre-warm failed (non-fatal): {}", response.error().message);
}

}  // namespace sorvanta::transcription::cloud
