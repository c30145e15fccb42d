#pragma once
// Captures the program's log lines at `level` and above for a scope.
#include "platform/log.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sorvanta::test {

class LogCapture {
public:
    explicit LogCapture(log::Level level = log::Level::debug) {
        log::init({{"", level}}, false);
        log::start_capture();
        (void)log::take_captured();
    }
    ~LogCapture() {
        log::stop_capture();
        log::init({{"", log::Level::warn}}, false);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines captured since the last call.
    std::vector<std::string> take() { return log::take_captured(); }
    std::vector<std::string> lines() { return take(); }

    // The lines containing `needle`, and how many there are.
    static std::vector<std::string> matching_in(const std::vector<std::string>& lines, const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }
    static std::size_t count(const std::vector<std::string>& lines, const std::string& needle) {
        return matching_in(lines, needle).size();
    }
};

}  // namespace sorvanta::test
