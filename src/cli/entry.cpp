#include "cli/entry.h"

#include "cli/arg_parser.h"
#include "cli/console.h"
#include "cli/executor.h"
#include "cli/parsed.h"
#include "cli/version.h"
#include "features/analytics/analytics.h"
#include "features/local_model/loaded_onnxruntime.h"
#include "features/settings/general_settings.h"
#include "features/settings/transcription_settings.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/utf8.h"
#include "platform/termination.h"

#include <openssl/ssl.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <system_error>

namespace sorvanta::cli {
namespace {

// TLS: OpenSSL sets itself up process-wide; doing it here, once and before
// any thread starts, keeps that off the first request's path. The outcome
// is ignored: a failure shows up as a failed connection later.
void install_tls_crypto_provider() { (void)OPENSSL_init_ssl(0, nullptr); }

// The command's status, unless its output could not be written: that is a
// failure of its own, however well the command went.
int finish(int status) {
    if (auto failure = stdout_failure()) {
        // A reader that stopped reading (`| head`) ends this program as it
        // ends any writer, by SIGPIPE without a word; only now, with the
        // command's work done and its temporary files gone.
        if (stdout_reader_gone()) platform::end_as_if_by_signal(SIGPIPE);
        print_stderr(fmt::format("Error: failed to write output: {}\n", *failure));
        return 1;
    }
    return status;
}

void warn_onnxruntime_unavailable(const std::string& reason) {
    print_stderr(fmt::format("Warning: ONNX Runtime not available (local models will not work): {}\n", reason));
}

int run_command_line(std::span<const std::string> args) {
    guard_standard_streams();
    platform::install_termination_cleanup();
    // Logging is set up after the library below is loaded; what happens
    // until then (the accelerator pack check reads the general settings)
    // waits for the user's filter.
    log::hold_until_init();
    install_tls_crypto_provider();

    // The library is loaded now; its environment only when a local model or
    // the neural scorer first needs it, and a failure then is told the same way.
    local_model::on_onnxruntime_environment_failure(warn_onnxruntime_unavailable);
    if (auto loaded = local_model::load_onnxruntime(); !loaded) warn_onnxruntime_unavailable(loaded.error());

    log::init_from_env();

    std::string bin_name = bin_name_from(args, kProgramName);
    auto matches = [&] {
        CommandDef root = Cli::command_def();
        return parse(root, args);
    }();
    if (!matches) {
        if (matches.error().to_stdout) {
            print_stdout(matches.error().text);
            return finish(matches.error().status);
        }
        print_stderr(matches.error().text);
        return matches.error().status;
    }
    auto cli = Cli::from_arg_matches(*matches);
    if (!cli) {
        print_stderr(format_cli_error(cli.error(), bin_name));
        return 2;
    }

    if (auto usable = check_data_dir(*cli); !usable) {
        print_stderr(platform::strip_control_characters(usable.error().line()));
        return 1;
    }

    settings::GeneralSettings general = settings::load_general_settings();
    // Private mode of the transcription settings keeps analytics off too.
    const bool private_mode = settings::load_transcription_settings().post_transcription.private_mode;
    analytics::start_analytics(
        analytics::AnalyticsState{std::move(general.device_id), kVersion, "cli", nullptr, general.telemetry_level},
        private_mode);

    std::expected<void, CommandError> result;
    try {
        result = execute_command(std::move(*cli));
    } catch (const std::system_error& e) {
        // The runtime's threads are started as the command needs them: one
        // that cannot be started is the runtime that cannot be built.
        (void)stdout_failure();
        print_stderr(fmt::format("Error: failed to initialize async runtime: {}\n", platform::os_error_text(e.code().value())));
        return 1;
    }
    if (!result) {
        // Whatever was printed before the failure is checked too, but the
        // command's own error is the one to report; error texts may quote
        // what a service or a local sender sent.
        (void)stdout_failure();
        print_stderr(platform::strip_control_characters(result.error().line()));
        return 1;
    }
    return finish(0);
}

}  // namespace

int run_cli(std::span<const std::string> args) {
    // Where memory runs out, whatever reads a known thing (an answer, a
    // message, settings.json) reports it as its own failure. Anywhere else
    // the command ends here, as any failed command does: by now every
    // object of the command is gone, so a staged recording is removed,
    // temporary files and locks are released.
    try {
        return run_command_line(args);
    } catch (const std::bad_alloc&) {
        (void)stdout_failure();
        print_stderr("Error: not enough memory\n");
        return 1;
    }
}

}  // namespace sorvanta::cli
