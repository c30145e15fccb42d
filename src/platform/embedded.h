#pragma once
// Files compiled into the executable (see cmake/SorvantaEmbed.cmake).
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace sorvanta::platform {

struct EmbeddedFile {
    std::string_view name;               // file name without folders
    std::span<const unsigned char> data; // followed in memory by one NUL byte
};

}  // namespace sorvanta::platform

namespace sorvanta::embedded {
// The SQL migrations, sorted by file name.
std::span<const platform::EmbeddedFile> migrations();
// The SHA-384 of each migration's text with line feeds for line ends, in
// the same order, computed when the program is built.
std::span<const std::array<unsigned char, 48>> migrations_sha384();
// The repair script of the one known migration failure (one entry).
std::span<const platform::EmbeddedFile> migration_recovery();
// The Silero voice-activity model (one entry).
std::span<const platform::EmbeddedFile> silero_vad();
}  // namespace sorvanta::embedded
