#pragma once
// The one error of a local transcription: what stopped it, and the text for
// the user. The local provider turns it into a transcription error, in one
// place ("Local model inference failed: {}").
#include <string>
#include <string_view>

namespace sorvanta::local_model {

struct LocalModelError {
    enum class Kind {
        NotDownloaded,           // "Model {} not downloaded. Please download it first."
        AcceleratorUnavailable,  // the chosen accelerator cannot run this model here
        Load,                    // the engine could not be loaded; the text says what to try
        Inference,               // "{engine} inference failed: {}"
        Crashed,                 // "Task panicked: {}": the job ended by an exception
    };
    Kind kind = Kind::Inference;
    std::string message;  // the whole text

    static LocalModelError not_downloaded(std::string text) { return {Kind::NotDownloaded, std::move(text)}; }
    static LocalModelError accelerator_unavailable(std::string text) {
        return {Kind::AcceleratorUnavailable, std::move(text)};
    }
    static LocalModelError load(std::string text) { return {Kind::Load, std::move(text)}; }
    static LocalModelError inference(std::string text) { return {Kind::Inference, std::move(text)}; }
    // `what` is the exception's description.
    static LocalModelError crashed(std::string_view what) { return {Kind::Crashed, "Task panicked: " + std::string(what)}; }

    const std::string& display() const { return message; }
    bool operator==(const LocalModelError&) const = default;
};

}  // namespace sorvanta::local_model
