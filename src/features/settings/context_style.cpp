#include "features/settings/context_style.h"

#include "features/settings/record.h"
#include "features/settings/text_util.h"
#include "features/settings/web_url.h"

namespace sorvanta::settings {

using record::EnumTable;
using record::FieldOptions;
using record::Missing;
using record::Schema;
using record::TaggedUnion;

static const EnumTable<BuiltInDictationStyle>& enum_table(BuiltInDictationStyle) {
    using S = BuiltInDictationStyle;
    static const EnumTable<S> t{{"clean", S::clean},   {"formal", S::formal},
                                {"casual", S::casual}, {"very_casual", S::very_casual},
                                {"work_concise", S::work_concise}, {"email", S::email},
                                {"terminal", S::terminal}};
    return t;
}

static const EnumTable<DictationStyleTiming>& enum_table(DictationStyleTiming) {
    using T = DictationStyleTiming;
    static const EnumTable<T> t{{"fast_for_short_messages", T::fast_for_short_messages},
                                {"always_fast", T::never, true},
                                {"never", T::never},
                                {"always_rewrite", T::always_rewrite}};
    return t;
}

namespace {

using Target = DictationStyleTarget;
using Matcher = DictationContextMatcher;

const TaggedUnion<decltype(Target::kind)>& target_union() {
    static const Schema<Target::BuiltIn> built_in =
        Schema<Target::BuiltIn>("struct variant DictationStyleTarget::BuiltIn", Missing::required)
            .field("style", &Target::BuiltIn::style);
    static const Schema<Target::Custom> custom =
        Schema<Target::Custom>("struct variant DictationStyleTarget::Custom", Missing::required)
            .field("id", &Target::Custom::id);
    static const auto u = TaggedUnion<decltype(Target::kind)>("DictationStyleTarget", "kind")
                              .variant("builtIn", built_in)
                              .variant("custom", custom);
    return u;
}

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

record::Read<Target> read_target(const Json& v) {
    auto kind = target_union().read(v);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return Target{std::move(*kind)};
}
Json write_target(const Target& t) { return target_union().write(t.kind); }

Json write_matcher(const Matcher& m) { return matcher_union().write(m.kind); }

using TargetCodec = record::FnCodec<Target, &read_target, &write_target>;

struct MatchersCodec {
    using value_type = std::vector<Matcher>;
    static record::Read<value_type> read(const Json& v) { return deserialize_context_matchers(v); }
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
                              .field("target", &A::target, {}, TargetCodec{})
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
            .field("target", &R::target, {}, TargetCodec{})
            .field("timing", &R::timing, FieldOptions{.missing = Missing::record_default});
    return s;
}

std::string_view to_string(BuiltInDictationStyle style) { return enum_table(style).text(style); }
std::string_view to_string(DictationStyleTiming timing) { return enum_table(timing).text(timing); }

std::expected<DictationStyleTarget, std::string> read_dictation_style_target(const Json& value) {
    return read_target(value);
}

std::expected<std::optional<DictationStyleTarget>, std::string> read_optional_dictation_style_target(const Json& value) {
    if (value.is_null()) return std::optional<DictationStyleTarget>();
    auto t = read_target(value);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::optional(std::move(*t));
}

Json write_dictation_style_target(const DictationStyleTarget& target) { return write_target(target); }

nlohmann::ordered_json write_dictation_style_target_ordered(const DictationStyleTarget& target) {
    nlohmann::ordered_json out;
    if (const auto* b = std::get_if<DictationStyleTarget::BuiltIn>(&target.kind)) {
        out["kind"] = "builtIn";
        out["style"] = std::string(to_string(b->style));
    } else if (const auto* c = std::get_if<DictationStyleTarget::Custom>(&target.kind)) {
        out["kind"] = "custom";
        out["id"] = c->id;
    }
    return out;
}

std::expected<BuiltInDictationStyle, std::string> read_built_in_dictation_style(const Json& value) {
    return record::EnumCodec<BuiltInDictationStyle>::read(value);
}

std::expected<DictationStyleTiming, std::string> read_dictation_style_timing(const Json& value) {
    return record::EnumCodec<DictationStyleTiming>::read(value);
}

std::expected<DictationStyleAssignment, std::string> read_dictation_style_assignment(const Json& value) {
    return record::RecordCodec<DictationStyleAssignment>::read(value);
}

Json write_dictation_style_assignment(const DictationStyleAssignment& assignment) {
    return record::RecordCodec<DictationStyleAssignment>::write(assignment);
}

std::expected<std::vector<DictationContextStyleRule>, std::string> read_context_style_rules(const Json& value) {
    return record::ListCodec<record::RecordCodec<DictationContextStyleRule>>::read(value);
}

Json write_context_style_rules(const std::vector<DictationContextStyleRule>& rules) {
    return record::ListCodec<record::RecordCodec<DictationContextStyleRule>>::write(rules);
}

Json write_context_matcher(const DictationContextMatcher& matcher) { return write_matcher(matcher); }

std::expected<std::vector<DictationContextMatcher>, std::string> deserialize_context_matchers(const Json& value) {
    if (!value.is_array()) return std::unexpected(record::invalid_type(value, "a sequence"));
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

std::string_view first_label(std::string_view s) { return s.substr(0, s.find('.')); }
std::string_view last_label(std::string_view s) {
    auto dot = s.rfind('.');
    return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

bool is_builtin_bundle_id(std::string_view lower) {
    for (const auto& rule : default_context_style_rules())
        for (const auto& m : rule.matchers)
            if (const auto* app = std::get_if<Matcher::AppId>(&m.kind); app && ascii_lower(app->bundle_id) == lower)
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
    std::string host = strip_www_prefix(url->host);
    if (host.empty()) return std::nullopt;
    std::optional<std::string> prefix;
    if (!url->path.empty() && url->path != "/") prefix = normalize_path_prefix(url->path);
    return Matcher::url(std::move(host), std::move(prefix));
}

// Decodes UTF-8 into code points; malformed bytes come out as U+FFFD.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = 0xFFFD;
        if (n != 0 && i + n <= s.size()) {
            cp = n == 1 ? c : static_cast<char32_t>(c & (0x7F >> n));
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Letters and digits. Outside ASCII this leaves out the punctuation, symbol,
// arrow, box-drawing and emoji blocks and counts the other code points of
// the scripts as letters, which is what matters for "is this a real title".
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
    return !is_unicode_white_space(c);
}

std::optional<Matcher> window_title_matcher(std::string_view t) {
    // Runs of white space become one space; letters are lower-cased (ASCII).
    std::string w;
    bool pending_space = false;
    std::u32string cps = code_points(t);
    size_t alnum = 0;
    size_t byte = 0;
    for (char32_t c : cps) {
        // Re-find this code point's bytes to copy them unchanged.
        size_t len = 1;
        auto lead = static_cast<unsigned char>(t[byte]);
        if (lead >= 0xF0) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        if (byte + len > t.size() || c == 0xFFFD) len = std::min<size_t>(len, t.size() - byte);
        std::string_view bytes = t.substr(byte, len);
        byte += len;
        if (is_unicode_white_space(c)) {
            pending_space = !w.empty();
            continue;
        }
        if (pending_space) w.push_back(' ');
        pending_space = false;
        w += ascii_lower(bytes);
        alnum += is_alphanumeric(c);
    }
    if (alnum <= 3) return std::nullopt;
    return Matcher::window_title(std::move(w));
}

}  // namespace

std::optional<DictationContextMatcher> context_matcher_from_text(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (t.empty()) return std::nullopt;
    std::string l = ascii_lower(t);
    if (is_builtin_bundle_id(l)) return Matcher::app_id(std::string(t));

    bool known_first = false;
    for (auto f : kBundleFirstLabels) known_first = known_first || first_label(l) == f;
    if (known_first && !is_common_tld(last_label(l)) && l.find('.') != std::string::npos &&
        l.find('/') == std::string::npos)
        return Matcher::app_id(std::string(t));

    if (auto web = web_matcher(t)) return web;
    return window_title_matcher(t);
}

std::string strip_www_prefix(std::string_view host) {
    std::string_view h = trim_unicode(host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    while (h.starts_with("www.")) h.remove_prefix(4);
    return ascii_lower(h);
}

std::string normalize_path_prefix(std::string_view path) {
    std::string_view p = trim_unicode(path);
    if (p.empty() || p == "/") return "/";
    bool leading = p.front() == '/';
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return leading ? std::string(p) : "/" + std::string(p);
}

bool is_common_tld(std::string_view label) {
    std::string l = ascii_lower(label);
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
