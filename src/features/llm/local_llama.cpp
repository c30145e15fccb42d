/*
 * Finds, starts, reuses and stops the llama.cpp server child that serves a local GGUF model.
 * ensure_managed_llama_server validates the record, resolves the model file and picks the program
 * before taking the slot's lock. It then either returns the running server's address, when the
 * launch key matches and the child is alive, or stops the old server, chooses a port, starts the
 * child with its library folder and polls its model list until it answers. The slot in LlmState is
 * read or changed here only under its mutex, and stop_managed_llama_server expects that lock to be
 * held already. Bundled-engine folders are copied out under their own shared lock, and readiness
 * probes use the state's HTTP client and wait limits.
 */
#include "features/llm/local_llama.h"

#include "features/llm/llm.h"
#include "features/paths/paths.h"
#include "platform/utf8.h"
#include "platform/text.h"
#include "platform/http_listener.h"
#include "platform/log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace sorvanta::llm {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "sorvanta::llm::local_llama";
// The child listens only on the loopback address, and the same host goes into the base URL that
// requests use.
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kProgramName = "llama-server";

// Where the program came from decides its library folder and how a failed
// start is reported.
struct Program {
    // found: located in a bundled engine folder; configured: the user's own text; path_lookup: the
    // bare default name with no folder of its own.
    enum class Source { found, configured, path_lookup };
    Source source;
    std::string text;                       // as found or configured: the key, the log line, the messages
    std::string start_path;                 // what is started
    std::optional<fs::path> library_folder;  // absolute
};

// stat follows symbolic links, so a link to a regular file counts as one; a missing path or a
// directory gives false.
bool regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower_ascii(std::string text) { return platform::ascii_lower(text); }

