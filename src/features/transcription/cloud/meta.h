#pragma once
// Meta's speech-recognition service: a multipart upload of a JSON "request"
// part (encoding, mode, model, language bias, keywords) and the prepared WAV;
// the answer's speaker turns become segments. The client logs nothing.
#include "features/transcription/cloud/common.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::transcription::cloud {

// The service's name for a language code ("en-US" -> "English"): the part
// before the first "-" or "_", lower-cased, looked up in the service's table.
std::optional<std::string_view> meta_language_name(std::string_view code);

// The "request" part: compact JSON, keys in byte order (`audioEncoding`,
// `keywords`, `languageBias`, `mode`, `model`). Keywords are the prompt's
// trimmed terms, each once, in first-seen order.
std::string meta_request_json(const std::string& model, const std::optional<std::string>& language,
                              const std::optional<std::string>& prompt);

class MetaProvider : public KeyedProvider {
public:
    using KeyedProvider::KeyedProvider;
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Meta; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
};

}  // namespace sorvanta::transcription::cloud
