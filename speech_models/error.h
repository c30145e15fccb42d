#pragma once
// The error type of the speech-model library and the common engine result.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvanta::speech_models {

struct SpeechModelError {
    enum class Kind { ModelNotFound, Inference, Audio, Config, Io, Other };
    Kind kind;
    std::string text;  // the path for ModelNotFound, else the message

    static SpeechModelError model_not_found(std::string path) { return {Kind::ModelNotFound, std::move(path)}; }
    static SpeechModelError inference(std::string m) { return {Kind::Inference, std::move(m)}; }
    static SpeechModelError audio(std::string m) { return {Kind::Audio, std::move(m)}; }
    static SpeechModelError config(std::string m) { return {Kind::Config, std::move(m)}; }
    static SpeechModelError io(std::string os_message) { return {Kind::Io, std::move(os_message)}; }
    static SpeechModelError other(std::string m) { return {Kind::Other, std::move(m)}; }
    // An ONNX Runtime error or an array shape error: Inference with its text.
    static SpeechModelError from_ort(std::string m) { return inference(std::move(m)); }
    static SpeechModelError from_shape_error(std::string m) { return inference(std::move(m)); }

    // "model not found: {}", "inference error: {}", "audio error: {}",
    // "config error: {}", or the I/O / other error's own text.
    std::string display() const;
};

struct EngineSegment {
    std::string text;
    float start = 0;
    float end = 0;
};

struct EngineTranscription {
    std::string text;
    std::optional<std::vector<EngineSegment>> segments;
};

}  // namespace sorvanta::speech_models
