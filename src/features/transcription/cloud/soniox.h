#pragma once
// The Soniox client: asynchronous file jobs. The prepared audio is uploaded
// as a file, a job is created for it, polled until it is finished, its
// transcript fetched, and then the job and the file are deleted from the
// service, whatever the outcome once the job exists.
#include "features/providers/provider.h"
#include "platform/http.h"
#include "platform/json/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::transcription::cloud {

// The fixed waits of one transcription: the pause between polls and how long
// polling may go on from the job's creation.
struct SonioxTimings {
    std::chrono::milliseconds poll_interval{500};
    std::chrono::milliseconds limit{std::chrono::seconds(300)};
};

// The service's base address, "{host}/v1" (the host replaceable with
// SORVANTA_ENDPOINT_SONIOX).
std::string soniox_base_url();

// One timed token of a transcript.
struct SonioxToken {
    std::string text;
    std::optional<double> start_ms;
    std::optional<double> end_ms;
    std::optional<platform::json::Json> speaker;  // any JSON value
    std::optional<bool> is_final;
};

// The job's context terms from dictionary terms separated by ", ": trimmed,
// blanks and exact repeats dropped, in order, until the next term would take
// the total past 8000 characters (then a warning, and no later term is tried).
std::vector<std::string> build_soniox_context(const std::optional<std::string>& terms);

// One segment per token that has a start, an end not before it and text.
// A speaker given as a text is kept; a number becomes its decimal text (an
// integer as written, any other number in plain decimal with a fraction).
std::vector<providers::TranscriptionSegment> soniox_tokens_to_words(const std::vector<SonioxToken>& tokens);

// A refused step: the status with the service's `error_message` (or else
// `message`) when the body is a JSON object holding one as a text, else
// "Soniox {stage} failed".
providers::TranscriptionError soniox_error_message(const platform::http::Response& response, std::string_view stage);

// Deletes a job or a file: true when the service answered 2xx or 404 (already
// gone). A failure is only logged.
bool soniox_cleanup(const platform::http::Client& client, const std::string& url, const std::string& api_key);

class SonioxProvider : public providers::TranscriptionProvider {
public:
    SonioxProvider(std::string api_key, std::string model, std::optional<std::string> language, platform::http::ClientPtr client,
                   std::string base_url = soniox_base_url(), SonioxTimings timings = {});
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Soniox; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::expected<void, std::string> validate() const override;

private:
    providers::TranscriptionOutcome finish_job(const std::string& key, const std::string& job_url) const;

    std::string api_key_, model_;
    std::optional<std::string> language_;
    platform::http::ClientPtr client_;
    std::string base_url_;
    SonioxTimings timings_;
};

}  // namespace sorvanta::transcription::cloud
