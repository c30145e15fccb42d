/*
 * Checks how free-text context entries, URL hosts and stored style rules are read and written.
 * context_matcher_from_text sorts each text into an app identifier, a URL (host plus optional path
 * prefix), a window title, or nothing. The normaliser and parse_web_url tests pin the host and
 * path rules that the URL matchers depend on. Rules are read from JSON with fixed error messages,
 * and the round-trip test shows that writing them out and reading them back gives equal rules.
 */
#include "features/settings/context_style.h"

#include <gtest/gtest.h>

#include "features/settings/web_url.h"

namespace sorvanta::test {
namespace {

using settings::DictationContextMatcher;
using platform::json::Json;
using M = DictationContextMatcher;

TEST(ContextStyle, TextEntries) {
    struct Case {
        const char* text;
        std::optional<M> expected;
    };
    // The expectations show that built-in identifiers keep their letter case and are only trimmed,
    // and that "com.example.app" reads as a URL while "com.example.Editor" stays an app id.
    // Dropped from URLs are one or more leading www labels, port, credentials, query, fragment,
    // trailing dots and trailing slashes. "example.com//" keeps an empty path prefix, which is
    // distinct from none. Titles are trimmed, collapsed and lowercased. The three-character "Doc"
    // and "a.b" yield nothing, while the four-character "Word" becomes a title.
    const Case cases[] = {
        // Built-in bundle identifiers, whatever their letter case.
        {"COM.APPLE.MAIL", M::app_id("COM.APPLE.MAIL")},
        {"  notion.id ", M::app_id("notion.id")},
        {"md.obsidian", M::app_id("md.obsidian")},
        // Reverse-DNS shapes.
        {"com.example.Editor", M::app_id("com.example.Editor")},
        {"io.foo.bar-baz", M::app_id("io.foo.bar-baz")},
        {"com.example/editor", M::window_title("com.example/editor")},
        {"com.example.app", M::url("com.example.app")},
        // Web addresses.
        {"gmail.com", M::url("gmail.com")},
        {"www.www.Example.com/Path/to//", M::url("example.com", "/Path/to")},
        {"https://www.example.com/", M::url("example.com")},
        {"https://example.com//", M::url("example.com", "")},
        {"example.com/a b?q=1#x", M::url("example.com", "/a%20b")},
        {"https://example.com/a/../b/./c", M::url("example.com", "/b/c")},
        {"http://EXAMPLE.org:8080/x/", M::url("example.org", "/x")},
        {"https://user:pw@mail.example.net/inbox", M::url("mail.example.net", "/inbox")},
        {"https://münchen.de/", M::url("xn--mnchen-3ya.de")},
        {"example.app.", M::url("example.app")},
        // Not web addresses: they become window titles.
        {"HTTPS://EXAMPLE.COM", M::window_title("https://example.com")},
        {"localhost:3000", M::window_title("localhost:3000")},
        {"example.invalid/x", M::window_title("example.invalid/x")},
        {"https://exa mple.com", M::window_title("https://exa mple.com")},
        // Window titles and nothing.
        {"  My   Project\tBoard ", M::window_title("my project board")},
        {"Word", M::window_title("word")},
        {"Doc", std::nullopt},
        {"a.b", std::nullopt},
        {" \t\u3000 ", std::nullopt},
        {"", std::nullopt},
        {"→→→→ !!", std::nullopt},
        {"日本語の", M::window_title("日本語の")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = settings::context_matcher_from_text(c.text);
        // Presence is compared first, so an unexpected nullopt or value fails without
        // dereferencing either optional.
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        if (got && c.expected) {
            // On a mismatch the written JSON of the actual matcher is printed, which shows which
            // kind and fields came out.
            EXPECT_EQ(*got, *c.expected) << settings::write_context_matcher(*got).dump();
        }
    }
}

TEST(ContextStyle, Normalisers) {
    // Trimming, lowercasing and dropping trailing dots are all checked by these two inputs.
    EXPECT_EQ(settings::strip_www_prefix(" www.WWW.Example.COM.. "), "www.example.com");
    EXPECT_EQ(settings::strip_www_prefix("www.www.a.com."), "a.com");
    // An empty or whitespace-only path becomes "/", a trailing slash is removed and a missing
    // leading slash is added, so "mail//" gives "/mail". "//" collapses to the empty string rather
    // than to "/".
    EXPECT_EQ(settings::normalize_path_prefix(""), "/");
    EXPECT_EQ(settings::normalize_path_prefix(" / "), "/");
    EXPECT_EQ(settings::normalize_path_prefix("/mail/"), "/mail");
    EXPECT_EQ(settings::normalize_path_prefix("//"), "");
    EXPECT_EQ(settings::normalize_path_prefix("mail//"), "/mail");
    // The TLD check ignores letter case.
    EXPECT_TRUE(settings::is_common_tld("EMAIL"));
    EXPECT_FALSE(settings::is_common_tld("it"));
    // The scheme must be http or https, the host must be non-empty and the port must fit 0..65535,
    // so 99999 fails.
    EXPECT_FALSE(settings::parse_web_url("ftp://example.com"));
    EXPECT_FALSE(settings::parse_web_url("https://"));
    EXPECT_FALSE(settings::parse_web_url("https://example.com:99999/"));
    // IPv4 parsing follows the URL Standard: 0x7f is 127, and the final part 1 fills the last
    // three bytes as 0.0.1. With four parts the last must be at most 255, so 999 is refused.
    EXPECT_EQ(settings::parse_web_url("https://0x7f.1/")->host, "127.0.0.1");
    EXPECT_FALSE(settings::parse_web_url("https://1.2.3.999/"));
}

// Hosts go through the URL Standard's domain to ASCII before the IPv4 test.
TEST(ContextStyle, WebHostsAreMappedThenChecked) {
    // A nullopt expectation means parse_web_url must fail for that URL.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://M\u00dcNCHEN.de/", "xn--mnchen-3ya.de"},
        {"https://%C3%BC.de/", "xn--tda.de"},                               // percent-decoded first
        {"https://\uff11\uff12\uff17.0.0.1/", "127.0.0.1"},              // full-width digits are an address
        {"https://ex\uff0fample.com/", std::nullopt},                      // maps to a forbidden "/"
        {"https://xn--abc.com/", std::nullopt},
        {"https://ex%FFample.com/", std::nullopt},                          // not UTF-8
    };
    for (const auto& [url, host] : cases) {
        auto parsed = settings::parse_web_url(url);
        // A failed parse maps to nullopt so it can be compared in the same EXPECT as a successful
        // host.
        EXPECT_EQ(parsed ? std::optional(parsed->host) : std::nullopt, host) << url;
    }
}

TEST(ContextStyle, BuiltInRules) {
    auto rules = settings::default_context_style_rules();
    // Together the five rules hold 7+21+4+5+8 = 45 matchers. All start disabled and use the
    // fast_for_short_messages timing.
    ASSERT_EQ(rules.size(), 5u);
    const std::pair<const char*, size_t> expected[] = {
        {"personal-messages", 7}, {"email", 21}, {"work-chat", 4}, {"docs-notes", 5}, {"terminal-apps", 8}};
    size_t with_prefix = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].id, expected[i].first);
        EXPECT_EQ(rules[i].matchers.size(), expected[i].second);
        EXPECT_FALSE(rules[i].enabled);
        EXPECT_EQ(rules[i].timing, dictation_style::DictationStyleTiming::fast_for_short_messages);
        for (const auto& m : rules[i].matchers) {
            // Only URL matchers can carry a path prefix. The count must end at exactly one, and
            // that one is "/mail" in the email rule.
            if (const auto* url = std::get_if<M::Url>(&m.kind); url && url->path_prefix) {
                ++with_prefix;
                EXPECT_EQ(*url->path_prefix, "/mail");
                EXPECT_EQ(rules[i].id, "email");
            }
        }
    }
    EXPECT_EQ(with_prefix, 1u);
    // The email rule sits at index 1 and targets the built-in email style.
    EXPECT_EQ(rules[1].target, dictation_style::DictationStyleTarget::built_in(dictation_style::BuiltInDictationStyle::email));
    EXPECT_EQ(rules[0].name, "Personal messages");
}

