/*
 * Runs a transcription as an asynchronous Soniox job over several authorised HTTP steps.
 * transcribe uploads the prepared WAV as a file and creates a job naming that file, the batch
 * model, any context terms and a language hint. finish_job then polls the job at
 * timings_.poll_interval until it is completed, failed or past timings_.limit, fetches the
 * transcript and turns timed tokens into segments. Each step goes through step(), which maps send
 * failures, non-2xx answers and unreadable bodies to a TranscriptionError. Once the job is
 * requested, the file is cleaned up on failure; after the job exists, the job is deleted first and
 * the file only if that succeeds.
 */
#include "features/transcription/cloud/soniox.h"

#include "features/providers/endpoint.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/form_encoding.h"
#include "platform/json/record.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace sorvanta::transcription::cloud {

using platform::json::Json;
using platform::json::Missing;
using platform::json::Schema;
using providers::TranscriptionError;

// Declared here, beside SonioxToken, where the record reader looks for it.
static const Schema<SonioxToken>& record_schema(const SonioxToken*) {
    // This schema and the transcript's use Missing::record_default, while the file and job answers
    // use Missing::required.
    static const auto s = Schema<SonioxToken>("struct SonioxToken", Missing::record_default)
                              .field("text", &SonioxToken::text)
                              .field("start_ms", &SonioxToken::start_ms)
                              .field("end_ms", &SonioxToken::end_ms)
                              .field("speaker", &SonioxToken::speaker)
                              .field("is_final", &SonioxToken::is_final);
    return s;
}

