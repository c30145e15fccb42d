#pragma once
// The Parakeet TDT engine: a feature model, an encoder and a combined
// prediction-and-joint network stepped greedily frame by frame.
#include "speech_models/error.h"
#include "speech_models/onnx/ort.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::speech_models::onnx {

struct ParakeetResult {
    std::string text;               // cleaned with clean_parakeet_whitespace
    std::vector<float> timestamps;  // seconds, one per emitted token (start of its encoder frame)
    std::vector<std::string> tokens;
};

class ParakeetModel {
public:
    // Reads encoder-model[.int8].onnx, decoder_joint-model[.int8].onnx,
    // nemo128.onnx and vocab.txt from `model_dir`.
    static std::expected<ParakeetModel, SpeechModelError> load(const std::filesystem::path& model_dir);

    // `waveforms` holds `rows` rows of equal length, row after row; `lens`
    // the number of valid samples of each row. One result per encoder row.
    std::expected<std::vector<ParakeetResult>, SpeechModelError> transcribe(std::span<const float> waveforms, std::size_t rows,
                                                                            std::span<const int64_t> lens) const;

    // One recording as one row [1, N] with the length [N]: the text of the
    // first result, or "No transcription result returned". (The inference
    // job puts a quarter of a second of silence ahead of the samples first.)
    std::expected<EngineTranscription, SpeechModelError> transcribe_one(std::span<const float> samples) const;

    const ort::Session& encoder() const { return encoder_; }
    const ort::Session& decoder_joint() const { return decoder_joint_; }
    const ort::Session& preprocessor() const { return preprocessor_; }
    const std::vector<std::string>& vocab() const { return vocab_; }
    std::size_t vocab_size() const { return vocab_.size(); }
    int32_t blank_idx() const { return blank_idx_; }

private:
    ParakeetModel() = default;
    std::expected<ParakeetResult, SpeechModelError> decode_row(std::span<float> frames, std::size_t width,
                                                               std::size_t frame_count) const;

    ort::Session encoder_;
    ort::Session decoder_joint_;
    ort::Session preprocessor_;
    std::vector<std::string> vocab_;
    int32_t blank_idx_ = 0;
};

// Encoder frame indices to seconds (0.08 s per frame, in 32-bit floats).
std::vector<float> frames_to_seconds(std::span<const uint64_t> frames);

// The engine's white-space cleaning, with Unicode white space and word
// characters: the first character of the text is dropped when it is white
// space; any other white-space character becomes one ASCII space when a word
// character follows it and is dropped otherwise.
std::string clean_parakeet_whitespace(std::string_view text);

}  // namespace sorvanta::speech_models::onnx
