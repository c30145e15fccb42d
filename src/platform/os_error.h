#pragma once
// How a system error number is shown: "Address already in use (os error 98)".
#include <cstring>
#include <string>

namespace sorvanta::platform {

inline std::string os_error_text(int err) {
    return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")";
}

}  // namespace sorvanta::platform
