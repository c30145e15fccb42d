#pragma once
// The Cohere engine: an encoder run once over the samples, then a decoder
// stepped greedily with a fixed-size self-attention cache.
#include "speech_models/error.h"
#include "speech_models/onnx/ort.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvanta::speech_models::onnx {

class CohereModel {
public:
    // Finds the encoder, decoder and vocabulary (under their alias names, in
    // the folder or its "onnx" subfolder) and opens them.
    static std::expected<CohereModel, SpeechModelError> load(const std::filesystem::path& model_dir);

    // Empty samples give an empty text without running a model. The result
    // has no segments.
    std::expected<EngineTranscription, SpeechModelError> transcribe(std::span<const float> samples,
                                                                    std::optional<std::string_view> language) const;

    // The id of a prompt token, or nullopt with a warning.
    std::optional<int64_t> token_id(std::string_view token) const;
    // The language code the prompt uses: "en" when none is given, for
    // "auto", or when the vocabulary has no token for it; Chinese scripts
    // map to "zh".
    std::string resolve_language(std::optional<std::string_view> language) const;
    // The ids of the nine-token prompt for a resolved language; tokens the
    // vocabulary lacks are left out.
    std::vector<int64_t> prompt_ids(std::string_view language) const;

    const ort::Session& encoder() const { return encoder_; }
    const ort::Session& decoder() const { return decoder_; }
    const std::vector<std::string>& vocab() const { return vocab_; }
    int64_t eos_id() const { return eos_id_; }
    const std::string& encoder_input_name() const { return encoder_input_name_; }

private:
    CohereModel() = default;

    ort::Session encoder_;
    ort::Session decoder_;
    std::vector<std::string> vocab_;
    std::unordered_map<std::string, int64_t> token_to_id_;
    std::string encoder_input_name_;
    int64_t eos_id_ = 3;
};

// The first of `names` that exists in `folder`, then in `folder`/onnx; else
// ModelNotFound with `folder`/`reported`.
std::expected<std::filesystem::path, SpeechModelError> find_model_file(const std::filesystem::path& folder,
                                                                       std::span<const std::string_view> names,
                                                                       std::string_view reported);

// `preferred` when declared, else the first declared alias, else `preferred`.
std::string resolve_input_name(std::span<const std::string> declared, std::string_view preferred,
                               std::span<const std::string_view> aliases);

}  // namespace sorvanta::speech_models::onnx
