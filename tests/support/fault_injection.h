#pragma once
// Makes rename(2), renameat2(2) and write(2) fail on demand inside the test process, to exercise the
// paths that a failed rename takes (a full disk, another file system).
#include <atomic>
#include <string>

namespace sorvanta::test {

// The next `count` renames whose destination contains `needle` fail with
// `error` (errno). Returns how many were failed so far when asked again.
void fail_renames(int count, std::string needle, int error);
int failed_renames();
void stop_failing_renames();

// The next `count` write(2) calls on descriptor `fd` fail with `error`,
// writing nothing (the C library's own stream writes do not pass here).
void fail_writes(int count, int fd, int error);
int failed_writes();

}  // namespace sorvanta::test
