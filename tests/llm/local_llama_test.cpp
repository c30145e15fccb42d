/*
 * Checks the managed llama-server lifecycle against a fake server binary that appends one
 * tab-separated line per launch (pid, arguments, working folder, library path) to a log named by
 * the environment. The fixture reads that log back with launches() to see how many processes were
 * started and how each was started. Each test drives ensure_managed_llama_server or configure_llm
 * on a fresh LlmState, then checks the returned URL, the error text, log lines and whether earlier
 * processes were reaped. The signal test re-runs this binary in a child mode, so the server's
 * death on a signal is seen from outside the dying process.
 */
#include "features/llm/local_llama.h"

#include "features/llm/llm.h"
#include "llm_fixture.h"
#include "platform/termination.h"
#include "support/log_capture.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Starts a managed server for the model and server named by the environment,
// then sends itself the signal named there: the process must die of that
// signal and take the server with it.
SORVANTA_TEST_CHILD_MODE(managed_server_then_signal) {
    using namespace sorvanta::llm;
    // The cleanup is installed before the server starts, so the signal sent below finds it in
    // place and can take the server down with the process.
    sorvanta::platform::install_termination_cleanup();
    auto state = new_llm_state();
    LocalLlamaConfig config;
    config.model_path = std::getenv("TEST_MODEL_PATH");
    config.server_path = std::getenv("TEST_SERVER_PATH");
    auto base_url = ensure_managed_llama_server(*state, config);
    if (!base_url) {
        std::fprintf(stderr, "%s\n", base_url.error().display().c_str());
        // Exit code 3 tells the parent that startup failed, so it is never mistaken for death by
        // the signal.
        return 3;
    }
    ::kill(::getpid(), std::atoi(std::getenv("TEST_SIGNAL")));
    // The sleep gives the self-sent signal time to be delivered. Reaching the return of 4 means
    // the signal did not end the process.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 4;
}

}  // namespace

namespace sorvanta::test {
namespace {

using namespace llm;

// Path of the fake server binary, supplied by the build through a macro and copied or used
// directly as the server program in every test.
const fs::path kFake = SORVANTA_FAKE_LLAMA_SERVER;

// One parsed line of the launch log, holding the fields in the order launches() reads them. The
// pid stays 0 when its field is not a number.
struct Launch {
    int pid = 0;
    std::string args, cwd, library_path;
};

// Gone for good: no process and no zombie left behind by us.
bool reaped(int pid) { return process_state(pid) == 0; }

class ManagedServerTest : public LlmTest {
protected:
    // Setting LD_LIBRARY_PATH to "a:b" lets tests see that the launcher prepends the server's
    // folder, giving "<folder>:a:b". FAKE_LLAMA_MODE "ready" is the default behaviour, and single
    // tests override it with their own ScopedEnv.
    ManagedServerTest()
        : launch_log_env_("FAKE_LLAMA_LAUNCH_LOG", (env_.root() / "launches.log").string()),
          mode_env_("FAKE_LLAMA_MODE", "ready"),
          library_env_("LD_LIBRARY_PATH", "a:b") {
        fs::create_directories(env_.home() / "m");
        // An empty file is enough, since the fake never reads the model. The upper-case extension
        // shows that the ".gguf" check accepts that spelling.
        std::ofstream(env_.home() / "m" / "tiny.GGUF").flush();
        state_ = new_llm_state();
        // A 20 ms poll interval keeps the readiness and exit waits short in these tests.
        state_->llama_server_wait.pause = std::chrono::milliseconds(20);
    }
    ~ManagedServerTest() override {
        // The state is dropped first because dropping it stops its server, as
        // OtherKindsAndTheEndOfTheStateStopTheServer checks. Only fakes that are still left over
        // get killed below.
        state_.reset();
        // A fake that a failing test left running does not outlive the test.
        for (const auto& l : launches()) {
            std::ifstream cmdline("/proc/" + std::to_string(l.pid) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            // A pid is killed only while its /proc cmdline still shows the fake's "--ctx-size"
            // argument. An unrelated process that has since taken the same pid is left alone.
            if (text.find("--ctx-size") != std::string::npos) ::kill(l.pid, SIGKILL);
        }
    }

    LocalLlamaConfig config() const {
        LocalLlamaConfig c;
        // The "~" is expanded against the test home, so the launched "--model" argument equals
        // model_file(), the canonical path.
        c.model_path = "~/m/tiny.GGUF";
        c.server_path = kFake.string();
        return c;
    }

    std::vector<Launch> launches() const {
        std::vector<Launch> out;
        // When the fake has never run, the log file does not exist, the stream fails and the
        // result is empty.
        std::ifstream in(env_.root() / "launches.log");
        std::string line;
        while (std::getline(in, line)) {
            Launch l;
            std::stringstream fields(line);
            std::string pid;
            std::getline(fields, pid, '\t');
            std::getline(fields, l.args, '\t');
            std::getline(fields, l.cwd, '\t');
            std::getline(fields, l.library_path, '\t');
            l.pid = std::atoi(pid.c_str());
            out.push_back(l);
        }
        return out;
    }

    std::string model_file() const { return fs::canonical(env_.home() / "m" / "tiny.GGUF").string(); }

    ScopedEnv launch_log_env_, mode_env_, library_env_;
    std::unique_ptr<LlmState> state_;
};

TEST_F(ManagedServerTest, StartsAnswersAndIsRecorded) {
    configure_llm(*state_, config());
    auto got = llm_chat_completion(*state_, {{"user", "hi"}}, "S", 0.3f, &database(), ProviderMetricOperation::meeting_ai);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->text, "local reply");
    EXPECT_EQ(got->model, "local-gguf");

