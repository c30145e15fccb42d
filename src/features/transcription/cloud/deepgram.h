#pragma once
// The Deepgram client: the prepared WAV as the raw body of one POST to
// "{base}/v1/listen", options and dictionary keyterms in the query, word
// timings as segments. The answer's channel shape is shared with the nova-3
// form of Cloudflare Workers AI, which reads it with the same records.
#include "features/providers/provider.h"
#include "platform/http.h"
#include "platform/json/record.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvanta::transcription::cloud {

// The `results` of a Deepgram-style answer.
struct DeepgramWord {
    std::string word;
    double start = 0;
    double end = 0;
};
struct DeepgramAlternative {
    std::string transcript;
    std::optional<std::vector<DeepgramWord>> words;
};
struct DeepgramChannel {
    std::vector<DeepgramAlternative> alternatives;
};
struct DeepgramResults {
    std::vector<DeepgramChannel> channels;
};
const platform::json::Schema<DeepgramWord>& record_schema(const DeepgramWord*);
const platform::json::Schema<DeepgramAlternative>& record_schema(const DeepgramAlternative*);
const platform::json::Schema<DeepgramChannel>& record_schema(const DeepgramChannel*);
const platform::json::Schema<DeepgramResults>& record_schema(const DeepgramResults*);

// The first alternative of the first channel as text and word segments
// (no segments without `words`); the rest of the answer is ignored.
void take_first_alternative(DeepgramResults results, providers::TranscriptionResult& result);

class DeepgramProvider : public providers::TranscriptionProvider {
public:
    DeepgramProvider(std::string api_key, std::string model, std::optional<std::string> language, bool smart_format,
                     platform::http::ClientPtr client);
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Deepgram; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::expected<void, std::string> validate() const override;

    // The language sent for a request: the request's, else the configured
    // one, else "multi" for the two models that detect it.
    std::optional<std::string> chosen_language(const std::optional<std::string>& requested) const;
    // The full address: model, mip_opt_out, smart_format or punctuate,
    // language, then one keyterm per term; every value form-encoded.
    std::string request_url(const std::optional<std::string>& language, const std::vector<std::string>& keyterms) const;

private:
    std::string api_key_, model_;
    std::optional<std::string> language_;
    bool smart_format_;
    platform::http::ClientPtr client_;
};

}  // namespace sorvanta::transcription::cloud
