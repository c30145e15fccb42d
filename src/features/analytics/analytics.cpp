#include "features/analytics/analytics.h"

#include "platform/log.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace sorvanta::analytics {
namespace {

constexpr const char* kLogTarget = "sorvanta::analytics";
#ifndef SORVANTA_ANALYTICS_KEY
#define SORVANTA_ANALYTICS_KEY ""
#endif
// The project key of the maker's analytics service: build configuration,
// never a literal in the source.
constexpr std::string_view kProjectKey = SORVANTA_ANALYTICS_KEY;

// Never destroyed: the start-up thread may still run while the process exits.
struct Slot {
    std::shared_mutex mutex;
    std::atomic<AnalyticsState*> state{nullptr};
};

Slot& slot() {
    static Slot* s = new Slot();
    return *s;
}

}  // namespace

namespace detail {
std::shared_mutex& state_mutex() { return slot().mutex; }
AnalyticsState* state() { return slot().state.load(std::memory_order_acquire); }
}  // namespace detail

bool init_analytics_state(AnalyticsState state) {
    auto& s = slot();
    std::unique_lock lock(s.mutex);
    if (s.state.load() != nullptr) return false;
    s.state.store(new AnalyticsState(std::move(state)), std::memory_order_release);
    return true;
}

void reset_analytics_state_for_tests() {
    auto& s = slot();
    std::unique_lock lock(s.mutex);
    delete s.state.exchange(nullptr);
}

bool analytics_state_initialized() { return detail::state() != nullptr; }


void analytics_init_task(std::string_view project_key) {
    if (project_key.empty()) return;
    auto client = std::make_shared<AnalyticsClient>(AnalyticsClient{std::string(project_key)});
    if (!analytics_state_initialized()) return;
    with_analytics_state_write([&](AnalyticsState& state) { state.client = std::move(client); });
    SV_LOG_DEBUG(kLogTarget, "Analytics client initialized");
}

void spawn_analytics_init() {
    try {
        std::thread([] {
            // Nothing may escape a thread of its own; analytics that could
            // not start are simply off.
            try {
                analytics_init_task(kProjectKey);
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        // Analytics never stand in the way of the command.
        SV_LOG_DEBUG(kLogTarget, "Analytics not started: {}", e.what());
    }
}

void sync_analytics_preference(bool opt_out) {
    if (!opt_out) return;
    if (settings::load_general_settings().telemetry_level == settings::TelemetryLevel::off) return;
    // Only the one member: the rest of the stored section stays exactly as
    // the desktop application wrote it.
    auto stored = settings::save_settings_section(
        "general", platform::json::Json::object({{"telemetryLevel", std::string(to_string(settings::TelemetryLevel::off))}}));
    if (!stored) SV_LOG_WARN(kLogTarget, "Failed to persist analytics preference from server: {}", stored.error().message);
    if (analytics_state_initialized()) {
        with_analytics_state_write([](AnalyticsState& state) {
            state.client.reset();
            state.telemetry_level = settings::TelemetryLevel::off;
        });
        SV_LOG_DEBUG(kLogTarget, "Analytics disabled");
    }
    SV_LOG_DEBUG(kLogTarget, "Analytics preference synced from server: opt_out={}", true);
}

std::string_view telemetry_display(settings::TelemetryLevel level) {
    return level == settings::TelemetryLevel::on ? "On" : "Off";
}

bool start_analytics(AnalyticsState state, bool private_mode) {
    const settings::TelemetryLevel level = state.telemetry_level;
    const std::string device_id = state.device_id;
    init_analytics_state(std::move(state));
    if (level == settings::TelemetryLevel::off || private_mode) {
        SV_LOG_DEBUG(kLogTarget, "Analytics disabled (telemetry_level={}, private_mode={})", telemetry_display(level),
                     private_mode);
        return false;
    }
    SV_LOG_DEBUG(kLogTarget, "Analytics initializing (telemetry_level={}, device_id={})", telemetry_display(level),
                 device_id);
    spawn_analytics_init();
    return true;
}

}  // namespace sorvanta::analytics
