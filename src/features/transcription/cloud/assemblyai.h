#pragma once
// The AssemblyAI client: a job service. The prepared audio is uploaded as a
// raw body, a transcription job pointing at it is submitted, and the job is
// polled until it is finished. Nothing is deleted on the service afterwards.
#include "features/providers/provider.h"
#include "platform/http.h"

#include <chrono>
#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

// The fixed waits of one transcription: the pause before each poll and how
// long the job may take from its submission.
struct AssemblyAiTimings {
    std::chrono::milliseconds poll_interval{std::chrono::seconds(2)};
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};
};

// The service's address (replaceable with SORVANTA_ENDPOINT_ASSEMBLYAI);
// the client appends "/v2/...".
std::string assemblyai_base_url();

class AssemblyAiProvider : public providers::TranscriptionProvider {
public:
    AssemblyAiProvider(std::string api_key, std::string model, std::optional<std::string> language,
                       platform::http::ClientPtr client, std::string base_url = assemblyai_base_url(),
                       AssemblyAiTimings timings = {});
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::AssemblyAi; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::expected<void, std::string> validate() const override;

private:
    std::string api_key_, model_;
    std::optional<std::string> language_;
    platform::http::ClientPtr client_;
    std::string base_url_;
    AssemblyAiTimings timings_;
};

}  // namespace sorvanta::transcription::cloud
