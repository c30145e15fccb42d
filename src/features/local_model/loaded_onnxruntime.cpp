#include "features/local_model/loaded_onnxruntime.h"

#include <mutex>

namespace sorvanta::local_model {
namespace {

struct Slot {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

Slot& slot() {
    static Slot* s = new Slot();  // read by threads that may outlive static destruction
    return *s;
}

}  // namespace

void set_loaded_onnxruntime_path(std::filesystem::path path) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.path) s.path = std::move(path);
}

std::optional<std::filesystem::path> loaded_onnxruntime_path() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.path;
}

}  // namespace sorvanta::local_model
