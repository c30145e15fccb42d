/*
 * Wraps the ONNX Runtime C API in owning types, reaching each function through an api<...>(k...)
 * lookup and turning its status into a Result via check(). There is one process-wide environment
 * created lazily, and tensors either copy into runtime memory or borrow caller memory. Sessions
 * record their input and output names and tensor types when created, and Session::run counts runs
 * and their wall time. Failing calls return the runtime's message text. Entry points that check
 * library_loaded report "ONNX Runtime is not loaded" until the library has been loaded.
 */
#include "speech_models/onnx/ort.h"

#include "platform/log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sorvanta::speech_models::ort {
namespace {

constexpr const char* kLogTarget = "onnxruntime";

// Severities at or below verbose log as debug, info and warning map directly, and every higher
// severity logs as error. Null strings print as empty, and the unnamed fourth argument is ignored.
void forward_log(void*, int severity, const char* category, const char*, const char* location, const char* message) {
    log::Level level = severity <= kVerbose ? log::Level::debug
                       : severity == kInfo  ? log::Level::info
                       : severity == kWarning ? log::Level::warn
                                              : log::Level::error;
    log::emit(level, kLogTarget, "[{}] {} {}", category ? category : "", location ? location : "", message ? message : "");
}

// Created once per process; if creation fails, every later call returns the same stored error
// without retrying.
Result<OrtMemoryInfo*> cpu_memory_info() {
    static OrtMemoryInfo* info = nullptr;
    static std::once_flag once;
    static std::string error;
    std::call_once(once, [] {
        auto st = check(api<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(kCreateCpuMemoryInfo)(1 /*arena*/, 0, &info));
        if (!st) error = st.error();
    });
    if (info == nullptr) return std::unexpected(error);
    return info;
}

// A dimension count of zero (a scalar) skips the dimensions call and leaves the shape empty.
Result<TensorInfo> tensor_info_of(const OrtTensorTypeAndShapeInfo* shape_info) {
    TensorInfo out;
    int type = 0;
    if (auto st = check(api<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(kGetTensorElementType)(shape_info, &type)); !st)
        return std::unexpected(st.error());
    size_t dims = 0;
    if (auto st = check(api<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*)>(kGetDimensionsCount)(shape_info, &dims)); !st)
        return std::unexpected(st.error());
    out.element_type = type;
    out.shape.resize(dims);
    if (dims > 0) {
        if (auto st = check(api<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t)>(kGetDimensions)(
                shape_info, out.shape.data(), dims));
            !st)
            return std::unexpected(st.error());
    }
    return out;
}

// Takes ownership of type_info and releases it on every path once the cast has been tried.
Result<TensorInfo> type_info_to_tensor_info(OrtTypeInfo* type_info) {
    const OrtTensorTypeAndShapeInfo* shape_info = nullptr;
    auto st = check(api<OrtStatus* (*)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**)>(kCastTypeInfoToTensorInfo)(
        type_info, &shape_info));
    Result<TensorInfo> out = TensorInfo{};
    if (!st) {
        out = std::unexpected(st.error());
    } else if (shape_info != nullptr) {
        out = tensor_info_of(shape_info);
    }  // not a tensor (sequence, map): element type stays undefined
    api<void (*)(OrtTypeInfo*)>(kReleaseTypeInfo)(type_info);
    return out;
}

// Returns the runtime's shared default allocator; it is not released here.
Result<OrtAllocator*> default_allocator() {
    OrtAllocator* alloc = nullptr;
    if (auto st = check(api<OrtStatus* (*)(OrtAllocator**)>(kGetAllocatorWithDefaultOptions)(&alloc)); !st)
        return std::unexpected(st.error());
    return alloc;
}

// Frees memory that the runtime allocated through `alloc`, such as the name and metadata strings
// below.
void allocator_free(OrtAllocator* alloc, void* p) {
    api<OrtStatus* (*)(OrtAllocator*, void*)>(kAllocatorFree)(alloc, p);
}

// Read only when environment creation fails; it is atomic so it can be set from any thread.
std::atomic<EnvironmentFailureHandler> g_environment_failure_handler{nullptr};

}  // namespace

// Only a handler stored before the failing environment call is notified; after that the failure is
// cached and the handler is not called again.
void set_environment_failure_handler(EnvironmentFailureHandler handler) { g_environment_failure_handler.store(handler); }

