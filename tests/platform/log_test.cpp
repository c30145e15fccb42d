/*
 * Checks logging from three sides: parse_filter turning a SORVANTA_LOG value into directives,
 * enabled answering per level and target after init or init_from_env, and the text written out.
 * Capture tests read lines in memory, while output tests run the log_lines mode below as a
 * separate process and read its real standard error. Tests that change the variable set it back to
 * unset and rerun init_from_env, so later tests start from the default filter.
 */
#include "platform/log.h"
#include "support/test_env.h"

#include <regex>
#include <sstream>

namespace {

// A whole process that sets logging up from its environment and writes one
// event at each level, so the tests can read its real standard error.
SORVANTA_TEST_CHILD_MODE(log_lines) {
    sorvanta::log::init_from_env();
    // One event per level, so the number of lines on standard error tells the parent which levels
    // passed: three under info, two under the warn default.
    SV_LOG_DEBUG("sorvanta::probe", "debug line {}", 1);
    SV_LOG_INFO("sorvanta::probe", "info line {}", 2);
    SV_LOG_WARN("sorvanta::probe", "warn line {}", 3);
    SV_LOG_ERROR("speech_models::onnx", "error line {}", 4);
    return 0;
}

}  // namespace

namespace sorvanta::log {
namespace {

// Renders a parse result as comma-joined "target=level" pieces, with only the level when the
// target is empty, so a whole list compares as one string; an empty list gives "" and a failed
// parse gives "invalid", which keeps the two apart.
std::string describe(const std::optional<std::vector<Directive>>& d) {
    if (!d) return "invalid";
    // Indexed by the Level value, so this relies on Level counting from 0 in exactly this order.
    static constexpr const char* names[] = {"trace", "debug", "info", "warn", "error", "off"};
    std::string out;
    for (const auto& x : *d) {
        if (!out.empty()) out += ",";
        out += (x.target.empty() ? "" : x.target + "=") + names[static_cast<int>(x.level)];
    }
    return out;
}

TEST(LogFilter, ParsesDirectivesAndRejectsTheWholeValueOnAnyBadPiece) {
    struct Case {
        const char* value;
        const char* parsed;  // directives as "target=level", or "invalid"
    };
    // Blank pieces are dropped, so " , ,debug," yields one directive, while one malformed piece
    // also discards every directive parsed before it.
    const Case cases[] = {
        {"info", "info"},
        {"WARN", "warn"},
        {"", ""},  // valid, and enables nothing
        {" , ,debug,", "debug"},
        {"warn,speech_models::onnx=debug", "warn,speech_models::onnx=debug"},
        {"sorvanta::settings=off,error", "sorvanta::settings=off,error"},
        {"sorvanta::settings", "sorvanta::settings=trace"},  // a bare target enables all its levels
        {"info,sorvanta=loud", "invalid"},
        {"info,=debug", "invalid"},
        {"info,not a target", "invalid"},
        {"sorvanta[span=debug", "invalid"},  // span directives themselves: log_filter_test.cpp
        {"sorvanta=debug=info", "invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parse_filter(c.value)), c.parsed) << '"' << c.value << '"';
}

TEST(LogFilter, MostSpecificDirectiveDecides) {
    // Matching goes by whole path segments. speech_models::onnx::tensor inherits debug from
    // speech_models::onnx, and the longer speech_models::onnx::session=off overrides it even for
    // errors. speech_models::onnxruntime only shares a text prefix, so it falls back to the global
    // warn.
    init(*parse_filter("warn,speech_models::onnx=debug,speech_models::onnx::session=off"), false);
    EXPECT_TRUE(enabled(Level::debug, "speech_models::onnx"));
    EXPECT_TRUE(enabled(Level::debug, "speech_models::onnx::tensor"));
    EXPECT_FALSE(enabled(Level::error, "speech_models::onnx::session"));
    EXPECT_FALSE(enabled(Level::debug, "speech_models::onnxruntime"));  // not a child module
    EXPECT_FALSE(enabled(Level::info, "sorvanta::settings"));
    EXPECT_TRUE(enabled(Level::warn, "sorvanta::settings"));

    init({}, false);  // no directives at all: nothing, not even errors
    EXPECT_FALSE(enabled(Level::error, "sorvanta::settings"));
}

TEST(LogFilter, EnvironmentValueFallsBackToWarnWhenUnusable) {
    struct Case {
        std::optional<std::string> value;
        bool info, warn;
    };
    // Unset and unusable values both end at warn, but an empty value is valid and has no
    // directives, so even warn is off.
    const Case cases[] = {
        {std::nullopt, false, true},
        {"info", true, true},
        {"", false, false},
        {"info,bad piece", false, true},
        {"info\xff", false, true},  // not UTF-8
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("SORVANTA_LOG", c.value);
        init_from_env();
        EXPECT_EQ(enabled(Level::info, "sorvanta::probe"), c.info) << c.value.value_or("(unset)");
        EXPECT_EQ(enabled(Level::warn, "sorvanta::probe"), c.warn) << c.value.value_or("(unset)");
    }
    test::ScopedEnv env("SORVANTA_LOG", std::nullopt);
    init_from_env();
}

TEST(LogCapture, CollectsLinesInsteadOfWriting) {
    // Filtering happens before capture, so the debug event below never reaches the list.
    init(*parse_filter("info"), false);
    start_capture();
    SV_LOG_INFO("sorvanta::probe", "captured {}", 1);
    SV_LOG_DEBUG("sorvanta::probe", "filtered out");
    // Captured lines hold level, target and message with no timestamp, and take_captured empties
    // the list, so a second call returns nothing.
    EXPECT_EQ(take_captured(), (std::vector<std::string>{"INFO sorvanta::probe: captured 1"}));
    EXPECT_TRUE(take_captured().empty());
    stop_capture();
}

// A final newline adds no empty element, so three written lines count as three.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogOutput, ProcessWritesFilteredLinesToStderr) {
    test::RunOptions options;
    options.env = {{"SORVANTA_LOG", "info"}, {"NO_COLOR", "1"}};
    auto r = test::run_child_mode("log_lines", options);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, "");
    auto lines = lines_of(r.err);
    // Debug is filtered out, while info, warn and error each give one line.
    ASSERT_EQ(lines.size(), 3u) << r.err;
    // Timestamp, level, target and message; nothing about threads or source lines.
    const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z +(INFO|WARN|ERROR|info|warn|error) +(\S+): (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
    EXPECT_EQ(m[2], "sorvanta::probe");
    EXPECT_EQ(m[3], "info line 2");
    EXPECT_NE(lines[1].find("sorvanta::probe: warn line 3"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("speech_models::onnx: error line 4"), std::string::npos) << lines[2];
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "colour codes with NO_COLOR=1";
}

TEST(LogOutput, DefaultsToWarnAndColoursUnlessNoColorIsNonEmpty) {
    struct Case {
        std::optional<std::string> filter;
        std::optional<std::string> no_color;
        size_t lines;
        bool colour;
    };
    // The third value is dropped whole because of its second piece, so its leading debug does not
    // apply either and the line count matches the unset case.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 2, true},  // warn and error only; colours even into a pipe
        {"", "1", 0, false},                    // empty filter: nothing at all
        {"debug,sorvanta=verbose", "", 2, true},  // bad piece: silently warn; empty NO_COLOR keeps colour
    };
    for (const auto& c : cases) {
        test::RunOptions options;
        options.env = {{"SORVANTA_LOG", c.filter}, {"NO_COLOR", c.no_color}};
        auto r = test::run_child_mode("log_lines", options);
        ASSERT_EQ(r.exit_code, 0) << r;
        auto lines = lines_of(r.err);
        EXPECT_EQ(lines.size(), c.lines) << r.err;
        // In every case the info event stays out, even where the value asked for debug.
        EXPECT_EQ(r.err.find("info line"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\x1b[") != std::string::npos, c.colour) << r.err;
    }
}

}  // namespace
}  // namespace sorvanta::log
