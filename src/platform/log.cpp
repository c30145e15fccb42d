/*
 * Filters and writes the program's log events through one process-wide State. That state holds the
 * filter directives, a lazily made spdlog logger on stderr, an optional in-memory capture and a
 * bounded queue of events held before the filter is known. Callers ask enabled first and only then
 * format and call write, as emit does; write itself applies no filter. init and init_from_env
 * install new directives and a new logger, then replay held events through the same
 * enabled-then-write path.
 */
#include "platform/log.h"

#include "platform/utf8.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace sorvanta::log {
namespace {

// mutex guards directives, logger and held; capturing and captured are guarded by capture_mutex
// alone, and holding is atomic because write reads it without a lock.
struct State {
    std::shared_mutex mutex;
    std::vector<Directive> directives{{"", Level::warn}};
    // Null until init, or until the first write made outside holding, which creates a colourless
    // one.
    std::shared_ptr<spdlog::logger> logger;
    bool capturing = false;
    std::vector<std::string> captured;
    std::mutex capture_mutex;
    // Events held until the filter is known (hold_until_init).
    std::atomic<bool> holding{false};
    struct Held {
        Level level;
        std::string target;
        std::string message;
    };
    std::vector<Held> held;
};

// More are dropped: start-up logs a handful.
constexpr std::size_t kMaxHeld = 1000;

State& state() {
    static State* s = new State();  // never destroyed: threads may log during exit
    return *s;
}

// Case-insensitive for ASCII only, and nothing is trimmed here, so "Warning" parses while "x=
// info" fails in parse_filter.
std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (lower == "trace") return Level::trace;
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "warn" || lower == "warning") return Level::warn;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

// Only ASCII letters, digits, '_', ':' and '-', so "speech_models::onnx" passes while "a.b", "a b"
// and "" fail.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: return spdlog::level::off;
    }
    return spdlog::level::off;
}

std::shared_ptr<spdlog::logger> make_logger(bool color) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
        color ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto logger = std::make_shared<spdlog::logger>("sorvanta", sink);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
    // Filtering happens in enabled, so the logger accepts every level; flushing after each line
    // puts it on stderr even if the process dies right after.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// "target[span{fields}]=level": the target and the level are optional, and
// so are the span name and the field list inside the brackets.
std::optional<Directive> parse_span_directive(std::string_view piece) {
    // Only pieces containing '[' reach here, so open is a real index; close is searched from it,
    // so in "a]b[c]" the first ']' is skipped.
    size_t open = piece.find('[');
    size_t close = piece.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view target = piece.substr(0, open);
    if (!target.empty() && !valid_target(target)) return std::nullopt;
    std::string_view inner = piece.substr(open + 1, close - open - 1);
    if (size_t brace = inner.find('{'); brace != std::string_view::npos) {
        std::string_view fields = inner.substr(brace);
        // The fields must start at the first '{', end with '}' and hold no other '}': "{id=1}" and
        // "{}" pass, "{a}b}" and "{a" fail.
        if (fields.size() < 2 || fields.back() != '}' || fields.substr(1, fields.size() - 2).find('}') != std::string_view::npos)
            return std::nullopt;
        inner = inner.substr(0, brace);
    }
    if (inner.find_first_of("[]{}") != std::string_view::npos) return std::nullopt;
    std::string_view rest = piece.substr(close + 1);
    Level level = Level::trace;
    if (!rest.empty()) {
        if (rest.front() != '=') return std::nullopt;
        auto parsed = parse_level(rest.substr(1));
        if (!parsed) return std::nullopt;
        level = *parsed;
    }
    // Worked: "onnx[run{id=1}]=debug" gives target "onnx", level debug and spans_only true; with
    // no "=level" the level is trace.
    return Directive{std::string(target), level, true};
}

}  // namespace