    auto started = launches();
    ASSERT_EQ(started.size(), 1u);
    std::string base_url = state_->server.server->base_url;
    std::string port = base_url.substr(std::string("http://127.0.0.1:").size());
    port = port.substr(0, port.find('/'));
    EXPECT_EQ(started[0].args, "--model " + model_file() + " --host 127.0.0.1 --port " + port +
                                   " --ctx-size 4096 --n-gpu-layers 999");
    std::string folder = fs::canonical(kFake).parent_path().string();
    EXPECT_EQ(started[0].cwd, folder);
    // The fake's canonical folder is both the working folder and the first library path entry,
    // ahead of the inherited "a:b".
    EXPECT_EQ(started[0].library_path, folder + ":a:b");

    auto rows = metric_rows();
    ASSERT_EQ(rows.size(), 1u);
    // One metric row is written for the completion, carrying the provider tag, the model and a
    // value of 1 in the columns checked.
    EXPECT_EQ(rows[0][3], "local_llama");
    EXPECT_EQ(rows[0][4], "local-gguf");
    EXPECT_EQ(rows[0][5], "1");
}

TEST_F(ManagedServerTest, ReusesReplacesAndRestarts) {
    auto first = ensure_managed_llama_server(*state_, config());
    ASSERT_TRUE(first) << first.error().display();
    auto again = ensure_managed_llama_server(*state_, config());
    ASSERT_TRUE(again) << again.error().display();
    // An identical config reuses the running server: the same URL comes back and no second launch
    // is logged.
    EXPECT_EQ(*again, *first);
    ASSERT_EQ(launches().size(), 1u);
    int first_pid = launches()[0].pid;

    LogCapture logs(log::Level::info);
    auto bigger = config();
    bigger.context_size = 8192;
    // A changed context size counts as a different server, so the old one is stopped (one log
    // line) and reaped before the new one starts.
    auto second = ensure_managed_llama_server(*state_, bigger);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(LogCapture::count(logs.take(), "Stopping managed llama-server at " + *first), 1u);
    EXPECT_TRUE(reaped(first_pid));

    auto no_gpu = config();
    no_gpu.gpu_layers = -1;
    ASSERT_TRUE(ensure_managed_llama_server(*state_, no_gpu));
    ASSERT_EQ(launches().size(), 3u);
    // With gpu_layers set to -1, no "--n-gpu-layers" flag is passed, so the arguments end at the
    // context size.
    EXPECT_TRUE(launches()[2].args.ends_with("--ctx-size 4096")) << launches()[2].args;

    ::kill(launches()[2].pid, SIGKILL);
    // Killing a threaded process takes a moment; until then the server still counts as running.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An error from try_wait counts as still running. The loop stops when the exit is seen or
    // after 10 seconds.
    while (!state_->server.server->child.try_wait().value_or(std::nullopt) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto restarted = ensure_managed_llama_server(*state_, no_gpu);
    ASSERT_TRUE(restarted) << restarted.error().display();
    // The exit found by the next ensure call is logged with its signal, and a fourth launch
    // replaces the dead server.
    EXPECT_EQ(LogCapture::count(logs.take(), "Managed llama-server exited: signal: 9 (SIGKILL)"), 1u);
    EXPECT_EQ(launches().size(), 4u);
    EXPECT_TRUE(reaped(launches()[2].pid));
}

TEST_F(ManagedServerTest, FailedStartsLeaveNothingRunning) {
    struct Case {
        const char* mode;
        std::string error;
    };
    const Case cases[] = {
        {"exit:3", "llama-server exited during startup: exit status: 3"},
        {"never-ready", "Timed out waiting for llama-server to start"},
    };
    // A one-second limit lets "never-ready" hit the timeout quickly. "exit:3" fails earlier, when
    // the child's exit is seen during the wait.
    state_->llama_server_wait.limit = std::chrono::seconds(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ScopedEnv mode("FAKE_LLAMA_MODE", c.mode);
        auto before = launches().size();
        auto got = ensure_managed_llama_server(*state_, config());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), c.error);
        // Even a failed start launches exactly once. Its process must then be reaped, and no
        // server may be kept in the state.
        ASSERT_EQ(launches().size(), before + 1);
        EXPECT_TRUE(reaped(launches().back().pid));
        EXPECT_FALSE(state_->server.server.has_value());
    }
    // A server that becomes ready after about 300 ms must still be accepted once the limit is back
    // to 30 seconds.
    ScopedEnv slow("FAKE_LLAMA_MODE", "ready-after:300");
    state_->llama_server_wait.limit = std::chrono::seconds(30);
    EXPECT_TRUE(ensure_managed_llama_server(*state_, config()));
}

TEST_F(ManagedServerTest, OtherKindsAndTheEndOfTheStateStopTheServer) {
    configure_llm(*state_, config());
    ASSERT_TRUE(ensure_managed_llama_server(*state_, config()));
    int pid = launches().back().pid;
    // Switching to another provider kind stops and reaps the managed server and clears it from the
    // state.
    configure_llm(*state_, CustomLLMConfig{"k", "m", "http://127.0.0.1:1/v1"});
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(state_->server.server.has_value());

    ASSERT_TRUE(ensure_managed_llama_server(*state_, config()));
    pid = launches().back().pid;
    // A running server stays alive until the state itself is destroyed.
    EXPECT_FALSE(reaped(pid));
    state_.reset();
    EXPECT_TRUE(reaped(pid));
}

TEST_F(ManagedServerTest, RefusedModelsAndPrograms) {
    fs::create_directories(env_.root() / "x.gguf");
    std::ofstream(env_.root() / "x.txt").flush();
    struct Case {
        std::string model_path;
        std::string server_path;
        std::string error;  // prefix
    };
    // Each expected error is a prefix, because some messages go on with system or path details.
    // The whitespace-only model path counts as empty.
    const Case cases[] = {
        {"~/m/tiny.GGUF", "/nonexistent/llama-server", "Failed to start llama-server at '/nonexistent/llama-server': "},
        {(env_.root() / "x.gguf").string(), kFake.string(), "GGUF model path is not a file: " + (env_.root() / "x.gguf").string()},
        {(env_.root() / "x.txt").string(), kFake.string(), "Model path must point to a .gguf file"},
        {(env_.root() / "none.gguf").string(), kFake.string(), "GGUF model file not found: "},
        {" ", kFake.string(), "GGUF model path is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model_path + " " + c.server_path);
        auto cfg = config();
        cfg.model_path = c.model_path;
        cfg.server_path = c.server_path;
        auto got = ensure_managed_llama_server(*state_, cfg);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().display().starts_with(c.error)) << got.error().display();
    }
    auto cfg = config();
    cfg.server_path = "/nonexistent/llama-server";
    auto got = ensure_managed_llama_server(*state_, cfg);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().ends_with(
        ". Select a valid llama-server executable or clear the field to use Sorvanta's bundled engine."))
        << got.error().display();
    // None of the refused configs leaves a launch entry, so each refusal happens without the fake
    // ever running.
    EXPECT_TRUE(launches().empty());
}

