/*
 * The program's name and version string, as compile-time constants.
 */
#pragma once
namespace sorvanta::cli {
inline constexpr const char* kProgramName = "sorvanta-cli";
inline constexpr const char* kVersion = "0.63.0";
}  // namespace sorvanta::cli
