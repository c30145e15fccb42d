#pragma once
// The program's two standard streams. Everything the commands print goes
// through here, so that output which cannot be written (a full disk, a
// closed or broken pipe, /dev/full) is noticed and reported instead of being
// lost behind a successful exit status.
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::cli {

// Called once at start-up, before anything opens a file: a standard stream
// that is closed gets /dev/null in its place, so that no file the program
// opens later takes its number (and receives its output). Writing to a
// standard output that was closed still counts as a failure.
void guard_standard_streams();

// Writes and flushes. A failure on standard output is remembered; one on
// standard error cannot be reported anywhere and is ignored.
void print_stdout(std::string_view text);
void print_stderr(std::string_view text);

// After a last flush: the system's text for the first failure writing
// standard output, or none when everything printed reached it.
std::optional<std::string> stdout_failure();
// Whether that failure is the reader of a pipe having gone (EPIPE).
bool stdout_reader_gone();

}  // namespace sorvanta::cli
