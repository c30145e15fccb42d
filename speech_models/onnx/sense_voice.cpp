/*
 * Loads a SenseVoice ONNX model with its metadata and token table, and turns audio into timed
 * text. load reads and checks every setting the run relies on (window sizes, CMVN length, input
 * count), so that transcribe can index input names and statistics without further checks.
 * transcribe scales the samples, builds fbank features, stacks them at a low frame rate,
 * normalises them, runs the session once and greedy-decodes the logits with CTC.
 * tokens_to_transcription then maps token ids to text and per-token segments. Nano models take one
 * input, skip CMVN and language handling, keep all tokens and have base64-coded token texts.
 */
#include "speech_models/onnx/sense_voice.h"

#include "platform/log.h"
#include "speech_models/decode/ctc.h"
#include "speech_models/features/lfr.h"
#include "speech_models/features/mel.h"
#include "speech_models/onnx/metadata.h"
#include "speech_models/onnx/session.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <climits>

namespace sorvanta::speech_models::onnx {
namespace {

constexpr const char* kTarget = "speech_models::onnx::sense_voice";

// Codes and metadata keys of the language table, in the order they are read.
constexpr std::array<std::pair<const char*, const char*>, 6> kLanguageKeys{{
    {"lang_auto", "auto"}, {"lang_zh", "zh"}, {"lang_en", "en"}, {"lang_ja", "ja"}, {"lang_ko", "ko"}, {"lang_yue", "yue"},
}};

// Fallback language table, used only when the model's metadata holds none of the lang_* keys;
// built once and copied into the model.
const std::map<std::string, int32_t>& default_language_ids() {
    static const std::map<std::string, int32_t> ids{{"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}};
    return ids;
}

// Formats names as ["a", "b"] for the debug log; an empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '"' + names[i] + '"';
    }
    return out + "]";
}

// With the error_code overload, a path that cannot be checked counts as missing rather than
// throwing.
bool file_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::expected<SenseVoiceModel, SpeechModelError> SenseVoiceModel::load(const std::filesystem::path& model_dir) {
    // resolve_model_file may return the plain .onnx path without checking it, so both files are
    // tested here before the session is built.
    const auto model_path = resolve_model_file(model_dir, "model");
    const auto tokens_path = model_dir / "tokens.txt";
    if (!file_exists(model_path)) return std::unexpected(SpeechModelError::model_not_found(model_path.string()));
    if (!file_exists(tokens_path)) return std::unexpected(SpeechModelError::model_not_found(tokens_path.string()));

    SV_LOG_INFO(kTarget, "Loading SenseVoice model from {}...", model_path.string());
    auto session = create_session(model_path);
    if (!session) return std::unexpected(SpeechModelError::from_ort(session.error()));

    SenseVoiceModel m;
    m.session_ = std::move(*session);
    m.input_names_ = m.session_.input_names();
    SV_LOG_DEBUG(kTarget, "Model inputs: {}", quoted_list(m.input_names_));

    // A failed read is an error, while an absent key only means the model is not Nano.
    auto comment = m.session_.metadata("comment");
    if (!comment)
        return std::unexpected(SpeechModelError::config(fmt::format("failed to read metadata 'comment': {}", comment.error())));
    m.is_nano_ = comment->has_value() && (*comment)->find("Nano") != std::string::npos;

    // With no fallback, an absent key comes back as an empty optional, which the next line turns
    // into an error.
    auto vocab_size = read_metadata_i32(m.session_, "vocab_size", std::nullopt);
    if (!vocab_size) return std::unexpected(vocab_size.error());
    if (!*vocab_size) return std::unexpected(SpeechModelError::config("Missing required metadata key: vocab_size"));
    m.vocab_size_ = **vocab_size;

    int32_t lfr_size = 0, lfr_shift = 0, normalize = 0;
    // Each tuple names a key, the value used when the key is absent, and where to store it; a
    // model without lfr_window_shift gets 6.
    for (auto [key, fallback, out] : {std::tuple{"blank_id", 0, &m.blank_id_}, std::tuple{"lfr_window_size", 7, &lfr_size},
                                      std::tuple{"lfr_window_shift", 6, &lfr_shift}, std::tuple{"normalize_samples", 0, &normalize}}) {
        auto value = read_metadata_i32(m.session_, key, fallback);
        if (!value) return std::unexpected(value.error());
        *out = **value;
    }
    // A nonzero flag means the model takes samples in [-1, 1], so transcribe skips scaling them by
    // 32768.
    m.normalize_samples_ = normalize != 0;

    // Nano models keep the default ITN ids and empty language and CMVN tables.
    if (!m.is_nano_) {
        for (auto [key, fallback, out] : {std::tuple{"with_itn", 14, &m.with_itn_id_}, std::tuple{"without_itn", 15, &m.without_itn_id_}}) {
            auto value = read_metadata_i32(m.session_, key, fallback);
            if (!value) return std::unexpected(value.error());
            *out = **value;
        }
        // Absent keys are skipped, so the table holds only the languages the model names.
        for (auto [key, code] : kLanguageKeys) {
            auto value = read_metadata_i32(m.session_, key, std::nullopt);
            if (!value) return std::unexpected(value.error());
            if (*value) m.language_ids_[code] = **value;
        }
        if (m.language_ids_.empty()) m.language_ids_ = default_language_ids();
        auto neg_mean = read_metadata_floats(m.session_, "neg_mean");
        if (!neg_mean) return std::unexpected(neg_mean.error());
        auto inv_stddev = read_metadata_floats(m.session_, "inv_stddev");
        if (!inv_stddev) return std::unexpected(inv_stddev.error());
        // Missing statistics leave the vectors empty, which turns CMVN off in transcribe.
        m.neg_mean_ = neg_mean->value_or(std::vector<float>{});
        m.inv_stddev_ = inv_stddev->value_or(std::vector<float>{});
    }

    SV_LOG_INFO(kTarget, "Model metadata: vocab_size={}, lfr_window_size={}, lfr_window_shift={}, is_nano={}", m.vocab_size_,
                lfr_size, lfr_shift, m.is_nano_);

    // Metadata and graphs the decoder cannot work with are refused here, so
    // that a run never reads past a list or divides by a zero shift.
    if (lfr_size < 1 || lfr_shift < 1)
        return std::unexpected(SpeechModelError::config(fmt::format(
            "invalid low-frame-rate settings: lfr_window_size={}, lfr_window_shift={} (both must be at least 1)", lfr_size, lfr_shift)));
    m.lfr_window_size_ = static_cast<std::size_t>(lfr_size);
    m.lfr_window_shift_ = static_cast<std::size_t>(lfr_shift);
    // Stacked features have this many columns; with a window of 7, CMVN needs 7 × kNumMels values
    // in each vector.
    const std::size_t width = m.lfr_window_size_ * features::kNumMels;
    if (!m.neg_mean_.empty() && (m.neg_mean_.size() < width || m.inv_stddev_.size() < width))
        return std::unexpected(SpeechModelError::config(
            fmt::format("CMVN needs {} values in 'neg_mean' and 'inv_stddev', the model has {} and {}", width,
                        m.neg_mean_.size(), m.inv_stddev_.size())));
    // The standard form feeds features, length, language id and ITN id by position, so it needs
    // four declared inputs.
    const std::size_t needed_inputs = m.is_nano_ ? 1 : 4;
    if (m.input_names_.size() < needed_inputs)
        return std::unexpected(SpeechModelError::config(
            fmt::format("the model declares {} inputs, at least {} are needed", m.input_names_.size(), needed_inputs)));
    if (m.session_.output_names().empty())
        return std::unexpected(SpeechModelError::config("the model declares no output"));

    // Tokens are read last, so a model with bad metadata fails before the token file is opened.
    auto tokens = decode::load_token_file(tokens_path);
    if (!tokens) return std::unexpected(SpeechModelError::io(tokens.error()));
    m.tokens_ = std::move(*tokens);
    if (m.is_nano_) {
        SV_LOG_INFO(kTarget, "FunASR Nano model detected, applying base64 decode to tokens");
        decode::decode_base64_tokens(m.tokens_);
    }
    return m;
}

std::expected<EngineTranscription, SpeechModelError> SenseVoiceModel::transcribe(std::span<const int16_t> samples,
                                                                                 std::string_view language, bool use_itn) const {
    // Dividing by 32768 maps the int16 range onto [-1, 1), the range the float overload expects.
    std::vector<float> converted(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) converted[i] = static_cast<float>(samples[i]) / 32768.0f;
    return transcribe(std::span<const float>(converted), language, use_itn);
}

std::expected<EngineTranscription, SpeechModelError> SenseVoiceModel::transcribe(std::span<const float> samples,
                                                                                 std::string_view language, bool use_itn) const {
    // The model was trained on 16-bit sample values unless it says otherwise.
    std::vector<float> scaled;
    // `samples` is rebound to `scaled`, which stays alive until this function returns.
    if (!normalize_samples_) {
        scaled.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] * 32768.0f;
        samples = scaled;
    }

