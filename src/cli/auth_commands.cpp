/*
 * Runs the account commands against the auth service and the stored auth settings. Login binds a
 * loopback listener, prints or opens a sign-in URL carrying a fresh random state, waits for the
 * browser's callback, checks the returned token with the service, saves the session and only then
 * answers the browser. Logout and whoami first rebuild a service from the stored session through
 * restored_service. Prompts and progress go to standard error, results to standard output as text
 * or as pretty JSON, and every failure comes back as a CommandError for the caller to report.
 */
#include "cli/auth_commands.h"

#include "cli/output.h"
#include "cli/terminal_text.h"
#include "features/analytics/analytics.h"
#include "features/auth/account.h"
#include "features/auth/sign_in.h"
#include "features/settings/account_settings.h"
#include "features/auth/usage_snapshot.h"
#include "platform/ids.h"
#include "platform/log.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>

namespace sorvanta::cli {
namespace {

using nlohmann::ordered_json;
using Outcome = std::expected<void, CommandError>;

// Log target for every message this file writes.
constexpr const char* kLog = "sorvanta::auth";

// Wraps a message as the error side of Outcome, so each command can leave early with `return
// fail(...)`.
std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }

// Keys are inserted in sorted order: the JSON results list them sorted.
ordered_json user_json(const std::string& email, const std::string& id, const std::string& name) {
    ordered_json user = ordered_json::object();
    user["email"] = email;
    user["id"] = id;
    user["name"] = name;
    return user;
}

// Each JSON result gets its closing line feed here, so a result is always one complete
// line-terminated block.
void print_json(const ordered_json& value) { print_out(to_pretty_json(value) + "\n"); }

// Now plus `seconds`; none (no limit) when the sum would not fit the clock.
platform::Deadline deadline_after(std::uint64_t seconds) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // Whole seconds left before the clock's largest time point; duration_cast truncates, so adding
    // at most this many seconds to now stays at or below max().
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    // A huge --timeout such as 18446744073709551615 fails this check, and the wait runs with no
    // limit rather than overflowing the time point.
    if (room < 0 || seconds > static_cast<std::uint64_t>(room)) return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

// A fresh service holding whatever session the stored auth settings restore; logout and whoami
// read that session through session().
std::unique_ptr<auth::AuthService> restored_service() {
    auto service = auth::new_auth_service();
    auth::restore_auth_session(settings::load_auth_settings(), *service);
    return service;
}

}  // namespace

