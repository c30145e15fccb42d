#pragma once
// The command line's UTF-8 helpers are the platform's.
#include "platform/utf8.h"

namespace sorvanta::cli {
using platform::is_valid_utf8;
using platform::to_utf8_lossy;
using platform::utf8_floor;
}  // namespace sorvanta::cli