namespace {

constexpr const char* kTarget = "sorvanta::transcription::soniox";
// The batch job model, whatever model is configured for live use.
constexpr const char* kJobModel = "stt-async-v5";
constexpr std::size_t kContextLimit = 8000;  // characters over all kept terms

// Only the uploaded file's id is read; it names the file in the job body and in its cleanup URL.
struct FileAnswer {
    std::string id;
};
// status drives the polling loop, audio_duration_ms gives the result's duration, and error_message
// is the text of a failed job.
struct JobAnswer {
    std::string id;
    std::string status;
    std::optional<double> audio_duration_ms;
    std::optional<std::string> error_message;
};
struct TranscriptAnswer {
    std::string text;
    std::vector<SonioxToken> tokens;
};

const Schema<FileAnswer>& record_schema(const FileAnswer*) {
    static const auto s = Schema<FileAnswer>("struct SonioxFileResponse", Missing::required).field("id", &FileAnswer::id);
    return s;
}
const Schema<JobAnswer>& record_schema(const JobAnswer*) {
    static const auto s = Schema<JobAnswer>("struct SonioxTranscriptionJob", Missing::required)
                              .field("id", &JobAnswer::id)
                              .field("status", &JobAnswer::status)
                              .field("audio_duration_ms", &JobAnswer::audio_duration_ms)
                              .field("error_message", &JobAnswer::error_message);
    return s;
}
const Schema<TranscriptAnswer>& record_schema(const TranscriptAnswer*) {
    static const auto s = Schema<TranscriptAnswer>("struct SonioxTranscriptResponse", Missing::record_default)
                              .field("text", &TranscriptAnswer::text)
                              .field("tokens", &TranscriptAnswer::tokens);
    return s;
}

// Any status from 200 to 299 counts as success; soniox_cleanup separately accepts 404.
bool success(const platform::http::Response& response) { return response.status >= 200 && response.status <= 299; }

// A 2xx answer read as `Answer`, its body given over, or "{parse_prefix}: {why}".
template <class Answer>
std::expected<Answer, TranscriptionError> read_step_answer(platform::http::Response&& response, std::string_view parse_prefix) {
    // A body that could not be read and a body that does not fit the schema both become an API
    // error with status 0 and the step's prefix. An example is "Failed to parse Soniox file
    // response: ...".
    auto parse_failure = [&](const std::string& why) {
        return TranscriptionError::api(0, fmt::format("{}: {}", parse_prefix, why));
    };
    if (response.body_error) return std::unexpected(parse_failure(response.body_error->message));
    return reading_answer(response, [&]() -> std::expected<Answer, TranscriptionError> {
        auto answer = read_answer<Answer>(std::move(response.body));
        if (!answer) return std::unexpected(parse_failure(answer.error()));
        return std::move(*answer);
    });
}

// One step: the answer, or the failure of sending it, its refusal (with the
// step's stage label) or its unreadable answer.
template <class Answer>
std::expected<Answer, TranscriptionError> step(const platform::http::Client& client, const platform::http::Request& request,
                                               std::string_view stage, std::string_view parse_prefix) {
    // The checks run in order: first a transport failure, then a non-2xx status with the service's
    // message. Only a 2xx body is parsed.
    auto response = client.send(request);
    if (!response) return std::unexpected(send_failure(response.error()));
    if (!success(*response)) return std::unexpected(soniox_error_message(*response, stage));
    return read_step_answer<Answer>(std::move(*response), parse_prefix);
}

// Every Soniox request, including polls and deletes, is built here, so each carries the Bearer
// key.
platform::http::Request authorised(std::string method, std::string url, const std::string& api_key) {
    platform::http::Request http;
    http.method = std::move(method);
    http.url = std::move(url);
    http.headers.push_back({"Authorization", "Bearer " + api_key});
    return http;
}

// A number in plain decimal: an integer as it is, any other number in the
// fewest digits that read back to the same value, never with an exponent,
// always with a fraction ("1000.0" for 1e3).
std::string number_text(const Json& number) {
    // Integers keep their exact form, so a speaker of 2 becomes "2", not "2.0".
    if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
    char buffer[400];  // the longest fixed form of a double is about 330 characters
    const double value = number.get<double>();
    // Fixed notation without a precision gives the shortest round-trip digits with no exponent. So
    // 1e3 prints "1000" and gains ".0" below, and 0.5 stays "0.5". If the conversion reports an
    // error, fmt's form is used instead.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// A speaker that is neither text nor number, such as null or an object, gives no speaker.
std::optional<std::string> speaker_text(const std::optional<Json>& speaker) {
    if (!speaker) return std::nullopt;
    if (speaker->is_string()) return speaker->get<std::string>();
    if (speaker->is_number()) return number_text(*speaker);
    return std::nullopt;
}

// The context object is left out when no terms were kept, and a language made only of white space
// sends no hint. The dump replaces invalid UTF-8 instead of throwing.
std::string job_body(const std::string& file_id, const std::vector<std::string>& context, const std::optional<std::string>& language) {
    Json body = Json::object();
    body["file_id"] = file_id;
    body["model"] = kJobModel;
    if (!context.empty()) body["context"] = {{"terms", context}};
    if (language && !platform::trim_white_space(*language).empty()) body["language_hints"] = Json::array({*language});
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string soniox_base_url() { return providers::endpoint(providers::TranscriptionProviderId::Soniox) + "/v1"; }

std::vector<std::string> build_soniox_context(const std::optional<std::string>& terms) {
    std::vector<std::string> kept;
    // No terms give an empty context.
    if (!terms) return kept;
    std::size_t total = 0;
    std::string_view rest = *terms;
    // Each pass reads one ", "-separated piece; `last` is set when no separator remains, so the
    // final piece is still handled. "Kubernetes, , kubectl, Kubernetes" keeps "Kubernetes" and
    // "kubectl".
    for (bool last = false; !last;) {
        const auto at = rest.find(", ");
        last = at == std::string_view::npos;
        const std::string_view piece = platform::trim_white_space(last ? rest : rest.substr(0, at));
        if (!last) rest.remove_prefix(at + 2);
        if (piece.empty() || std::find(kept.begin(), kept.end(), piece) != kept.end()) continue;
        std::size_t length = 0;
        // Length counts code points by stepping over each decoded sequence, so "café" counts 4
        // though it takes 5 bytes.
        for (std::size_t i = 0; i < piece.size(); i += platform::decode_utf8(piece, i).length) ++length;
        // The first term that would pass the limit stops the scan. With 7990 characters kept, an
        // 11-character term ends it even if shorter terms follow.
        if (total + length > kContextLimit) {
            SV_LOG_WARN(kTarget, "Soniox: dictionary context reached the safe size limit");
            break;
        }
        kept.emplace_back(piece);
        total += length;
    }
    return kept;
}

std::vector<providers::TranscriptionSegment> soniox_tokens_to_words(const std::vector<SonioxToken>& tokens) {
    std::vector<providers::TranscriptionSegment> segments;
    for (const auto& token : tokens) {
        // Tokens without both times or with empty text are skipped; times arrive in milliseconds
        // and become seconds, so 1250 gives 1.25.
        if (!token.start_ms || !token.end_ms || token.text.empty()) continue;
        const double start = *token.start_ms / 1000.0;
        const double end = *token.end_ms / 1000.0;
        // Written as a negated comparison, so a reversed pair or a NaN time both drop the token.
        if (!(end >= start)) continue;
        segments.push_back({token.text, speaker_text(token.speaker), start, end});
    }
    return segments;
}

TranscriptionError soniox_error_message(const platform::http::Response& response, std::string_view stage) {
    const auto status = static_cast<uint16_t>(response.status);
    // A body that failed to read is treated as empty, which falls through to the generic stage
    // message.
    const std::string body = response.body_error ? std::string() : platform::to_utf8_lossy(response.body);
    if (auto document = platform::json::parse_json_text(body); document && document->is_object()) {
        // A present `error_message` decides, even when it is not a text.
        auto found = document->find("error_message");
        if (found == document->end()) found = document->find("message");
        if (found != document->end() && found->is_string()) return TranscriptionError::api(status, found->get<std::string>());
    }
    // A refusal during polling whose body is not such a JSON object reports "Soniox status check
    // failed" with its status.
    return TranscriptionError::api(status, fmt::format("Soniox {} failed", stage));
}

bool soniox_cleanup(const platform::http::Client& client, const std::string& url, const std::string& api_key) {
    auto response = client.send(authorised("DELETE", url, api_key));
    if (!response) {
        SV_LOG_WARN(kTarget, "Soniox cleanup request failed: {}", response.error().message);
        return false;
    }
    // A 404 counts as done, since a job or file already gone needs no deletion.
    if (success(*response) || response->status == 404) return true;
    SV_LOG_WARN(kTarget, "Soniox cleanup failed with status {}", response->status);
    return false;
}

SonioxProvider::SonioxProvider(std::string api_key, std::string model, std::optional<std::string> language,
                               platform::http::ClientPtr client, std::string base_url, SonioxTimings timings)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      language_(std::move(language)),
      client_(std::move(client)),
      base_url_(std::move(base_url)),
      timings_(timings) {}

// Only key and model are checked; the base URL has a default in the constructor.
std::expected<void, std::string> SonioxProvider::validate() const {
    return providers::validate_api_key_and_model(api_key_, model_);
}

providers::TranscriptionOutcome SonioxProvider::transcribe(providers::TranscriptionRequest request) {
    auto audio = prepared_wav_upload(request);
    if (!audio) return std::unexpected(audio.error());
    // Every request, the clean-up DELETEs included, carries the trimmed key: a
    // key saved with a line break must not leave the audio on the service.
    const std::string key(platform::trim_white_space(api_key_));

    auto upload = authorised("POST", base_url_ + "/files", key);
    upload.form.push_back({"file", std::move(audio->bytes), std::move(audio->filename), std::move(audio->content_type)});
    // The file goes first because the job refers to it by id; a failure here returns with nothing
    // to clean up.
    auto file = step<FileAnswer>(*client_, upload, "file upload", "Failed to parse Soniox file response");
    if (!file) return std::unexpected(file.error());
    // Ids are the service's texts: each kept inside its one path segment.
    const std::string file_url = base_url_ + "/files/" + platform::percent_encode_path_segment(file->id);

    // The request's language wins over the configured one. The configured model_ is not sent; the
    // job body always names kJobModel.
    const std::optional<std::string> language = request.language ? request.language : language_;
    auto create = authorised("POST", base_url_ + "/transcriptions", key);
    // The prompt becomes the job's context terms; with no prompt, the body has no context.
    create.body = job_body(file->id, build_soniox_context(request.prompt), language);
    create.headers.push_back({"Content-Type", "application/json"});
    // Every failure from here on deletes the uploaded file, an unreadable
    // creation answer included.
    auto job = step<JobAnswer>(*client_, create, "transcription creation", "Failed to parse Soniox transcription response");
    if (!job) {
        soniox_cleanup(*client_, file_url, key);
        return std::unexpected(job.error());
    }

    // The job id is percent-encoded like the file id, so it stays within one path segment.
    const std::string job_url = base_url_ + "/transcriptions/" + platform::percent_encode_path_segment(job->id);
    auto outcome = finish_job(key, job_url);
    // The file is deleted only after its job is gone, so a failed job deletion leaves both.
    // finish_job's outcome is returned whatever the cleanup did.
    if (soniox_cleanup(*client_, job_url, key)) soniox_cleanup(*client_, file_url, key);
    return outcome;
}

// Polls the job until it is finished and fetches its transcript.
providers::TranscriptionOutcome SonioxProvider::finish_job(const std::string& key, const std::string& job_url) const {
    // The same status request is reused for every poll.
    const auto poll = authorised("GET", job_url, key);
    const auto start = std::chrono::steady_clock::now();
    double job_duration = 0.0;
    for (;;) {
        // The limit is checked before each poll and counts from here. It covers both the request
        // time and the sleeps between polls.
        if (std::chrono::steady_clock::now() - start >= timings_.limit)
            return std::unexpected(TranscriptionError::network("Soniox transcription timed out"));
        auto status = step<JobAnswer>(*client_, poll, "status check", "Failed to parse Soniox status response");
        if (!status) return std::unexpected(status.error());
        // A completed job stops the loop; any status other than completed, error or failed means
        // sleep and poll again.
        if (status->status == "completed") {
            job_duration = status->audio_duration_ms.value_or(0.0) / 1000.0;
            break;
        }
        if (status->status == "error" || status->status == "failed")
            return std::unexpected(TranscriptionError::api(0, status->error_message.value_or("Soniox transcription failed")));
        std::this_thread::sleep_for(timings_.poll_interval);
    }

    auto transcript = step<TranscriptAnswer>(*client_, authorised("GET", job_url + "/transcript", key), "transcript fetch",
                                             "Failed to parse Soniox transcript");
    if (!transcript) return std::unexpected(transcript.error());

    auto segments = soniox_tokens_to_words(transcript->tokens);
    providers::TranscriptionResult result;
    result.text = std::move(transcript->text);
    // Duration is the larger of the job's reported audio length and the last segment's end; a job
    // reporting 12.0s whose last token ends at 12.4s gives 12.4. A missing job duration counts as
    // 0.
    result.duration_s = segments.empty() ? std::max(job_duration, 0.0) : std::max(job_duration, segments.back().end_s);
    if (!segments.empty()) result.segments = std::move(segments);
    // The result names the batch model actually used, not the configured one.
    result.model = kJobModel;
    return result;
}

}  // namespace sorvanta::transcription::cloud