Outcome run_login(const Commands::Login& options, OutputFormat format) {
    // Without --port the listener binds port 0 so the system picks a free port; the real port is
    // read back next so the redirect and the printed callback address name it.
    auto listener = platform::TcpListener::bind_loopback(options.port.value_or(0));
    if (!listener) return fail(fmt::format("failed to start local callback server: {}", listener.error()));
    const std::uint16_t port = listener->port();
    // A new random value per login, put into the redirect and handed again to wait_for_callback.
    const std::string state = platform::new_uuid_v4();
    const std::string redirect = auth::build_loopback_redirect(port, state);
    auto login_url = auth::build_login_url(settings::website_base_url(settings::load_api_environment()), redirect);
    if (!login_url) return fail(login_url.error());

    if (options.no_browser) {
        print_err(fmt::format("To sign in, open this URL in your browser:\n\n  {}\n\n", *login_url));
    } else {
        print_err("Opening your browser to sign in to Sorvanta...\n");
        // Failing to launch a browser does not end the login: the URL is printed for the user to
        // open by hand and the wait goes on.
        if (auto opened = auth::open_browser(*login_url); !opened) {
            print_err(fmt::format("Could not open a browser automatically ({}).\n", opened.error()));
            print_err(fmt::format("Open this URL manually:\n\n  {}\n\n", *login_url));
        }
    }
    print_err(fmt::format("Waiting for the browser callback on http://127.0.0.1:{}/auth/callback (Ctrl-C to cancel)...\n",
                          port));

    // deadline_after turns --timeout (300 seconds unless given) into the deadline; the callback's
    // connection stays open after this so the browser can be answered below.
    auto callback = auth::wait_for_callback(*listener, state, deadline_after(options.timeout));
    listener->close();
    if (!callback) {
        // A timeout gets its own message with the waited seconds; any other callback failure
        // passes its message through.
        if (callback.error().timed_out)
            return fail(fmt::format("timed out after {}s waiting for the browser sign-in", options.timeout));
        return fail(std::move(callback.error().message));
    }

    // The browser hears "signed in" only once the service has accepted the
    // token and the session is stored; until then nothing is stored.
    auto service = auth::new_auth_service();
    // The token is checked on a new service with no restored session, so a failure here leaves the
    // stored settings untouched.
    auto reply = auth::get_account_session(service->client(), callback->session_token);
    if (!reply) {
        std::string message = fmt::format("failed to validate session token: {}", auth::to_string(reply.error()));
        // The browser is answered with status 200 and a failure page, while the command itself
        // still fails with the same message.
        auth::answer_and_close(callback->connection, 200, "text/html", auth::failure_page(message));
        return fail(std::move(message));
    }

    // A session that could not be stored would be gone with this process:
    // the sign-in failed.
    auto saved = settings::save_auth_settings(auth::settings_from_account_session(*reply, settings::load_auth_settings()));
    if (!saved) {
        std::string message = fmt::format("Failed to save auth settings: {}", saved.error().message);
        auth::answer_and_close(callback->connection, 200, "text/html", auth::failure_page(message));
        return fail(std::move(message));
    }
    auth::answer_and_close(callback->connection, 200, "text/html", auth::success_page());
    // The in-memory session is set only after the save succeeded and the browser was answered.
    service->set_session(auth::AuthSession{auth::auth_user_from_reply(*reply), reply->session.token});
    auth::arm_usage_snapshot();
    analytics::sync_analytics_preference(reply->user.analytics_opt_out);
    SV_LOG_INFO(kLog, "Auth callback successful for user: {}", reply->user.email);

    if (format == OutputFormat::json) {
        ordered_json out = ordered_json::object();
        out["status"] = "logged_in";
        out["user"] = user_json(reply->user.email, reply->user.id, reply->user.name);
        print_json(out);
    } else {
        print_out(fmt::format("Signed in as {} <{}>\n", shown(reply->user.name), shown(reply->user.email)));
    }
    return {};
}

Outcome run_logout(const Commands::Logout&, OutputFormat format) {
    auto service = restored_service();
    const auto session = service->session();
    // Recorded before the session is cleared below, for the JSON field and for choosing the text
    // message.
    const bool was_logged_in = session.has_value();
    if (session) {
        // The service's answer changes nothing: the local session ends anyway.
        platform::http::Request request;
        request.method = "POST";
        request.url = settings::api_base_url(settings::load_api_environment()) + "/api/auth/sign-out";
        request.headers.push_back({"Authorization", "Bearer " + session->session_token});
        (void)service->client().send(request);
    }
    service->set_session(std::nullopt);
    // Saying that the stored credentials were cleared when they are still
    // on disk would be a failure told as success: the command fails instead.
    if (auto cleared = settings::save_auth_settings(settings::AuthSettings{}); !cleared) {
        SV_LOG_ERROR(kLog, "Failed to clear auth settings: {}", cleared.error().message);
        return fail(fmt::format("Failed to clear auth settings: {}", cleared.error().message));
    }
    SV_LOG_INFO(kLog, "User signed out");

    if (format == OutputFormat::json) {
        ordered_json out = ordered_json::object();
        out["status"] = "logged_out";
        out["was_logged_in"] = was_logged_in;
        print_json(out);
    } else {
        print_out(was_logged_in ? "Signed out.\n" : "No active session; cleared any stored credentials.\n");
    }
    return {};
}

Outcome run_whoami(const Commands::Whoami&, OutputFormat format) {
    auto service = restored_service();
    const auto session = service->session();
    if (!session) {
        // In JSON mode `{"logged_in": false}` is still printed on standard output before the
        // command fails, so scripts get a result as well as the failure status.
        if (format == OutputFormat::json) print_json(ordered_json::object({{"logged_in", false}}));
        return fail("not signed in (run `sorvanta-cli login`)");
    }
    // The user shown comes from the stored session alone; no request is sent to the service.
    const auto& user = session->user;
    if (format == OutputFormat::json) {
        ordered_json out = ordered_json::object();
        out["logged_in"] = true;
        out["user"] = user_json(user.email, user.id, user.name);
        print_json(out);
    } else {
        print_out(fmt::format("Signed in as {} <{}>\n", shown(user.name), shown(user.email)));
    }
    return {};
}

}  // namespace sorvanta::cli
