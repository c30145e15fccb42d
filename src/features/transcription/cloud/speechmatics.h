#pragma once
// Speechmatics: the service's realtime WebSocket interface used for a whole
// file. The prepared WAV goes out as binary frames, the end of the audio is
// declared with the number of frames sent, and the final transcript items
// are joined into the text and a list of timed words.
#include "features/providers/provider.h"
#include "features/transcription/cloud/streaming.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvanta::transcription::cloud {

// One result item of a final transcript message.
struct SpeechmaticsItem {
    std::string type;  // "word", "punctuation", ...
    double start_time = 0.0;
    double end_time = 0.0;
    std::vector<std::string> alternatives;  // the alternatives' contents; only the first is used
    std::optional<std::string> attaches_to;
};

// The text (punctuation and items attaching to the previous one join without
// a space), the words as segments, and the end of the last word as duration.
providers::TranscriptionResult speechmatics_result(const std::vector<SpeechmaticsItem>& items);

class SpeechmaticsProvider : public providers::TranscriptionProvider {
public:
    SpeechmaticsProvider(std::string api_key, std::string model, std::optional<std::string> language, StreamTimings timings = {});
    providers::TranscriptionProviderId id() const override { return providers::TranscriptionProviderId::Speechmatics; }
    providers::TranscriptionOutcome transcribe(providers::TranscriptionRequest request) override;
    std::expected<void, std::string> validate() const override;

private:
    std::string api_key_, model_;  // the model is the operating point
    std::optional<std::string> language_;
    StreamTimings timings_;
};

}  // namespace sorvanta::transcription::cloud
