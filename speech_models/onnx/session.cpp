/*
 * Builds ONNX Runtime sessions for the speech engines. create_session sets the session options,
 * adds the CUDA provider through a raw API table entry with a locally declared options struct,
 * opens the file and logs each input and output. requested_execution_providers reports the same
 * provider choice for tests. resolve_model_file prefers the int8 variant of a model file. Both
 * provider functions read onnx_execution_provider_choice on every call, so a change affects only
 * sessions made afterwards.
 */
#include "speech_models/onnx/session.h"

#include "platform/log.h"
#include "speech_models/accelerator_choice.h"

#include <cstdint>

namespace sorvanta::speech_models::onnx {
namespace {

constexpr const char* kTarget = "speech_models::onnx::session";

// ONNX Runtime's CUDA provider options, default values as the library documents them.
struct CudaProviderOptions {
    int device_id = 0;
    int cudnn_conv_algo_search = 0;  // exhaustive
    size_t gpu_mem_limit = SIZE_MAX;
    int arena_extend_strategy = 0;
    int do_copy_in_default_stream = 1;
    int has_user_compute_stream = 0;
    void* user_compute_stream = nullptr;
    void* default_memory_arena_cfg = nullptr;
    int tunable_op_enable = 0;
    int tunable_op_tuning_enable = 0;
    int tunable_op_max_tuning_duration_ms = 0;
};

constexpr std::size_t kAppendExecutionProviderCuda = 152;  // SessionOptionsAppendExecutionProvider_CUDA (API 3)

}  // namespace

std::vector<std::string> requested_execution_providers() {
    // Only the value 1 gives CPU alone; every other value puts CUDA first.
    if (onnx_execution_provider_choice().load() == 1) return {"CPUExecutionProvider"};
    return {"CUDAExecutionProvider", "CPUExecutionProvider"};
}

ort::Result<ort::Session> create_session(const std::filesystem::path& path) {
    auto options = ort::SessionOptions::create();
    if (!options) return std::unexpected(options.error());
    if (auto r = options->set_graph_optimization_level(3); !r) return std::unexpected(r.error());
    if (auto r = options->set_execution_mode(1); !r) return std::unexpected(r.error());
    if (onnx_execution_provider_choice().load() != 1) {
        CudaProviderOptions cuda;
        // Fetches the function pointer at that table index and calls it through this signature.
        auto append = ort::api<ort::OrtStatus* (*)(ort::OrtSessionOptions*, const CudaProviderOptions*)>(
            static_cast<ort::ApiIndex>(kAppendExecutionProviderCuda));
        // A failed CUDA registration only logs a warning, and the session is still built without
        // it.
        if (auto r = ort::check(append(options->get(), &cuda)); !r)
            SV_LOG_WARN("onnxruntime", "Failed to register CUDAExecutionProvider, continuing without it: {}", r.error());
    }
    // The CPU provider is always there as the last one.
    auto session = ort::Session::from_file(path, *options);
    if (!session) return session;
    // The check avoids building type descriptions when info logging is off.
    if (log::enabled(log::Level::info, kTarget)) {
        for (size_t i = 0; i < session->input_names().size(); ++i)
            SV_LOG_INFO(kTarget, "Model input: name={}, type={}", session->input_names()[i], ort::describe(session->input_infos()[i]));
        for (size_t i = 0; i < session->output_names().size(); ++i)
            SV_LOG_INFO(kTarget, "Model output: name={}, type={}", session->output_names()[i], ort::describe(session->output_infos()[i]));
    }
    return session;
}

std::filesystem::path resolve_model_file(const std::filesystem::path& dir, const std::string& base) {
    auto quantised = dir / (base + ".int8.onnx");
    std::error_code ec;
    // An error while checking counts as "not there", so the plain file is used.
    if (std::filesystem::exists(quantised, ec)) {
        SV_LOG_INFO(kTarget, "Loading {} model: {}", "int8", quantised.string());
        return quantised;
    }
    SV_LOG_WARN(kTarget, "{} model not found at {}, falling back to {}.onnx", "int8", quantised.string(), base);
    return dir / (base + ".onnx");
}

}  // namespace sorvanta::speech_models::onnx