// Guarded by a mutex. The first success is cached and returned from then on, and a first failure
// is cached too, so later calls return the same error and the handler runs only once. Runtime logs
// at warning level and above go to forward_log.
Result<OrtEnv*> environment() {
    static OrtEnv* env = nullptr;
    static std::optional<std::string> failure;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (env != nullptr) return env;
    if (failure) return std::unexpected(*failure);
    if (!library_loaded()) return std::unexpected(std::string("ONNX Runtime is not loaded"));
    OrtEnv* created = nullptr;
    auto st = check(api<OrtStatus* (*)(LoggingFunction, void*, int, const char*, OrtEnv**)>(kCreateEnvWithCustomLogger)(
        forward_log, nullptr, kWarning, "sorvanta", &created));
    if (!st) {
        failure = st.error();
        if (auto handler = g_environment_failure_handler.load()) handler(*failure);
        return std::unexpected(*failure);
    }
    (void)check(api<OrtStatus* (*)(const OrtEnv*)>(kDisableTelemetryEvents)(created));
    // The result of disabling telemetry is ignored, so a failure there does not fail environment
    // creation.
    env = created;
    return env;
}

// Example: a float tensor of shape [1, 80] gives "tensor(float)[1,80]"; element types outside the
// table's indices 0 to 11 print as "other".
std::string describe(const TensorInfo& info) {
    static constexpr const char* names[] = {"undefined", "float", "uint8", "int8", "uint16", "int16", "int32",
                                            "int64", "string", "bool", "float16", "double"};
    std::string out = "tensor(";
    out += (info.element_type >= 0 && info.element_type <= 11) ? names[info.element_type] : "other";
    out += ")[";
    for (size_t i = 0; i < info.shape.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(info.shape[i]);
    }
    return out + "]";
}

// ------------------------------------------------------------ SessionOptions
void SessionOptions::Deleter::operator()(OrtSessionOptions* p) const {
    api<void (*)(OrtSessionOptions*)>(kReleaseSessionOptions)(p);
}

// The options are owned by the returned object and released through its deleter.
Result<SessionOptions> SessionOptions::create() {
    if (!library_loaded()) return std::unexpected(std::string("ONNX Runtime is not loaded"));
    OrtSessionOptions* p = nullptr;
    if (auto st = check(api<OrtStatus* (*)(OrtSessionOptions**)>(kCreateSessionOptions)(&p)); !st)
        return std::unexpected(st.error());
    SessionOptions o;
    o.ptr_.reset(p);
    return o;
}

// Each setter passes its argument straight to the runtime, and an invalid value comes back as the
// runtime's error.
Result<void> SessionOptions::set_graph_optimization_level(int level) {
    return check(api<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetSessionGraphOptimizationLevel)(get(), level));
}
Result<void> SessionOptions::set_execution_mode(int mode) {
    return check(api<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetSessionExecutionMode)(get(), mode));
}
Result<void> SessionOptions::set_intra_op_threads(int n) {
    return check(api<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetIntraOpNumThreads)(get(), n));
}
Result<void> SessionOptions::disable_cpu_mem_arena() {
    return check(api<OrtStatus* (*)(OrtSessionOptions*)>(kDisableCpuMemArena)(get()));
}
Result<void> SessionOptions::add_config_entry(const std::string& key, const std::string& value) {
    return check(api<OrtStatus* (*)(OrtSessionOptions*, const char*, const char*)>(kAddSessionConfigEntry)(
        get(), key.c_str(), value.c_str()));
}

// ------------------------------------------------------------ Value
void Value::Deleter::operator()(OrtValue* p) const { api<void (*)(OrtValue*)>(kReleaseValue)(p); }

// Creates a tensor in runtime-owned memory sized by the shape and type, then copies `bytes` from
// `data`; `bytes` must not exceed that size. With zero bytes the copy is skipped, so `data` may
// then be null. The tensor is wrapped before the copy, so it is released if getting its data
// pointer fails.
Result<Value> Value::tensor_bytes(int element_type, const void* data, std::size_t bytes, std::span<const int64_t> shape) {
    if (!library_loaded()) return std::unexpected(std::string("ONNX Runtime is not loaded"));
    auto alloc = default_allocator();
    if (!alloc) return std::unexpected(alloc.error());
    OrtValue* v = nullptr;
    if (auto st = check(api<OrtStatus* (*)(OrtAllocator*, const int64_t*, size_t, int, OrtValue**)>(kCreateTensorAsOrtValue)(
            *alloc, shape.data(), shape.size(), element_type, &v));
        !st)
        return std::unexpected(st.error());
    Value out(v);
    if (bytes > 0) {
        void* dst = nullptr;
        if (auto st = check(api<OrtStatus* (*)(OrtValue*, void**)>(kGetTensorMutableData)(v, &dst)); !st)
            return std::unexpected(st.error());
        std::memcpy(dst, data, bytes);
    }
    return out;
}

