#pragma once
// The section loading protocol that every settings loader follows: settings
// never stop the program. An unreadable document and a section that does not
// read as its record both give the record's defaults with a warning; a
// missing section gives them silently. Keys missing from the stored section
// are first filled in from the record's written defaults, at every depth of
// nested objects.
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "platform/json/record.h"
#include "features/settings/store.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

// Where a loaded record came from. A record that is not `stored` must never
// be written back over the stored section: it would replace the user's
// settings with defaults.
enum class SectionSource {
    stored,       // read from the section
    absent,       // no such section (or the document is not an object)
    load_failed,  // the document could not be loaded
    read_failed,  // the section did not read as the record
};

template <class R>
struct SectionLoad {
    R record;
    SectionSource source;
};

// The section's value merged with `written_defaults`, or nothing (with the
// reason). Logs "Failed to load settings for '{}': {}" on a load failure.
struct SectionValue {
    std::optional<Json> value;
    SectionSource source;
};
SectionValue fetch_section(std::string_view key, Json written_defaults);

// The section's value from a document already in hand, merged the same way.
std::optional<Json> section_of(const Json& root, std::string_view key, Json written_defaults);

// Logs "Failed to deserialize '{}' settings, using defaults: {}".
void warn_unreadable_section(std::string_view key, std::string_view message);

// The protocol for a record with a schema.
template <class R>
SectionLoad<R> load_section(std::string_view key, const json::Schema<R>& schema) {
    R defaults = schema.defaults();
    auto section = fetch_section(key, schema.write(defaults));
    if (!section.value) return {std::move(defaults), section.source};
    auto read = schema.read(*section.value);
    if (!read) {
        warn_unreadable_section(key, read.error());
        return {std::move(defaults), SectionSource::read_failed};
    }
    return {std::move(*read), SectionSource::stored};
}

}  // namespace sorvanta::settings
