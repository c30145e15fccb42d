/*
 * Turns batched audio into text through three ONNX sessions run in sequence: a preprocessor makes
 * features from waveforms, an encoder turns features into per-frame vectors, and a decoder-joint
 * session is stepped greedily over those frames to emit vocabulary tokens. load must succeed
 * first, since it opens all three sessions and reads the vocabulary with its blank token.
 * transcribe runs the preprocessor and encoder once for the whole batch, reorders each row into
 * frame-major order and hands it to decode_row. decode_row carries two recurrent states and the
 * last emitted token from one joint run to the next, then joins the tokens into cleaned text and
 * turns their frame indexes into timestamps.
 */
#include "speech_models/onnx/parakeet.h"

#include "platform/log.h"
#include "platform/utf8.h"
#include "speech_models/decode/unicode_text.h"
#include "speech_models/decode/vocab.h"
#include "speech_models/onnx/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace sorvanta::speech_models::onnx {
namespace {

constexpr const char* kTarget = "speech_models::onnx::parakeet";
// A row costs at most this many joint runs per encoder frame.
constexpr int kMaxSymbolsPerFrame = 10;
constexpr float kSecondsPerFrame = 0.08f;

template <typename T>
using Expected = std::expected<T, SpeechModelError>;

// Used only in error texts; a declared shape {2, -1, 640} prints as "[2, -1, 640]".
std::string shape_text(const std::vector<int64_t>& shape) {
    return fmt::format("[{}]", fmt::join(shape, ", "));
}

bool declares(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Checks that `session` declares every output in `names` ("Missing output: {}").
Expected<void> require_outputs(const ort::Session& session, std::span<const std::string> names) {
    // Only the first missing name is reported, in the order the caller lists them.
    for (const auto& name : names)
        if (!declares(session.output_names(), name)) return std::unexpected(SpeechModelError::inference("Missing output: " + name));
    return {};
}

// Converts ONNX Runtime's error text into a SpeechModelError; the outputs come back in the order
// of output_names.
Expected<std::vector<ort::Value>> run(const ort::Session& session, std::span<const std::string> input_names,
                                      std::span<const ort::OrtValue* const> inputs, std::span<const std::string> output_names) {
    auto outputs = session.run(input_names, inputs, output_names);
    if (!outputs) return std::unexpected(SpeechModelError::from_ort(outputs.error()));
    return std::move(*outputs);
}

template <typename T>
Expected<std::span<T>> tensor_data(const ort::Value& value) {
    // Fails when the tensor's element type is not T, so this also serves as a type check on model
    // outputs.
    auto data = value.data<T>();
    if (!data) return std::unexpected(SpeechModelError::from_ort(data.error()));
    return *data;
}

Expected<ort::TensorInfo> tensor_info(const ort::Value& value) {
    auto info = value.info();
    if (!info) return std::unexpected(SpeechModelError::from_ort(info.error()));
    return *info;
}

// A zero initial recurrent state [d0, 1, d2] from the declared shape of `name`.
Expected<ort::Value> initial_state(const ort::Session& joint, const std::string& name) {
    const auto& names = joint.input_names();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::unexpected(SpeechModelError::inference("Missing input: " + name));
    // The info is taken from the same position in input_infos as the name's position in
    // input_names.
    const auto& info = joint.input_infos()[static_cast<std::size_t>(it - names.begin())];
    if (info.element_type == ort::kUndefined)
        return std::unexpected(SpeechModelError::inference("Failed to get tensor shape for " + name));
    // Symbolic dimensions are -1, so this rejects a state whose first or third size is not fixed;
    // the middle one may be symbolic because it is always set to 1. A declared [2, -1, 640] gives
    // a [2, 1, 640] state of 1280 zeros.
    if (info.shape.size() < 3 || info.shape[0] <= 0 || info.shape[2] <= 0)
        return std::unexpected(SpeechModelError::inference(
            fmt::format("Declared shape {} of {} lacks the fixed first and third dimensions of a recurrent state",
                        shape_text(info.shape), name)));
    std::array<int64_t, 3> shape{info.shape[0], 1, info.shape[2]};
    std::vector<float> zeros(static_cast<std::size_t>(shape[0] * shape[2]), 0.0f);
    // The tensor copies the zeros, so the local vector may go out of scope.
    auto value = ort::Value::tensor<float>(zeros, shape);
    if (!value) return std::unexpected(SpeechModelError::from_ort(value.error()));
    return std::move(*value);
}

// Index of the largest value; later values take over unless the current best
// is strictly greater, so the last of equal maxima wins and NaN never sticks.
std::size_t argmax_last(std::span<const float> values) {
    // For {0.2, 0.7, 0.7, 0.1} best moves to 1, then to 2, and stays there; an empty or
    // one-element span gives 0.
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (!(values[best] > values[i])) best = i;
    return best;
}

}  // namespace

std::vector<float> frames_to_seconds(std::span<const uint64_t> frames) {
    std::vector<float> out;
    out.reserve(frames.size());
    for (uint64_t f : frames) out.push_back(static_cast<float>(f) * kSecondsPerFrame);
    return out;
}

// Every white-space character is handled on its own: the one at the very
// start is dropped, one before a word character becomes an ASCII space, one
// before anything else (or at the end) is dropped. The Unicode tables behind
// is_word_char are set up once, thread-safely, on first use.
std::string clean_parakeet_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // decode_utf8 reads the character at pos without moving pos, so each branch advances pos
    // itself. For " a  b " the leading space is dropped, the space before another space is
    // dropped, the space before b becomes ' ', and the trailing one is dropped, giving "a b".
    for (std::size_t pos = 0; pos < text.size();) {
        const platform::Utf8Char c = platform::decode_utf8(text, pos);
        const bool at_start = pos == 0;
        if (!platform::is_white_space(c)) {
            out.append(text.substr(pos, c.length));
            pos += c.length;
            continue;
        }
        pos += c.length;
        // pos already points past the white-space character here, so pos >= size means it was the
        // last character.
        if (at_start || pos >= text.size()) continue;
        // This decode only peeks at the next character; the loop handles it on its next pass.
        if (unicode_text::is_word_char(platform::decode_utf8(text, pos).code_point)) out += ' ';
    }
    return out;
}

