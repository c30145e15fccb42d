#pragma once
// Makes rename(2) and renameat2(2) fail on demand inside the test process, to exercise the
// paths that a failed rename takes (a full disk, another file system).
#include <atomic>
#include <string>

namespace sorvanta::test {

// The next `count` renames whose destination contains `needle` fail with
// `error` (errno). Returns how many were failed so far when asked again.
void fail_renames(int count, std::string needle, int error);
int failed_renames();
void stop_failing_renames();

}  // namespace sorvanta::test
