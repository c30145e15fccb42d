#pragma once
// The managed llama-server: the `local_llama` kind runs a GGUF model through
// llama.cpp's server, which this program starts as a child, waits for,
// reuses while its settings stay the same, and stops. The server lives at
// most as long as the `LlmState` whose slot holds it; its process is killed
// and reaped when the slot lets it go (and by the signal clean-up of
// `platform::ChildProcess` when the program is interrupted).
#include "features/llm/llm_error.h"
#include "features/llm/provider_config.h"
#include "platform/process.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace sorvanta::llm {

struct LlmState;

// The settings that decide whether a running server can be reused.
struct LlamaServerLaunchKey {
    std::filesystem::path model_path;  // canonical
    std::string server_path;           // as found or configured, or "llama-server"
    std::uint32_t context_size = 0;
    std::int32_t gpu_layers = 0;
    std::uint16_t port = 0;  // as configured: 0 stays 0
    bool operator==(const LlamaServerLaunchKey&) const = default;
};

struct ManagedLlamaServer {
    platform::ChildProcess child;
    LlamaServerLaunchKey key;
    std::string model;     // the record's model trimmed, "local-gguf" when empty
    std::string base_url;  // "http://127.0.0.1:{port}/v1"
};

// At most one server, behind its own lock: every start and stop of one state
// holds it.
struct ManagedServerSlot {
    std::mutex mutex;
    std::optional<ManagedLlamaServer> server;
};

// How long a start may take to answer, how long one probe may take, and the
// pause between probes.
struct ReadinessWait {
    std::chrono::milliseconds limit{90'000};
    std::chrono::milliseconds probe{2'000};
    std::chrono::milliseconds pause{400};
};

// The base address of a ready server for `config`, starting (or replacing) it
// when needed; a message for the user otherwise. Blocks, up to the wait's
// limit, while a new server starts.
std::expected<std::string, LlmError> ensure_managed_llama_server(LlmState& state, const LocalLlamaConfig& config);

// Empties the slot and kills the process. The caller holds `slot.mutex`.
void stop_managed_llama_server(ManagedServerSlot& slot);

// The path of a file named "llama-server" in `folder` or up to `depth`
// folder levels below it.
std::optional<std::filesystem::path> find_llama_server_binary(const std::filesystem::path& folder, int depth);

// The trimmed model name, "local-gguf" when nothing is left.
std::string local_llama_model_name(const LocalLlamaConfig& config);

}  // namespace sorvanta::llm