Expected<ParakeetModel> ParakeetModel::load(const std::filesystem::path& model_dir) {
    auto encoder_path = resolve_model_file(model_dir, "encoder-model");
    auto decoder_path = resolve_model_file(model_dir, "decoder_joint-model");
    auto preprocessor_path = model_dir / "nemo128.onnx";

    ParakeetModel model;
    // Sessions open in the order encoder, decoder-joint, preprocessor; the first failure returns
    // and the partly built model is discarded.
    for (auto [session, path] : {std::pair{&model.encoder_, &encoder_path}, std::pair{&model.decoder_joint_, &decoder_path},
                                 std::pair{&model.preprocessor_, &preprocessor_path}}) {
        auto opened = create_session(*path);
        if (!opened) return std::unexpected(SpeechModelError::from_ort(opened.error()));
        *session = std::move(*opened);
    }

    auto vocab = decode::load_vocab(model_dir / "vocab.txt");
    if (!vocab) return std::unexpected(vocab.error());
    // Decoding starts from the blank token and treats it as the signal to move to the next frame,
    // so a vocabulary without it cannot be used.
    if (!vocab->blank_id) return std::unexpected(SpeechModelError::io("Missing <blk> token in vocabulary"));
    model.vocab_ = std::move(vocab->tokens);
    model.blank_idx_ = static_cast<int32_t>(*vocab->blank_id);  // below 2^24, see load_vocab
    SV_LOG_INFO(kTarget, "Loaded vocabulary with {} tokens, blank_idx={}", model.vocab_.size(), model.blank_idx_);
    return model;
}

