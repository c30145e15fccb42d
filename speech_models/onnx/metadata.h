#pragma once
// Readers of the custom metadata that ONNX speech models carry (all values
// are texts), with strict number parsing.
#include "speech_models/error.h"
#include "speech_models/onnx/ort.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::speech_models::onnx {

// A signed 32-bit decimal: optional "+" or "-", then digits only. The error
// is the parser's text ("invalid digit found in string", ...).
std::expected<int32_t, std::string> parse_i32(std::string_view text);
// A 32-bit float in decimal or scientific form (also "inf" and "NaN").
std::expected<float, std::string> parse_f32(std::string_view text);
// Comma-separated floats, each piece trimmed.
std::expected<std::vector<float>, std::string> parse_float_list(std::string_view text);

// The value of `key` as a 32-bit integer; `fallback` when the key is absent.
// Config errors: "failed to read metadata '{}': {}", "failed to parse '{}': {}".
std::expected<std::optional<int32_t>, SpeechModelError> read_metadata_i32(const ort::Session& session, const std::string& key,
                                                                          std::optional<int32_t> fallback);
// The value of `key` as a list of floats; nullopt when absent.
// Config errors: "failed to read metadata '{}': {}", "failed to parse floats in '{}': {}".
std::expected<std::optional<std::vector<float>>, SpeechModelError> read_metadata_floats(const ort::Session& session,
                                                                                        const std::string& key);

}  // namespace sorvanta::speech_models::onnx
