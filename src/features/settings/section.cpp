/*
 * Gives settings loaders one section's stored value, with keys missing from it filled in from the
 * record's written defaults, and reports why no value came back: the whole document failed to
 * load, or the section is absent.
 */
#include "features/settings/section.h"

#include "platform/log.h"

namespace sorvanta::settings {

SectionValue fetch_section(std::string_view key, Json written_defaults) {
    auto member = load_settings_member(key);
    if (!member) {
        SV_LOG_WARN("sorvanta::settings", "Failed to load settings for '{}': {}", key, member.error().message);
        return {std::nullopt, SectionSource::load_failed};
    }
    // A missing section is not logged; only a load failure warns.
    if (!*member) return {std::nullopt, SectionSource::absent};
    json::merge_missing_keys(**member, std::move(written_defaults));
    return {std::move(*member), SectionSource::stored};
}

std::optional<Json> section_of(const Json& root, std::string_view key, Json written_defaults) {
    // A root that is not an object gives nothing, as an absent key does.
    if (!root.is_object()) return std::nullopt;
    auto it = root.find(std::string(key));
    if (it == root.end()) return std::nullopt;
    // Merging into a copy leaves the caller's document unchanged.
    Json copy = *it;
    json::merge_missing_keys(copy, std::move(written_defaults));
    return copy;
}

void warn_unreadable_section(std::string_view key, std::string_view message) {
    SV_LOG_WARN("sorvanta::settings", "Failed to deserialize '{}' settings, using defaults: {}", key, message);
}

}  // namespace sorvanta::settings
