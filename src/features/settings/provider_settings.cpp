/*
 * Resolves transcription provider settings for file transcription, meetings import and dictation,
 * and pulls typed values out of each provider's raw JSON object. A lookup walks sections in a
 * fixed order: file_transcription, then meetings_transcription only for the meetings_import
 * context, and last the dictation transcription settings; the first section holding the wanted
 * value wins. The provider object comes back as untyped JSON, from which the settings_* helpers
 * read single keys with fallbacks between key spellings, while the saved_* functions read it whole
 * through the Azure or Sorvanta Cloud schema.
 */
#include "features/settings/provider_settings.h"

#include "platform/utf8.h"

#include <cstdlib>

#include "platform/json/record.h"
#include "features/settings/section.h"
#include "platform/utf8.h"
#include "features/settings/transcription_settings.h"

namespace sorvanta::settings {

using json::EnumTable;
using json::FieldOptions;
using json::Missing;
using json::Schema;
using providers::TranscriptionProviderId;

// Tag-dispatched like every enum_table; "verbatim" and "clean" are the only texts in this table.
static const EnumTable<AzureTranscriptStyle>& enum_table(AzureTranscriptStyle) {
    static const EnumTable<AzureTranscriptStyle> t{{"verbatim", AzureTranscriptStyle::verbatim},
                                                   {"clean", AzureTranscriptStyle::clean}};
    return t;
}
static const EnumTable<TranscriptionMode>& enum_table(TranscriptionMode) {
    static const EnumTable<TranscriptionMode> t{{"streaming", TranscriptionMode::streaming},
                                                {"batch", TranscriptionMode::batch}};
    return t;
}

// providers is read when present but never written, so write_file_transcription_settings emits
// only activeProvider, which must be present on read.
static const Schema<FileTranscriptionSettings>& record_schema(const FileTranscriptionSettings*) {
    using F = FileTranscriptionSettings;
    static const auto s =
        Schema<F>("struct FileTranscriptionSettings", Missing::required)
            .field("activeProvider", &F::active_provider)
            .field("providers", &F::providers,
                   FieldOptions{.missing = Missing::record_default, .emit = json::Emit::never});
    return s;
}

// The aliases let an object saved with snake_case keys, such as
// {"api_key":"k","transcript_style":"clean"}, fill the same fields as apiKey and transcriptStyle.
static const Schema<AzureSpeechConfig>& record_schema(const AzureSpeechConfig*) {
    using A = AzureSpeechConfig;
    static const auto s = Schema<A>("struct AzureSpeechConfig")
                              .field("apiKey", &A::api_key, FieldOptions{.aliases = {"api_key"}})
                              .field("endpoint", &A::endpoint)
                              .field("model", &A::model)
                              .field("language", &A::language)
                              .field("transcriptStyle", &A::transcript_style, FieldOptions{.aliases = {"transcript_style"}})
                              .field("diarization", &A::diarization);
    return s;
}

// language and secondary_language must be present; a missing model or dictation_mode is filled in
// by its own missing mode instead of failing the read.
static const Schema<SorvantaCloudConfig>& record_schema(const SorvantaCloudConfig*) {
    using C = SorvantaCloudConfig;
    static const auto s = Schema<C>("struct SorvantaCloudConfig", Missing::required)
                              .field("model", &C::model, FieldOptions{.missing = Missing::object_default})
                              .field("language", &C::language)
                              .field("secondary_language", &C::secondary_language)
                              .field("dictation_mode", &C::dictation_mode, FieldOptions{.missing = Missing::record_default});
    return s;
}

namespace {

// The null pointer only selects the record_schema overload for R; those overloads never use their
// parameter.
template <class R>
const Schema<R>& schema_of() {
    return record_schema(static_cast<const R*>(nullptr));
}

// Yields null when there is no object, when it is not a JSON object, or when the key is absent;
// the pointer refers into object and is valid only while it lives.
const Json* member(const std::optional<Json>& object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(std::string(key));
    return it == object->end() ? nullptr : &*it;
}

// The sections searched for a context, in order.
std::vector<const FileTranscriptionSettings*> searched(ProviderSettingsContext context,
                                                       const FileTranscriptionSettings& file,
                                                       const FileTranscriptionSettings& meetings) {
    // The returned pointers refer to the caller's arguments, so both sections must outlive the
    // vector.
    if (context == ProviderSettingsContext::meetings_import) return {&file, &meetings};
    return {&file};
}

}  // namespace

std::expected<FileTranscriptionSettings, std::string> read_file_transcription_settings(const Json& value) {
    return schema_of<FileTranscriptionSettings>().read(value);
}

Json write_file_transcription_settings(const FileTranscriptionSettings& settings) {
    return schema_of<FileTranscriptionSettings>().write(settings);
}

FileTranscriptionSettings load_file_transcription_settings() {
    return load_section("file_transcription", schema_of<FileTranscriptionSettings>()).record;
}

// Read with the same schema as the file section, so it carries the same activeProvider and
// providers fields.
MeetingsTranscriptionSettings load_meetings_transcription_settings() {
    return load_section("meetings_transcription", schema_of<FileTranscriptionSettings>()).record;
}

// For meetings_import with no file activeProvider and a meetings activeProvider of "p", the result
// is "p"; any other context skips the meetings section and falls through to dictation, and
// kNoActiveProvider is returned when all are empty.
std::expected<std::string, std::string> active_provider_text(ProviderSettingsContext context) {
    auto file = load_file_transcription_settings();
    if (file.active_provider) return *file.active_provider;
    if (context == ProviderSettingsContext::meetings_import) {
        auto meetings = load_meetings_transcription_settings();
        if (meetings.active_provider) return *meetings.active_provider;
    }
    auto dictation = load_transcription_settings();
    if (dictation.active_provider) return *dictation.active_provider;
    return std::unexpected(std::string(kNoActiveProvider));
}

// providers is keyed by the provider's string id; the first searched section with that key wins,
// dictation is checked last, and the Json is returned by value.
std::optional<Json> provider_settings_object(TranscriptionProviderId id, ProviderSettingsContext context) {
    std::string key(providers::as_str(id));
    auto file = load_file_transcription_settings();
    MeetingsTranscriptionSettings meetings;
    // Outside meetings_import the meetings record stays default-constructed and searched never
    // includes it, so that section is not loaded.
    if (context == ProviderSettingsContext::meetings_import) meetings = load_meetings_transcription_settings();
    for (const auto* section : searched(context, file, meetings))
        if (auto it = section->providers.find(key); it != section->providers.end()) return it->second;
    auto dictation = load_transcription_settings();
    if (auto it = dictation.providers.find(key); it != dictation.providers.end()) return it->second;
    return std::nullopt;
}

// An empty string counts as absent, so {"model":""} gives nullopt just as a missing key or a
// non-string value does.
std::optional<std::string> settings_string(const std::optional<Json>& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

// Falls back to second also when first holds an empty or non-string value, not only when it is
// missing.
std::optional<std::string> settings_string(const std::optional<Json>& object, std::string_view first,
                                           std::string_view second) {
    if (auto v = settings_string(object, first)) return v;
    return settings_string(object, second);
}

// The four spellings are tried in order, so with {"apiKey":"","api_key":"k"} the empty apiKey is
// skipped and "k" is returned.
std::optional<std::string> settings_api_key(const std::optional<Json>& object) {
    for (auto key : {"apiKey", "api_key", "apiToken", "api_token"})
        if (auto v = settings_string(object, key)) return v;
    return std::nullopt;
}

// Only a present boolean false gives false: a missing key, no object, or a non-boolean such as the
// string "false" all give true.
bool settings_flag_default_true(const std::optional<Json>& object, std::string_view key) {
    const Json* v = member(object, key);
    return !(v != nullptr && v->is_boolean() && !v->get<bool>());
}

std::string_view to_string(AzureTranscriptStyle style) { return enum_table(style).text(style); }
std::string_view to_string(TranscriptionMode mode) { return enum_table(mode).text(mode); }

// The comparison is exact, so "Batch" or a missing mode give false.
bool settings_stt_mode_batch(const std::optional<Json>& object) {
    auto mode = settings_string(object, "stt_mode", "sttMode");
    return mode && *mode == "batch";
}

std::expected<AzureSpeechConfig, std::string> read_azure_speech_config(const Json& value) {
    return schema_of<AzureSpeechConfig>().read(value);
}

std::expected<SorvantaCloudConfig, std::string> read_sorvanta_cloud_config(const Json& value) {
    return schema_of<SorvantaCloudConfig>().read(value);
}

// No saved object gives a default-constructed config, not an error; an object that fails to read
// gives the fixed kInvalidAzureConfig message and drops the reader's detail.
std::expected<AzureSpeechConfig, std::string> saved_azure_speech_config(const std::optional<Json>& object) {
    if (!object) return AzureSpeechConfig{};
    auto config = read_azure_speech_config(*object);
    if (!config) return std::unexpected(std::string(kInvalidAzureConfig));
    return std::move(*config);
}

// AZURE_SPEECH_ENDPOINT, when set and valid UTF-8, replaces the saved endpoint even when it is
// empty; trimming only decides whether the endpoint counts as missing, so an all-white-space value
// fails while one with surrounding spaces is returned with them.
std::expected<std::string, std::string> azure_speech_endpoint(const AzureSpeechConfig& saved) {
    std::string endpoint = saved.endpoint;
    if (const char* env = std::getenv("AZURE_SPEECH_ENDPOINT"); env != nullptr && platform::is_valid_utf8(env)) endpoint = env;
    if (platform::trim_white_space(endpoint).empty()) return std::unexpected(std::string(kAzureEndpointMissing));
    return endpoint;
}

// Unlike the Azure reader, a failed read keeps the reader's error, appended after a fixed prefix.
std::expected<SorvantaCloudConfig, std::string> saved_sorvanta_cloud_config(const std::optional<Json>& object) {
    if (!object) return SorvantaCloudConfig{};
    auto config = read_sorvanta_cloud_config(*object);
    if (!config) return std::unexpected("Invalid Sorvanta Cloud config in app settings: " + config.error());
    return std::move(*config);
}

}  // namespace sorvanta::settings
