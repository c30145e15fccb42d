/*
 * Provides process-level test helpers. ScopedDataDir and ScopedEnv swap environment variables for
 * a test's lifetime and put the old values back. run_cli forks and execs a program with captured
 * stdout and stderr, optional stdin, resource limits and a deadline. run_child_mode reruns this
 * test executable through run_cli in a named mode that register_child_mode dispatches at startup.
 * Smaller helpers read and write files and inspect other processes through /proc, and a static
 * initializer at the end answers a Vulkan probe invocation of this executable before any test
 * runs.
 */
#include "support/test_env.h"

#include "speech_models/onnx/ort_api.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <thread>

extern char** environ;

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<std::string> get_env(const std::string& name) {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

// A nullopt value unsets the variable, so restoring a saved nullopt leaves it unset rather than
// empty.
void put_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

// Creates dir if needed, then reports it usable only when it is a directory the process can write
// into and enter.
bool usable_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// "Suite.Name" of the running test, made safe as a file name.
std::string test_name() {
    // Outside a running test, current_test_info is null and the name stays "test".
    std::string name = "test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized gtest names contain '/', which would otherwise make subfolders; the
    // 80-character cap keeps the mkdtemp pattern short.
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    if (name.size() > 80) name.resize(80);
    return name;
}

// Owns a file descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    // O_CLOEXEC keeps every pipe end from leaking past execve; dup2 in the child clears the flag
    // on the copies used as descriptors 0, 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    return true;
}

// Writing to a child that already exited must fail with EPIPE rather than
// kill the test process. Children get the default disposition back.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// ------------------------------------------------------------ ScopedDataDir
ScopedDataDir::ScopedDataDir() {
    // Prefers a scratch folder in the build tree, and falls back to $TMPDIR or /tmp when that
    // folder cannot be created or written.
    fs::path base = fs::path(SORVANTA_TEST_BINARY_DIR) / "scratch";
    if (!usable_dir(base)) {
        auto tmp = get_env("TMPDIR");
        base = fs::path(tmp && !tmp->empty() ? *tmp : "/tmp") / "sorvanta-tests";
        // The fallback's result is not checked here; a failure surfaces as the mkdtemp error
        // below.
        usable_dir(base);
    }
    std::string pattern = (base / (test_name() + "-XXXXXX")).string();
    // On failure root_ stays empty and no variables are changed, so the destructor restores
    // nothing and removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a test folder under " << base << ": " << std::strerror(errno);
        return;
    }
    root_ = pattern;
    // data_ is only named here; unlike home_ and tmp_ it is not created.
    data_ = root_ / "data";
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    fs::create_directory(home_);
    fs::create_directory(tmp_);

    // Each old value, including unset ones, is saved in saved_, so the destructor restores exactly
    // the prior environment.
    const std::map<std::string, std::string> values{{"SORVANTA_DATA_DIR", data_.string()},
                                                    {"HOME", home_.string()},
                                                    {"TMPDIR", tmp_.string()},
                                                    {"TZ", "UTC"}};
    for (const auto& [name, value] : values) {
        saved_[name] = get_env(name);
        put_env(name, value);
    }
    ::tzset();
}

ScopedDataDir::~ScopedDataDir() {
    // Restoring the saved values, with tzset afterwards, puts TZ and the C library's time
    // conversions back as they were.
    for (const auto& [name, value] : saved_) put_env(name, value);
    ::tzset();
    // Any non-empty value other than "0" keeps the folder for inspection; an empty value or "0"
    // lets it be removed.
    auto keep = get_env("SORVANTA_KEEP_TEST_DIRS");
    if (!root_.empty() && !(keep && !keep->empty() && *keep != "0")) {
        std::error_code ec;
        // Tests may leave read-only folders behind; make them removable first.
        for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Symlinked folders are skipped, so permissions are never changed on anything outside
            // root_ that a link points to.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }
}

// ------------------------------------------------------------ ScopedEnv
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = get_env(name_);
    put_env(name_, value);
    // tzset is needed after changing TZ because the C library caches the time zone.
    if (name_ == "TZ") ::tzset();
}

