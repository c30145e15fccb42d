/*
 * Loads a whisper.cpp model on ggml's CPU backend, plus the Vulkan backend unless GPU use is
 * turned off, and runs full transcriptions with it. load_with_gpu() installs the log forwarding,
 * makes sure the CPU backend is registered, then registers Vulkan and picks a GPU device. It
 * checks the path and the model file, then creates the context and the one state the model keeps.
 * transcribe() builds the decoding parameters with full_params() and hands them to run_full().
 * run_full() calls whisper.cpp on that state and gathers the segments and the text.
 */
#include "speech_models/whisper_cpp/whisper_cpp.h"

#include "platform/log.h"
#include "speech_models/accelerator_choice.h"
#include "speech_models/whisper_cpp/cpu_backend.h"
#include "speech_models/whisper_cpp/model_file.h"
#include "platform/utf8.h"
#include "speech_models/whisper_cpp/params.h"
#include "speech_models/whisper_cpp/vulkan_backend.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

namespace sorvanta::speech_models::whisper_cpp {
namespace {

constexpr const char* kGpuTarget = "speech_models::whisper_cpp::gpu";
constexpr const char* kWhisperTarget = "whisper_cpp";

// whisper.cpp and ggml write a line in pieces (GGML_LOG_LEVEL_CONT continues
// the previous one); pieces are gathered per thread and written as one line.
void forward_whisper_log(ggml_log_level level, const char* text, void*) {
    // Each thread keeps its own unfinished line, so pieces from threads logging at the same time
    // are never mixed.
    thread_local std::string pending;
    thread_local log::Level pending_level = log::Level::info;
    // A continuation piece keeps the level of the line it continues. Levels other than error, warn
    // and info become debug.
    if (level != GGML_LOG_LEVEL_CONT) {
        pending_level = level == GGML_LOG_LEVEL_ERROR ? log::Level::error
                        : level == GGML_LOG_LEVEL_WARN ? log::Level::warn
                        : level == GGML_LOG_LEVEL_INFO ? log::Level::info
                                                       : log::Level::debug;
    }
    if (text != nullptr) pending += text;
    // Nothing is written until a piece ends in a newline: "loading" followed by a continuation "
    // model\n" gives the single line "loading model".
    if (pending.empty() || pending.back() != '\n') return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
    // After trailing newlines and carriage returns are dropped, a line that is empty is discarded
    // and not logged.
    if (!pending.empty() && log::enabled(pending_level, kWhisperTarget)) log::write(pending_level, kWhisperTarget, pending);
    pending.clear();
}

// Mesa's lavapipe and other CPU rasterisers can be listed as Vulkan GPUs.
// ggml's flash-attention shaders give wrong results (or crash) on them, so
// such a device runs with flash attention off. ggml describes a Vulkan
// device by its name, which is how the device is found here.
bool is_software_vulkan_device(const std::string& name) {
    auto backend = vulkan_backend();
    // When the Vulkan module is not available, the device counts as a hardware one.
    return backend && (*backend)->is_software_device(name.c_str()) != 0;
}

// The byte index of the first ill-formed UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const platform::Utf8Char c = platform::decode_utf8(text, pos);
        // Returns the position where decoding failed; a valid character moves on by its decoded
        // length.
        if (!c.valid) return pos;
        pos += c.length;
    }
    return std::nullopt;
}

}  // namespace

void install_whisper_log_hook() {
    static std::once_flag once;
    // call_once makes repeated and concurrent calls install the hook only once.
    std::call_once(once, [] { whisper_log_set(forward_whisper_log, nullptr); });
}

std::vector<GpuDeviceInfo> list_gpu_devices() {
    std::vector<GpuDeviceInfo> out;
    const std::size_t count = ggml_backend_dev_count();
    for (std::size_t i = 0; i < count; ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        const auto type = ggml_backend_dev_type(dev);
        // Only GPU and integrated GPU devices are listed; the CPU device and any other kind are
        // skipped.
        if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
        GpuDeviceInfo info;
        // The ordinal counts listed GPUs, not registry positions: with a registry of CPU, GPU A,
        // GPU B, the two GPUs get ordinals 0 and 1.
        info.ordinal = static_cast<int32_t>(out.size());
        const char* description = ggml_backend_dev_description(dev);
        info.name = description != nullptr ? description : fmt::format("GPU {}", info.ordinal);
        std::size_t free = 0, total = 0;
        ggml_backend_dev_memory(dev, &free, &total);
        info.free_memory = free;
        info.total_memory = total;
        info.integrated = type == GGML_BACKEND_DEVICE_TYPE_IGPU;
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<std::size_t> choose_gpu_device(std::span<const GpuDeviceInfo> devices) {
    // Stays empty for an empty list; otherwise the first device seeds the comparison.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!best) {
            best = i;
            continue;
        }
        // A dedicated device beats an integrated one whatever its memory, and between two of the
        // same kind the larger total memory wins: an integrated 8 GiB device and a dedicated 4 GiB
        // one give the dedicated one.
        const auto& a = devices[i];
        const auto& b = devices[*best];
        // ">=" on a full tie lets the later device win.
        if (a.integrated != b.integrated ? !a.integrated : a.total_memory >= b.total_memory) best = i;
    }
    return best;
}

