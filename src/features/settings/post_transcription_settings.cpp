/*
 * Maps `transcription.postTranscription` to and from JSON by declaring one text table per enum and
 * one schema per record, which the generic json record machinery then walks. Enum tables are
 * picked by overloading enum_table on a tag value of the enum, and schemas by overloading
 * record_schema on a null pointer of the record type. The override target is a tagged union on
 * "kind", and the dictation style fields reuse the context_style readers and writers through small
 * codec adapters. Every table and schema is a function-local static, built once on first use and
 * shared by all later reads and writes.
 */
#include "features/settings/post_transcription_settings.h"

#include "platform/json/record.h"

namespace sorvanta::settings {

using json::EnumTable;
using json::FieldOptions;
using json::Missing;
using json::Schema;
using json::TaggedUnion;

// The parameter is only a tag that selects this overload; its value is ignored. Each pair ties a
// JSON text to an enum value, so "clipboardPaste" reads as clipboard_paste and
// to_string(clipboard_paste) gives back "clipboardPaste".
static const EnumTable<TextInsertionMethod>& enum_table(TextInsertionMethod) {
    static const EnumTable<TextInsertionMethod> t{{"automatic", TextInsertionMethod::automatic},
                                                  {"clipboardPaste", TextInsertionMethod::clipboard_paste},
                                                  {"simulatedTyping", TextInsertionMethod::simulated_typing}};
    return t;
}
// Same texts as the TextInsertionMethod table but with no "automatic" entry, so that text maps to
// no value of this enum.
static const EnumTable<TextInsertionOverrideMethod>& enum_table(TextInsertionOverrideMethod) {
    static const EnumTable<TextInsertionOverrideMethod> t{
        {"clipboardPaste", TextInsertionOverrideMethod::clipboard_paste},
        {"simulatedTyping", TextInsertionOverrideMethod::simulated_typing}};
    return t;
}
static const EnumTable<AgentActionPermission>& enum_table(AgentActionPermission) {
    static const EnumTable<AgentActionPermission> t{{"always", AgentActionPermission::always},
                                                    {"ask", AgentActionPermission::ask},
                                                    {"never", AgentActionPermission::never}};
    return t;
}
// "asTranscribed" appears in all three spelling tables and maps to as_transcribed, the member
// default of each SpellingSettings field.
static const EnumTable<EnglishSpelling>& enum_table(EnglishSpelling) {
    static const EnumTable<EnglishSpelling> t{{"asTranscribed", EnglishSpelling::as_transcribed},
                                              {"american", EnglishSpelling::american},
                                              {"british", EnglishSpelling::british},
                                              {"canadian", EnglishSpelling::canadian},
                                              {"oxford", EnglishSpelling::oxford}};
    return t;
}
static const EnumTable<PortugueseSpelling>& enum_table(PortugueseSpelling) {
    static const EnumTable<PortugueseSpelling> t{{"asTranscribed", PortugueseSpelling::as_transcribed},
                                                 {"brazilian", PortugueseSpelling::brazilian},
                                                 {"european", PortugueseSpelling::european}};
    return t;
}
static const EnumTable<GermanSpelling>& enum_table(GermanSpelling) {
    static const EnumTable<GermanSpelling> t{{"asTranscribed", GermanSpelling::as_transcribed},
                                             {"standard", GermanSpelling::standard},
                                             {"swiss", GermanSpelling::swiss}};
    return t;
}

namespace {

using Target = TextInsertionTargetMatcher;

// Each variant schema is built with Missing::required, and the union reads the "kind" key to
// choose which schema reads the rest of the object.
const TaggedUnion<decltype(Target::kind)>& target_union() {
    static const Schema<Target::AppId> app_id =
        Schema<Target::AppId>("struct variant TextInsertionTargetMatcher::AppId", Missing::required)
            .field("id", &Target::AppId::id);
    static const Schema<Target::Url> url =
        Schema<Target::Url>("struct variant TextInsertionTargetMatcher::Url", Missing::required)
            .field("host", &Target::Url::host)
            .field("pathPrefix", &Target::Url::path_prefix);
    static const Schema<Target::WindowTitle> title =
        Schema<Target::WindowTitle>("struct variant TextInsertionTargetMatcher::WindowTitle", Missing::required)
            .field("contains", &Target::WindowTitle::contains);
    // For example {"kind":"windowTitle","contains":"Inbox"} selects the WindowTitle schema and
    // fills its contains field.
    static const auto u = TaggedUnion<decltype(Target::kind)>("TextInsertionTargetMatcher", "kind")
                              .variant("appId", app_id)
                              .variant("url", url)
                              .variant("windowTitle", title);
    return u;
}

// The union reads and writes only the variant, so the reader wraps it into the matcher struct; on
// failure the union's error message is passed on unchanged.
json::Read<Target> read_target(const Json& v) {
    auto kind = target_union().read(v);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return Target{std::move(*kind)};
}
// The matcher holds nothing but kind, so writing the variant writes the whole matcher.
Json write_target(const Target& t) { return target_union().write(t.kind); }

// These adapters forward to the context_style readers and writers so they can be named as
// function-pointer template arguments of the FnCodec aliases below.
json::Read<DictationStyleAssignment> read_assignment(const Json& v) { return read_dictation_style_assignment(v); }
Json write_assignment(const DictationStyleAssignment& a) { return write_dictation_style_assignment(a); }
json::Read<std::vector<DictationContextStyleRule>> read_rules(const Json& v) { return read_context_style_rules(v); }
Json write_rules(const std::vector<DictationContextStyleRule>& r) { return write_context_style_rules(r); }

using TargetMatcherCodec = json::FnCodec<Target, &read_target, &write_target>;
using AssignmentCodec = json::FnCodec<DictationStyleAssignment, &read_assignment, &write_assignment>;
using RulesCodec = json::FnCodec<std::vector<DictationContextStyleRule>, &read_rules, &write_rules>;

// kDefaulted lets a missing key take its value from the record default instead of failing the
// read.
constexpr FieldOptions kDefaulted{.missing = Missing::record_default};
constexpr Missing kRequired = Missing::required;

}  // namespace

// All three actions share the AgentActionPermission table, so each accepts only the texts
// "always", "ask" and "never".
static const Schema<AgentActionSettings>& record_schema(const AgentActionSettings*) {
    using A = AgentActionSettings;
    static const auto s = Schema<A>("struct AgentActionSettings")
                              .field("openApps", &A::open_apps)
                              .field("webSearch", &A::web_search)
                              .field("openUrl", &A::open_url);
    return s;
}

// enabled and triggerPhrase must be present, while screenContext and actions may be absent and
// then take the record default, so an object holding only enabled and triggerPhrase still reads.
static const Schema<DictationAgentSettings>& record_schema(const DictationAgentSettings*) {
    using D = DictationAgentSettings;
    static const auto s = Schema<D>("struct DictationAgentSettings", kRequired)
                              .field("enabled", &D::enabled)
                              .field("triggerPhrase", &D::trigger_phrase)
                              .field("screenContext", &D::screen_context, kDefaulted)
                              .field("actions", &D::actions, kDefaulted);
    return s;
}

static const Schema<SpellingSettings>& record_schema(const SpellingSettings*) {
    using S = SpellingSettings;
    static const auto s = Schema<S>("struct SpellingSettings")
                              .field("english", &S::english)
                              .field("portuguese", &S::portuguese)
                              .field("german", &S::german);
    return s;
}

// All four keys must be present; matcher goes through TargetMatcherCodec instead of a nested
// schema because its JSON is the "kind"-tagged union built above.
static const Schema<TextInsertionOverride>& record_schema(const TextInsertionOverride*) {
    using O = TextInsertionOverride;
    static const auto s = Schema<O>("struct TextInsertionOverride", kRequired)
                              .field("id", &O::id)
                              .field("name", &O::name)
                              .field("matcher", &O::matcher, {}, TargetMatcherCodec{})
                              .field("method", &O::method);
    return s;
}

// default_transcription_post_settings is the record default, so a missing kDefaulted or kLegacy
// key takes its value from that function's result, including the built-in context rules; keys
// given no missing option, such as fallbackStyle and contextStyleRules, must be present.
static const Schema<PostTranscriptionSettings>& record_schema(const PostTranscriptionSettings*) {
    using P = PostTranscriptionSettings;
    // kLegacy keys are read when present but never written, which is why the writer emits 23 of
    // the 26 fields; after a write and a read back, dictationStyle, dictationStyleTarget and
    // dictationStyleTiming hold their record-default values.
    constexpr FieldOptions kLegacy{.missing = Missing::record_default, .emit = json::Emit::never};
    static const auto s =
        Schema<P>("struct PostTranscriptionSettings", kRequired, &default_transcription_post_settings)
            .field("copyToClipboard", &P::copy_to_clipboard)
            .field("pasteAtCursor", &P::paste_at_cursor)
            .field("previewInTextFieldEditable", &P::preview_in_text_field_editable)
            .field("insertionMethod", &P::insertion_method)
            .field("textInsertionOverrides", &P::text_insertion_overrides, kDefaulted)
            .field("privateMode", &P::private_mode)
            .field("storeRecordings", &P::store_recordings)
            .field("autoDeleteRecordingsAfterDays", &P::auto_delete_recordings_after_days, kDefaulted)
            .field("romanizationEnabled", &P::romanization_enabled)
            .field("spelling", &P::spelling, kDefaulted)
            .field("enterToSend", &P::enter_to_send)
            .field("voiceFormattingEnabled", &P::voice_formatting_enabled)
            .field("voicePressEnterEnabled", &P::voice_press_enter_enabled)
            .field("voicePressEnterPhrase", &P::voice_press_enter_phrase, kDefaulted)
            .field("dictationAgent", &P::dictation_agent)
            .field("addSpaceAfterDictation", &P::add_space_after_dictation)
            .field("autoExportDictationsToNote", &P::auto_export_dictations_to_note)
            .field("autoExportDictationsNotePath", &P::auto_export_dictations_note_path, kDefaulted)
            .field("fallbackStyle", &P::fallback_style, {}, AssignmentCodec{})
            .field("dictationStyle", &P::dictation_style, kLegacy)
            .field("dictationStyleTarget", &P::dictation_style_target, kLegacy)
            .field("dictationStyleTiming", &P::dictation_style_timing, kLegacy)
            .field("emailContextStyleEnabled", &P::email_context_style_enabled)
            .field("workChatContextStyleEnabled", &P::work_chat_context_style_enabled)
            .field("contextStyleRules", &P::context_style_rules, {}, RulesCodec{})
            .field("styleRewriteTimeoutMs", &P::style_rewrite_timeout_ms);
    return s;
}

// Uses the same table as the reader, so to_string(TextInsertionMethod::simulated_typing) is
// "simulatedTyping".
std::string_view to_string(TextInsertionMethod method) { return enum_table(method).text(method); }

// Starts from the member initializers and replaces only the two fields whose defaults come from
// context_style: the fallback style and the context rules.
PostTranscriptionSettings default_transcription_post_settings() {
    PostTranscriptionSettings p;
    p.fallback_style = DictationStyleAssignment{DictationStyleTarget::built_in(BuiltInDictationStyle::clean),
                                                DictationStyleTiming::fast_for_short_messages};
    p.context_style_rules = default_context_style_rules();
    return p;
}

// A missing required key yields an error string, never a partially filled record.
std::expected<PostTranscriptionSettings, std::string> read_post_transcription_settings(const Json& value) {
    return json::RecordCodec<PostTranscriptionSettings>::read(value);
}

Json write_post_transcription_settings(const PostTranscriptionSettings& settings) {
    return json::RecordCodec<PostTranscriptionSettings>::write(settings);
}


}  // namespace sorvanta::settings
