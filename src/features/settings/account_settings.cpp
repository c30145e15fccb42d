/*
 * Maps the account sections `auth` and `dev` of the settings document to their records and writes
 * a changed session back. Schemas built once on first use drive every reader and writer, and the
 * base-address helpers pick an environment's address unless an endpoint replacement is set. Both
 * writers go through rewrite_auth, which takes the settings write lock, loads the document for
 * update, lets a callback change the record, and hands the result to store_auth, which places it
 * in `auth` and in the current environment's entry of `dev.authByEnvironment` before one save.
 * save_auth_settings replaces the stored session whole, and update_auth_settings writes only the
 * members that differ.
 */
#include "features/settings/account_settings.h"

#include "features/providers/endpoint.h"
#include "platform/json/record.h"
#include "features/settings/section.h"

#include <string>
#include <vector>

namespace sorvanta::settings {

using json::Emit;
using json::FieldOptions;
using json::Missing;
using json::Schema;

// One table both formats and parses ApiEnvironment. The unnamed parameter only selects this
// overload, which is why parse_api_environment can pass ApiEnvironment{}.
static const json::EnumTable<ApiEnvironment>& enum_table(ApiEnvironment) {
    static const json::EnumTable<ApiEnvironment> table{
        {"local", ApiEnvironment::local},
        {"staging", ApiEnvironment::staging},
        {"production", ApiEnvironment::production},
    };
    return table;
}

// Built once on first call and shared by the reader, the writer and load_section. The pointer
// argument only selects the overload and is never dereferenced, so callers may pass a null pointer
// cast to the record type.
static const Schema<AuthSettings>& record_schema(const AuthSettings*) {
    static const auto schema = Schema<AuthSettings>("struct AuthSettings", Missing::record_default)
                                   .field("sessionToken", &AuthSettings::session_token)
                                   .field("signedSessionToken", &AuthSettings::signed_session_token)
                                   .field("userId", &AuthSettings::user_id)
                                   .field("userName", &AuthSettings::user_name)
                                   .field("userEmail", &AuthSettings::user_email)
                                   .field("userImage", &AuthSettings::user_image)
                                   .field("emailVerified", &AuthSettings::email_verified)
                                   .field("subscriptionTier", &AuthSettings::subscription_tier)
                                   .field("monthlyLimit", &AuthSettings::monthly_limit)
                                   .field("wordsThisMonth", &AuthSettings::words_this_month)
                                   .field("freeMeetingSummariesUsed", &AuthSettings::free_meeting_summaries_used)
                                   .field("freeMeetingSummariesLimit", &AuthSettings::free_meeting_summaries_limit)
                                   .field("usagePeriodEnd", &AuthSettings::usage_period_end)
                                   .field("referralCode", &AuthSettings::referral_code)
                                   .field("referralLink", &AuthSettings::referral_link)
                                   .field("analyticsOptOut", &AuthSettings::analytics_opt_out)
                                   .field("overLimitNotifiedPeriodEnd", &AuthSettings::over_limit_notified_period_end);
    return schema;
}

// Both keys are written only when non-empty, so a default DevSettings writes as an object with
// neither key.
static const Schema<DevSettings>& record_schema(const DevSettings*) {
    static const auto schema =
        Schema<DevSettings>("struct DevSettings", Missing::record_default)
            .field("apiEnvironment", &DevSettings::api_environment, FieldOptions{.emit = Emit::omit_if_empty})
            .field("authByEnvironment", &DevSettings::auth_by_environment, FieldOptions{.emit = Emit::omit_if_empty});
    return schema;
}

namespace {

// An endpoint replacement wins for every environment, local and staging included. Production goes
// through providers::endpoint rather than the address table.
std::string base_url(providers::Service service, ApiEnvironment environment) {
    if (auto replaced = providers::endpoint_replacement(service)) return std::move(*replaced);
    const auto addresses = providers::service_addresses(service);
    switch (environment) {
        case ApiEnvironment::local: return std::string(addresses.local);
        case ApiEnvironment::staging: return std::string(addresses.staging);
        case ApiEnvironment::production: return providers::endpoint(service);
    }
    // Reached only when `environment` holds a value outside the three enumerators; it then gets
    // the table's production address.
    return std::string(addresses.production);
}

}  // namespace

std::string_view to_string(ApiEnvironment environment) { return enum_table(environment).text(environment); }

// Unknown or differently cased texts fail with the table's error text.
std::expected<ApiEnvironment, std::string> parse_api_environment(std::string_view text) {
    return enum_table(ApiEnvironment{}).parse(text);
}

std::string api_base_url(ApiEnvironment environment) { return base_url(providers::Service::account, environment); }

std::string website_base_url(ApiEnvironment environment) { return base_url(providers::Service::website, environment); }

std::expected<AuthSettings, std::string> read_auth_settings(const Json& value) {
    return record_schema(static_cast<const AuthSettings*>(nullptr)).read(value);
}

Json write_auth_settings(const AuthSettings& auth) { return record_schema(&auth).write(auth); }

std::expected<DevSettings, std::string> read_dev_settings(const Json& value) {
    return record_schema(static_cast<const DevSettings*>(nullptr)).read(value);
}

Json write_dev_settings(const DevSettings& dev) { return record_schema(&dev).write(dev); }

// Only `.record` is used; anything else load_section reports is dropped.
AuthSettings load_auth_settings() {
    return load_section("auth", record_schema(static_cast<const AuthSettings*>(nullptr))).record;
}

ApiEnvironment load_api_environment() {
    auto dev = load_section("dev", record_schema(static_cast<const DevSettings*>(nullptr))).record;
    // A `dev` without `apiEnvironment` counts as production.
    return dev.api_environment.value_or(ApiEnvironment::production);
}

// Works on a document already in hand, as store_auth does under the write lock, so nothing is
// reloaded from disk. A non-object root, a missing `dev` or an unreadable `dev` all give the
// defaults.
DevSettings load_dev_settings_value(const Json& root) {
    if (!root.is_object()) return {};
    auto it = root.find("dev");
    if (it == root.end()) return {};
    auto dev = read_dev_settings(*it);
    return dev ? std::move(*dev) : DevSettings{};
}

namespace {

// What changed from `before` to `after`: the members whose value differs
// or that only `after` has, and (as `removed`) those that only `before` has.
struct AuthChange {
    // The new values keyed by their stored names.
    Json set = Json::object();
    // Stored names the writer emits for `before` but not for `after`.
    std::vector<std::string> removed;
};

// Compares the written JSON forms rather than the records, so the diff uses the stored key names
// and leaves out members whose written value is unchanged. Example: changing only words_this_month
// from 10 to 25 gives set = {"wordsThisMonth": 25} and an empty `removed`.
AuthChange auth_change(const AuthSettings& before, const AuthSettings& after) {
    const Json old_value = write_auth_settings(before);
    const Json new_value = write_auth_settings(after);
    AuthChange change;
    for (auto it = new_value.begin(); it != new_value.end(); ++it) {
        auto was = old_value.find(it.key());
        if (was == old_value.end() || *was != it.value()) change.set[it.key()] = it.value();
    }
    for (auto it = old_value.begin(); it != old_value.end(); ++it)
        if (!new_value.contains(it.key())) change.removed.push_back(it.key());
    return change;
}

// `stored` with only the changed members touched; anything but an object
// becomes an object of the changes.
Json patched(const Json* stored, const AuthChange& change) {
    // A missing, null or non-object stored value starts from an empty object. A patch on `"auth":
    // 5` therefore yields just the changed members.
    Json out = stored != nullptr && stored->is_object() ? *stored : Json::object();
    for (auto it = change.set.begin(); it != change.set.end(); ++it) out[it.key()] = it.value();
    for (const auto& key : change.removed) out.erase(key);
    return out;
}

// Writes `auth` into the document as the current session and as the current
// environment's copy. With `change`, only its members are written to both,
// so whatever else they hold, present or absent, stays as it was. Without
// it, both are the record alone: a new session (or none, on sign-out) keeps
// nothing of the one before, not even keys this program does not know.
void store_auth(Json& document, const AuthSettings& auth, const AuthChange* change = nullptr) {
    // The environment comes from the document being written, not from disk, so the copy lands
    // under the environment in effect while the lock is held.
    DevSettings dev = load_dev_settings_value(document);
    ApiEnvironment environment = dev.api_environment.value_or(ApiEnvironment::production);
    Json session = write_auth_settings(auth);
    // With a change, each target is patched from its own stored value. Without one, every target
    // gets the full written record.
    auto write_over = [&](const Json* stored) { return change ? patched(stored, *change) : session; };

    auto stored_auth = document.find("auth");
    // `auth` is written first because a missing environment entry below is filled with a copy of
    // it.
    document["auth"] = write_over(stored_auth == document.end() ? nullptr : &*stored_auth);

    auto stored_dev = document.find("dev");
    if (stored_dev != document.end() && stored_dev->is_object()) {
        // Patch only this environment's entry, so the other environments'
        // sessions, keys of a newer desktop application and even a section
        // this program cannot read all stay as they are.
        Json& by_environment = (*stored_dev)["authByEnvironment"];
        // A non-object `authByEnvironment` is replaced by an empty object before the entry is set.
        if (!by_environment.is_object()) by_environment = Json::object();
        std::string name(to_string(environment));
        // Patching a missing or non-object entry would leave only the changed members, which is a
        // partial session. With a change, such an entry therefore gets the complete `auth` just
        // written.
        auto entry = by_environment.find(name);
        // A changed session with no copy here yet gets the whole current one.
        if (change != nullptr && (entry == by_environment.end() || !entry->is_object()))
            by_environment[name] = document["auth"];
        else
            by_environment[name] = write_over(entry == by_environment.end() ? nullptr : &*entry);
    } else {
        // A missing or non-object `dev` is rebuilt from the defaults plus this copy, so whatever a
        // non-object `dev` held is lost.
        dev.auth_by_environment.insert_or_assign(environment, auth);
        document["dev"] = write_dev_settings(dev);
    }
}

// The read-modify-write both writers share. Without `read_stored` the stored
// `auth` is not read at all (it is about to be replaced whole).
std::expected<bool, SettingsError> rewrite_auth(bool read_stored, const std::function<bool(AuthSettings&)>& change) {
    // The lock is held from the load through the save, so no other writer can interleave between
    // the read and the write.
    auto lock = lock_settings_writer();
    auto document = load_settings_root_for_update(lock);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(settings_error(kRootNotObject));

    AuthSettings auth;
    // When `read_stored` is false, `auth` stays default-constructed, and the callback overwrites
    // it.
    if (read_stored) {
        // A missing `auth` leaves the empty session. An `auth` that is present but does not read
        // ends the call with the reader's text before anything is written.
        if (auto stored = document->find("auth"); stored != document->end()) {
            auto read = read_auth_settings(*stored);
            if (!read) return std::unexpected(settings_error(std::move(read.error())));
            auth = std::move(*read);
        }
    }
    // The copy taken before the callback is what auth_change compares against.
    const AuthSettings before = auth;
    // On false, the function returns before store_auth, so the file is not touched.
    if (!change(auth)) return false;
    if (read_stored) {
        const AuthChange changed = auth_change(before, auth);
        store_auth(*document, auth, &changed);
    } else {
        store_auth(*document, auth);
    }
    // If the save fails, the in-memory changes are dropped and the store's error is returned.
    if (auto saved = save_settings_root(*document); !saved) return std::unexpected(std::move(saved.error()));
    return true;
}

}  // namespace

std::expected<void, SettingsError> save_auth_settings(const AuthSettings& auth) {
    // The callback always returns true, so the result is true or an error, and the bool is
    // dropped.
    auto written = rewrite_auth(false, [&](AuthSettings& stored) {
        stored = auth;
        return true;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

std::expected<bool, SettingsError> update_auth_settings(const std::function<bool(AuthSettings&)>& change) {
    return rewrite_auth(true, change);
}

}  // namespace sorvanta::settings
