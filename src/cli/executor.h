#pragma once
// The command executor: runs the one parsed command of this process to its
// end through a table of handlers (command record -> handler). It prints the command's results on standard output; a failure comes
// back as a value, which the entry prints on standard error.
#include "cli/parsed.h"

#include <expected>
#include <string>
#include <string_view>

namespace sorvanta::cli {

struct CommandError {
    std::string message;
    // Printed as it is, without the "Error: " prefix ("Transcription not
    // found: {}" of `get`).
    bool bare = false;

    static CommandError bare_message(std::string text) { return {std::move(text), true}; }
    // The line the entry writes on standard error, with its line feed.
    std::string line() const;
};

std::expected<void, CommandError> execute_command(Cli cli);

}  // namespace sorvanta::cli