// Example: ' ~/models/Q.GGUF ' is trimmed and becomes {home}/models/Q.GGUF. It passes because the
// extension test ignores ASCII case, and it is returned canonical, so two spellings of one file
// give one launch key. '~user/...' is not expanded, and when no home folder is known, '~' stays
// literal.
std::expected<fs::path, std::string> model_file(const LocalLlamaConfig& config) {
    std::string text(platform::trim_white_space(config.model_path));
    fs::path path(text);
    if (text == "~" || text.starts_with("~/")) {
        if (auto home = paths::home_dir()) path = text == "~" ? *home : *home / text.substr(2);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("GGUF model file not found: " + path.string());
    if (!S_ISREG(st.st_mode)) return std::unexpected("GGUF model path is not a file: " + path.string());
    if (lower_ascii(path.extension().string()) != ".gguf")
        return std::unexpected(std::string("Model path must point to a .gguf file"));
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected("Failed to resolve model path: " + ec.message());
    return canonical;
}

// Canonical when the folder exists, else normalised by its text alone.
fs::path candidate_form(const fs::path& folder) {
    std::error_code ec;
    auto canonical = fs::canonical(folder, ec);
    if (!ec) return canonical;
    auto normal = folder.lexically_normal();
    // lexically_normal keeps a trailing separator ('a/b/' stays 'a/b/', with an empty filename),
    // so it is dropped here to compare equal with 'a/b'; a bare root such as '/' is kept.
    if (!normal.empty() && !normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

// The bundled engine: the state's engine folders, then the executable's
// folder and the two install layouts beside it. The working directory is
// never searched: a downloaded folder must not get to run its own server.
std::optional<fs::path> find_bundled_engine(LlmState& state) {
    // Copied under the shared lock so the slow filesystem search below runs without holding it.
    std::vector<fs::path> candidates;
    {
        std::shared_lock lock(state.engine_folders_mutex);
        candidates = state.llama_server_engine_folders;
    }
    // When the executable's path is unknown, only the state's folders are searched.
    if (auto exe = platform::current_exe()) {
        auto folder = exe->parent_path();
        candidates.push_back(folder);
        candidates.push_back(folder / ".." / "Resources");
        candidates.push_back(folder / ".." / "lib" / "sorvanta");
    }
    // seen holds each candidate's compared form, so one folder reached by two spellings is
    // searched once and the earlier candidate wins.
    std::vector<fs::path> seen;
    for (const auto& candidate : candidates) {
        auto form = candidate_form(candidate);
        bool repeated = false;
        for (const auto& s : seen) repeated = repeated || s == form;
        if (repeated) continue;
        seen.push_back(form);
        // The search looks inside a 'llama-server' subfolder of each candidate:
        // {folder}/llama-server/llama-server, or up to three levels below that subfolder.
        if (auto found = find_llama_server_binary(form / kProgramName, 3)) return found;
    }
    return std::nullopt;
}

std::size_t component_count(const fs::path& path) {
    // Counts non-empty parts: 'llama-server' is 1, './llama-server' is 2, '/usr/bin/llama-server'
    // is 4 (the root counts), and a trailing separator adds nothing.
    std::size_t n = 0;
    for (const auto& part : path)
        if (!part.empty()) ++n;
    return n;
}

Program choose_program(LlmState& state, const LocalLlamaConfig& config) {
    std::string text(platform::trim_white_space(config.server_path));
    // An empty field or the bare default name prefers a bundled engine, then falls back to the
    // bare name as the path_lookup source.
    if (text.empty() || text == kProgramName) {
        if (auto found = find_bundled_engine(state))
            return {Program::Source::found, found->string(), found->string(), found->parent_path()};
        return {Program::Source::path_lookup, kProgramName, kProgramName, std::nullopt};
    }
    // Any other text is configured and kept as typed for the launch key; a single-component name
    // keeps no library folder and is started as typed.
    Program program{Program::Source::configured, text, text, std::nullopt};
    fs::path path(text);
    if (component_count(path) >= 2) {
        // The child starts in its library folder, so a relative program path
        // is resolved against this program's working directory first.
        std::error_code ec;
        auto absolute = fs::absolute(path, ec);
        if (!ec) path = absolute;
        program.start_path = path.string();
        // The program's own folder becomes the child's working directory and leads its library
        // path.
        program.library_folder = path.parent_path();
    }
    return program;
}

std::string start_failure(const Program& program, const std::string& error) {
    // The message names the source that failed and what the user can change; path_lookup falls
    // through to the text after the switch.
    switch (program.source) {
        case Program::Source::configured:
            return "Failed to start llama-server at '" + program.text + "': " + error +
                   ". Select a valid llama-server executable or clear the field to use Sorvanta's bundled engine.";
        case Program::Source::found: return "Failed to start bundled llama-server at '" + program.text + "': " + error + ".";
        case Program::Source::path_lookup: break;
    }
    return "Failed to start llama-server from Sorvanta's bundled engine or PATH: " + error +
           ". Re-run the llama.cpp fetch step or set the full llama-server path in AI provider settings.";
}

// The library folder followed by the inherited entries.
std::string library_path(const fs::path& folder) {
    std::string own = folder.string();
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    // Example: '/opt/engine' with LD_LIBRARY_PATH '/usr/lib' gives '/opt/engine:/usr/lib'. When
    // the folder's text contains ':' or nothing non-empty is inherited, the folder alone is
    // returned.
    if (own.find(':') != std::string::npos || inherited == nullptr || *inherited == '\0') return own;
    return own + ":" + inherited;
}

// The configured port, or one the system gives a listener bound to the
// loopback address, closed again before the server starts.
std::expected<std::uint16_t, std::string> choose_port(const LocalLlamaConfig& config) {
    // The key keeps the configured 0, so a server on a system-chosen port is still reused on the
    // next call.
    if (config.port != 0) return config.port;
    auto listener = platform::TcpListener::bind_loopback(0);
    if (!listener) return std::unexpected("Failed to find a free localhost port: " + listener.error());
    // The listener is destroyed on return, which frees the port for the child to bind.
    return listener->port();
}

// Waits until the server answers its model list, it exits, or the limit passes.
std::expected<void, std::string> wait_until_ready(LlmState& state, const std::string& base_url) {
    // Runs while ensure_managed_llama_server holds the slot's lock.
    const auto& wait = state.llama_server_wait;
    auto start = std::chrono::steady_clock::now();
    std::string probe_url = base_url;
    while (probe_url.ends_with('/')) probe_url.pop_back();
    probe_url += "/models";
    for (;;) {
        // The limit is checked before each round, so a probe started just before it can carry the
        // total past it by one probe timeout plus one pause (about 92.4 seconds with the
        // defaults).
        if (std::chrono::steady_clock::now() - start > wait.limit)
            return std::unexpected(std::string("Timed out waiting for llama-server to start"));
        if (!state.server.server) return std::unexpected(std::string("llama-server was stopped during startup"));
        // An error means the child could not be inspected; an empty value means it still runs; a
        // value is its exit status.
        auto ended = state.server.server->child.try_wait();
        if (!ended) return std::unexpected("Failed to inspect llama-server startup: " + ended.error());
        if (*ended) return std::unexpected("llama-server exited during startup: " + (*ended)->status_text());
        auto request = platform::http::Request::get(probe_url);
        request.timeout = wait.probe;
        auto response = state.client->send(request);
        // A failed send or a status outside 2xx counts as not ready yet.
        if (response && response->status >= 200 && response->status <= 299) return {};
        std::this_thread::sleep_for(wait.pause);
    }
}

}  // namespace

std::string local_llama_model_name(const LocalLlamaConfig& config) {
    auto trimmed = platform::trim_white_space(config.model);
    return trimmed.empty() ? std::string("local-gguf") : std::string(trimmed);
}

std::optional<fs::path> find_llama_server_binary(const fs::path& folder, int depth) {
    auto direct = folder / kProgramName;
    // The direct match is checked before any subfolder, and depth 0 checks this folder alone.
    if (regular_file(direct)) return direct;
    if (depth <= 0) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    // An error while advancing ends this folder's scan. Entries come in the filesystem's order, so
    // when there are several matches, which one is returned is not fixed.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // is_directory follows symbolic links, so linked folders are searched too, within the
        // depth.
        if (!fs::is_directory(it->path(), entry_ec)) continue;
        if (auto found = find_llama_server_binary(it->path(), depth - 1)) return found;
    }
    return std::nullopt;
}

void stop_managed_llama_server(ManagedServerSlot& slot) {
    if (!slot.server) return;
    // The server is moved out and the slot emptied before the kill, so the slot ends up empty even
    // when the kill fails.
    ManagedLlamaServer server = std::move(*slot.server);
    slot.server.reset();
    SV_LOG_INFO(kTarget, "Stopping managed llama-server at {}", server.base_url);
    if (auto killed = server.child.kill(); !killed)
        SV_LOG_WARN(kTarget, "Failed to kill managed llama-server: {}", killed.error());
}

std::expected<std::string, LlmError> ensure_managed_llama_server(LlmState& state, const LocalLlamaConfig& config) {
    // Validation, the model lookup and the program search run before the slot's lock is taken.
    if (auto valid = validate_local_llama_config(config); !valid) return std::unexpected(LlmError::local_server(valid.error()));
    auto model_path = model_file(config);
    if (!model_path) return std::unexpected(LlmError::local_server(model_path.error()));
    Program program = choose_program(state, config);
    // The key holds the program's text as found or typed, not the absolute start path, and the
    // port as configured.
    LlamaServerLaunchKey key{*model_path, program.text, config.context_size, config.gpu_layers, config.port};
    std::string model = local_llama_model_name(config);

    // Held through the start and the readiness wait, so a second caller blocks until the first
    // start succeeds or fails.
    std::lock_guard lock(state.server.mutex);
    auto& slot = state.server;
    if (slot.server) {
        // The model name is not part of the key, so changing it on a live server only updates the
        // stored name.
        if (slot.server->key == key) {
            auto ended = slot.server->child.try_wait();
            if (ended && !*ended) {
                slot.server->model = model;
                return slot.server->base_url;
            }
            if (!ended) SV_LOG_WARN(kTarget, "Failed to inspect managed llama-server: {}", ended.error());
            else SV_LOG_WARN(kTarget, "Managed llama-server exited: {}", (*ended)->status_text());
            // A dead child, or one that cannot be inspected, is dropped without a kill and
            // replaced below.
            slot.server.reset();
        } else {
            // Different settings: the running server is killed before a new one starts.
            stop_managed_llama_server(slot);
        }
    }

    auto port = choose_port(config);
    if (!port) return std::unexpected(LlmError::local_server(port.error()));
    std::string base_url = "http://" + std::string(kHost) + ":" + std::to_string(*port) + "/v1";

    std::vector<std::string> args = {"--model",    model_path->string(),           "--host",
                                     kHost,        "--port",                       std::to_string(*port),
                                     "--ctx-size", std::to_string(config.context_size)};
    // A negative layer count leaves the flag out and the choice to the server.
    if (config.gpu_layers >= 0) {
        args.push_back("--n-gpu-layers");
        args.push_back(std::to_string(config.gpu_layers));
    }
    platform::ChildOptions options;
    // Only a program with a known folder gets a working directory and library path; a bare name
    // inherits both.
    if (program.library_folder) {
        options.working_directory = *program.library_folder;
        options.extra_env.emplace_back("LD_LIBRARY_PATH", library_path(*program.library_folder));
    }

    SV_LOG_INFO(kTarget, "Starting managed llama-server: model={} model_path={} server_path={} port={} ctx={} gpu_layers={}",
                model, model_path->string(), program.text, *port, config.context_size, config.gpu_layers);
    auto child = platform::ChildProcess::start(program.start_path, args, options);
    if (!child) return std::unexpected(LlmError::local_server(start_failure(program, child.error())));

    // The slot is filled before waiting, so the readiness loop can watch the child and a failed
    // wait can kill it through stop_managed_llama_server.
    slot.server = ManagedLlamaServer{std::move(*child), std::move(key), model, base_url};
    if (auto ready = wait_until_ready(state, base_url); !ready) {
        stop_managed_llama_server(slot);
        return std::unexpected(LlmError::local_server(ready.error()));
    }
    return base_url;
}

}  // namespace sorvanta::llm
