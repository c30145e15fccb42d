/*
 * Loads the transcription section of the settings document and repairs legacy content: a renamed
 * provider id, the single dictation style, built-in context rules, text-insertion overrides, the
 * rewrite timeout and a one-time insertion-method reset. repair reads the stored JSON through the
 * schema, applies every fix in memory and returns a Repaired saying where the record came from and
 * whether it should be written. load_transcription_settings runs it once, saves the provider
 * rename on its own, and when a write is needed takes the writer lock, reloads the file and
 * repeats repair before write_repairs merges the result over the stored object.
 */
#include "features/settings/transcription_settings.h"

#include <set>

#include "platform/json/record.h"
#include "features/settings/section.h"
#include "features/settings/store.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/ids.h"
#include "platform/log.h"

namespace sorvanta::settings {

using json::FieldOptions;
using json::Missing;
using json::Schema;

namespace {

constexpr const char* kLog = "sorvanta::settings";
// Key under the document's "migrations" object; once it holds true the insertion-method reset is
// no longer applied.
constexpr const char* kMigrationFlag = "insertion_method_automatic_v1";
constexpr const char* kLegacyProviderId = "cloudflare_whisper";
constexpr const char* kProviderId = "cloudflare";
// Keys of the legacy single-style form; their presence marks a document still needing the style
// migration, and write_repairs erases them.
constexpr std::string_view kLegacyPostKeys[] = {"dictationStyle", "dictationStyleTarget", "dictationStyleTiming"};

// Adapters so the schema reads and writes the postTranscription field through the
// post-transcription functions.
json::Read<PostTranscriptionSettings> read_post(const Json& v) { return read_post_transcription_settings(v); }
Json write_post(const PostTranscriptionSettings& p) { return write_post_transcription_settings(p); }
using PostCodec = json::FnCodec<PostTranscriptionSettings, &read_post, &write_post>;

}  // namespace

static const Schema<TranscriptionSettings>& record_schema(const TranscriptionSettings*) {
    using T = TranscriptionSettings;
    // Built once on first use. providers gets an object default when missing and is never emitted,
    // so writing this record leaves stored provider objects alone.
    static const auto s =
        Schema<T>("struct TranscriptionSettings", Missing::required)
            .field("activeProvider", &T::active_provider)
            .field("providers", &T::providers,
                   FieldOptions{.missing = Missing::object_default, .emit = json::Emit::never})
            .field("postTranscription", &T::post_transcription, {}, PostCodec{});
    return s;
}

namespace {

// The typed null pointer only selects the record_schema overload; record_schema never uses it.
const Schema<TranscriptionSettings>& schema() { return record_schema(static_cast<const TranscriptionSettings*>(nullptr)); }

// Null when `object` is not an object or lacks `key`, so lookups can be chained on arbitrary JSON
// without type checks.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Moves "cloudflare_whisper" to "cloudflare" in a providers object; an
// existing "cloudflare" object keeps its own values and gains the others.
void migrate_provider_entries(Json& providers) {
    auto old = providers.find(kLegacyProviderId);
    if (old == providers.end()) return;
    Json removed = std::move(*old);
    providers.erase(old);
    auto current = providers.find(kProviderId);
    if (current == providers.end()) {
        providers[kProviderId] = std::move(removed);
    } else if (current->is_object() && removed.is_object()) {
        for (auto it = removed.begin(); it != removed.end(); ++it)
            if (!current->contains(it.key())) (*current)[it.key()] = std::move(it.value());
    }
}

void migrate_provider_record(TranscriptionSettings& s) {
    // Fixes the typed record only; the stored JSON is fixed separately by
    // persist_provider_migration.
    if (s.active_provider == kLegacyProviderId) s.active_provider = kProviderId;
    if (!s.providers.contains(kLegacyProviderId)) return;
    // Round-trips the map through a Json object so the same merge as for the stored document
    // applies.
    Json providers(s.providers);
    migrate_provider_entries(providers);
    s.providers = providers.get<std::map<std::string, Json>>();
}

// Lower-case window titles that older built-in rules held, per rule id; an unknown id gets an
// empty span, so nothing is removed.
std::span<const std::string_view> legacy_window_titles(std::string_view rule_id) {
    static constexpr std::string_view email[] = {"proton mail", "protonmail",  "gmail",    "google mail", "icloud mail",
                                                 "fastmail",    "zoho mail",   "tuta mail", "tutanota",   "webmail"};
    static constexpr std::string_view docs[] = {"notes", "notion", "obsidian", "pages", "word"};
    static constexpr std::string_view terminal[] = {"terminal", "iterm",     "warp",  "ghostty",
                                                    "wezterm",  "alacritty", "kitty", "hyper"};
    static constexpr std::string_view personal[] = {"messages", "imessage", "whatsapp", "telegram", "signal", "messenger"};
    if (rule_id == "email") return email;
    if (rule_id == "docs-notes") return docs;
    if (rule_id == "terminal-apps") return terminal;
    if (rule_id == "personal-messages") return personal;
    return {};
}

// Removes legacy window titles and completes rules that hold only built-in
// entries; true when the number of matchers changed.
bool repair_builtin_rule(DictationContextStyleRule& rule) {
    // Rules whose id has no built-in list are left untouched.
    auto list = builtin_context_app_lists::for_rule(rule.id);
    if (!list) return false;
    size_t before = rule.matchers.size();
    auto legacy = legacy_window_titles(rule.id);
    // A window-title matcher is removed only when its text, ASCII lower-cased, equals a listed
    // title exactly; a title with any extra text stays.
    std::erase_if(rule.matchers, [&](const DictationContextMatcher& m) {
        const auto* title = std::get_if<DictationContextMatcher::WindowTitle>(&m.kind);
        if (title == nullptr) return false;
        std::string lower = platform::ascii_lower(title->contains);
        for (auto text : legacy)
            if (lower == text) return true;
        return false;
    });
    auto in = [](const std::vector<DictationContextMatcher>& v, const DictationContextMatcher& m) {
        return std::find(v.begin(), v.end(), m) != v.end();
    };
    // A rule the user extended with any non-built-in matcher is not completed; an empty rule
    // counts as only built-in and receives the whole list.
    bool only_builtin = std::all_of(rule.matchers.begin(), rule.matchers.end(),
                                    [&](const DictationContextMatcher& m) { return in(*list, m); });
    if (only_builtin) {
        for (const auto& m : *list)
            if (!in(rule.matchers, m)) rule.matchers.push_back(m);
    }
    // Compares only the matcher count before both steps with the count after them.
    return rule.matchers.size() != before;
}

// Normalises the overrides and drops duplicates; true when the list changed.
bool repair_overrides(std::vector<TextInsertionOverride>& overrides) {
    // Copy kept only to compare the repaired list with the input at the end.
    const auto before = overrides;
    std::set<std::string> seen;
    std::vector<TextInsertionOverride> out;
    // Each override is taken by value, normalised, and kept only when its matcher text is
    // non-empty and its key is new, so the first of several duplicates wins.
    for (auto o : overrides) {
        std::string id(platform::trim_white_space(o.id));
        // A blank id is replaced by a new random UUID, which also makes the list differ from
        // `before` and so causes a write.
        o.id = id.empty() ? platform::new_uuid_v4() : id;
        std::string key, part, fallback_name;
        if (auto* app = std::get_if<TextInsertionTargetMatcher::AppId>(&o.matcher.kind)) {
            app->id = std::string(platform::trim_white_space(app->id));
            part = platform::ascii_lower(app->id);
            // Keys compare matchers ASCII case-insensitively after trimming: "App" and " app "
            // both give "app:app".
            key = "app:" + part;
            fallback_name = app->id;
        } else if (auto* title = std::get_if<TextInsertionTargetMatcher::WindowTitle>(&o.matcher.kind)) {
            title->contains = std::string(platform::trim_white_space(title->contains));
            part = platform::ascii_lower(title->contains);
            key = "title:" + part;
            fallback_name = title->contains;
        } else if (auto* url = std::get_if<TextInsertionTargetMatcher::Url>(&o.matcher.kind)) {
            std::string trimmed_host(platform::trim_white_space(url->host));
            part = strip_www_prefix(url->host);
            std::optional<std::string> trimmed_prefix;
            if (url->path_prefix) trimmed_prefix = std::string(platform::trim_white_space(*url->path_prefix));
            // A missing or blank path prefix counts as "/", so a host with no prefix and the same
            // host with "/" share the key "url:<host>:/".
            std::string path = trimmed_prefix && !trimmed_prefix->empty() ? *trimmed_prefix : "/";
            key = "url:" + part + ":" + path;
            fallback_name = trimmed_prefix ? trimmed_host + *trimmed_prefix : trimmed_host;
            url->host = part;
            // The stored prefix is removed when blank and otherwise always starts with a slash:
            // "docs" becomes "/docs".
            if (!trimmed_prefix || trimmed_prefix->empty()) url->path_prefix.reset();
            else if (trimmed_prefix->starts_with('/')) url->path_prefix = *trimmed_prefix;
            else url->path_prefix = "/" + *trimmed_prefix;
        }
        // A matcher of none of the three kinds also leaves `part` empty and is dropped here.
        if (part.empty() || !seen.insert(key).second) continue;
        o.name = std::string(platform::trim_white_space(o.name));
        // A blank name falls back to the matcher text; for a URL that is the trimmed host plus the
        // prefix as typed.
        if (o.name.empty()) o.name = fallback_name;
        out.push_back(std::move(o));
    }
    overrides = std::move(out);
    return overrides != before;
}

// Result of repair: the record, where it came from, whether the one-time migration flag was
// already stored, and whether the file should be written.
struct Repaired {
    TranscriptionSettings record;
    SectionSource source = SectionSource::absent;
    bool migration_flag = false;
    bool needs_write = false;
};

// Reads the section from `root` (null: the document could not be loaded)
// and makes every in-memory repair.
Repaired repair(const Json* root, bool log) {
    Repaired r;
    bool fallback_flag = false;
    bool legacy_flag = false;
    const Json* stored_post = nullptr;
    // These facts come from the raw JSON before the schema fills defaults: whether fallbackStyle
    // was stored, whether any legacy key remains, and the migration flag.
    if (root != nullptr) {
        if (const Json* section = member(*root, "transcription")) {
            if (const Json* post = member(*section, "postTranscription"); post && post->is_object()) {
                stored_post = post;
                fallback_flag = post->contains("fallbackStyle");
                for (auto key : kLegacyPostKeys) legacy_flag = legacy_flag || post->contains(std::string(key));
            }
        }
        if (const Json* migrations = member(*root, "migrations")) {
            const Json* flag = member(*migrations, kMigrationFlag);
            // Only a boolean true counts; a missing key or a string "true" leaves the reset
            // pending.
            r.migration_flag = flag != nullptr && flag->is_boolean() && flag->get<bool>();
        }
    }

    // With no section, source stays absent and repaired defaults may be written; a failed read
    // keeps the defaults but marks read_failed so nothing is written.
    TranscriptionSettings defaults;
    r.record = defaults;
    if (root == nullptr) {
        r.source = SectionSource::load_failed;
    } else if (auto section = section_of(*root, "transcription", schema().write(defaults))) {
        auto read = schema().read(*section);
        if (read) {
            r.record = std::move(*read);
            r.source = SectionSource::stored;
        } else {
            if (log) warn_unreadable_section("transcription", read.error());
            r.source = SectionSource::read_failed;
        }
    }
    TranscriptionSettings& s = r.record;
    PostTranscriptionSettings& post = s.post_transcription;

    migrate_provider_record(s);

    // The single legacy style becomes the fallback and the rules' timing.
    if (fallback_flag) {
        // fallbackStyle already stored: only rules stored without their own timing take the
        // fallback's timing, matched to the read rules by position, and the file is marked for a
        // write.
        const Json* stored_rules = member(*stored_post, "contextStyleRules");
        if (stored_rules != nullptr && stored_rules->is_array()) {
            for (size_t i = 0; i < stored_rules->size() && i < post.context_style_rules.size(); ++i) {
                const Json& stored = (*stored_rules)[i];
                if (!stored.is_object() || !stored.contains("timing")) {
                    post.context_style_rules[i].timing = post.fallback_style.timing;
                    legacy_flag = true;
                }
            }
        }
    } else {
        // No fallbackStyle stored: the legacy fields become the fallback, an explicit target
        // winning over the built-in one named by dictation_style, and every rule takes the legacy
        // timing.
        post.fallback_style.target = post.dictation_style_target
                                         ? *post.dictation_style_target
                                         : DictationStyleTarget::built_in(post.dictation_style);
        post.fallback_style.timing = post.dictation_style_timing;
        for (auto& rule : post.context_style_rules) rule.timing = post.dictation_style_timing;
        legacy_flag = true;
    }

    bool rules_changed = false;
    // Calling repair_builtin_rule before the || keeps it running for every rule even after one
    // reports a change.
    for (auto& rule : post.context_style_rules) rules_changed = repair_builtin_rule(rule) || rules_changed;
    bool overrides_changed = repair_overrides(post.text_insertion_overrides);
    // For example 500 becomes 1000 and 45000 becomes 30000; either change forces a write.
    auto clamped = std::clamp<std::uint32_t>(post.style_rewrite_timeout_ms, 1000, 30000);
    bool timeout_changed = clamped != post.style_rewrite_timeout_ms;
    post.style_rewrite_timeout_ms = clamped;
    // Applied until the migration flag is stored; a missing flag alone also makes `changed` true,
    // so the flag gets written.
    if (!r.migration_flag) post.insertion_method = TextInsertionMethod::automatic;

    bool changed = rules_changed || overrides_changed || timeout_changed || !r.migration_flag || legacy_flag;
    // Only a stored or absent section is written; load_failed and read_failed never are, so
    // unreadable user settings are not replaced by defaults.
    r.needs_write = changed && (r.source == SectionSource::stored || r.source == SectionSource::absent);
    return r;
}

void persist_provider_migration() {
    // Works on the raw document under the writer lock, independent of needs_write, so the rename
    // is saved even when no other repair is pending.
    auto lock = lock_settings_writer();
    auto document = load_settings_root_for_update(lock);
    if (!document) {
        SV_LOG_WARN(kLog, "Failed to persist cloudflare_whisper migration: {}", document.error().message);
        return;
    }
    auto section = document->is_object() ? document->find("transcription") : document->end();
    if (section != document->end() && section->is_object()) {
        auto active = section->find("activeProvider");
        if (active != section->end() && active->is_string() && active->get_ref<const std::string&>() == kLegacyProviderId)
            *active = kProviderId;
        auto providers = section->find("providers");
        if (providers != section->end() && providers->is_object()) migrate_provider_entries(*providers);
    }
    // Saves even when no legacy id was found in the reloaded document; a failed save is only
    // logged.
    if (auto saved = save_settings_root(*document); !saved)
        SV_LOG_WARN(kLog, "Failed to persist cloudflare_whisper migration: {}", saved.error().message);
}

std::expected<void, SettingsError> write_repairs(Json& document, const Repaired& r) {
    if (!document.is_object()) return std::unexpected(settings_error(kRootNotObject));
    // A missing section starts as an object holding an empty providers object.
    if (!document.contains("transcription")) document["transcription"] = Json{{"providers", Json::object()}};
    Json& section = document["transcription"];
    if (!section.is_object()) return std::unexpected(settings_error("transcription section must be a JSON object"));
    if (!section.contains("providers")) section["providers"] = Json::object();
    // The record's keys go over the stored object: keys of a newer desktop
    // application stay, the legacy single-style keys go.
    Json written = write_post_transcription_settings(r.record.post_transcription);
    Json& post = section["postTranscription"];
    if (post.is_object()) {
        for (auto key : kLegacyPostKeys) post.erase(std::string(key));
        for (auto it = written.begin(); it != written.end(); ++it) post[it.key()] = std::move(it.value());
    } else {
        post = std::move(written);
    }
    // The flag is set in the same save as the repairs, so the insertion-method reset is applied
    // only until that save succeeds.
    if (!r.migration_flag) {
        Json& migrations = document["migrations"];
        if (!migrations.is_object()) migrations = Json::object();
        migrations[kMigrationFlag] = true;
    }
    return save_settings_root(document);
}

}  // namespace

Json write_transcription_settings(const TranscriptionSettings& settings) { return schema().write(settings); }

TranscriptionSettings load_transcription_settings() {
    auto root = load_settings_root();
    // A failed load is logged and repair receives null, giving defaults with source load_failed.
    if (!root) SV_LOG_WARN(kLog, "Failed to load settings for '{}': {}", "transcription", root.error().message);
    Repaired r = repair(root ? &*root : nullptr, true);

    // Checks the stored JSON rather than the record, because migrate_provider_record has already
    // replaced the legacy id in memory.
    if (r.source == SectionSource::stored && root) {
        const Json& section = (*root)["transcription"];
        bool stored_legacy = false;
        if (const Json* active = member(section, "activeProvider"))
            stored_legacy = active->is_string() && active->get_ref<const std::string&>() == kLegacyProviderId;
        if (const Json* providers = member(section, "providers"))
            stored_legacy = stored_legacy || (providers->is_object() && providers->contains(kLegacyProviderId));
        if (stored_legacy) persist_provider_migration();
    }
    // No write needed: the in-memory result is returned without taking the lock.
    if (!r.needs_write) return std::move(r.record);

    // Recompute the repairs from the file as it is now, so that what the
    // desktop application changed since this process read it is kept.
    auto lock = lock_settings_writer();
    auto document = load_settings_root_for_update(lock);
    if (!document) {
        SV_LOG_WARN(kLog, "Failed to persist dictation style settings migration: {}", document.error().message);
        return std::move(r.record);
    }
    // Logging is off because the first pass already warned about an unreadable section.
    Repaired fresh = repair(&*document, false);
    // If the section became unreadable since the first read, nothing is written and the first
    // result is returned.
    if (fresh.source != SectionSource::stored && fresh.source != SectionSource::absent) return std::move(r.record);
    if (fresh.needs_write) {
        if (auto written = write_repairs(*document, fresh); !written)
            SV_LOG_WARN(kLog, "Failed to persist dictation style settings migration: {}", written.error().message);
    }
    // Returns the record repaired from the current file, which may differ from the first pass.
    return std::move(fresh.record);
}

}  // namespace sorvanta::settings
