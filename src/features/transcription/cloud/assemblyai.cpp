/*
 * Transcribes a recording through AssemblyAI's job flow, which has three steps. transcribe
 * prepares the WAV and uploads its bytes. It then submits a transcript job that names the returned
 * upload URL, and polls that job by id until the status is "completed" or "error", or the deadline
 * passes. Every step goes through exchange, which turns send failures, statuses outside 200-299,
 * broken bodies and unreadable answers into a TranscriptionError. The record_schema overloads tell
 * read_answer how each JSON answer maps onto its struct, and to_result converts the finished poll
 * answer.
 */
#include "features/transcription/cloud/assemblyai.h"

#include "features/providers/endpoint.h"
#include "features/transcription/cloud/answer.h"
#include "features/transcription/cloud/common.h"
#include "platform/form_encoding.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace sorvanta::transcription::cloud {
namespace {

// Log target for every log line in this file.
constexpr const char* kTarget = "sorvanta::transcription::assemblyai";

// Asked of "universal-3-pro" when no language is known, so that speech that
// switches language keeps each word in its own.
constexpr const char* kCodeSwitchingPrompt =
    "The spoken language may change throughout the audio, transcribe in the original language mix "
    "(code-switching), preserving the words in the language they are spoken.";

using providers::TranscriptionError;
using platform::json::Missing;
using platform::json::Schema;

// Answer of the upload step. upload_url is passed on as the job's audio_url.
struct UploadAnswer {
    std::string upload_url;
};
// Answer of the submit step. id names the job in the poll URL.
struct SubmitAnswer {
    std::string id;
};
// One timed word of a finished job. start and end are in milliseconds, since to_result divides
// them by 1000.
struct Word {
    std::string text;
    double start = 0;
    double end = 0;
};
// Answer of each poll. Only status is a plain field; for the optional ones, to_result and the
// error branch fall back to defaults when they are absent.
struct PollAnswer {
    std::string status;
    std::optional<std::string> text;
    std::optional<std::vector<Word>> words;
    std::optional<double> audio_duration;
    std::optional<std::string> error;
};

// The overload is chosen by the pointer type, and it builds its schema once, in a function-local
// static, on first use.
const Schema<UploadAnswer>& record_schema(const UploadAnswer*) {
    static const auto s = Schema<UploadAnswer>("struct AaiUploadResponse", Missing::required)
                              .field("upload_url", &UploadAnswer::upload_url);
    return s;
}
const Schema<SubmitAnswer>& record_schema(const SubmitAnswer*) {
    static const auto s = Schema<SubmitAnswer>("struct AaiTranscriptResponse", Missing::required).field("id", &SubmitAnswer::id);
    return s;
}
const Schema<Word>& record_schema(const Word*) {
    static const auto s = Schema<Word>("struct AaiWord", Missing::required)
                              .field("text", &Word::text)
                              .field("start", &Word::start)
                              .field("end", &Word::end);
    return s;
}
const Schema<PollAnswer>& record_schema(const PollAnswer*) {
    static const auto s = Schema<PollAnswer>("struct AaiPollResponse", Missing::required)
                              .field("status", &PollAnswer::status)
                              .field("text", &PollAnswer::text)
                              .field("words", &PollAnswer::words)
                              .field("audio_duration", &PollAnswer::audio_duration)
                              .field("error", &PollAnswer::error);
    return s;
}

// Builds the compact JSON job request, with its keys in sorted order. Example: model "universal-2"
// with no language gives audio_url, language_detection true, language_detection_options
// {"code_switching":true} and speech_models ["universal-2"]. With language "de" it gives
// language_code "de" and no detection keys.
std::string submit_body(const std::string& upload_url, const std::string& model, const std::optional<std::string>& language) {
    nlohmann::json body = nlohmann::json::object();
    body["audio_url"] = upload_url;
    body["speech_models"] = nlohmann::json::array({model});
    if (language) {
        body["language_code"] = *language;
    } else {
        body["language_detection"] = true;
        // Only these two model names get extra options; any other model with no language is sent
        // with language_detection alone.
        if (model == "universal-2") body["language_detection_options"] = {{"code_switching", true}};
        if (model == "universal-3-pro") body["prompt"] = kCodeSwitchingPrompt;
    }
    // Invalid UTF-8 in the URL, model or language is written as U+FFFD instead of making dump
    // throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One step's exchange: the answer read as `Answer`, or the step's failure.
// `step` names it in the error line ("AssemblyAI upload error: ...") and in
// the parse failure ("Failed to parse upload response: ...").
template <class Answer>
std::expected<Answer, TranscriptionError> exchange(const platform::http::Client& client, const platform::http::Request& request,
                                                   std::string_view step) {
    auto response = client.send(request);
    if (!response) return std::unexpected(send_failure(response.error()));
    // Outside 2xx, the body is read lossily as UTF-8, logged only as an excerpt, and carried whole
    // in the error together with the status.
    if (response->status < 200 || response->status > 299) {
        // A body that broke off counts as empty.
        const std::string body = response->body_error ? std::string() : platform::to_utf8_lossy(response->body);
        SV_LOG_ERROR(kTarget, "AssemblyAI {} error: {} - {}", step, response->status, platform::utf8_excerpt(body));
        return std::unexpected(TranscriptionError::api_answer(static_cast<uint16_t>(response->status), body));
    }
    // Parse failures use code 0, since no failing HTTP status applies.
    auto parse_failure = [&](const std::string& why) {
        return TranscriptionError::api(0, fmt::format("Failed to parse {} response: {}", step, why));
    };
    // A 2xx answer whose body broke off is reported as a parse failure that carries the read
    // error's message.
    if (response->body_error) return std::unexpected(parse_failure(response->body_error->message));
    return reading_answer(*response, [&]() -> std::expected<Answer, TranscriptionError> {
        auto answer = read_answer<Answer>(std::move(response->body));
        if (!answer) return std::unexpected(parse_failure(answer.error()));
        return std::move(*answer);
    });
}

// An absent text gives "" and an absent duration gives 0. Each word becomes one segment with no
// speaker. Example: start 1500 and end 1920 give 1.5 s and 1.92 s. With no word list the segments
// stay unset, but an empty list sets an empty one.
providers::TranscriptionResult to_result(PollAnswer answer) {
    providers::TranscriptionResult result;
    result.text = answer.text.value_or("");
    result.duration_s = answer.audio_duration.value_or(0.0);
    if (answer.words) {
        std::vector<providers::TranscriptionSegment> segments;
        segments.reserve(answer.words->size());
        for (auto& w : *answer.words) segments.push_back({std::move(w.text), std::nullopt, w.start / 1000.0, w.end / 1000.0});
        result.segments = std::move(segments);
    }
    return result;
}

}  // namespace

std::string assemblyai_base_url() { return providers::endpoint(providers::TranscriptionProviderId::AssemblyAi); }

AssemblyAiProvider::AssemblyAiProvider(std::string api_key, std::string model, std::optional<std::string> language,
                                       platform::http::ClientPtr client, std::string base_url, AssemblyAiTimings timings)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      language_(std::move(language)),
      client_(std::move(client)),
      base_url_(std::move(base_url)),
      timings_(timings) {}

// Only the key and model are checked; the language is passed through as given.
std::expected<void, std::string> AssemblyAiProvider::validate() const {
    return providers::validate_api_key_and_model(api_key_, model_);
}

// The steps run strictly in order, because each needs the previous answer: the upload's URL for
// the submit and the submit's id for the poll. The first failing step ends the call with its
// error.
providers::TranscriptionOutcome AssemblyAiProvider::transcribe(providers::TranscriptionRequest request) {
    auto audio = prepared_wav_upload(request);
    if (!audio) return std::unexpected(audio.error());

    // The key goes out as it is, with no scheme word.
    auto authorised = [&](std::string method, std::string url) {
        platform::http::Request http;
        http.method = std::move(method);
        http.url = std::move(url);
        http.headers.push_back({"Authorization", api_key_});
        return http;
    };

    auto upload = authorised("POST", base_url_ + "/v2/upload");
    upload.body = std::move(audio->bytes);  // raw bytes, no content type
    auto uploaded = exchange<UploadAnswer>(*client_, upload, "upload");
    if (!uploaded) return std::unexpected(uploaded.error());

    // A language in the request overrides the provider's own. With neither, submit_body asks the
    // service to detect it.
    const std::optional<std::string> language = request.language ? request.language : language_;
    SV_LOG_DEBUG(kTarget, "AssemblyAI submit: model={}, language={}", model_, debug_optional(language));
    auto submit = authorised("POST", base_url_ + "/v2/transcript");
    submit.body = submit_body(uploaded->upload_url, model_, language);
    submit.headers.push_back({"Content-Type", "application/json"});
    auto submitted = exchange<SubmitAnswer>(*client_, submit, "submit");
    if (!submitted) return std::unexpected(submitted.error());

    // The id is the service's text: kept inside its one path segment.
    const auto poll = authorised("GET", base_url_ + "/v2/transcript/" + platform::percent_encode_path_segment(submitted->id));
    // The deadline starts after the submit, so upload and submit time don't count against it.
    const auto deadline = std::chrono::steady_clock::now() + timings_.deadline;
    std::optional<PollAnswer> finished;
    while (!finished) {
        // The check runs before each sleep, so a poll can still start up to one interval after the
        // deadline. With the defaults of 2 s and 300 s, checks fall at 0, 2, 4 s and later, which
        // allows at most 150 polls.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(TranscriptionError::network("AssemblyAI poll deadline exceeded"));
        // Sleeping first gives the job one interval before the first poll.
        std::this_thread::sleep_for(timings_.poll_interval);
        auto answer = exchange<PollAnswer>(*client_, poll, "poll");
        if (!answer) return std::unexpected(answer.error());
        // Any other status keeps the loop going.
        if (answer->status == "completed") finished = std::move(*answer);
        else if (answer->status == "error")
            return std::unexpected(TranscriptionError::api(0, answer->error.value_or("AssemblyAI returned error status")));
    }

    // The count logged is the byte size of the text.
    SV_LOG_INFO(kTarget, "AssemblyAI transcription complete: {} chars, {:.1f}s", finished->text ? finished->text->size() : 0,
                finished->audio_duration.value_or(0.0));
    return to_result(std::move(*finished));
}

}  // namespace sorvanta::transcription::cloud
