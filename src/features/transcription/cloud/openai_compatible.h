/*
 * Declares the parameter record for one OpenAI-style transcription request, the free function that
 * performs it, and the two providers built on it. OpenAiProvider takes KeyedProvider's constructor
 * and members as they are. GroqProvider holds its own key, model, base URL, optional language and
 * HTTP client, and adds validation of them.
 */
#pragma once
// The OpenAI-compatible upload ("{base}/audio/transcriptions", multipart) and
// the two clients built directly on it: OpenAI and Groq.
#include "features/providers/provider.h"
#include "features/transcription/cloud/common.h"
#include "platform/http.h"

#include <chrono>
#include <optional>
#include <string>

namespace sorvanta::transcription::cloud {

// Everything transcribe_openai_compatible needs for one request; optional members left empty are
// not sent. Both flags default to false, meaning a single "language" field and single-word
// filtering of the prompt.
struct OpenAiCompatibleCall {
    std::optional<std::chrono::milliseconds> upload_timeout;
    std::string url;
    std::string api_key;
    std::string model;
    std::string response_format;
    std::string display_name;
    std::optional<std::string> default_language;
    std::optional<std::string> session_token;
    bool use_language_list = false;
    bool send_prompt_verbatim = false;
};

providers::TranscriptionOutcome transcribe_openai_compatible(providers::TranscriptionRequest request, const platform::http::Client& client,
                                                  const OpenAiCompatibleCall& call);

class OpenAiProvider : public KeyedProvider {
public:
    using KeyedProvider::KeyedProvider;
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::OpenAi; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
};

class GroqProvider : public providers::TranscriptionProvider {
public:
    GroqProvider(std::string api_key, std::string model, std::string base_url, std::optional<std::string> language,
                 platform::http::ClientPtr client);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Groq; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::expected<void, std::string> validate() const override;

private:
    std::string api_key_, model_, base_url_;
    std::optional<std::string> language_;
    platform::http::ClientPtr client_;
};

}  // namespace sorvanta::transcription::cloud
