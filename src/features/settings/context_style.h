#pragma once
// Dictation styles chosen by context: the records of `fallbackStyle` and
// `contextStyleRules` in the post-transcription settings, the five built-in
// rules with their application and web lists, and the conversion of plain
// text context entries (the older form of a rule's contexts) into typed
// matchers. This program reads, converts, carries and writes these records;
// the desktop application evaluates them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "features/dictation_style/style.h"
#include "platform/json/json.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

// The style vocabulary is the dictation-style module's.
using dictation_style::BuiltInDictationStyle;
using dictation_style::DictationStyleTarget;
using dictation_style::DictationStyleTiming;

// A style without contexts ("fallbackStyle").
struct DictationStyleAssignment {
    DictationStyleTarget target;
    DictationStyleTiming timing = DictationStyleTiming::fast_for_short_messages;
    bool operator==(const DictationStyleAssignment&) const = default;
};

struct AppIdContextMatcher {
    std::string bundle_id;  // "bundleId"
    bool operator==(const AppIdContextMatcher&) const = default;
};
struct UrlContextMatcher {
    std::string host;
    std::optional<std::string> path_prefix;  // "pathPrefix"; none: the whole site
    bool operator==(const UrlContextMatcher&) const = default;
};
struct WindowTitleContextMatcher {
    std::string contains;
    bool operator==(const WindowTitleContextMatcher&) const = default;
};

// One context of a rule; JSON {"kind": "appId", "bundleId"}, {"kind": "url",
// "host", "pathPrefix"} or {"kind": "windowTitle", "contains"}. Typed matchers
// are kept exactly as stored.
struct DictationContextMatcher {
    using AppId = AppIdContextMatcher;
    using Url = UrlContextMatcher;
    using WindowTitle = WindowTitleContextMatcher;
    std::variant<AppId, Url, WindowTitle> kind;

    static DictationContextMatcher app_id(std::string bundle_id) { return {AppId{std::move(bundle_id)}}; }
    static DictationContextMatcher url(std::string host, std::optional<std::string> path_prefix = std::nullopt) {
        return {Url{std::move(host), std::move(path_prefix)}};
    }
    static DictationContextMatcher window_title(std::string contains) { return {WindowTitle{std::move(contains)}}; }
    bool operator==(const DictationContextMatcher&) const = default;
};

struct DictationContextStyleRule {
    std::string id;
    std::string name;
    bool enabled = false;
    std::vector<DictationContextMatcher> matchers;  // "matchers"; "appIdentifiers" is read too
    DictationStyleTarget target;
    DictationStyleTiming timing = DictationStyleTiming::fast_for_short_messages;
    bool operator==(const DictationContextStyleRule&) const = default;
};

// ---------------------------------------------------------------- readers and writers
// Errors are the settings reader's standard texts (see record.h).

std::expected<DictationStyleAssignment, std::string> read_dictation_style_assignment(const Json& value);
Json write_dictation_style_assignment(const DictationStyleAssignment& assignment);
std::expected<std::vector<DictationContextStyleRule>, std::string> read_context_style_rules(const Json& value);
Json write_context_style_rules(const std::vector<DictationContextStyleRule>& rules);
Json write_context_matcher(const DictationContextMatcher& matcher);

// A rule's matcher list: typed matcher objects (or arrays) are taken as they
// are, strings go through `context_matcher_from_text`; anything else fails
// with "context matchers must be typed objects or strings".
std::expected<std::vector<DictationContextMatcher>, std::string> deserialize_context_matchers(const Json& value);

// One plain-text entry as a matcher: a built-in bundle identifier (any
// letter case), a reverse-DNS bundle identifier, a web address, or a window
// title of more than three letters or digits; none for other texts.
std::optional<DictationContextMatcher> context_matcher_from_text(std::string_view text);

// Host normalisation: trimmed, trailing dots removed, every leading "www."
// (case-sensitive) removed, ASCII lower-cased.
std::string strip_www_prefix(std::string_view host);
// Path prefix normalisation: "" and "/" give "/"; otherwise a leading "/"
// and no trailing "/" ("//" gives "").
std::string normalize_path_prefix(std::string_view path);
// "ai", "co", "io", "me", "app", "com", "dev", "net", "org", "email" (ASCII case ignored).
bool is_common_tld(std::string_view label);

// ---------------------------------------------------------------- built-in rules

// The five built-in rules, all disabled, in this order: personal-messages,
// email, work-chat, docs-notes, terminal-apps.
std::vector<DictationContextStyleRule> default_context_style_rules();

// The current matcher list of each built-in rule (a new list every call).
namespace builtin_context_app_lists {
std::vector<DictationContextMatcher> personal_messages();
std::vector<DictationContextMatcher> email();
std::vector<DictationContextMatcher> work_chat();
std::vector<DictationContextMatcher> docs_notes();
std::vector<DictationContextMatcher> terminal_apps();
// The list of the built-in rule with this id; none for other ids.
std::optional<std::vector<DictationContextMatcher>> for_rule(std::string_view rule_id);
}  // namespace builtin_context_app_lists

}  // namespace sorvanta::settings
