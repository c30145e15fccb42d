// The analytics start gate: the state is always stored (first value wins),
// the client is built only when telemetry is on and private mode is off.
#include "features/analytics/analytics.h"

#include "features/settings/store.h"
#include "platform/log.h"
#include "support/test_env.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvanta::analytics {
namespace {

using settings::TelemetryLevel;

// A state with the given level and device id and no client, so client_present stays false until
// analytics_init_task builds one.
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
    // The state is global and first-set-wins, so it is reset around each test; the debug filter
    // lets the DEBUG lines reach the capture.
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
        // Reset per case because only the first stored state would count otherwise.
        reset_analytics_state_for_tests();
        // Disabled analytics returns false yet still stores the state, which the next check
        // confirms.
        EXPECT_FALSE(start_analytics(state_with(c.level), c.private_mode));
        EXPECT_TRUE(analytics_state_initialized());
        EXPECT_EQ(log::take_captured(), std::vector<std::string>{c.line});
        EXPECT_FALSE(client_present());
    }
}

TEST_F(AnalyticsStart, OnStartsTheTaskWhichNeedsAKey) {
    // Enabled analytics returns true and logs the device id it was given.
    EXPECT_TRUE(start_analytics(state_with(TelemetryLevel::on, "abc"), false));
    EXPECT_EQ(log::take_captured(), std::vector<std::string>{
                                        "DEBUG sorvanta::analytics: Analytics initializing (telemetry_level=On, device_id=abc)"});
    // The build configures no key by default, and without one no client is made.
    reset_analytics_state_for_tests();
    ASSERT_TRUE(init_analytics_state(state_with(TelemetryLevel::on)));
    // An empty key makes no client; the same state then accepts a real key.
    analytics_init_task("");
    EXPECT_FALSE(client_present());
    analytics_init_task("phc_test");
    EXPECT_TRUE(client_present());
    auto lines = log::take_captured();
    // Exactly one initialization line, so the failed empty-key attempt logged none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEBUG sorvanta::analytics: Analytics client initialized"), 1);
}

TEST_F(AnalyticsStart, FirstStateWinsAndTheTaskNeedsAState) {
    // With no state stored, the task keeps no client and does not create a state.
    analytics_init_task("phc_test");  // no state yet: the client is dropped
    EXPECT_FALSE(analytics_state_initialized());
    EXPECT_TRUE(init_analytics_state(state_with(TelemetryLevel::on, "first")));
    // The second init returns false and leaves the first device id in place.
    EXPECT_FALSE(init_analytics_state(state_with(TelemetryLevel::off, "second")));
    std::string device;
    with_analytics_state_read([&](const AnalyticsState& s) { device = s.device_id; });
    EXPECT_EQ(device, "first");
}

// An account's opt-out switches telemetry off in the settings and drops the
// client; nothing ever switches it back on.
class AnalyticsSync : public AnalyticsStart {
protected:
    void SetUp() override {
        AnalyticsStart::SetUp();
        settings::reset_settings_cache_for_tests();
    }
    void TearDown() override {
        settings::reset_settings_cache_for_tests();
        AnalyticsStart::TearDown();
    }
    // Binary mode keeps the bytes exactly as given, so later reads compare against the same text.
    void write_settings(const std::string& text) {
        std::filesystem::create_directories(env_.data_dir());
        std::ofstream(env_.data_dir() / "settings.json", std::ios::binary) << text;
    }
    nlohmann::json read_settings() {
        std::ifstream in(env_.data_dir() / "settings.json", std::ios::binary);
        return nlohmann::json::parse(in);
    }
    test::ScopedDataDir env_;
};

TEST_F(AnalyticsSync, OptOutStoresOnlyTheLevelAndDropsTheClient) {
    // An unknown key and another section are included to check that the opt-out rewrites only the
    // level.
    write_settings(R"({"general":{"telemetryLevel":"on","futureKey":[1,2],"startSoundPreset":"pop"},"other":1})");
    ASSERT_TRUE(init_analytics_state(state_with(TelemetryLevel::on)));
    analytics_init_task("phc_test");
    ASSERT_TRUE(client_present());
    (void)log::take_captured();

    sync_analytics_preference(true);
    EXPECT_FALSE(client_present());
    auto doc = read_settings();
    EXPECT_EQ(doc["general"], nlohmann::json::parse(
                                  R"({"telemetryLevel":"off","futureKey":[1,2],"startSoundPreset":"pop"})"));
    EXPECT_EQ(doc["other"], 1);
    std::vector<std::string> analytics_lines;
    // Only the analytics target's lines are compared; any other captured lines are ignored.
    for (auto& line : log::take_captured())
        if (line.find("sorvanta::analytics:") != std::string::npos) analytics_lines.push_back(line);
    EXPECT_EQ(analytics_lines,
              (std::vector<std::string>{"DEBUG sorvanta::analytics: Analytics disabled",
                                        "DEBUG sorvanta::analytics: Analytics preference synced from server: opt_out=true"}));
}

TEST_F(AnalyticsSync, NothingHappensWithoutAnOptOutOrWhenAlreadyOff) {
    const std::string off = R"({"general":{"telemetryLevel":"off"}})";
    write_settings(off);
    // Already off: neither an opt-out nor its absence rewrites the file, which the byte comparison
    // below checks.
    sync_analytics_preference(true);
    sync_analytics_preference(false);
    std::ifstream in(env_.data_dir() / "settings.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), off);

    // Drops the cached settings so the newly written file is read.
    settings::reset_settings_cache_for_tests();
    const std::string on = R"({"general":{"telemetryLevel":"on"}})";
    write_settings(on);
    ASSERT_TRUE(init_analytics_state(state_with(TelemetryLevel::on)));
    analytics_init_task("phc_test");
    (void)log::take_captured();
    // No opt-out: the client, the stored level and the log stay untouched.
    sync_analytics_preference(false);
    EXPECT_TRUE(client_present());
    EXPECT_EQ(read_settings()["general"]["telemetryLevel"], "on");
    for (const auto& line : log::take_captured()) EXPECT_EQ(line.find("sorvanta::analytics:"), std::string::npos) << line;
}

}  // namespace
}  // namespace sorvanta::analytics
