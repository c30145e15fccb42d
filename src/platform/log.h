#pragma once
// The program's logging facade: one line per event on standard error, with a
// timestamp, the level, the target (the emitting module) and the message.
//
// The filter comes from SORVANTA_LOG: unset or not UTF-8 -> "warn"; empty ->
// nothing is logged; otherwise comma-separated directives: a level ("info"),
// a target ("speech_models::onnx", everything under it), "target=level", or a
// span form ("target[span{field=value}]=level", "[span]=level"). The program
// opens no spans, so span directives parse but enable nothing. Any piece that
// does not parse discards the whole value, silently, in favour of "warn".
// NO_COLOR with a non-empty value turns colours off.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

struct Directive {
    std::string target;  // empty: applies to every target
    Level level;
    bool spans_only = false;  // applies inside matching spans only
};

// Parses a filter value; nullopt when any piece is invalid.
std::optional<std::vector<Directive>> parse_filter(std::string_view value);

// Installs the facade from the environment (SORVANTA_LOG, NO_COLOR). Safe to
// call more than once; the last call wins. Also routes FFmpeg's, whisper.cpp's
// and ONNX Runtime's own logs through the facade (each module registers its
// hook on first use via the functions below).
void init_from_env();
// Installs an explicit filter (tests).
void init(std::vector<Directive> directives, bool color);
// Holds every event until the next init, which writes those its filter
// enables: what the program does before its logging is set up is logged, or
// not, as the user's filter then says.
void hold_until_init();

// True when an event of this level and target would be written.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Captures every written line in memory instead of stderr (tests). Returns
// the lines captured since the last call and keeps capturing.
void start_capture();
std::vector<std::string> take_captured();
void stop_capture();

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace sorvanta::log

// Call-site helpers: the target is a string literal naming the module
// ("sorvanta::settings", "speech_models::onnx::session", ...).
#define SV_LOG_TRACE(target, ...) ::sorvanta::log::emit(::sorvanta::log::Level::trace, target, __VA_ARGS__)
#define SV_LOG_DEBUG(target, ...) ::sorvanta::log::emit(::sorvanta::log::Level::debug, target, __VA_ARGS__)
#define SV_LOG_INFO(target, ...) ::sorvanta::log::emit(::sorvanta::log::Level::info, target, __VA_ARGS__)
#define SV_LOG_WARN(target, ...) ::sorvanta::log::emit(::sorvanta::log::Level::warn, target, __VA_ARGS__)
#define SV_LOG_ERROR(target, ...) ::sorvanta::log::emit(::sorvanta::log::Level::error, target, __VA_ARGS__)