std::string gpu_choice_line(const GpuDeviceInfo& device) {
    // Memory is shown in whole mebibytes by integer division: 4294967296 bytes shows as 4096 MB.
    return fmt::format("Auto-selected GPU device {} '{}' ({}, {} MB VRAM)", device.ordinal, device.name,
                       device.integrated ? "Integrated" : "Dedicated", device.total_memory / 1048576);
}

void WhisperCppModel::StateDeleter::operator()(whisper_state* s) const { whisper_free_state(s); }

std::expected<WhisperCppModel, SpeechModelError> WhisperCppModel::load_with_gpu(const std::filesystem::path& path) {
    install_whisper_log_hook();
    const uint8_t mode = whisper_gpu_mode_choice().load();

    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A path whose status cannot be read counts as not found, the same as a missing one.
    if (ec || !std::filesystem::exists(status)) return std::unexpected(SpeechModelError::model_not_found(path.string()));

    // whisper.cpp needs ggml's CPU backend for every model, on the GPU too.
    if (auto cpu = cpu_backend(); !cpu)
        return std::unexpected(SpeechModelError::inference(fmt::format("whisper.cpp's CPU code could not be loaded: {}", cpu.error())));

    WhisperCppModel model;
    // Mode 1 means CPU only; every other mode tries the GPU.
    model.use_gpu_ = mode != 1;
    if (model.use_gpu_) {
        // Vulkan is ggml's only GPU backend here; it joins the device
        // registry now, never for CPU-only runs.
        register_vulkan_backend();
        // Listing comes after registration, so Vulkan devices are included. When no GPU device
        // exists, the model keeps its default device and flash-attention setting.
        auto devices = list_gpu_devices();
        if (auto chosen = choose_gpu_device(devices)) {
            const auto& device = devices[*chosen];
            SV_LOG_INFO(kGpuTarget, "{}", gpu_choice_line(device));
            model.gpu_device_ = device.ordinal;
            if (is_software_vulkan_device(device.name)) {
                model.flash_attn_ = false;
                SV_LOG_INFO(kGpuTarget, "Flash attention off on '{}' (a software Vulkan device)", device.name);
            }
        }
    }

    const std::string& native = path.native();
    // whisper.cpp gets the path as a C string, so the path is checked as UTF-8 first and then for
    // a zero byte, which would cut it short.
    if (auto bad = first_invalid_utf8(native))
        return std::unexpected(SpeechModelError::inference(
            fmt::format("The model path is not valid UTF-8 text (invalid byte at index {})", *bad)));
    if (auto nul = native.find('\0'); nul != std::string::npos)
        return std::unexpected(
            SpeechModelError::inference(fmt::format("A null byte was detected in a user-provided string. Index: {}", nul)));

    // whisper.cpp reads a damaged file past its end and takes a file with no
    // weights for an empty test model; neither may reach it.
    if (auto checked = check_whisper_model_file(path); !checked) {
        // The detailed reason goes only to the log; the caller gets the same error as when
        // whisper.cpp itself fails to create a context.
        SV_LOG_ERROR(kWhisperTarget, "{} is not a usable model file: {}", path.string(), checked.error());
        return std::unexpected(SpeechModelError::inference("Failed to create a new whisper context."));
    }
    const auto cparams = context_params(mode, model.gpu_device_, model.flash_attn_);
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(native.c_str(), cparams);
    if (ctx == nullptr) return std::unexpected(SpeechModelError::inference("Failed to create a new whisper context."));
    // The context is owned by a shared_ptr that frees it with whisper_free; if creating the state
    // fails below, dropping `model` frees the context.
    model.context_ = std::shared_ptr<whisper_context>(ctx, whisper_free);
    whisper_state* state = whisper_init_state(ctx);
    if (state == nullptr) return std::unexpected(SpeechModelError::inference("Failed to create a new whisper context."));
    // The state belongs to this model and is freed through StateDeleter; every transcription runs
    // on it.
    model.state_.reset(state);
    return model;
}

std::expected<EngineTranscription, SpeechModelError> WhisperCppModel::transcribe(std::span<const float> samples,
                                                                                 const std::optional<std::string>& language,
                                                                                 const std::optional<std::string>& prompt,
                                                                                 int threads) {
    auto params = full_params(language, prompt, threads);
    if (!params) return std::unexpected(params.error());
    return run_full(*this, *params, samples);
}