Expected<std::vector<ParakeetResult>> ParakeetModel::transcribe(std::span<const float> waveforms, std::size_t rows,
                                                                 std::span<const int64_t> lens) const {
    // Rows must split the samples evenly, e.g. 32000 samples with rows 2 gives two rows of 16000,
    // and lens needs one entry per row. The rows == 0 test also keeps the division below from
    // dividing by zero.
    if (rows == 0 || waveforms.size() % rows != 0 || lens.size() != rows)
        return std::unexpected(SpeechModelError::inference(fmt::format(
            "{} samples with {} lengths do not form {} rows", waveforms.size(), lens.size(), rows)));

    // Features.
    const std::array<int64_t, 2> wave_shape{static_cast<int64_t>(rows), static_cast<int64_t>(waveforms.size() / rows)};
    const std::array<int64_t, 1> lens_shape{static_cast<int64_t>(rows)};
    // The samples are copied into the tensor, so the caller's span is only read here.
    auto wave = ort::Value::tensor<float>(waveforms, wave_shape);
    if (!wave) return std::unexpected(SpeechModelError::from_ort(wave.error()));
    auto wave_lens = ort::Value::tensor<int64_t>(lens, lens_shape);
    if (!wave_lens) return std::unexpected(SpeechModelError::from_ort(wave_lens.error()));
    static const std::array<std::string, 2> kPreIn{"waveforms", "waveforms_lens"};
    static const std::array<std::string, 2> kPreOut{"features", "features_lens"};
    // Outputs are checked before the run so that a renamed output gives a precise error.
    if (auto ok = require_outputs(preprocessor_, kPreOut); !ok) return std::unexpected(ok.error());
    const std::array<const ort::OrtValue*, 2> pre_inputs{wave->get(), wave_lens->get()};
    auto features = run(preprocessor_, kPreIn, pre_inputs, kPreOut);
    if (!features) return std::unexpected(features.error());
    // Both checks only confirm the element types the encoder expects; the views themselves are
    // thrown away.
    if (auto f = tensor_data<float>((*features)[0]); !f) return std::unexpected(f.error());
    if (auto l = tensor_data<int64_t>((*features)[1]); !l) return std::unexpected(l.error());

    // Encoder: the feature tensors go in as they came out.
    static const std::array<std::string, 2> kEncIn{"audio_signal", "length"};
    static const std::array<std::string, 2> kEncOut{"outputs", "encoded_lengths"};
    if (auto ok = require_outputs(encoder_, kEncOut); !ok) return std::unexpected(ok.error());
    const std::array<const ort::OrtValue*, 2> enc_inputs{(*features)[0].get(), (*features)[1].get()};
    auto encoded = run(encoder_, kEncIn, enc_inputs, kEncOut);
    if (!encoded) return std::unexpected(encoded.error());
    // The feature tensors are no longer needed once the encoder has run, so they are released
    // before decoding.
    features->clear();
    auto enc_info = tensor_info((*encoded)[0]);
    if (!enc_info) return std::unexpected(enc_info.error());
    auto enc_data = tensor_data<float>((*encoded)[0]);
    if (!enc_data) return std::unexpected(enc_data.error());
    auto enc_lens = tensor_data<int64_t>((*encoded)[1]);
    if (!enc_lens) return std::unexpected(enc_lens.error());
    if (enc_info->shape.size() != 3)
        return std::unexpected(SpeechModelError::inference(
            fmt::format("Encoder output has shape {}, expected [batch, width, frames]", shape_text(enc_info->shape))));
    // For an encoder output of shape [2, 1024, 150], batch is 2, width 1024 and frames 150.
    const auto batch = static_cast<std::size_t>(enc_info->shape[0]);
    const auto width = static_cast<std::size_t>(enc_info->shape[1]);
    const auto frames = static_cast<std::size_t>(enc_info->shape[2]);
    if (enc_lens->size() != batch)
        return std::unexpected(SpeechModelError::inference(
            fmt::format("Encoder returned {} encoded lengths for {} rows", enc_lens->size(), batch)));

    std::vector<ParakeetResult> results;
    results.reserve(batch);
    std::vector<float> row_frames;  // one row as [frames, width]
    for (std::size_t b = 0; b < batch; ++b) {
        // Frames past the encoder output are never read: a longer encoded
        // length is cut to the frames there are.
        const auto valid = static_cast<std::size_t>(std::clamp<int64_t>((*enc_lens)[b], 0, static_cast<int64_t>(frames)));
        // The buffer is reused for every row; assign resizes it and overwrites any earlier
        // contents.
        row_frames.assign(valid * width, 0.0f);
        // Rows are laid out [batch, width, frames], so row b starts b * width * frames floats into
        // the data.
        const float* row = enc_data->data() + b * width * frames;
        for (std::size_t d = 0; d < width; ++d)
            for (std::size_t t = 0; t < valid; ++t) row_frames[t * width + d] = row[d * frames + t];
        // decode_row borrows row_frames in place, so the buffer must not change until it returns.
        auto result = decode_row(row_frames, width, valid);
        if (!result) return std::unexpected(result.error());
        results.push_back(std::move(*result));
    }
    return results;
}