ScopedEnv::~ScopedEnv() {
    put_env(name_, old_);
    if (name_ == "TZ") ::tzset();
}

// ------------------------------------------------------------ run_cli
bool become_user(const UserIds& ids) {
    // Groups and gid are changed before uid, because after setuid to an unprivileged user the
    // process can no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(ids.gid)) == 0 &&
           ::setuid(static_cast<uid_t>(ids.uid)) == 0;
}

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
    // Output longer than 4000 characters is cut, so a failing assertion's message stays readable.
    auto clip = [](const std::string& s) { return s.size() > 4000 ? s.substr(0, 4000) + "...(clipped)" : s; };
    os << "exit " << r.exit_code;
    if (r.signal != 0) os << " (signal " << r.signal << ")";
    if (r.timed_out) os << " (timed out)";
    return os << "\n--- stdout ---\n" << clip(r.out) << "\n--- stderr ---\n" << clip(r.err);
}

RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options) {
    ignore_sigpipe_once();
    RunResult result;
    const fs::path binary = options.binary.value_or(cli_path());

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed (the test process has threads).
    std::vector<std::string> arg_storage = options.launcher;
    // Launcher words come first, then the binary, then args. execve does no PATH lookup, so
    // argv[0] must be a path, and a relative one is resolved after any chdir to cwd.
    arg_storage.push_back(binary.string());
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into arg_storage, so it is not modified after this and must outlive
    // the execve.
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    // Variables named in options.env are dropped from the inherited environment and only those
    // with a value are appended, so a nullopt value removes the variable in the child.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (options.env.contains(std::string(entry.substr(0, eq)))) continue;
        env_storage.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env)
        if (value) env_storage.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();
    cpu_set_t processors;
    CPU_ZERO(&processors);
    // With processors = N the child is pinned to the first N CPUs the parent may use: allowed
    // {2,3,5} with N = 2 gives {2,3}. An empty set, from N = 0 or a failed query, makes
    // sched_setaffinity fail and the start is reported as failed.
    if (options.processors) {
        cpu_set_t usable;
        CPU_ZERO(&usable);
        if (::sched_getaffinity(0, sizeof usable, &usable) == 0) {
            std::size_t taken = 0;
            for (int cpu = 0; cpu < CPU_SETSIZE && taken < *options.processors; ++cpu) {
                if (!CPU_ISSET(cpu, &usable)) continue;
                CPU_SET(cpu, &processors);
                ++taken;
            }
        }
    }

    Fd in_r, in_w, out_r, out_w, err_r, err_w, status_r, status_w;
    // The stdin pipe exists only when stdin_data is given; otherwise the child reads /dev/null.
    // The status pipe carries a start failure's errno, and a successful execve closes it through
    // O_CLOEXEC, so the parent reads end of file.
    if ((options.stdin_data && !make_pipe(in_r, in_w)) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) ||
        !make_pipe(status_r, status_w)) {
        result.exit_code = 127;
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        result.exit_code = 127;
        result.err = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        // The signal mask and SIGPIPE disposition are reset because the child inherits them
        // through fork, and execve would keep them.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // in_fd doubles as a failure flag: any failed setup step sets it to -1, so the single
        // check below writes errno and exits 127.
        int in_fd = options.stdin_data ? in_r.fd : ::open("/dev/null", O_RDONLY);
        rlimit files{};
        if (options.open_file_limit && ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
            // Only the soft limit is lowered; the hard limit stays as it was.
            files.rlim_cur = static_cast<rlim_t>(*options.open_file_limit);
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0) in_fd = -1;
        }
        for (const auto& [resource, value] : options.resource_limits) {
            // Each of these limits sets the soft and hard values to the same number.
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (::setrlimit(resource, &limit) != 0) in_fd = -1;
        }
        if (options.processors && ::sched_setaffinity(0, sizeof processors, &processors) != 0) in_fd = -1;
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(err_w.fd, 2) < 0 ||
            (!cwd.empty() && ::chdir(cwd.c_str()) != 0) || (options.user && !become_user(*options.user))) {
            // errno is written as a raw int; the parent treats exactly sizeof(int) bytes as a
            // start failure.
            int e = errno;
            (void)!::write(status_w.fd, &e, sizeof e);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails.
        int e = errno;
        (void)!::write(status_w.fd, &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so a kill of the group cannot race the child's own call
    // The parent closes its copies of the child's ends; otherwise out_r and err_r would never
    // reach end of file after the child exits.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    status_w.reset();

    int start_errno = 0;
    ssize_t got;
    // Blocks until the child either reports an errno or execs; a 0-byte read means execve
    // succeeded.
    while ((got = ::read(status_r.fd, &start_errno, sizeof start_errno)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof start_errno)) {
        // The child is reaped before returning, so no zombie stays behind.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_code = 127;
        result.err = "cannot start " + arg_storage.front() + ": " + std::strerror(start_errno);
        return result;
    }
    if (options.on_start) options.on_start(static_cast<int>(pid));

    // One deadline covers both reading output and waiting for exit; ms_left never goes below 0, so
    // poll gets a zero timeout once it has passed.
    const auto deadline = Clock::now() + options.timeout;
    auto ms_left = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    // Kills the whole process group first, then the pid itself in case the child has left that
    // group.
    auto kill_child = [&] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        result.timed_out = true;
    };

    std::string_view pending = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
    // The stdin end is made non-blocking so a full pipe cannot stall the loop; empty stdin_data
    // closes it at once, so the child sees end of file.
    if (in_w.fd >= 0) {
        ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
        if (pending.empty()) in_w.reset();
    }
    // Runs until both output pipes reach end of file or the deadline passes; pending stdin alone
    // does not keep the loop going.
    while (!result.timed_out && (out_r.fd >= 0 || err_r.fd >= 0)) {
        pollfd pfds[3];
        Fd* owners[3];
        nfds_t n = 0;
        for (Fd* f : {&out_r, &err_r}) {
            if (f->fd >= 0) {
                pfds[n] = {f->fd, POLLIN, 0};
                owners[n++] = f;
            }
        }
        if (in_w.fd >= 0) {
            pfds[n] = {in_w.fd, POLLOUT, 0};
            owners[n++] = &in_w;
        }
        int ready = ::poll(pfds, n, ms_left());
        if (ready < 0) {
            if (errno == EINTR) continue;
            kill_child();
            break;
        }
        // A poll timeout means the deadline has passed, so the child is killed.
        if (ready == 0) {
            kill_child();
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (pfds[i].revents == 0) continue;
            Fd* f = owners[i];
            if (f == &in_w) {
                // Writes at most 64 KiB per round and drops the written prefix from pending.
                ssize_t w = ::write(in_w.fd, pending.data(), std::min<size_t>(pending.size(), 65536));
                if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
                // The child may stop reading early; that is its business.
                if (pending.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) in_w.reset();
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(f->fd, buf, sizeof buf);
            if (r > 0) {
                (f == &out_r ? result.out : result.err).append(buf, static_cast<size_t>(r));
                // on_stderr gets each chunk as it arrives, while the child is still running.
                if (f == &err_r && options.on_stderr) options.on_stderr(std::string_view(buf, static_cast<size_t>(r)));
            }
            else if (r == 0 || errno != EINTR) f->reset();
        }
    }
    // Closes stdin if the output ended while input was still pending.
    in_w.reset();

    int status = 0;
    struct rusage usage {};
    for (;;) {
        // After a kill, wait4 blocks. Otherwise it polls every 2 ms until the deadline, then kills
        // the child and waits for it on the next round.
        pid_t w = ::wait4(pid, &status, result.timed_out ? 0 : WNOHANG, &usage);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (!result.timed_out) {
            if (ms_left() == 0) kill_child();
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // ru_maxrss is the child's peak resident set size, in kilobytes on Linux.
    result.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A death by signal reports exit_code -1, with the signal number in signal.
        result.exit_code = -1;
        result.signal = WTERMSIG(status);
    }
    return result;
}

// ------------------------------------------------------------ child modes
namespace {
constexpr const char* kChildModeVar = "SORVANTA_TEST_CHILD_MODE";
}

// When SORVANTA_TEST_CHILD_MODE equals name, runs body and exits the process with its result
// instead of returning; otherwise returns 0. The variable is removed first, so processes started
// by body do not inherit the mode.
int register_child_mode(const char* name, int (*body)()) {
    const char* wanted = std::getenv(kChildModeVar);
    if (wanted != nullptr && std::strcmp(wanted, name) == 0) {
        ::unsetenv(kChildModeVar);
        std::exit(body());
    }
    return 0;
}

RunResult run_child_mode(const std::string& mode, RunOptions options) {
    std::error_code ec;
    // /proc/self/exe gives the path of the running test binary, which is rerun as the child.
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        RunResult failed;
        failed.exit_code = 127;
        failed.err = "cannot find the test executable: " + ec.message();
        return failed;
    }
    options.binary = self;
    options.env[kChildModeVar] = mode;
    // An unknown mode falls through to the test runner, which the filter
    // leaves with nothing to run; report that instead of a silent success.
    auto result = run_cli({"--gtest_filter=-*"}, options);
    // The gtest banner appears only when the process reached the test runner, meaning no
    // registered mode matched; exit code 125 then marks the mode as unknown.
    if (result.out.find("Running 0 tests") != std::string::npos) {
        result.exit_code = 125;
        result.err = "unknown child mode " + mode + "\n" + result.err;
    }
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) {
    std::error_code ec;
    // Parent folders are created first; write errors are not reported.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary) << content;
}

std::filesystem::path write_leftover(const std::filesystem::path& path, bool old) {
    write_file(path, "x");
    // When old is set, the modification time is moved back by two hours.
    if (old) std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    return path;
}

std::filesystem::path cli_path() { return SORVANTA_CLI_PATH; }
std::filesystem::path no_rename_flags_path() { return SORVANTA_NO_RENAME_FLAGS; }
std::filesystem::path ort_library_path() { return SORVANTA_ORT_PATH; }

void load_ort_or_fail() {
    auto loaded = speech_models::ort::load_library(ort_library_path());
    // ASSERT_TRUE returns only from this function; callers have to check HasFatalFailure to stop
    // their own test.
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

char process_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name in parentheses may contain spaces or ')', so the state is read after the
    // last ')': for "123 (a b) S 1 ..." the character two past it is 'S'. 0 means the process is
    // gone or unreadable.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

bool process_ended(int pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        char state = process_state(pid);
        // A zombie counts as ended because it runs no more code, even before it is reaped.
        if (state == 0 || state == 'Z') return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Counts entries in /proc/<pid>/fd whose targets have the same device and inode as file, so other
// names for the same file count too; a missing file gives 0.
int descriptors_open_on(int pid, const std::filesystem::path& file) {
    struct stat wanted {};
    if (::stat(file.c_str(), &wanted) != 0) return 0;
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat open {};
        if (::stat(it->path().c_str(), &open) == 0 && open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
            ++count;
    }
    return count;
}

}  // namespace sorvanta::test

namespace {
// Code under test may start "the running executable" as a Vulkan probe child;
// in a test binary that would run the whole suite again. Answer the probe
// here, before any test starts: no device.
const bool kProbeChildAnswered = [] {
    // The process arguments are NUL-separated; only the first 4096 bytes are read.
    std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string_view cmdline(buf, n);
    auto first_end = cmdline.find('\0');
    if (first_end == std::string_view::npos) return false;
    std::string_view rest = cmdline.substr(first_end + 1);
    // The probe is recognized only as the sole argument, because the 24-byte view includes the NUL
    // that ends it in cmdline; _exit skips static destructors and at-exit handlers.
    if (rest == std::string_view("--sorvanta-probe-vulkan\0", 24)) ::_exit(2);
    return false;
}();
}  // namespace
