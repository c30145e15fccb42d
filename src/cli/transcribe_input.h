#pragma once
// Where the transcribe command's audio comes from: a file named on the
// command line, or everything piped on standard input (written to a private
// temporary file that lives exactly as long as the input value).
#include "platform/files.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::cli {

struct TranscribeInput {
    std::filesystem::path path;
    std::string display_name;
    std::optional<std::string> extension;
    std::optional<platform::TempFile> temp_file;  // removed when the input is released
};

struct StdinSource {
    // Reads all of standard input; error is the OS message.
    std::function<std::expected<std::string, std::string>()> read_all;
    std::function<bool()> is_terminal;
};
StdinSource process_stdin();

// `is_supported` checks a --stdin-format value (lower-cased, without dots).
std::expected<TranscribeInput, std::string> read_transcribe_input(
    const std::optional<std::string>& file, const std::optional<std::string>& stdin_format,
    const std::function<bool(std::string_view)>& is_supported, const StdinSource& stdin_source = process_stdin());

// Whether `name` is one of the temporary files of piped audio:
// "sorvanta_cli_stdin_<uuid>.<format>".
bool is_stdin_temp_name(std::string_view name);

// The audio format of piped bytes from their first bytes, or nullopt.
std::optional<std::string> detect_stdin_format(std::string_view bytes);

// The lower-cased extension of a path's file name (none for "a", ".a", "..").
std::optional<std::string> path_extension(const std::filesystem::path& path);

}  // namespace sorvanta::cli