TEST(ContextStyle, ReaderErrors) {
    // Returns an empty string on success, so a rule set that parses by mistake shows up as a
    // mismatch against the expected message.
    auto rules_error = [](const std::string& text) {
        auto r = settings::read_context_style_rules(Json::parse(text));
        return r ? std::string() : r.error();
    };
    const std::string target = R"("target":{"kind":"builtIn","style":"terminal"})";
    EXPECT_EQ(rules_error(R"({})"), "invalid type: map, expected a sequence");
    EXPECT_EQ(rules_error(R"([{"id":"a","name":"n",)" + target + "}]"), "missing field `enabled`");
    // appIdentifiers is read into the same field as matchers, so giving both counts as a
    // duplicate.
    EXPECT_EQ(rules_error(R"([{"id":"a","name":"n","enabled":true,"matchers":[],"appIdentifiers":[],)" + target + "}]"),
              "duplicate field `matchers`");
    // The array form is positional, with six elements: id, name, enabled, matchers, target and
    // timing. The line below shows that a seventh element is refused.
    EXPECT_EQ(rules_error(R"([["a","n",true,[]]])"), "invalid length 4, expected struct DictationContextStyleRule with 6 elements");
    EXPECT_EQ(rules_error(R"([["a","n",true,[],{"kind":"custom","id":"x"},"never",1]])"),
              "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(rules_error("[5]"), "invalid type: integer, expected struct DictationContextStyleRule");
    EXPECT_EQ(rules_error(R"([{"id":"a","name":"n","enabled":true,"matchers":[5],)" + target + "}]"),
              "`matchers`: context matchers must be typed objects or strings");
    // A url matcher without a host gets the same message as a non-object entry.
    EXPECT_EQ(rules_error(R"([{"id":"a","name":"n","enabled":true,"matchers":[{"kind":"url"}],)" + target + "}]"),
              "`matchers`: context matchers must be typed objects or strings");
    EXPECT_EQ(rules_error(R"([{"id":"a","name":"n","enabled":true,"matchers":"x",)" + target + "}]"),
              "invalid type for `matchers`: string, expected a sequence");

    EXPECT_EQ(settings::read_dictation_style_assignment(Json()).error(),
              "invalid type: null, expected struct DictationStyleAssignment");
    // An assignment in array form needs two elements.
    EXPECT_EQ(settings::read_dictation_style_assignment(Json::array()).error(),
              "invalid length 0, expected struct DictationStyleAssignment with 2 elements");
    auto a = settings::read_dictation_style_assignment(Json::parse(R"({"target":{"kind":"custom","id":"c"}})"));
    ASSERT_TRUE(a);
    // A missing timing takes the fast_for_short_messages default.
    EXPECT_EQ(a->timing, dictation_style::DictationStyleTiming::fast_for_short_messages);
}

TEST(ContextStyle, RulesRoundTrip) {
    auto rules = settings::read_context_style_rules(Json::parse(R"([
        {"id":"r","name":"R","enabled":true,"appIdentifiers":["com.example.Editor","gmail.com","Some Window",
          {"kind":"url","host":"WWW.Example.COM"}],
         "target":{"kind":"custom","id":"s1"},"timing":"always_fast","extra":1},
        {"id":"q","name":"Q","enabled":false,"target":{"kind":"builtIn","style":"formal"}}])"));
    ASSERT_TRUE(rules) << rules.error();
    ASSERT_EQ(rules->size(), 2u);
    // appIdentifiers strings pass through the same text classifier, so "Some Window" is
    // lowercased. A typed url object keeps its host exactly as written, with no www stripping or
    // lowercasing.
    EXPECT_EQ((*rules)[0].matchers,
              (std::vector<M>{M::app_id("com.example.Editor"), M::url("gmail.com"), M::window_title("some window"),
                              M::url("WWW.Example.COM")}));
    EXPECT_TRUE((*rules)[1].matchers.empty());
    Json written = settings::write_context_style_rules(*rules);
    // The timing read as "always_fast" is written back as "never".
    EXPECT_EQ(written[0]["timing"], "never");
    // Legacy appIdentifiers and unknown keys such as "extra" are not written back. Matchers are
    // always written under "matchers", and pathPrefix appears as null when it is absent.
    EXPECT_FALSE(written[0].contains("appIdentifiers"));
    EXPECT_FALSE(written[0].contains("extra"));
    EXPECT_EQ(written[0]["matchers"][3], Json::parse(R"({"kind":"url","host":"WWW.Example.COM","pathPrefix":null})"));
    EXPECT_EQ(written[1]["matchers"], Json::array());
    EXPECT_EQ(written[1]["timing"], "fast_for_short_messages");
    // Reading the written form must reproduce the parsed rules exactly, which proves that the
    // writer loses nothing the reader kept.
    EXPECT_EQ(*settings::read_context_style_rules(written), *rules);
}

}  // namespace
}  // namespace sorvanta::test
