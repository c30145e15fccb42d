#pragma once
// A look at a whisper.cpp model file before whisper.cpp reads it. Its loader
// trusts the file: a truncated one is read past its end and loads as an
// "empty model" that aborts or transcribes nothing, and a FIFO in its place
// blocks for ever. This walks the file's layout (header, mel filters,
// vocabulary, tensors) without reading the weights and says what is wrong.
#include <expected>
#include <filesystem>
#include <string>

namespace sorvanta::speech_models {

// Nothing when the file is a regular file whose every part lies within it,
// with at least one tensor and nothing after the last; otherwise the reason.
std::expected<void, std::string> check_whisper_model_file(const std::filesystem::path& path);

}  // namespace sorvanta::speech_models
