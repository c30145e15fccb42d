#pragma once
// RAII wrappers over the ONNX Runtime C API (see ort_api.h): the process-wide
// environment, session options, sessions and tensors. Every failure is an
// error text from ONNX Runtime (or ours, for misuse such as a wrong tensor
// type); nothing here throws.
#include "speech_models/onnx/ort_api.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvanta::speech_models::ort {

template <typename T>
using Result = std::expected<T, std::string>;

// The process-wide environment, created by the first call (telemetry off,
// ONNX Runtime's own log routed to our log under the target "onnxruntime").
// Requires a loaded library. Creating it costs more than loading the library,
// so only the sessions that need it create it. One attempt is made: a failure
// is kept and returned to every later call, and reported once, when it
// happens, to the handler set below.
Result<OrtEnv*> environment();

// Called once, with ONNX Runtime's error text, when creating the environment
// fails (from the thread that tried). Set it before any thread may need the
// environment.
using EnvironmentFailureHandler = void (*)(const std::string& reason);
void set_environment_failure_handler(EnvironmentFailureHandler handler);

struct TensorInfo {
    int element_type = kUndefined;
    std::vector<int64_t> shape;  // -1 for a symbolic dimension
};
std::string describe(const TensorInfo& info);  // "tensor(float)[-1,576]"

class SessionOptions {
public:
    static Result<SessionOptions> create();
    OrtSessionOptions* get() const { return ptr_.get(); }
    Result<void> set_graph_optimization_level(int level);
    Result<void> set_execution_mode(int mode);  // 0 sequential, 1 parallel
    Result<void> set_intra_op_threads(int n);
    // Tensors made during a run come from the system allocator rather than
    // ONNX Runtime's own arena.
    Result<void> disable_cpu_mem_arena();
    Result<void> add_config_entry(const std::string& key, const std::string& value);

private:
    struct Deleter { void operator()(OrtSessionOptions* p) const; };
    std::unique_ptr<OrtSessionOptions, Deleter> ptr_;
};

class Value {
public:
    Value() = default;
    explicit Value(OrtValue* v) : ptr_(v) {}
    // Copies `data` into a new tensor owned by ONNX Runtime.
    template <typename T>
    static Result<Value> tensor(std::span<const T> data, std::span<const int64_t> shape);
    static Result<Value> tensor_bytes(int element_type, const void* data, std::size_t bytes, std::span<const int64_t> shape);
    // A tensor over memory the caller owns and keeps alive (no copy).
    static Result<Value> borrow(int element_type, void* data, std::size_t bytes, std::span<const int64_t> shape);

    OrtValue* get() const { return ptr_.get(); }
    OrtValue* release() { return ptr_.release(); }
    explicit operator bool() const { return static_cast<bool>(ptr_); }

    Result<TensorInfo> info() const;
    // Typed view of the tensor's data; fails when the element type differs.
    template <typename T>
    Result<std::span<T>> data() const;

private:
    struct Deleter { void operator()(OrtValue* p) const; };
    std::unique_ptr<OrtValue, Deleter> ptr_;
};

template <typename T> constexpr int element_type_of();
template <> constexpr int element_type_of<float>() { return kFloat; }
template <> constexpr int element_type_of<int32_t>() { return kInt32; }
template <> constexpr int element_type_of<int64_t>() { return kInt64; }
template <> constexpr int element_type_of<uint8_t>() { return kUint8; }
template <> constexpr int element_type_of<bool>() { return kBool; }

class Session {
public:
    static Result<Session> from_file(const std::filesystem::path& path, const SessionOptions& options);
    static Result<Session> from_memory(std::span<const unsigned char> model, const SessionOptions& options);

    OrtSession* get() const { return ptr_.get(); }
    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }
    const std::vector<TensorInfo>& input_infos() const { return input_infos_; }
    const std::vector<TensorInfo>& output_infos() const { return output_infos_; }

    // Runs with the given inputs (by name, in any order) and returns the
    // requested outputs in the order asked.
    Result<std::vector<Value>> run(std::span<const std::string> input_names, std::span<const OrtValue* const> inputs,
                                   std::span<const std::string> output_names) const;
    // A value of the model's custom metadata map, or nullopt.
    Result<std::optional<std::string>> metadata(const std::string& key) const;

    // How often run() was called on this session and the time spent inside
    // ONNX Runtime's Run, so benchmarks can tell our own overhead apart and
    // tests can count the steps of a decoder loop.
    struct RunStats {
        uint64_t runs = 0;
        uint64_t nanoseconds = 0;
    };
    RunStats run_stats() const;

private:
    struct Deleter { void operator()(OrtSession* p) const; };
    struct Counters {
        std::atomic<uint64_t> runs{0};
        std::atomic<uint64_t> nanoseconds{0};
    };
    Result<void> read_io();
    std::unique_ptr<OrtSession, Deleter> ptr_;
    std::unique_ptr<Counters> counters_ = std::make_unique<Counters>();
    std::vector<std::string> input_names_, output_names_;
    std::vector<TensorInfo> input_infos_, output_infos_;
};

// Tensors bound to a session's inputs and outputs by name once, for a model
// run again and again on the same tensors: a run then looks up no names and
// writes its outputs into the bound tensors. The tensors must outlive the
// binding.
class IoBinding {
public:
    static Result<IoBinding> create(const Session& session);
    Result<void> bind_input(const char* name, const Value& value);
    Result<void> bind_output(const char* name, const Value& value);
    Result<void> run(const Session& session) const;

private:
    struct Deleter { void operator()(OrtIoBinding* p) const; };
    std::unique_ptr<OrtIoBinding, Deleter> ptr_;
};

template <typename T>
Result<Value> Value::tensor(std::span<const T> data, std::span<const int64_t> shape) {
    return tensor_bytes(element_type_of<T>(), data.data(), data.size_bytes(), shape);
}

Result<void*> tensor_data(const Value& v, int expected_type);

template <typename T>
Result<std::span<T>> Value::data() const {
    auto info_result = info();
    if (!info_result) return std::unexpected(info_result.error());
    auto raw = tensor_data(*this, element_type_of<T>());
    if (!raw) return std::unexpected(raw.error());
    std::size_t count = 1;
    for (auto d : info_result->shape) count *= static_cast<std::size_t>(d < 0 ? 0 : d);
    return std::span<T>(static_cast<T*>(*raw), count);
}

}  // namespace sorvanta::speech_models::ort
