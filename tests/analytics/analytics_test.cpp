// The analytics start gate: the state is always stored (first value wins),
// the client is built only when telemetry is on and private mode is off.
#include "features/analytics/analytics.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sorvanta::analytics {
namespace {

using settings::TelemetryLevel;

AnalyticsState state_with(TelemetryLevel level, std::string device = "dev-1") {
    return AnalyticsState{std::move(device), "0.63.0", "cli", nullptr, level};
}

bool client_present() {
    bool present = false;
    with_analytics_state_read([&](const AnalyticsState& s) { present = s.client != nullptr; });
    return present;
}

class AnalyticsStart : public ::testing::Test {
protected:
    void SetUp() override {
        reset_analytics_state_for_tests();
        log::init(*log::parse_filter("debug"), false);
        log::start_capture();
    }
    void TearDown() override {
        log::stop_capture();
        reset_analytics_state_for_tests();
    }
};

TEST_F(AnalyticsStart, OffOrPrivateStoresTheStateAndStartsNothing) {
    struct Case {
        TelemetryLevel level;
        bool private_mode;
        const char* line;
    };
    const Case cases[] = {
        {TelemetryLevel::off, false, "DEBUG sorvanta::analytics: Analytics disabled (telemetry_level=Off, private_mode=false)"},
        {TelemetryLevel::on, true, "DEBUG sorvanta::analytics: Analytics disabled (telemetry_level=On, private_mode=true)"},
        {TelemetryLevel::off, true, "DEBUG sorvanta::analytics: Analytics disabled (telemetry_level=Off, private_mode=true)"},
    };
    for (const auto& c : cases) {
        reset_analytics_state_for_tests();
        EXPECT_FALSE(start_analytics(state_with(c.level), c.private_mode));
        EXPECT_TRUE(analytics_state_initialized());
        EXPECT_EQ(log::take_captured(), std::vector<std::string>{c.line});
        EXPECT_FALSE(client_present());
    }
}

TEST_F(AnalyticsStart, OnBuildsTheClientInTheBackground) {
    EXPECT_TRUE(start_analytics(state_with(TelemetryLevel::on, "abc"), false));
    // The task logs once the client is in place.
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lines.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (auto& line : log::take_captured()) lines.push_back(std::move(line));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(client_present());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DEBUG sorvanta::analytics: Analytics initializing (telemetry_level=On, device_id=abc)");
    EXPECT_EQ(lines[1], "DEBUG sorvanta::analytics: Analytics client initialized");
}

TEST_F(AnalyticsStart, FirstStateWinsAndTheTaskNeedsAState) {
    analytics_init_task();  // no state yet: the client is dropped
    EXPECT_FALSE(analytics_state_initialized());
    EXPECT_TRUE(init_analytics_state(state_with(TelemetryLevel::on, "first")));
    EXPECT_FALSE(init_analytics_state(state_with(TelemetryLevel::off, "second")));
    std::string device;
    with_analytics_state_read([&](const AnalyticsState& s) { device = s.device_id; });
    EXPECT_EQ(device, "first");
}

}  // namespace
}  // namespace sorvanta::analytics