    auto fbank = features::compute_fbank(samples);
    SV_LOG_DEBUG(kTarget, "FBANK features: [{}, {}]", fbank.rows, fbank.cols);
    auto stacked = features::apply_lfr(fbank, lfr_window_size_, lfr_window_shift_);
    SV_LOG_DEBUG(kTarget, "After LFR: [{}, {}]", stacked.rows, stacked.cols);
    const std::size_t t = stacked.rows;
    // Audio too short for one stacked frame gives an empty transcription, not an error.
    if (t == 0) return EngineTranscription{};
    // The limit keeps t within int32 for the length tensor and leaves room for the four extra
    // frames counted below.
    if (t > static_cast<std::size_t>(INT32_MAX) - 4)
        return std::unexpected(SpeechModelError::inference("the audio is too long for the model"));
    if (!is_nano_ && !neg_mean_.empty()) features::apply_cmvn(stacked, neg_mean_, inv_stddev_);

    const std::array<int64_t, 3> feature_shape{1, static_cast<int64_t>(t), static_cast<int64_t>(stacked.cols)};
    auto features_value = ort::Value::borrow(ort::kFloat, stacked.values.data(), stacked.values.size() * sizeof(float), feature_shape);
    if (!features_value) return std::unexpected(SpeechModelError::from_ort(features_value.error()));