// Wraps caller memory without copying. The caller keeps ownership and must keep the buffer alive
// while the Value, or any run using it, exists; `bytes` must cover the shape.
Result<Value> Value::borrow(int element_type, void* data, std::size_t bytes, std::span<const int64_t> shape) {
    if (!library_loaded()) return std::unexpected(std::string("ONNX Runtime is not loaded"));
    auto mem = cpu_memory_info();
    if (!mem) return std::unexpected(mem.error());
    OrtValue* v = nullptr;
    if (auto st = check(api<OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>(
            kCreateTensorWithDataAsOrtValue)(*mem, data, bytes, shape.data(), shape.size(), element_type, &v));
        !st)
        return std::unexpected(st.error());
    return Value(v);
}

// Releases the shape info after reading it, whether or not the read succeeded.
Result<TensorInfo> Value::info() const {
    OrtTensorTypeAndShapeInfo* shape_info = nullptr;
    if (auto st = check(api<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(kGetTensorTypeAndShape)(get(), &shape_info)); !st)
        return std::unexpected(st.error());
    auto out = tensor_info_of(shape_info);
    api<void (*)(OrtTensorTypeAndShapeInfo*)>(kReleaseTensorTypeAndShapeInfo)(shape_info);
    return out;
}

// Fails with a message naming the actual type when the element type differs; otherwise returns a
// writable pointer, even through a const Value.
Result<void*> tensor_data(const Value& v, int expected_type) {
    auto info = v.info();
    if (!info) return std::unexpected(info.error());
    if (info->element_type != expected_type)
        return std::unexpected("tensor has element type " + describe(*info) + ", expected type " + std::to_string(expected_type));
    void* p = nullptr;
    if (auto st = check(api<OrtStatus* (*)(OrtValue*, void**)>(kGetTensorMutableData)(v.get(), &p)); !st)
        return std::unexpected(st.error());
    return p;
}

// ------------------------------------------------------------ Session
void Session::Deleter::operator()(OrtSession* p) const { api<void (*)(OrtSession*)>(kReleaseSession)(p); }

// Checks the path before the runtime opens it, and a status error counts as "does not exist".
// After creation, read_io fills the cached names and types, and its failure fails the load.
Result<Session> Session::from_file(const std::filesystem::path& path, const SessionOptions& options) {
    auto env = environment();
    if (!env) return std::unexpected(env.error());
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return std::unexpected("File at `" + path.string() + "` does not exist");
    // ONNX Runtime opens the path itself, and a FIFO would block it for ever.
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected("File at `" + path.string() + "` is not a regular file");
    OrtSession* s = nullptr;
    if (auto st = check(api<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(kCreateSession)(
            *env, path.c_str(), options.get(), &s));
        !st)
        return std::unexpected(st.error());
    Session out;
    out.ptr_.reset(s);
    if (auto r = out.read_io(); !r) return std::unexpected(r.error());
    return out;
}

// Like from_file, but builds the session from a byte buffer, without any file checks.
Result<Session> Session::from_memory(std::span<const unsigned char> model, const SessionOptions& options) {
    auto env = environment();
    if (!env) return std::unexpected(env.error());
    OrtSession* s = nullptr;
    if (auto st = check(api<OrtStatus* (*)(const OrtEnv*, const void*, size_t, const OrtSessionOptions*, OrtSession**)>(
            kCreateSessionFromArray)(*env, model.data(), model.size(), options.get(), &s));
        !st)
        return std::unexpected(st.error());
    Session out;
    out.ptr_.reset(s);
    if (auto r = out.read_io(); !r) return std::unexpected(r.error());
    return out;
}

// Pass 0 reads the inputs and pass 1 the outputs, each through the matching count, name and
// type-info calls. Each name is copied into a std::string and the runtime's copy is freed at once.
// Because entries are appended, this runs once per session, from from_file or from_memory.
Result<void> Session::read_io() {
    auto alloc = default_allocator();
    if (!alloc) return std::unexpected(alloc.error());
    for (int output = 0; output < 2; ++output) {
        size_t count = 0;
        auto count_fn = api<OrtStatus* (*)(const OrtSession*, size_t*)>(output ? kSessionGetOutputCount : kSessionGetInputCount);
        if (auto st = check(count_fn(get(), &count)); !st) return std::unexpected(st.error());
        auto& names = output ? output_names_ : input_names_;
        auto& infos = output ? output_infos_ : input_infos_;
        for (size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            auto name_fn = api<OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**)>(
                output ? kSessionGetOutputName : kSessionGetInputName);
            if (auto st = check(name_fn(get(), i, *alloc, &name)); !st) return std::unexpected(st.error());
            names.emplace_back(name);
            allocator_free(*alloc, name);
            OrtTypeInfo* type_info = nullptr;
            auto type_fn = api<OrtStatus* (*)(const OrtSession*, size_t, OrtTypeInfo**)>(
                output ? kSessionGetOutputTypeInfo : kSessionGetInputTypeInfo);
            if (auto st = check(type_fn(get(), i, &type_info)); !st) return std::unexpected(st.error());
            auto info = type_info_to_tensor_info(type_info);
            if (!info) return std::unexpected(info.error());
            infos.push_back(std::move(*info));
        }
    }
    return {};
}

