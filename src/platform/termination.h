#pragma once
// How the process ends when it is asked to stop (Ctrl-C, SIGTERM, a closed
// terminal): every child process group still registered is killed and its
// leader reaped, every temporary file still registered is removed, and the
// process then dies of the same signal at its default action, so its parent
// sees it killed by the signal (a shell shows 128 + the signal's number).
//
// The three signals are blocked in every thread and taken by one waiting
// thread, so the clean-up runs as ordinary code under a mutex rather than in
// a signal handler. Once one has arrived, the command stores and prints
// nothing more: the places that keep or show a result first call
// end_if_signalled, which ends the process there if the waiting thread has
// not yet done so. Child processes start with the signals unblocked and at
// their default actions. SIGXFSZ is ignored: a write beyond the file-size
// limit fails with EFBIG and is reported like any other failed write.
// SIGPIPE is blocked in every thread and not waited for: a write to a pipe
// whose reader has gone fails with EPIPE, so the command can finish and
// clean up before it ends the way such a writer ends (end_as_if_by_signal).
#include <filesystem>

namespace sorvanta::platform {

// Once, at start-up, before any other thread is started.
void install_termination_cleanup();

// Ends the process as the signal would: registered children and temporary
// files go first, then the signal is taken at its default action.
[[noreturn]] void end_as_if_by_signal(int sig);

// The checkpoint before anything is stored or printed. When a termination
// signal has arrived, the process ends here as that signal ends it (or, if
// the waiting thread is already doing so, this call waits for the end);
// otherwise it returns at once. A signal sent before the call (kill(2)
// returns once it is pending) is always seen, however long the waiting
// thread has yet to wait for a processor. Any thread may call it. A signal
// left ignored at start stays ignored here too.
void end_if_signalled();

// Holds off the end a termination signal brings while it lives, for two
// steps that must not be parted (a name claimed, then taken): the signal
// ends the process once it is gone. Only for a few system calls, and the
// thread that holds it must not reach a checkpoint (end_if_signalled)
// meanwhile. A signal that arrived before it ends the process first.
class TerminationDeferred {
public:
    TerminationDeferred();
    ~TerminationDeferred();
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;

private:
    bool held_ = false;
};

// Paths removed when a signal ends the process. Registering the same path
// twice needs two releases.
void register_temp_path(const std::filesystem::path& path);
// Creates a temporary file with open(2)'s `flags` and `mode` and registers
// its path in one step, so that no signal can end the process between the
// two and leave the file behind. Returns the descriptor, or -1 with errno
// set (nothing is registered then).
int open_registered_temp(const std::filesystem::path& path, int flags, unsigned mode);
void release_temp_path(const std::filesystem::path& path);
// The same for a folder built under a temporary name: made with mkdir(2)'s
// `mode` and registered in one step, and removed with what it holds when a
// signal ends the process. Returns 0, or the error number (nothing is
// registered then).
int make_registered_temp_folder(const std::filesystem::path& path, unsigned mode);
void release_temp_folder(const std::filesystem::path& path);

// Children (each the leader of its own process group) killed with their
// whole group and reaped when a signal ends the process. Released by the
// owner once it has reaped the child itself.
void register_child_group(int pid);
void release_child_group(int pid);

}  // namespace sorvanta::platform