    std::vector<ort::Value> owned;
    std::vector<const ort::OrtValue*> inputs{features_value->get()};
    std::vector<std::string> names{input_names_[0]};
    // Inputs are matched by position: length, language id and ITN id go to input_names_[1], [2]
    // and [3] in that order.
    if (!is_nano_) {
        int32_t language_id = 0;
        // An empty language gives id 0; any other code, "auto" included, must be in the table or
        // the call fails.
        if (!language.empty()) {
            auto it = language_ids_.find(std::string(language));
            if (it == language_ids_.end())
                return std::unexpected(SpeechModelError::config(fmt::format("Unknown language: {}", language)));
            language_id = it->second;
        }
        const std::array<int64_t, 1> one{1};
        // Each scalar becomes an int32 tensor of shape [1]; `owned` holds these values through the
        // run.
        for (int32_t v : {static_cast<int32_t>(t), language_id, use_itn ? with_itn_id_ : without_itn_id_}) {
            auto value = ort::Value::tensor<int32_t>(std::span<const int32_t>(&v, 1), one);
            if (!value) return std::unexpected(SpeechModelError::from_ort(value.error()));
            owned.push_back(std::move(*value));
        }
        for (std::size_t i = 0; i < owned.size(); ++i) {
            inputs.push_back(owned[i].get());
            names.push_back(input_names_[i + 1]);
        }
    }

