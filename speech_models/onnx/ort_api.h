#pragma once
// Our own declarations of the ONNX Runtime C API, loaded at run time.
//
// No header of ONNX Runtime is used: the API is an append-only table of
// function pointers, so each entry we call is declared here by its index and
// its signature. The table is requested at a fixed version (kApiVersion); the
// library must be 1.24 or later.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace sorvanta::speech_models::ort {

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtModelMetadata;
struct OrtIoBinding;

inline constexpr uint32_t kApiVersion = 24;
inline constexpr int kMinMajor = 1;
inline constexpr int kMinMinor = 24;

enum ElementType : int {
    kUndefined = 0, kFloat = 1, kUint8 = 2, kInt8 = 3, kUint16 = 4, kInt16 = 5, kInt32 = 6,
    kInt64 = 7, kString = 8, kBool = 9, kFloat16 = 10, kDouble = 11,
};
enum LoggingLevel : int { kVerbose = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

// Indexes into the OrtApi table (zero-based, stable since API 1 unless noted).
enum ApiIndex : std::size_t {
    kCreateStatus = 0, kGetErrorCode = 1, kGetErrorMessage = 2, kCreateEnv = 3,
    kCreateEnvWithCustomLogger = 4, kEnableTelemetryEvents = 5, kDisableTelemetryEvents = 6,
    kCreateSession = 7, kCreateSessionFromArray = 8, kRun = 9, kCreateSessionOptions = 10,
    kSetSessionExecutionMode = 13, kEnableMemPattern = 16, kDisableMemPattern = 17, kDisableCpuMemArena = 19,
    kSetSessionLogSeverityLevel = 22, kSetSessionGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24, kSetInterOpNumThreads = 25,
    kSessionGetInputCount = 30, kSessionGetOutputCount = 31, kSessionGetInputTypeInfo = 33,
    kSessionGetOutputTypeInfo = 34, kSessionGetInputName = 36, kSessionGetOutputName = 37,
    kCreateRunOptions = 39, kRunOptionsSetTerminate = 46, kRunOptionsUnsetTerminate = 47,
    kCreateTensorAsOrtValue = 48, kCreateTensorWithDataAsOrtValue = 49, kIsTensor = 50,
    kGetTensorMutableData = 51, kCastTypeInfoToTensorInfo = 55, kGetOnnxTypeFromTypeInfo = 56,
    kGetTensorElementType = 60, kGetDimensionsCount = 61, kGetDimensions = 62,
    kGetSymbolicDimensions = 63, kGetTensorShapeElementCount = 64, kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69, kAllocatorFree = 76, kGetAllocatorWithDefaultOptions = 78,
    kReleaseEnv = 92, kReleaseStatus = 93, kReleaseMemoryInfo = 94, kReleaseSession = 95,
    kReleaseValue = 96, kReleaseRunOptions = 97, kReleaseTypeInfo = 98,
    kReleaseTensorTypeAndShapeInfo = 99, kReleaseSessionOptions = 100,
    kSessionGetModelMetadata = 111, kModelMetadataLookupCustomMetadataMap = 116,
    kReleaseModelMetadata = 118,
    kAddSessionConfigEntry = 130, kRunWithBinding = 133, kCreateIoBinding = 134,  // API 3
    kReleaseIoBinding = 135, kBindInput = 136, kBindOutput = 137,
};

// The table of the loaded library; nullptr before a successful load.
const void* const* api_table();

template <typename Fn>
Fn api(ApiIndex index) {
    return reinterpret_cast<Fn>(const_cast<void*>(api_table()[index]));
}

// Opens the library at `path` (an explicit path, never a bare name), checks
// that it exports OrtGetApiBase and is 1.24 or later, and fetches the table.
// The error texts name the path; a second call after success is a no-op.
std::expected<void, std::string> load_library(const std::filesystem::path& path);
bool library_loaded();

// Turns a status into nothing (success) or its message, releasing it.
std::expected<void, std::string> check(OrtStatus* status);

}  // namespace sorvanta::speech_models::ort
