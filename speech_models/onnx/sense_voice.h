#pragma once
// The SenseVoice engine: 80-bin log-mel features stacked at a low frame
// rate and normalised with the model's own statistics, one ONNX Runtime run
// with a language id and a text-normalisation id, and greedy CTC decoding
// into text and one timed segment per token. It also runs the "Nano" form
// of such a model (a single input and base64-encoded token texts).
#include "speech_models/decode/tokens.h"
#include "speech_models/error.h"
#include "speech_models/onnx/ort.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::speech_models::onnx {

class SenseVoiceModel {
public:
    // Opens "model.int8.onnx" (or "model.onnx") and "tokens.txt" in
    // `model_dir` and reads the model's metadata.
    static std::expected<SenseVoiceModel, SpeechModelError> load(const std::filesystem::path& model_dir);

    // 16 kHz mono samples in [-1, 1]. `language` is a code of the model's
    // language table, "auto", or empty (id 0); `use_itn` picks the
    // text-normalisation id.
    std::expected<EngineTranscription, SpeechModelError> transcribe(std::span<const float> samples, std::string_view language,
                                                                    bool use_itn) const;
    // The same for signed 16-bit samples.
    std::expected<EngineTranscription, SpeechModelError> transcribe(std::span<const int16_t> samples, std::string_view language,
                                                                    bool use_itn) const;

    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::map<std::string, int32_t>& language_ids() const { return language_ids_; }
    const std::vector<float>& neg_mean() const { return neg_mean_; }
    const std::vector<float>& inv_stddev() const { return inv_stddev_; }
    std::size_t lfr_window_size() const { return lfr_window_size_; }
    std::size_t lfr_window_shift() const { return lfr_window_shift_; }
    int32_t vocab_size() const { return vocab_size_; }
    int32_t blank_id() const { return blank_id_; }
    int32_t with_itn_id() const { return with_itn_id_; }
    bool normalize_samples() const { return normalize_samples_; }
    bool is_nano() const { return is_nano_; }
    const decode::TokenMap& tokens() const { return tokens_; }

private:
    SenseVoiceModel() = default;

    ort::Session session_;
    std::vector<std::string> input_names_;
    std::map<std::string, int32_t> language_ids_;
    std::vector<float> neg_mean_;
    std::vector<float> inv_stddev_;
    std::size_t lfr_window_size_ = 7;
    std::size_t lfr_window_shift_ = 6;
    int32_t vocab_size_ = 0;
    int32_t blank_id_ = 0;
    int32_t with_itn_id_ = 14;
    int32_t without_itn_id_ = 15;
    bool normalize_samples_ = false;
    bool is_nano_ = false;
    decode::TokenMap tokens_;
};

// Turns decoded CTC tokens into the engine's result: the first `skip` tokens
// are dropped (the standard form's four tag tokens); the text joins the
// pieces with U+2581 as spaces, trimmed, with " '" closed up to "'"; segment
// i runs from its token's time to the next token's (the last lasts 0.06 s).
EngineTranscription tokens_to_transcription(std::span<const int64_t> token_ids, std::span<const int32_t> frames,
                                            std::size_t skip, std::size_t lfr_window_shift, const decode::TokenMap& tokens);

}  // namespace sorvanta::speech_models::onnx