TEST_F(ManagedServerTest, EngineSearch) {
    auto engines = env_.root() / "engines";
    fs::create_directories(engines / "llama-server" / "bin");
    fs::copy_file(kFake, engines / "llama-server" / "bin" / "llama-server");
    state_->llama_server_engine_folders.push_back(engines);
    auto cfg = config();
    // The surrounding spaces are trimmed, and the bare name is looked up in the state's engine
    // folders rather than used as a path.
    cfg.server_path = " llama-server ";
    auto got = ensure_managed_llama_server(*state_, cfg);
    ASSERT_TRUE(got) << got.error().display();
    auto bin = fs::canonical(engines / "llama-server" / "bin").string();
    EXPECT_EQ(launches().back().library_path, bin + ":a:b");
    EXPECT_EQ(launches().back().cwd, bin);
    // The key stores the resolved absolute path of the binary that was found.
    EXPECT_EQ(state_->server.server->key.server_path, bin + "/llama-server");

    // The second argument bounds the search: with 1 the binary under llama-server/bin is not
    // found, with 2 it is.
    EXPECT_EQ(find_llama_server_binary(engines, 1), std::nullopt);
    EXPECT_EQ(find_llama_server_binary(engines, 2), engines / "llama-server" / "bin" / "llama-server");
}

