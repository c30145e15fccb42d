#include "cli/console.h"

#include "platform/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sorvanta::cli {
namespace {

// Process-wide, written only from the main thread.
bool g_stdout_was_closed = false;
int g_stdout_errno = 0;

void note_stdout_failure(int err) {
    if (g_stdout_errno == 0) g_stdout_errno = err != 0 ? err : EIO;
}

// Whatever the stream holds goes first, then the text straight to its
// descriptor; a write interrupted by a signal is taken up again (the C
// library's streams give up on it). Nothing is printed once a termination
// signal has arrived: the command ends at this point instead.
void write_flush(std::FILE* stream, std::string_view text) {
    platform::end_if_signalled();
    errno = 0;
    int err = std::fflush(stream) == 0 ? 0 : (errno != 0 ? errno : EIO);
    const int fd = ::fileno(stream);
    while (err == 0 && !text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            err = errno;
        } else if (n == 0) {
            err = EIO;
        }
    }
    if (stream == stdout && err != 0) note_stdout_failure(err);
}

}  // namespace

void guard_standard_streams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) g_stdout_was_closed = true;
        // The lowest free number is `fd` itself, since it is closed.
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

void print_stdout(std::string_view text) {
    if (g_stdout_was_closed && !text.empty()) note_stdout_failure(EBADF);
    write_flush(stdout, text);
}

void print_stderr(std::string_view text) { write_flush(stderr, text); }

std::optional<std::string> stdout_failure() {
    errno = 0;
    if (std::fflush(stdout) != 0) note_stdout_failure(errno);
    if (g_stdout_errno == 0) return std::nullopt;
    return std::strerror(g_stdout_errno) + std::string(" (os error ") + std::to_string(g_stdout_errno) + ")";
}

bool stdout_reader_gone() { return g_stdout_errno == EPIPE; }

}  // namespace sorvanta::cli
