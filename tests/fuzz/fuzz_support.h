#pragma once
// What the fuzz targets share: a quiet log, a scratch folder, and an input
// written to a file. Any failure here is the harness's own and aborts.
#include "platform/log.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sorvanta::fuzz {

// Turns logging off and makes a fresh folder below TMPDIR (or /tmp).
inline std::string quiet_scratch_dir() {
    log::init({{"", log::Level::off}}, false);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sorvanta-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

inline void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

}  // namespace sorvanta::fuzz
