/*
 * Transcribes audio with an encoder-decoder ONNX pair. load locates the two model files and the
 * vocabulary, opens a session for each model and builds a token-to-id map. transcribe runs the
 * encoder once to get cross-attention keys and values, then steps the decoder greedily from a
 * language-specific prompt, choosing one token from the logits of the last position fed. Each step
 * feeds back the self-attention cache returned by the step before, starting from a zero-filled
 * buffer. Input names are matched against aliases, and outputs are requested only when the session
 * declares them, so a missing one surfaces as an error at lookup.
 */
#include "speech_models/onnx/cohere.h"

#include "platform/log.h"
#include "speech_models/decode/greedy.h"
#include "speech_models/decode/sentencepiece.h"
#include "speech_models/decode/vocab.h"
#include "speech_models/onnx/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace sorvanta::speech_models::onnx {
namespace {

// Log target passed to every SV_LOG_* call in this file.
constexpr const char* kTarget = "speech_models::onnx::cohere";

// The decoder's self-attention cache: layers, batch, heads, positions, head width.
constexpr std::array<int64_t, 5> kCacheShape{8, 1, 8, 1024, 128};
// Must equal the positions dimension of kCacheShape; it bounds the prompt length plus the
// generated tokens in transcribe.
constexpr std::size_t kCachePositions = 1024;
// Upper limit on decoder steps per call, cut further so that the prompt and the new tokens fit in
// kCachePositions.
constexpr std::size_t kMaxNewTokens = 512;

// Accepted file names in priority order; the first entry is also the name reported when none is
// found, and the same holds for the next two arrays.
constexpr std::array<std::string_view, 2> kEncoderNames{"cohere-encoder.int4.onnx", "encoder_model.int4.onnx"};
constexpr std::array<std::string_view, 2> kDecoderNames{"cohere-decoder.int4.onnx", "decoder_model_merged.int4.onnx"};
constexpr std::array<std::string_view, 2> kVocabNames{"tokens.txt", "vocabulary.txt"};

// Output names requested from the encoder (cross keys and values) and from the decoder (logits and
// the updated self-attention caches).
const std::string kLogits = "logits";
const std::string kCrossK = "n_layer_cross_k";
const std::string kCrossV = "n_layer_cross_v";
const std::string kSelfKOut = "out_n_layer_self_k_cache";
const std::string kSelfVOut = "out_n_layer_self_v_cache";

template <typename T>
using Expected = std::expected<T, SpeechModelError>;

// Product of the cache dimensions: 8 * 1 * 8 * 1024 * 128 = 8,388,608 floats, or 32 MiB at four
// bytes each.
std::size_t cache_elements() {
    std::size_t n = 1;
    for (auto d : kCacheShape) n *= static_cast<std::size_t>(d);
    return n;
}

// Releases the calloc-ed zero cache; it pairs with std::calloc, so it must not hold memory
// obtained from new.
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

// Exact, case-sensitive match against a list of declared names.
bool declares(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs `session` asking for those of `wanted` that it declares; the outputs
// come back paired with their names so a missing one is reported when it is
// looked up (session_output_by_name).
struct NamedOutputs {
    std::vector<std::string> names;
    std::vector<ort::Value> values;
};

// Filters `wanted` down to the session's declared outputs before running, so the run never fails
// over an undeclared output name. The values come back in the same order as out.names, which
// output_named relies on. A failed run is converted from the runtime's error text to a
// SpeechModelError.
Expected<NamedOutputs> run_for(const ort::Session& session, std::span<const std::string> input_names,
                               std::span<const ort::OrtValue* const> inputs, std::span<const std::string> wanted) {
    NamedOutputs out;
    for (const auto& name : wanted)
        if (declares(session.output_names(), name)) out.names.push_back(name);
    auto values = session.run(input_names, inputs, out.names);
    if (!values) return std::unexpected(SpeechModelError::from_ort(values.error()));
    out.values = std::move(*values);
    return out;
}

// Returns a pointer into `outputs` that is valid while `outputs` lives; nullptr when the name was
// not requested because the session does not declare it.
ort::Value* output_named(NamedOutputs& outputs, const std::string& name) {
    for (std::size_t i = 0; i < outputs.names.size(); ++i)
        if (outputs.names[i] == name) return &outputs.values[i];
    return nullptr;
}

// Moves the value out, so each name can be taken only once; a second call for the same name yields
// a moved-from value rather than an error.
Expected<ort::Value> session_output_by_name(NamedOutputs& outputs, const std::string& name) {
    ort::Value* v = output_named(outputs, name);
    if (v == nullptr) return std::unexpected(SpeechModelError::inference("Missing expected output: " + name));
    return std::move(*v);
}

}  // namespace

// Searches `folder` before `folder`/onnx and tries the names in order within each directory. A
// later alias in `folder` therefore wins over the first name in onnx. Filesystem errors are
// ignored, so a candidate that cannot be checked counts as absent.
Expected<std::filesystem::path> find_model_file(const std::filesystem::path& folder, std::span<const std::string_view> names,
                                                std::string_view reported) {
    for (const auto& dir : {folder, folder / "onnx"}) {
        for (auto name : names) {
            auto candidate = dir / name;
            std::error_code ec;
            if (std::filesystem::exists(candidate, ec)) return candidate;
        }
    }
    return std::unexpected(SpeechModelError::model_not_found((folder / reported).string()));
}

// Example: with declared {"input_ids", "offset"}, preferred "tokens" and alias "input_ids", the
// result is "input_ids". With neither name declared it returns "tokens", so the mismatch surfaces
// only when the session is run.
std::string resolve_input_name(std::span<const std::string> declared, std::string_view preferred,
                               std::span<const std::string_view> aliases) {
    auto has = [&](std::string_view n) { return std::find(declared.begin(), declared.end(), n) != declared.end(); };
    if (has(preferred)) return std::string(preferred);
    for (auto alias : aliases)
        if (has(alias)) return std::string(alias);
    return std::string(preferred);
}

// All three files are located before any session is opened, so a missing file fails without
// loading a model; the encoder is opened first, then the decoder, then the vocabulary is read.
Expected<CohereModel> CohereModel::load(const std::filesystem::path& model_dir) {
    auto encoder_path = find_model_file(model_dir, kEncoderNames, kEncoderNames[0]);
    if (!encoder_path) return std::unexpected(encoder_path.error());
    auto decoder_path = find_model_file(model_dir, kDecoderNames, kDecoderNames[0]);
    if (!decoder_path) return std::unexpected(decoder_path.error());
    auto vocab_path = find_model_file(model_dir, kVocabNames, kVocabNames[0]);
    if (!vocab_path) return std::unexpected(vocab_path.error());

    CohereModel model;
    SV_LOG_INFO(kTarget, "Loading Cohere encoder from {}...", encoder_path->string());
    auto encoder = create_session(*encoder_path);
    if (!encoder) return std::unexpected(SpeechModelError::from_ort(encoder.error()));
    model.encoder_ = std::move(*encoder);
    SV_LOG_INFO(kTarget, "Loading Cohere decoder from {}...", decoder_path->string());
    auto decoder = create_session(*decoder_path);
    if (!decoder) return std::unexpected(SpeechModelError::from_ort(decoder.error()));
    model.decoder_ = std::move(*decoder);

    auto vocab = decode::load_vocab(*vocab_path);
    if (!vocab) return std::unexpected(vocab.error());
    model.vocab_ = std::move(vocab->tokens);
    // Empty vocabulary entries get no id; if a token text repeats, the highest id wins because
    // later ids overwrite earlier ones.
    for (std::size_t id = 0; id < model.vocab_.size(); ++id)
        if (!model.vocab_[id].empty()) model.token_to_id_[model.vocab_[id]] = static_cast<int64_t>(id);
    // An encoder with no declared inputs falls back to the name "audio"; otherwise its first
    // declared input is used, whatever it is called.
    model.encoder_input_name_ = model.encoder_.input_names().empty() ? "audio" : model.encoder_.input_names().front();
    // Without an "<|endoftext|>" token, the end-of-sequence id keeps the member's default value.
    if (auto it = model.token_to_id_.find("<|endoftext|>"); it != model.token_to_id_.end()) model.eos_id_ = it->second;
    return model;
}

// Logs one warning per miss, so a vocabulary lacking a prompt token warns on every transcribe
// call.
std::optional<int64_t> CohereModel::token_id(std::string_view token) const {
    if (auto it = token_to_id_.find(std::string(token)); it != token_to_id_.end()) return it->second;
    SV_LOG_WARN(kTarget, "Prompt token not found in vocab: {}", token);
    return std::nullopt;
}

// Examples: nullopt or "auto" give "en", "zh-Hant" gives "zh", and "fr" stays "fr" only if
// "<|fr|>" is in the vocabulary. The "en" fallback itself is not checked against the vocabulary.
std::string CohereModel::resolve_language(std::optional<std::string_view> language) const {
    std::string code = "en";
    if (language) {
        if (*language == "zh-Hans" || *language == "zh-Hant")
            code = "zh";
        else if (*language != "auto")
            code = std::string(*language);
    }
    if (!token_to_id_.contains(fmt::format("<|{}|>", code))) code = "en";
    return code;
}

// The language token appears twice in the prompt. Tokens missing from the vocabulary are skipped,
// so the result can hold fewer than nine ids, or none.
std::vector<int64_t> CohereModel::prompt_ids(std::string_view language) const {
    const std::string language_token = fmt::format("<|{}|>", language);
    const std::array<std::string_view, 9> prompt{"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
                                                 language_token,       language_token,          "<|pnc|>",
                                                 "<|noitn|>",          "<|notimestamp|>",       "<|nodiarize|>"};
    std::vector<int64_t> ids;
    for (auto token : prompt)
        if (auto id = token_id(token)) ids.push_back(*id);
    return ids;
}

Expected<EngineTranscription> CohereModel::transcribe(std::span<const float> samples,
                                                      std::optional<std::string_view> language) const {
    if (samples.empty()) return EngineTranscription{};

    // With a nine-token prompt, max_new_tokens is min(512, 1024 - 9) = 512. A prompt of 1024 or
    // more ids allows no steps and yields an empty text.
    const std::vector<int64_t> prompt = prompt_ids(resolve_language(language));
    const std::size_t max_new_tokens =
        prompt.size() >= kCachePositions ? 0 : std::min(kMaxNewTokens, kCachePositions - prompt.size());

    // Cross-attention keys and values: computed once, fed to every step as
    // they are.
    const std::array<int64_t, 2> audio_shape{1, static_cast<int64_t>(samples.size())};
    auto audio = ort::Value::tensor<float>(samples, audio_shape);
    if (!audio) return std::unexpected(SpeechModelError::from_ort(audio.error()));
    const std::array<std::string, 1> encoder_inputs{encoder_input_name_};
    const std::array<const ort::OrtValue*, 1> encoder_values{audio->get()};
    const std::array<std::string, 2> encoder_outputs{kCrossK, kCrossV};
    // The encoder must declare both cross outputs; one it lacks is not requested, and the lookups
    // below report it as missing.
    auto encoded = run_for(encoder_, encoder_inputs, encoder_values, encoder_outputs);
    if (!encoded) return std::unexpected(encoded.error());
    // Once both cross tensors are taken, the audio tensor is released, because the decoder loop no
    // longer reads it.
    auto cross_k = session_output_by_name(*encoded, kCrossK);
    if (!cross_k) return std::unexpected(cross_k.error());
    auto cross_v = session_output_by_name(*encoded, kCrossV);
    if (!cross_v) return std::unexpected(cross_v.error());
    *audio = ort::Value();

    // Decoder input names vary between exports, so each is resolved from its aliases against the
    // names the decoder declares.
    const auto& declared = decoder_.input_names();
    using Aliases = std::initializer_list<std::string_view>;
    auto resolve = [&](std::string_view preferred, Aliases aliases) {
        return resolve_input_name(declared, preferred, std::span<const std::string_view>(aliases.begin(), aliases.size()));
    };
    // The order here must match the values array built in the loop: tokens, self keys, self
    // values, cross keys, cross values, offset.
    const std::array<std::string, 6> decoder_inputs{
        resolve("tokens", {"input_ids"}),
        resolve("in_n_layer_self_k_cache", {"past_key_values", "past_key_values.key"}),
        resolve("in_n_layer_self_v_cache", {"past_key_values.value"}),
        resolve(kCrossK, {"encoder_kv_cache.key"}),
        resolve(kCrossV, {"encoder_kv_cache.value"}),
        resolve("offset", {"cache_position"}),
    };
    const std::array<std::string, 3> decoder_outputs{kLogits, kSelfKOut, kSelfVOut};

    // The first step reads an all-zero cache; both caches may share it since
    // ONNX Runtime never writes to its inputs. Later steps feed the previous
    // step's output tensors straight back, so no step copies a cache.
    std::unique_ptr<float, FreeDeleter> zeros(static_cast<float*>(std::calloc(cache_elements(), sizeof(float))));
    // calloc returns zeroed memory, which serves as the first step's empty cache; a null pointer
    // is reported as out of memory.
    if (!zeros) return std::unexpected(SpeechModelError::inference("Out of memory for the decoder cache"));
    // borrow wraps the buffer without copying, so `zeros` must stay alive for as long as
    // zero_cache may be fed to a run.
    auto zero_cache = ort::Value::borrow(ort::kFloat, zeros.get(), cache_elements() * sizeof(float), kCacheShape);
    if (!zero_cache) return std::unexpected(SpeechModelError::from_ort(zero_cache.error()));
    ort::Value k_cache, v_cache;  // empty while the zero cache is in use
    const ort::OrtValue* k_in = zero_cache->get();
    const ort::OrtValue* v_in = zero_cache->get();

    decode::GreedyDecoder greedy(eos_id_);
    // The first step feeds the whole prompt at offset 0; later steps feed only the token just
    // chosen. Example with a nine-token prompt: step 0 feeds 9 tokens at offset 0, step 1 feeds 1
    // token at offset 9, and step 2 feeds 1 token at offset 10.
    std::vector<int64_t> feed = prompt;
    int64_t offset = 0;
    std::vector<int64_t> generated;
    for (std::size_t step = 0; step < max_new_tokens; ++step) {
        const std::array<int64_t, 2> tokens_shape{1, static_cast<int64_t>(feed.size())};
        auto tokens = ort::Value::tensor<int64_t>(feed, tokens_shape);
        if (!tokens) return std::unexpected(SpeechModelError::from_ort(tokens.error()));
        const std::array<int64_t, 1> offset_shape{1};
        // The offset is a fresh one-element int64 tensor built each step from the current count.
        auto offset_value = ort::Value::tensor<int64_t>(std::span<const int64_t>(&offset, 1), offset_shape);
        if (!offset_value) return std::unexpected(SpeechModelError::from_ort(offset_value.error()));
        const std::array<const ort::OrtValue*, 6> values{tokens->get(), k_in, v_in, cross_k->get(), cross_v->get(),
                                                    offset_value->get()};
        auto out = run_for(decoder_, decoder_inputs, values, decoder_outputs);
        if (!out) return std::unexpected(out.error());

        // The logits are looked up in place rather than moved out, since only one row of them is
        // read.
        ort::Value* logits = output_named(*out, kLogits);
        if (logits == nullptr) return std::unexpected(SpeechModelError::inference("Missing logits output"));
        auto info = logits->info();
        if (!info) return std::unexpected(SpeechModelError::from_ort(info.error()));
        auto data = logits->data<float>();
        if (!data) return std::unexpected(SpeechModelError::from_ort(data.error()));
        const auto& shape = info->shape;
        // The logits must be [batch, positions, width] with a row for every token fed, and only
        // the last fed position's row is used. Example: feeding 9 tokens with width V reads flat
        // elements 8V to 9V - 1.
        if (shape.size() != 3 || shape[0] < 1 || shape[1] < static_cast<int64_t>(feed.size()))
            return std::unexpected(SpeechModelError::from_shape_error(fmt::format(
                "Logits of shape [{}] have no row for position {} of the {} tokens fed", fmt::join(shape, ", "),
                feed.size() - 1, feed.size())));
        const auto width = static_cast<std::size_t>(shape[2]);
        const auto row = data->subspan((feed.size() - 1) * width, width);

        // When the greedy step returns no token, decoding stops, nothing is added to `generated`,
        // and that step's output caches go unused.
        auto token = greedy.step(row);
        if (!token) break;
        generated.push_back(*token);

        auto next_k = session_output_by_name(*out, kSelfKOut);
        if (!next_k) return std::unexpected(next_k.error());
        auto next_v = session_output_by_name(*out, kSelfVOut);
        if (!next_v) return std::unexpected(next_v.error());
        // Moving the new outputs into k_cache and v_cache releases the previous step's caches;
        // this is fine because the run that read them has finished.
        k_cache = std::move(*next_k);
        v_cache = std::move(*next_v);
        k_in = k_cache.get();
        v_in = v_cache.get();
        // After the first step, the wrapping tensor is reset before its buffer is freed, so no
        // tensor refers to released memory; later steps skip this because `zeros` is then null.
        if (zeros) {
            *zero_cache = ort::Value();
            zeros.reset();
        }
        // The offset advances by the number of tokens that the step just wrote into the cache.
        offset += static_cast<int64_t>(feed.size());
        feed.assign(1, *token);
    }
    // The generated ids are turned into text by sentencepiece detokenization against the
    // vocabulary; no segments are returned.
    return EngineTranscription{decode::sentencepiece_detokenize(vocab_, generated), std::nullopt};
}

}  // namespace sorvanta::speech_models::onnx
