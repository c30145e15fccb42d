#include "cli/executor.h"

#include <fmt/format.h>

namespace sorvanta::cli {

// Every command is recognised and parsed; running them comes with the
// command handlers.
std::expected<void, std::string> execute_command(Cli cli) {
    return std::unexpected(fmt::format("the '{}' command is not built yet", command_name(cli.command)));
}

}  // namespace sorvanta::cli
