#include "cli/entry.h"

#include "cli/arg_parser.h"
#include "cli/executor.h"
#include "cli/parsed.h"
#include "cli/version.h"
#include "features/analytics/analytics.h"
#include "features/local_model/cuda_pack.h"
#include "features/local_model/loaded_onnxruntime.h"
#include "features/settings/general_settings.h"
#include "features/settings/transcription_settings.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "speech_models/onnx/ort.h"

#include <openssl/ssl.h>

#include <fmt/format.h>

#include <cstdio>

namespace sorvanta::cli {
namespace {

namespace fs = std::filesystem;
namespace ort = speech_models::ort;

constexpr const char* kLibraryName = "libonnxruntime.so.1";

// TLS: OpenSSL sets itself up process-wide; doing it here, once and before
// any thread starts, keeps that off the first request's path. The outcome
// is ignored: a failure shows up as a failed connection later.
void install_tls_crypto_provider() { (void)OPENSSL_init_ssl(0, nullptr); }

std::optional<fs::path> canonical_form(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// The CUDA pack's library, when the pack is complete, its CUDA provider finds
// every system library it needs, and the library path resolves. Anything
// short of that falls back to the default candidates without a word: the
// accelerator checks explain the pack when a CUDA model is asked for.
std::optional<fs::path> cuda_pack_candidate() {
    if (!local_model::cuda_pack_installed()) return std::nullopt;
    if (!local_model::find_missing_cuda_libraries().empty()) return std::nullopt;
    auto path = local_model::onnxruntime_dylib_path();
    if (!path) return std::nullopt;
    return canonical_form(*path);
}

std::vector<fs::path> executable_paths() {
    std::error_code ec;
    fs::path reported = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::vector<fs::path> out{reported};
    if (auto resolved = canonical_form(reported); resolved && *resolved != reported) out.push_back(*resolved);
    return out;
}

void write_all(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::optional<fs::path> default_onnxruntime_candidate(std::span<const fs::path> paths) {
    for (const auto& exe : paths) {
        fs::path dir = exe.parent_path();
        if (dir.empty()) continue;
        fs::path bundled = dir / ".." / "lib" / "Sorvanta" / kLibraryName;
        std::error_code ec;
        fs::path taken = fs::is_regular_file(bundled, ec) ? bundled : dir / kLibraryName;
        if (auto resolved = canonical_form(taken)) return resolved;
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> load_onnxruntime() {
    std::optional<fs::path> chosen = cuda_pack_candidate();
    if (!chosen) {
        auto paths = executable_paths();
        chosen = default_onnxruntime_candidate(paths);
    }
    if (!chosen) return std::unexpected(std::string("dylib not found"));
    // A library that fails to load is not followed by another candidate.
    if (auto loaded = ort::load_library(*chosen); !loaded) return std::unexpected(loaded.error());
    if (auto env = ort::environment(); !env) return std::unexpected(env.error());
    local_model::set_loaded_onnxruntime_path(*chosen);
    return *chosen;
}

int run_cli(std::span<const std::string> args) {
    install_tls_crypto_provider();

    if (auto loaded = load_onnxruntime(); !loaded)
        write_all(stderr, fmt::format("Warning: ONNX Runtime not available (local models will not work): {}\n",
                                      loaded.error()));

    log::init_from_env();

    std::string bin_name = bin_name_from(args, kProgramName);
    auto matches = [&] {
        CommandDef root = Cli::command_def();
        return parse(root, args);
    }();
    if (!matches) {
        write_all(matches.error().to_stdout ? stdout : stderr, matches.error().text);
        return matches.error().status;
    }
    auto cli = Cli::from_arg_matches(*matches);
    if (!cli) {
        write_all(stderr, format_cli_error(cli.error(), bin_name));
        return 2;
    }

    settings::GeneralSettings general = settings::load_general_settings();
    // Private mode of the transcription settings keeps analytics off too.
    const bool private_mode = settings::load_transcription_settings().post_transcription.private_mode;
    analytics::start_analytics(
        analytics::AnalyticsState{std::move(general.device_id), kVersion, "cli", nullptr, general.telemetry_level},
        private_mode);

    auto result = execute_command(std::move(*cli));
    std::fflush(stdout);
    if (!result) {
        // Error texts may quote what a service or a local sender sent.
        write_all(stderr, platform::strip_control_characters(result.error().line()));
        return 1;
    }
    return 0;
}

}  // namespace sorvanta::cli