// Outputs come back in the order of output_names, and mismatched name and value counts fail before
// anything runs. The run and its elapsed time are counted whether or not it succeeds. Every output
// slot is wrapped before the status check, so any produced value is owned by a Value even when the
// call fails.
Result<std::vector<Value>> Session::run(std::span<const std::string> input_names, std::span<const OrtValue* const> inputs,
                                        std::span<const std::string> output_names) const {
    if (input_names.size() != inputs.size()) return std::unexpected(std::string("input names and values differ in number"));
    std::vector<const char*> in_names, out_names;
    for (const auto& n : input_names) in_names.push_back(n.c_str());
    for (const auto& n : output_names) out_names.push_back(n.c_str());
    std::vector<OrtValue*> outputs(output_names.size(), nullptr);
    auto started = std::chrono::steady_clock::now();
    auto st = check(api<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, size_t,
                                       const char* const*, size_t, OrtValue**)>(kRun)(
        get(), nullptr, in_names.data(), inputs.data(), inputs.size(), out_names.data(), out_names.size(), outputs.data()));
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    // The two counters are independent totals and publish no other data, so relaxed ordering is
    // enough.
    counters_->runs.fetch_add(1, std::memory_order_relaxed);
    counters_->nanoseconds.fetch_add(static_cast<uint64_t>(elapsed.count()), std::memory_order_relaxed);
    std::vector<Value> out;
    out.reserve(outputs.size());
    for (auto* v : outputs) out.emplace_back(v);
    if (!st) return std::unexpected(st.error());
    return out;
}

// ------------------------------------------------------------ IoBinding
void IoBinding::Deleter::operator()(OrtIoBinding* p) const { api<void (*)(OrtIoBinding*)>(kReleaseIoBinding)(p); }

// The binding is created for `session` and is used later with IoBinding::run on that session.
Result<IoBinding> IoBinding::create(const Session& session) {
    OrtIoBinding* p = nullptr;
    if (auto st = check(api<OrtStatus* (*)(OrtSession*, OrtIoBinding**)>(kCreateIoBinding)(session.get(), &p)); !st)
        return std::unexpected(st.error());
    IoBinding out;
    out.ptr_.reset(p);
    return out;
}

Result<void> IoBinding::bind_input(const char* name, const Value& value) {
    return check(api<OrtStatus* (*)(OrtIoBinding*, const char*, const OrtValue*)>(kBindInput)(ptr_.get(), name, value.get()));
}

Result<void> IoBinding::bind_output(const char* name, const Value& value) {
    return check(api<OrtStatus* (*)(OrtIoBinding*, const char*, const OrtValue*)>(kBindOutput)(ptr_.get(), name, value.get()));
}

// Runs the session with the currently bound inputs and outputs; these runs are not counted in
// run_stats.
Result<void> IoBinding::run(const Session& session) const {
    return check(api<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const OrtIoBinding*)>(kRunWithBinding)(
        session.get(), nullptr, ptr_.get()));
}

// Totals since creation over every run() of this session; the two loads are separate, so under
// concurrent runs the pair may not describe a single moment.
Session::RunStats Session::run_stats() const {
    return {counters_->runs.load(std::memory_order_relaxed), counters_->nanoseconds.load(std::memory_order_relaxed)};
}

// The metadata handle is released before the lookup status is checked. A null value means the key
// is absent and gives nullopt; otherwise the text is copied and the runtime's buffer is freed.
Result<std::optional<std::string>> Session::metadata(const std::string& key) const {
    OrtModelMetadata* meta = nullptr;
    if (auto st = check(api<OrtStatus* (*)(const OrtSession*, OrtModelMetadata**)>(kSessionGetModelMetadata)(get(), &meta)); !st)
        return std::unexpected(st.error());
    auto alloc = default_allocator();
    if (!alloc) {
        api<void (*)(OrtModelMetadata*)>(kReleaseModelMetadata)(meta);
        return std::unexpected(alloc.error());
    }
    char* value = nullptr;
    auto st = check(api<OrtStatus* (*)(const OrtModelMetadata*, OrtAllocator*, const char*, char**)>(
        kModelMetadataLookupCustomMetadataMap)(meta, *alloc, key.c_str(), &value));
    api<void (*)(OrtModelMetadata*)>(kReleaseModelMetadata)(meta);
    if (!st) return std::unexpected(st.error());
    if (value == nullptr) return std::optional<std::string>{};
    std::string out = value;
    allocator_free(*alloc, value);
    return std::optional<std::string>{std::move(out)};
}

}  // namespace sorvanta::speech_models::ort
