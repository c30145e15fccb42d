#pragma once
// Usage analytics: the process-wide analytics state and its start-up task.
//
// The command-line program records no events; it only sets the state up at
// start-up and, unless the user turned analytics off, builds the client in
// the background. The client is inert here: it holds its configuration and
// sends nothing.
#include "features/settings/general_settings.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace sorvanta::analytics {

// The analytics client as configured for the maker's service.
struct AnalyticsClient {
    std::string project_key;
};

struct AnalyticsState {
    std::string device_id;
    std::string app_version;
    std::string client_kind;
    std::shared_ptr<AnalyticsClient> client;  // none until the start-up task builds it
    settings::TelemetryLevel telemetry_level = settings::TelemetryLevel::on;
};

// Sets the process-wide state; the first value stored wins and a later one
// is dropped. Returns true when this call stored it.
bool init_analytics_state(AnalyticsState state);
bool analytics_state_initialized();

// Runs `fn` with the state under the shared (read) or exclusive (write)
// lock; does nothing when the state was never set up.
template <typename Fn>
void with_analytics_state_read(Fn&& fn);
template <typename Fn>
void with_analytics_state_write(Fn&& fn);

// Starts the start-up task (which builds the client and puts it into the
// state) on a background thread of its own; nothing waits for it and it is
// cut short when the process ends first.
void spawn_analytics_init();
// The task itself (synchronous; tests call it directly). Without a key no
// client is built.
void analytics_init_task(std::string_view project_key);

// Applies an account's opt-out: stores `general.telemetryLevel` "off" (only
// that member) and drops the client. An account that does not opt out
// changes nothing; analytics is never switched back on here.
void sync_analytics_preference(bool opt_out);

// The start gate of start-up: stores the state, then starts the client
// unless telemetry is off or private mode is on (debug lines say which).
// Returns true when the start-up task was started.
bool start_analytics(AnalyticsState state, bool private_mode);

// "On" or "Off", as log lines show a telemetry level.
std::string_view telemetry_display(settings::TelemetryLevel level);

// Forgets the state (tests only).
void reset_analytics_state_for_tests();

namespace detail {
std::shared_mutex& state_mutex();
AnalyticsState* state();  // nullptr before init_analytics_state
}  // namespace detail

template <typename Fn>
void with_analytics_state_read(Fn&& fn) {
    std::shared_lock lock(detail::state_mutex());
    if (auto* s = detail::state()) fn(static_cast<const AnalyticsState&>(*s));
}

template <typename Fn>
void with_analytics_state_write(Fn&& fn) {
    std::unique_lock lock(detail::state_mutex());
    if (auto* s = detail::state()) fn(*s);
}

}  // namespace sorvanta::analytics