TEST_F(ManagedServerTest, NoServerFromTheWorkingDirectory) {
    auto work = env_.root() / "download";
    fs::create_directories(work / "llama-server");
    fs::copy_file(kFake, work / "llama-server" / "llama-server");
    fs::create_directories(env_.root() / "empty-bin");
    // PATH points at an empty folder, and the working folder holds a llama-server copy. An empty
    // server path must use neither of them.
    ScopedEnv path("PATH", (env_.root() / "empty-bin").string());
    auto previous = fs::current_path();
    fs::current_path(work);
    auto cfg = config();
    cfg.server_path = "";
    auto got = ensure_managed_llama_server(*state_, cfg);
    // The working folder is restored before any assertion, so a failing ASSERT cannot leave it
    // changed for later tests.
    fs::current_path(previous);
    ASSERT_FALSE(got);
    // The error names both places that were searched, the bundled engine and PATH.
    EXPECT_TRUE(got.error().display().starts_with("Failed to start llama-server from Sorvanta's bundled engine or PATH: "))
        << got.error().display();
    EXPECT_TRUE(launches().empty());
}

TEST_F(ManagedServerTest, RelativeConfiguredProgramStartsFromItsFolder) {
    auto tools = env_.root() / "tools";
    fs::create_directories(tools);
    fs::copy_file(kFake, tools / "my-server");
    auto previous = fs::current_path();
    fs::current_path(env_.root());
    auto cfg = config();
    cfg.server_path = "tools/my-server";
    auto got = ensure_managed_llama_server(*state_, cfg);
    fs::current_path(previous);
    ASSERT_TRUE(got) << got.error().display();
    // The relative path is resolved against the working folder at launch time, and the server runs
    // from that program's own canonical folder.
    EXPECT_EQ(launches().back().cwd, fs::canonical(tools).string());
    // The key keeps the configured relative text as written, not the resolved path.
    EXPECT_EQ(state_->server.server->key.server_path, "tools/my-server");
}

TEST_F(ManagedServerTest, SignalsKillTheServerAndEndTheProgram) {
    // Each signal runs in its own child process. The 60-second timeout is longer than the child's
    // 30-second sleep, so a child that ignores the signal still ends and shows up as a wrong
    // result.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        auto before = launches().size();
        RunOptions options;
        options.timeout = std::chrono::seconds(60);
        options.env["TEST_MODEL_PATH"] = model_file();
        options.env["TEST_SERVER_PATH"] = kFake.string();
        options.env["TEST_SIGNAL"] = std::to_string(sig);
        auto result = run_child_mode("managed_server_then_signal", options);
        // The child must die of the signal itself and not return 3 or 4.
        EXPECT_EQ(result.signal, sig) << result;
        ASSERT_EQ(launches().size(), before + 1) << result;
        EXPECT_TRUE(process_ended(launches().back().pid));
    }
}

}  // namespace
}  // namespace sorvanta::test
