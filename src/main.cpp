// Process entry. The program is its own Vulkan probe: the accelerator logic
// starts this executable with the single argument "--sorvanta-probe-vulkan"
// so that a crash or hang inside the graphics driver ends only that child.
// Every other invocation is the command line.
#include "cli/entry.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "speech_models/whisper_cpp/vulkan_backend.h"

#include <ggml.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kProbeFlag = "--sorvanta-probe-vulkan";

// Ends the process at once: no exit handlers, no flushing, no destructors,
// so nothing of the backend or the driver is torn down.
[[noreturn]] void exit_now(int status) { ::_exit(status); }

#ifdef SORVANTA_HAVE_VULKAN
// The backend's own messages go through the program's log (default filter
// "warn"), never raw to standard error.
void forward_ggml_log(ggml_log_level level, const char* text, void*) {
    static ggml_log_level last = GGML_LOG_LEVEL_INFO;
    if (level != GGML_LOG_LEVEL_CONT) last = level;
    std::string_view message = text != nullptr ? text : "";
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    if (message.empty()) return;
    using sorvanta::log::Level;
    Level mapped = last == GGML_LOG_LEVEL_ERROR  ? Level::error
                   : last == GGML_LOG_LEVEL_WARN ? Level::warn
                   : last == GGML_LOG_LEVEL_INFO ? Level::info
                                                 : Level::debug;
    if (sorvanta::log::enabled(mapped, "ggml")) sorvanta::log::write(mapped, "ggml", message);
}
#endif

// Status 0 when the Vulkan backend enumerates and initialises at least one
// device, 2 when it reports none. Prints nothing of its own.
[[noreturn]] void probe_vulkan() {
#ifdef SORVANTA_HAVE_VULKAN
    sorvanta::log::init_from_env();
    ggml_log_set(forward_ggml_log, nullptr);
    // The backend is a module of its own: a build or installation without
    // it has no Vulkan devices.
    auto backend = sorvanta::speech_models::whisper_cpp::vulkan_backend();
    if (!backend) exit_now(2);
    // The first call creates the backend's instance and selects its devices.
    const int count = (*backend)->device_count();
    if (count <= 0) exit_now(2);
    // Each device is asked what the program asks of it in use: its
    // description, its memory and its buffer type (which initialises it).
    for (int i = 0; i < count; ++i) {
        char description[256] = {};
        (*backend)->device_description(i, description, sizeof description);
        std::size_t free_memory = 0, total_memory = 0;
        (*backend)->device_memory(i, &free_memory, &total_memory);
        (void)(*backend)->buffer_type(static_cast<std::size_t>(i));
    }
    exit_now(0);
#else
    exit_now(2);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // ggml's abort and terminate handlers would attach gdb to this process
    // and print its backtrace raw; its own switch turns that off.
    ::setenv("GGML_NO_BACKTRACE", "1", 0);
    if (argc == 2 && std::strcmp(argv[1], kProbeFlag) == 0) probe_vulkan();
    sorvanta::platform::configure_heap();
    std::vector<std::string> args(argv, argv + argc);
    const int status = sorvanta::cli::run_cli(args);
    // The command has closed its files and checked its output by now. What
    // exit() would add is the libraries' teardown (ONNX Runtime frees its
    // operator registries, some milliseconds after a voice-activity pass)
    // while pool threads may still be parked on them; the stdio buffers are
    // all that must still go out.
    std::fflush(nullptr);
    exit_now(status);
}