    const std::vector<std::string> output_names{session_.output_names().front()};
    auto outputs = session_.run(names, inputs, output_names);
    if (!outputs) return std::unexpected(SpeechModelError::from_ort(outputs.error()));
    const ort::Value& logits = outputs->front();
    auto info = logits.info();
    if (!info) return std::unexpected(SpeechModelError::from_ort(info.error()));
    // Logits must be [batch, frames, vocab]; only the first batch row is decoded.
    if (info->shape.size() != 3)
        return std::unexpected(SpeechModelError::from_shape_error(
            fmt::format("incompatible shapes: expected 3 dimensions, the output has shape [{}]", fmt::join(info->shape, ", "))));
    SV_LOG_DEBUG(kTarget, "Logits shape: [{}]", fmt::join(info->shape, ", "));
    auto data = logits.data<float>();
    if (!data) return std::unexpected(SpeechModelError::from_ort(data.error()));

    const auto frames = static_cast<std::size_t>(info->shape[1]);
    const auto vocab = static_cast<std::size_t>(info->shape[2]);
    // The standard form's output has four more frames than the features; with t = 100, frames 0 to
    // 103 are decoded. Nano uses every frame the model returns.
    const std::size_t valid = is_nano_ ? frames : t + 4;
    // Fewer frames than `valid` would make the decoder read past the logits, so this is refused.
    if (info->shape[0] < 1 || frames < valid)
        return std::unexpected(SpeechModelError::inference(fmt::format(
            "the model returned logits of shape [{}], but {} frames were expected", fmt::join(info->shape, ", "), valid)));

    const decode::LogitsView view{data->subspan(0, frames * vocab), frames, vocab};
    auto decoded = decode::ctc_greedy_decode(view, valid, blank_id_);
    const auto& row = decoded.front();
    // The standard form's first four tokens are dropped; frame times come from the window shift.
    return tokens_to_transcription(row.tokens, row.frames, is_nano_ ? 0 : 4, lfr_window_shift_, tokens_);
}

EngineTranscription tokens_to_transcription(std::span<const int64_t> token_ids, std::span<const int32_t> frames,
                                            std::size_t skip, std::size_t lfr_window_shift, const decode::TokenMap& tokens) {
    EngineTranscription out;
    // Nothing left after the skipped tokens gives an empty result.
    if (token_ids.size() <= skip) return out;
    std::vector<std::string> pieces;
    std::string joined;
    for (std::size_t i = skip; i < token_ids.size(); ++i) {
        auto it = tokens.find(token_ids[i]);
        // An unknown id still gets an empty piece, so pieces stay aligned with their frame times.
        pieces.push_back(it == tokens.end() ? std::string() : it->second);
        joined += decode::replace_word_marker(pieces.back());
    }
    out.text = decode::replace_with_apostrophe(platform::trim_white_space(joined), " '");

    // Each stacked frame advances lfr_window_shift fbank frames of 0.01 s; a shift of 6 gives 0.06
    // s per frame.
    const float seconds_per_frame = static_cast<float>(lfr_window_shift) * 0.01f;
    // Frames beyond the token count are cut off before times are computed from the skipped
    // position onward.
    auto times = decode::ctc_frame_times(frames.first(std::min(frames.size(), token_ids.size())), skip, seconds_per_frame);
    std::vector<EngineSegment> segments;
    for (std::size_t i = 0; i < pieces.size() && i < times.size(); ++i) {
        float start = times[i];
        // With times [0.12, 0.36], the segments are [0.12, 0.36] and [0.36, 0.42].
        float end = i + 1 < times.size() ? times[i + 1] : start + 0.06f;
        segments.push_back({std::move(pieces[i]), start, end});
    }
    out.segments = std::move(segments);
    return out;
}

}  // namespace sorvanta::speech_models::onnx