// Worked: "warn, speech_models=debug" gives {"", warn} and {"speech_models", debug}. Empty pieces
// are skipped, so "" yields an empty list that enables nothing and "info," equals "info".
std::optional<std::vector<Directive>> parse_filter(std::string_view value) {
    std::vector<Directive> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (!piece.empty() && piece.find('[') != std::string_view::npos) {
            auto directive = parse_span_directive(piece);
            if (!directive) return std::nullopt;
            out.push_back(std::move(*directive));
        } else if (!piece.empty()) {
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                // A piece is tried as a level before a target, so a target spelled like a level,
                // such as "info", can only be given as "info=level".
                if (auto level = parse_level(piece)) {
                    out.push_back({"", *level});
                } else if (valid_target(piece)) {
                    out.push_back({std::string(piece), Level::trace});  // a bare target enables everything under it
                } else {
                    return std::nullopt;
                }
            } else {
                auto target = piece.substr(0, eq);
                auto level = parse_level(piece.substr(eq + 1));
                if (!level || !valid_target(target)) return std::nullopt;
                out.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The held events are replayed only after the lock is released, because enabled and write take the
// same non-recursive mutex and would deadlock inside it.
void init(std::vector<Directive> directives, bool color) {
    auto& s = state();
    std::vector<State::Held> held;
    {
        std::unique_lock lock(s.mutex);
        s.directives = std::move(directives);
        s.logger = make_logger(color);
        // Cleared before the replay so write outputs replayed events instead of queueing them
        // again.
        s.holding = false;
        held = std::exchange(s.held, {});
    }
    // Held events meet the new filter only now: with "warn" a held info event is dropped, and a
    // held error line gets the replay time, not the event's.
    for (const auto& event : held)
        if (enabled(event.level, event.target)) write(event.level, event.target, event.message);
}

void hold_until_init() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.holding = true;
}

void init_from_env() {
    std::vector<Directive> directives{{"", Level::warn}};
    // An unset, non-UTF-8 or unparsable value keeps the warn default; an empty value parses to no
    // directives and silences everything.
    if (const char* v = std::getenv("SORVANTA_LOG"); v != nullptr && platform::is_valid_utf8(v)) {
        if (auto parsed = parse_filter(v)) directives = std::move(*parsed);
    }
    const char* no_color = std::getenv("NO_COLOR");
    init(std::move(directives), !(no_color != nullptr && *no_color != '\0'));
}

bool enabled(Level level, std::string_view target) {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    // While holding, every event counts as enabled so that write can queue it for the later
    // filter.
    if (s.holding) return true;
    // The most specific matching directive wins; no directive enables nothing.
    const Directive* best = nullptr;
    for (const auto& d : s.directives) {
        if (d.spans_only) continue;  // no event of this program is inside a span
        bool matches = d.target.empty() || target == d.target ||
                       (target.size() > d.target.size() && target.starts_with(d.target) &&
                        target.substr(d.target.size()).starts_with("::"));
        // Worked: with "warn,speech_models=debug", target "speech_models::onnx" matches "" (length
        // 0) and "speech_models" (length 13), so debug applies; "speech_modelsx" matches only ""
        // because the rest must start with "::". ">=" lets a later directive for the same target
        // override an earlier one.
        if (matches && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
    }
    // Levels rise with severity, so a best of info enables info, warn and error, while off enables
    // nothing, not even error.
    return best != nullptr && best->level != Level::off && level >= best->level;
}

void write(Level level, std::string_view target, std::string_view raw_message) {
    // Messages carry texts from outside (service answers, callback values):
    // control characters never reach the terminal.
    const std::string message = platform::strip_control_characters(raw_message);
    auto& s = state();
    {
        std::lock_guard lock(s.capture_mutex);
        if (s.capturing) {
            static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF"};
            s.captured.push_back(fmt::format("{} {}: {}", names[static_cast<int>(level)], target, message));
            return;
        }
    }
    std::shared_ptr<spdlog::logger> logger;
    {
        std::shared_lock lock(s.mutex);
        logger = s.logger;
    }
    // Checked once without the lock, then again under the exclusive lock, since init may clear
    // holding in between; events beyond kMaxHeld are dropped.
    if (!logger || s.holding) {
        std::unique_lock lock(s.mutex);
        if (s.holding) {
            if (s.held.size() < kMaxHeld) s.held.push_back({level, std::string(target), message});
            return;
        }
    }
    if (!logger) {
        std::unique_lock lock(s.mutex);
        if (!s.logger) s.logger = make_logger(false);
        logger = s.logger;
    }
    // logger is a local shared_ptr copy, so an init that swaps loggers meanwhile does not free
    // this one mid-call.
    logger->log(to_spdlog(level), "{}: {}", target, message);
}

void start_capture() {
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    s.capturing = true;
    s.captured.clear();
}

std::vector<std::string> take_captured() {
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    // Leaves the list empty while capturing goes on, so the next call returns only newer lines.
    return std::exchange(s.captured, {});
}

void stop_capture() {
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    s.capturing = false;
    s.captured.clear();
}

}  // namespace sorvanta::log
