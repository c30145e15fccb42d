#pragma once
// The command executor: runs the one parsed command of this process to its
// end through a table of handlers (command record -> handler). It prints the command's results on standard output; a failure comes
// back as a value, which the entry prints on standard error.
#include "cli/parsed.h"
#include "features/persistence/database.h"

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

// Run before anything reads or writes in the data directory (the settings
// included): one that is there but is not a folder (a file, or a link to
// one), or that this user may not list, enter or write in (a folder above it
// closed to them included), fails every command that keeps its files there
// with one error naming it ("<dir> is not a folder", "<dir> cannot be used:
// Permission denied (os error 13)"), so that no step on the way gets to
// report its own, misleading, failure. One not made yet is not made here
// (its writers create it), but it must be one they could make: the nearest
// folder above it that is there must let this user create in it, or the
// command fails with the same error naming the data directory.
// `transcribe --stdout-only` keeps nothing there.
std::expected<void, CommandError> check_data_dir(const Cli& cli);

// Opens (creating and migrating as needed) the database of the data
// directory; a failure is the database error's display text.
std::expected<persistence::Database, CommandError> open_database();

}  // namespace sorvanta::cli
