/*
 * Reads and writes the context-style records, and turns plain-text context entries into typed
 * matchers. The record_schema overloads give the field layouts that the JSON record and list
 * codecs use. A rule's matchers field goes through MatchersCodec into
 * deserialize_context_matchers, which reads typed objects through the tagged union and strings
 * through context_matcher_from_text. Text conversion tries a built-in bundle id, then a
 * reverse-DNS bundle id, then a web address, then a window title. The built-in lists are rebuilt
 * on every call, and the built-in bundle-id check scans them too.
 */
#include "features/settings/context_style.h"

#include "platform/json/record.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "features/settings/web_url.h"

namespace sorvanta::settings {

using json::EnumTable;
using json::FieldOptions;
using json::Missing;
using json::Schema;
using json::TaggedUnion;

namespace {

using Target = DictationStyleTarget;
using Matcher = DictationContextMatcher;

// The schemas and the union are function-local statics. They are built on the first call and
// shared by every later read and write. The "kind" tag picks the variant.
const TaggedUnion<decltype(Matcher::kind)>& matcher_union() {
    static const Schema<Matcher::AppId> app_id =
        Schema<Matcher::AppId>("struct variant DictationContextMatcher::AppId", Missing::required)
            .field("bundleId", &Matcher::AppId::bundle_id);
    static const Schema<Matcher::Url> url =
        Schema<Matcher::Url>("struct variant DictationContextMatcher::Url", Missing::required)
            .field("host", &Matcher::Url::host)
            .field("pathPrefix", &Matcher::Url::path_prefix);
    static const Schema<Matcher::WindowTitle> title =
        Schema<Matcher::WindowTitle>("struct variant DictationContextMatcher::WindowTitle", Missing::required)
            .field("contains", &Matcher::WindowTitle::contains);
    static const auto u = TaggedUnion<decltype(Matcher::kind)>("DictationContextMatcher", "kind")
                              .variant("appId", app_id)
                              .variant("url", url)
                              .variant("windowTitle", title);
    return u;
}

Json write_matcher(const Matcher& m) { return matcher_union().write(m.kind); }

struct MatchersCodec {
    using value_type = std::vector<Matcher>;
    // Reading goes through the public reader, so a rule stored with string entries is converted on
    // load and written back as typed matcher objects.
    static json::Read<value_type> read(const Json& v) { return deserialize_context_matchers(v); }
    static Json write(const value_type& v) {
        Json out = Json::array();
        for (const auto& m : v) out.push_back(write_matcher(m));
        return out;
    }
};

}  // namespace

static const Schema<DictationStyleAssignment>& record_schema(const DictationStyleAssignment*) {
    using A = DictationStyleAssignment;
    static const auto s = Schema<A>("struct DictationStyleAssignment", Missing::required)
                              .field("target", &A::target)
                              .field("timing", &A::timing, FieldOptions{.missing = Missing::record_default});
    return s;
}

static const Schema<DictationContextStyleRule>& record_schema(const DictationContextStyleRule*) {
    using R = DictationContextStyleRule;
    static const auto s =
        Schema<R>("struct DictationContextStyleRule", Missing::required)
            .field("id", &R::id)
            .field("name", &R::name)
            .field("enabled", &R::enabled)
            .field("matchers", &R::matchers, FieldOptions{.aliases = {"appIdentifiers"}, .missing = Missing::object_default},
                   MatchersCodec{})
            .field("target", &R::target)
            .field("timing", &R::timing, FieldOptions{.missing = Missing::record_default});
    return s;
}

std::expected<DictationStyleAssignment, std::string> read_dictation_style_assignment(const Json& value) {
    return json::RecordCodec<DictationStyleAssignment>::read(value);
}

Json write_dictation_style_assignment(const DictationStyleAssignment& assignment) {
    return json::RecordCodec<DictationStyleAssignment>::write(assignment);
}

std::expected<std::vector<DictationContextStyleRule>, std::string> read_context_style_rules(const Json& value) {
    return json::ListCodec<json::RecordCodec<DictationContextStyleRule>>::read(value);
}

Json write_context_style_rules(const std::vector<DictationContextStyleRule>& rules) {
    return json::ListCodec<json::RecordCodec<DictationContextStyleRule>>::write(rules);
}

Json write_context_matcher(const DictationContextMatcher& matcher) { return write_matcher(matcher); }

std::expected<std::vector<DictationContextMatcher>, std::string> deserialize_context_matchers(const Json& value) {
    // A string is converted only after the typed read fails. An object the union rejects, such as
    // {"kind":"appId"} with no bundleId, is not a string, so the whole list fails with the generic
    // message and the union's own error is dropped.
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<DictationContextMatcher> out;
    for (const auto& element : value) {
        if (auto typed = matcher_union().read(element)) {
            out.push_back(Matcher{std::move(*typed)});
            continue;
        }
        if (!element.is_string())
            return std::unexpected(std::string("context matchers must be typed objects or strings"));
        if (auto converted = context_matcher_from_text(element.get_ref<const std::string&>()))
            out.push_back(std::move(*converted));
    }
    return out;
}

// ---------------------------------------------------------------- text entries

namespace {

constexpr std::string_view kCommonTlds[] = {"ai", "co", "io", "me", "app", "com", "dev", "net", "org", "email"};
constexpr std::string_view kBundleFirstLabels[] = {"com", "org", "net", "dev", "io", "co", "it", "md"};

// With no dot, find gives npos and the whole text is kept, so first_label("com") and
// last_label("com") are both "com".
std::string_view first_label(std::string_view s) { return s.substr(0, s.find('.')); }
std::string_view last_label(std::string_view s) {
    auto dot = s.rfind('.');
    return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

// Builds all five built-in rules on each call and compares every appId in lower case. Any id added
// to those lists is therefore recognised here in any letter case.
bool is_builtin_bundle_id(std::string_view lower) {
    for (const auto& rule : default_context_style_rules())
        for (const auto& m : rule.matchers)
            if (const auto* app = std::get_if<Matcher::AppId>(&m.kind); app && platform::ascii_lower(app->bundle_id) == lower)
                return true;
    return false;
}

std::optional<Matcher> web_matcher(std::string_view t) {
    std::string u;
    if (t.starts_with("http://") || t.starts_with("https://")) {
        u = std::string(t);
    } else {
        std::string_view h = t.substr(0, t.find('/'));
        while (!h.empty() && h.back() == '.') h.remove_suffix(1);
        if (h.find('.') == std::string_view::npos || !is_common_tld(last_label(h))) return std::nullopt;
        u = "https://" + std::string(t);
    }
    auto url = parse_web_url(u);
    if (!url) return std::nullopt;
    // The host gets the same normalisation as the built-in web entries. The path keeps its case
    // and becomes a prefix only when it is more than "/", so "/notes/" gives "/notes" and a bare
    // host covers the whole site.
    std::string host = strip_www_prefix(url->host);
    if (host.empty()) return std::nullopt;
    std::optional<std::string> prefix;
    if (!url->path.empty() && url->path != "/") prefix = normalize_path_prefix(url->path);
    return Matcher::url(std::move(host), std::move(prefix));
}

// Letters and digits. Outside ASCII this leaves out the punctuation, symbol,
// arrow, box-drawing and emoji blocks and counts the other code points of
// the scripts as letters, which is what matters for "is this a real title".
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // In 0x80–0xBF, plus 0xD7 and 0xF7, only the listed exceptions count; the rest, C1 controls
    // included, do not.
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
                                                     (c >= 0xBC && c <= 0xBE);
    if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation
    if (c >= 0x20A0 && c <= 0x20CF) return false;  // currency
    if (c >= 0x2190 && c <= 0x2BFF) return false;  // arrows, maths, technical, boxes, shapes, dingbats
    if (c >= 0x3000 && c <= 0x303F) return c == 0x3005 || c == 0x3006 || c == 0x3007;  // CJK punctuation
    if (c >= 0xFE00 && c <= 0xFE0F) return false;  // variation selectors
    if (c >= 0xFF00 && c <= 0xFF0F) return false;  // full-width punctuation
    if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
    if (c == 0xFFFD || c == 0xFEFF) return false;
    return !platform::is_white_space(c);
}

std::optional<Matcher> window_title_matcher(std::string_view t) {
    // Runs of white space become one space; letters are lower-cased (ASCII).
    std::string w;
    // A space is queued only after text has been written, and it is emitted only before the next
    // non-space character. So "  Pull   Request " becomes "pull request".
    bool pending_space = false;
    size_t alnum = 0;
    for (size_t i = 0; i < t.size();) {
        // Each character's bytes are copied unchanged (ill-formed ones too).
        const platform::Utf8Char c = platform::decode_utf8(t, i);
        std::string_view bytes = t.substr(i, c.length);
        i += c.length;
        if (platform::is_white_space(c)) {
            pending_space = !w.empty();
            continue;
        }
        if (pending_space) w.push_back(' ');
        pending_space = false;
        w += platform::ascii_lower(bytes);
        alnum += is_alphanumeric(c.code_point);
    }
    // The count is of code points: "a-b-c" has three and gives none, while "Q3 plan" has six and
    // gives a matcher.
    if (alnum <= 3) return std::nullopt;
    return Matcher::window_title(std::move(w));
}

}  // namespace

std::optional<DictationContextMatcher> context_matcher_from_text(std::string_view text) {
    std::string_view t = platform::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    // The tests use the lower-cased copy, but matchers are built from the trimmed text as typed,
    // so bundle ids keep their case.
    std::string l = platform::ascii_lower(t);
    // This runs first because some built-in ids fail the reverse-DNS test. "Notion.id" starts with
    // no listed label and "id" is no common TLD, so it would otherwise become a window-title
    // matcher.
    if (is_builtin_bundle_id(l)) return Matcher::app_id(std::string(t));

    bool known_first = false;
    // "com.apple.Notes" is an app id. "com.example.com" ends in "com" and is tried as a web
    // address. A bare "com" matches nothing.
    for (auto f : kBundleFirstLabels) known_first = known_first || first_label(l) == f;
    if (known_first && !is_common_tld(last_label(l)) && l.find('.') != std::string::npos &&
        l.find('/') == std::string::npos)
        return Matcher::app_id(std::string(t));

    if (auto web = web_matcher(t)) return web;
    return window_title_matcher(t);
}

std::string strip_www_prefix(std::string_view host) {
    std::string_view h = platform::trim_white_space(host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    while (h.starts_with("www.")) h.remove_prefix(4);
    return platform::ascii_lower(h);
}

std::string normalize_path_prefix(std::string_view path) {
    std::string_view p = platform::trim_white_space(path);
    if (p.empty() || p == "/") return "/";
    // The leading slash is checked before trailing slashes are removed. Both "mail/" and "/mail//"
    // become "/mail".
    bool leading = p.front() == '/';
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return leading ? std::string(p) : "/" + std::string(p);
}

bool is_common_tld(std::string_view label) {
    std::string l = platform::ascii_lower(label);
    for (auto tld : kCommonTlds)
        if (l == tld) return true;
    return false;
}

// ---------------------------------------------------------------- built-in rules

namespace builtin_context_app_lists {
namespace {

std::vector<Matcher> apps(std::initializer_list<const char*> ids) {
    std::vector<Matcher> out;
    for (const char* id : ids) out.push_back(Matcher::app_id(id));
    return out;
}
// Built-in hosts and prefixes go through the same two normalisers as converted text, so both kinds
// compare in one normalised form.
Matcher web(std::string_view host, std::optional<std::string_view> prefix = std::nullopt) {
    return Matcher::url(strip_www_prefix(host),
                        prefix ? std::optional(normalize_path_prefix(*prefix)) : std::nullopt);
}

}  // namespace

std::vector<DictationContextMatcher> personal_messages() {
    auto out = apps({"com.apple.MobileSMS", "net.whatsapp.WhatsApp"});
    out.push_back(web("web.whatsapp.com"));
    for (auto& m : apps({"ru.keepcoder.Telegram", "org.whispersystems.signal-desktop", "com.facebook.archon",
                         "com.facebook.Messenger"}))
        out.push_back(std::move(m));
    return out;
}

std::vector<DictationContextMatcher> email() {
    auto out = apps({"com.apple.mail", "com.microsoft.outlook", "com.microsoft.outlookmac", "com.mimestream.mimestream",
                     "com.readdle.smartemail-mac", "com.superhuman.superhuman", "org.mozilla.thunderbird",
                     "it.bloop.airmail2", "com.freron.MailMate"});
    out.push_back(web("mail.proton.me"));
    out.push_back(web("mail.google.com"));
    out.push_back(web("outlook.live.com"));
    out.push_back(web("outlook.office.com"));
    out.push_back(web("mail.yahoo.com"));
    out.push_back(web("icloud.com", "/mail"));
    out.push_back(web("app.fastmail.com"));
    out.push_back(web("app.hey.com"));
    out.push_back(web("hey.com"));
    out.push_back(web("mail.zoho.com"));
    out.push_back(web("app.tuta.com"));
    out.push_back(web("mail.aol.com"));
    return out;
}

std::vector<DictationContextMatcher> work_chat() {
    return apps({"com.tinyspeck.slackmacgap", "com.microsoft.teams", "com.microsoft.teams2", "com.hnc.discord"});
}

std::vector<DictationContextMatcher> docs_notes() {
    return apps({"com.apple.Notes", "notion.id", "md.obsidian", "com.apple.iWork.Pages", "com.microsoft.Word"});
}

std::vector<DictationContextMatcher> terminal_apps() {
    return apps({"com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "com.mitchellh.ghostty",
                 "com.github.wez.wezterm", "org.alacritty", "net.kovidgoyal.kitty", "co.zeit.hyper"});
}

// These ids are the ones default_context_style_rules uses; any other id, a user rule's included,
// gets none.
std::optional<std::vector<DictationContextMatcher>> for_rule(std::string_view rule_id) {
    if (rule_id == "personal-messages") return personal_messages();
    if (rule_id == "email") return email();
    if (rule_id == "work-chat") return work_chat();
    if (rule_id == "docs-notes") return docs_notes();
    if (rule_id == "terminal-apps") return terminal_apps();
    return std::nullopt;
}

}  // namespace builtin_context_app_lists

std::vector<DictationContextStyleRule> default_context_style_rules() {
    namespace lists = builtin_context_app_lists;
    // Every built-in rule starts disabled, with a built-in style and fast_for_short_messages
    // timing. Its appId entries also steer plain-text conversion through is_builtin_bundle_id.
    auto rule = [](const char* id, const char* name, BuiltInDictationStyle style, std::vector<Matcher> matchers) {
        return DictationContextStyleRule{id, name, false, std::move(matchers), Target::built_in(style),
                                         DictationStyleTiming::fast_for_short_messages};
    };
    std::vector<DictationContextStyleRule> rules;
    rules.push_back(rule("personal-messages", "Personal messages", BuiltInDictationStyle::casual, lists::personal_messages()));
    rules.push_back(rule("email", "Email", BuiltInDictationStyle::email, lists::email()));
    rules.push_back(rule("work-chat", "Work messages", BuiltInDictationStyle::work_concise, lists::work_chat()));
    rules.push_back(rule("docs-notes", "Docs and notes", BuiltInDictationStyle::formal, lists::docs_notes()));
    rules.push_back(rule("terminal-apps", "Terminal apps", BuiltInDictationStyle::terminal, lists::terminal_apps()));
    return rules;
}

}  // namespace sorvanta::settings