// `frames` is [frame_count, width]: one frame is a contiguous run that the
// frame tensor reads in place.
Expected<ParakeetResult> ParakeetModel::decode_row(std::span<float> frames, std::size_t width,
                                                   std::size_t frame_count) const {
    // Each row starts from zero states, so no state carries over between rows of a batch.
    auto state1 = initial_state(decoder_joint_, "input_states_1");
    if (!state1) return std::unexpected(state1.error());
    auto state2 = initial_state(decoder_joint_, "input_states_2");
    if (!state2) return std::unexpected(state2.error());

    static const std::array<std::string, 5> kIn{"encoder_outputs", "targets", "target_length", "input_states_1",
                                                "input_states_2"};
    static const std::array<std::string, 3> kOut{"outputs", "output_states_1", "output_states_2"};

    // The target and its length live here; their tensors read them in place.
    int32_t target = blank_idx_;
    int32_t target_length = 1;
    const std::array<int64_t, 2> target_shape{1, 1};
    const std::array<int64_t, 1> length_shape{1};
    // These tensors point at local variables, so they must never outlive this call.
    auto target_value = ort::Value::borrow(ort::kInt32, &target, sizeof target, target_shape);
    if (!target_value) return std::unexpected(SpeechModelError::from_ort(target_value.error()));
    auto length_value = ort::Value::borrow(ort::kInt32, &target_length, sizeof target_length, length_shape);
    if (!length_value) return std::unexpected(SpeechModelError::from_ort(length_value.error()));

    std::vector<int64_t> emitted;
    std::vector<uint64_t> emitted_frames;
    const std::array<int64_t, 3> frame_shape{1, static_cast<int64_t>(width), 1};
    ort::Value frame_value;
    // SIZE_MAX marks that no frame tensor exists yet; a tensor is built only when t changes, so
    // repeated emissions on one frame reuse it.
    std::size_t frame_value_at = SIZE_MAX;
    bool outputs_checked = false;
    int symbols = 0;
    std::size_t t = 0;
    while (t < frame_count) {
        if (frame_value_at != t) {
            auto v = ort::Value::borrow(ort::kFloat, frames.data() + t * width, width * sizeof(float), frame_shape);
            if (!v) return std::unexpected(SpeechModelError::from_ort(v.error()));
            frame_value = std::move(*v);
            frame_value_at = t;
        }
        // The model is fed the last emitted token, or blank before anything has been emitted.
        target = emitted.empty() ? blank_idx_ : static_cast<int32_t>(emitted.back());
        // The output names are checked once per row, on the first step, not on every run.
        if (!outputs_checked) {
            if (auto ok = require_outputs(decoder_joint_, kOut); !ok) return std::unexpected(ok.error());
            outputs_checked = true;
        }
        const std::array<const ort::OrtValue*, 5> inputs{frame_value.get(), target_value->get(), length_value->get(),
                                                    state1->get(), state2->get()};
        auto out = run(decoder_joint_, kIn, inputs, kOut);
        if (!out) return std::unexpected(out.error());

        auto logits_info = tensor_info((*out)[0]);
        if (!logits_info) return std::unexpected(logits_info.error());
        auto logits_all = tensor_data<float>((*out)[0]);
        if (!logits_all) return std::unexpected(logits_all.error());
        // Both output states must be float tensors with three dimensions before either can replace
        // the current state.
        for (std::size_t i = 1; i <= 2; ++i) {
            auto info = tensor_info((*out)[i]);
            if (!info) return std::unexpected(info.error());
            if (auto d = tensor_data<float>((*out)[i]); !d) return std::unexpected(d.error());
            if (info->shape.size() != 3)
                return std::unexpected(SpeechModelError::from_shape_error(
                    fmt::format("{} has shape {}, expected 3 dimensions", kOut[i], shape_text(info->shape))));
        }
        if (logits_info->shape.empty() || logits_info->shape[0] < 1)
            return std::unexpected(SpeechModelError::from_shape_error(
                fmt::format("Logits of shape {} have no index 0 on their first axis", shape_text(logits_info->shape))));
        // Index 0 of the first axis is the first 1/shape[0] of the data; only
        // the vocabulary's share is read (TDT duration logits follow it).
        const std::size_t per_row = logits_all->size() / static_cast<std::size_t>(logits_info->shape[0]);
        const std::size_t used = std::min(per_row, vocab_.size());
        const auto logits = logits_all->first(used);

        // Empty logits count as blank, so the frame advances and the loop still ends.
        const std::size_t k = logits.empty() ? static_cast<std::size_t>(blank_idx_) : argmax_last(logits);
        if (k == static_cast<std::size_t>(blank_idx_)) {
            ++t;
            symbols = 0;
            continue;  // the states of a blank step are dropped
        }
        // k is below used, which is at most vocab_.size(), so each emitted id indexes the
        // vocabulary.
        emitted.push_back(static_cast<int64_t>(k));
        emitted_frames.push_back(t);
        *state1 = std::move((*out)[1]);
        *state2 = std::move((*out)[2]);
        // After ten emissions on one frame the frame advances without waiting for a blank, so no
        // frame can take more than ten joint runs.
        if (++symbols == kMaxSymbolsPerFrame) {
            ++t;
            symbols = 0;
        }
    }

    ParakeetResult result;
    std::string joined;
    result.tokens.reserve(emitted.size());
    for (int64_t id : emitted) {
        // Tokens are joined with no separator; any spacing comes from the tokens themselves and is
        // then normalised by clean_parakeet_whitespace.
        result.tokens.push_back(vocab_[static_cast<std::size_t>(id)]);
        joined += result.tokens.back();
    }
    result.text = clean_parakeet_whitespace(joined);
    // There is exactly one timestamp for each token, in emission order.
    result.timestamps = frames_to_seconds(emitted_frames);
    return result;
}

Expected<EngineTranscription> ParakeetModel::transcribe_one(std::span<const float> samples) const {
    // The single length equals the sample count, so the whole waveform counts as valid audio.
    const std::array<int64_t, 1> lens{static_cast<int64_t>(samples.size())};
    auto results = transcribe(samples, 1, lens);
    if (!results) return std::unexpected(results.error());
    // This happens only when the encoder reports a batch of zero rows.
    if (results->empty()) return std::unexpected(SpeechModelError::inference("No transcription result returned"));
    // Only the text of the single row is kept; the second field is left empty.
    return EngineTranscription{std::move(results->front().text), std::nullopt};
}

}  // namespace sorvanta::speech_models::onnx