std::expected<EngineTranscription, SpeechModelError> WhisperCppModel::transcribe(std::span<const int16_t> samples,
                                                                                 const std::optional<std::string>& language,
                                                                                 const std::optional<std::string>& prompt,
                                                                                 int threads) {
    std::vector<float> converted(samples.size());
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0, the float range the other
    // overload takes; `converted` outlives that call.
    for (std::size_t i = 0; i < samples.size(); ++i) converted[i] = static_cast<float>(samples[i]) / 32768.0f;
    return transcribe(std::span<const float>(converted), language, prompt, threads);
}

// ------------------------------------------------------------ parameters

whisper_context_params context_params(uint8_t gpu_mode, int gpu_device, bool flash_attn) {
    whisper_context_params p = whisper_context_default_params();
    // This is the same rule as the model's use_gpu_: only mode 1 turns the GPU off.
    p.use_gpu = gpu_mode != 1;
    p.flash_attn = flash_attn;
    p.gpu_device = gpu_device;
    p.dtw_token_timestamps = false;
    p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    p.dtw_n_top = -1;
    p.dtw_aheads = whisper_aheads{0, nullptr};
    p.dtw_mem_size = 1024 * 1024 * 128;
    return p;
}

std::expected<whisper_full_params, SpeechModelError> full_params(const std::optional<std::string>& language,
                                                                 const std::optional<std::string>& prompt, int threads) {
    // A zero byte is refused because these strings are handed on as C strings, and a zero byte
    // would end them early.
    if (language && language->find('\0') != std::string::npos)
        return std::unexpected(SpeechModelError::inference("Language contains null byte"));
    if (prompt && prompt->find('\0') != std::string::npos)
        return std::unexpected(SpeechModelError::inference("Initial prompt contains null byte"));
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    p.beam_search.beam_size = 3;
    p.beam_search.patience = -1.0f;
    // A count of 0 or less keeps the thread count from whisper_full_default_params.
    if (threads > 0) p.n_threads = threads;
    p.translate = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.no_speech_thold = 0.2f;
    // Without a prompt, the initial prompt from whisper_full_default_params stays.
    if (prompt) p.initial_prompt = prompt->c_str();
    p.language = language ? language->c_str() : nullptr;
    return p;
}

std::string whisper_full_error_text(int code) {
    // Only these codes get their own text; any other non-zero code is reported with its number.
    switch (code) {
        case -2: return "Failed to calculate the spectrogram.";
        case -6: return "Failed to run the encoder.";
        case -8:
        case -9: return "Failed to run the decoder.";
        default: return fmt::format("Generic whisper error. Error code: {}", code);
    }
}

std::expected<EngineTranscription, SpeechModelError> run_full(WhisperCppModel& model, const whisper_full_params& params,
                                                              std::span<const float> samples) {
    if (samples.empty()) return std::unexpected(SpeechModelError::inference("Input sample buffer was empty."));
    // whisper_full takes the sample count as an int, so a longer buffer is refused here before the
    // cast.
    if (samples.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(SpeechModelError::inference("Input sample buffer is too long."));
    const int rc = whisper_full_with_state(model.context(), model.state(), params, samples.data(), static_cast<int>(samples.size()));
    if (rc != 0) return std::unexpected(SpeechModelError::inference(whisper_full_error_text(rc)));

    EngineTranscription out;
    std::string text;
    std::vector<EngineSegment> segments;
    const int count = whisper_full_n_segments_from_state(model.state());
    for (int i = 0; i < count; ++i) {
        const char* raw = whisper_full_get_segment_text_from_state(model.state(), i);
        if (raw == nullptr) return std::unexpected(SpeechModelError::inference("Whisper returned a null pointer."));
        std::string_view piece(raw);
        if (auto bad = first_invalid_utf8(piece))
            return std::unexpected(SpeechModelError::inference(fmt::format(
                "Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.", *bad, 1)));
        const int64_t t0 = whisper_full_get_segment_t0_from_state(model.state(), i);
        const int64_t t1 = whisper_full_get_segment_t1_from_state(model.state(), i);
        // whisper.cpp gives segment times in units of 10 ms, so dividing by 100 gives seconds: t0
        // = 250 becomes 2.5 s.
        segments.push_back({std::string(piece), static_cast<float>(t0) / 100.0f, static_cast<float>(t1) / 100.0f});
        text += piece;
    }
    // Segments keep their own spacing; only the joined text is trimmed of white space at both
    // ends.
    out.text = std::string(platform::trim_white_space(text));
    out.segments = std::move(segments);
    return out;
}

}  // namespace sorvanta::speech_models::whisper_cpp
