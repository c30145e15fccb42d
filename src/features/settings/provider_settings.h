#pragma once
// Which speech provider the transcription commands use and the settings
// object saved for each provider, from the sections `file_transcription`,
// `meetings_transcription` and `transcription`. The command executor builds
// a provider's configuration from these helpers; the precedence of command
// line and environment over them is the executor's.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "features/providers/provider_id.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

// `file_transcription` and `meetings_transcription` (same two fields).
struct FileTranscriptionSettings {
    std::optional<std::string> active_provider;  // activeProvider
    std::map<std::string, Json> providers;       // providers: id text -> the provider's object (never written)
    bool operator==(const FileTranscriptionSettings&) const = default;
};
using MeetingsTranscriptionSettings = FileTranscriptionSettings;

std::expected<FileTranscriptionSettings, std::string> read_file_transcription_settings(const Json& value);
// {"activeProvider": ...} only.
Json write_file_transcription_settings(const FileTranscriptionSettings& settings);

// By the section loading protocol; never fail, never write.
FileTranscriptionSettings load_file_transcription_settings();
MeetingsTranscriptionSettings load_meetings_transcription_settings();

// ---------------------------------------------------------------- provider choice

// Who is asking: `transcribe` searches file_transcription then transcription;
// the meetings import searches meetings_transcription between the two.
enum class ProviderSettingsContext : std::uint8_t { transcribe, meetings_import };

inline constexpr const char* kNoActiveProvider = "No --provider specified and no active provider in app settings";

// The first `activeProvider` present in the searched sections, as written (an
// empty text counts as present and is returned, so the caller's parse fails
// on it rather than falling through); null or absent moves on. Fails with
// "No --provider specified and no active provider in app settings".
std::expected<std::string, std::string> active_provider_text(ProviderSettingsContext context);

// The object saved under the provider's canonical id text in the first
// searched section that has an entry, whole and whatever its JSON type;
// none when no section has one.
std::optional<Json> provider_settings_object(providers::TranscriptionProviderId id, ProviderSettingsContext context);

// ---------------------------------------------------------------- keys of a provider object
// A settings text is the value of a key of an object when it is a non-empty
// JSON string; anything else (missing key, empty string, other type, an
// object that is not a JSON object) counts as absent.

std::optional<std::string> settings_string(const std::optional<Json>& object, std::string_view key);
// The first settings text of `first`, else of `second` (snake_case and camelCase spellings).
std::optional<std::string> settings_string(const std::optional<Json>& object, std::string_view first,
                                           std::string_view second);
// The first settings text among "apiKey", "api_key", "apiToken", "api_token".
std::optional<std::string> settings_api_key(const std::optional<Json>& object);
// True unless the key holds exactly the JSON value false (`smart_format`, `no_verbatim`).
bool settings_flag_default_true(const std::optional<Json>& object, std::string_view key);

inline constexpr const char* kDefaultLocalVariant = "whisper_tiny_en";
inline constexpr const char* kDefaultLocalAccelerator = "auto";
inline constexpr const char* kDefaultCartesiaBatchModel = "ink-whisper";
inline constexpr const char* kDefaultCartesiaRealtimeModel = "ink-2";

// ---------------------------------------------------------------- typed provider records

enum class AzureTranscriptStyle : std::uint8_t { verbatim, clean };
enum class TranscriptionMode : std::uint8_t { streaming, batch };

std::string_view to_string(AzureTranscriptStyle style);
std::string_view to_string(TranscriptionMode mode);

// Cartesia: true only when `stt_mode` (else `sttMode`) is exactly "batch".
bool settings_stt_mode_batch(const std::optional<Json>& object);

// `providers.azure_speech`; every key has a default.
struct AzureSpeechConfig {
    std::string api_key;                  // apiKey (also api_key)
    std::string endpoint;
    std::string model = "MAI-Transcribe-2";
    std::optional<std::string> language;
    AzureTranscriptStyle transcript_style = AzureTranscriptStyle::verbatim;  // transcriptStyle (also transcript_style)
    bool diarization = false;
    bool operator==(const AzureSpeechConfig&) const = default;
};

// `providers.sorvanta_cloud`, the product's own cloud service.
struct SorvantaCloudConfig {
    std::string model = "sorvanta-cloud-default-v2";
    std::optional<std::string> language;
    std::optional<std::string> secondary_language;
    TranscriptionMode dictation_mode = TranscriptionMode::streaming;
    bool operator==(const SorvantaCloudConfig&) const = default;
};

std::expected<AzureSpeechConfig, std::string> read_azure_speech_config(const Json& value);
std::expected<SorvantaCloudConfig, std::string> read_sorvanta_cloud_config(const Json& value);

inline constexpr const char* kInvalidAzureConfig = "Invalid saved Azure Speech configuration";
inline constexpr const char* kAzureEndpointMissing =
    "Set AZURE_SPEECH_ENDPOINT or save an Azure Speech resource endpoint in Sorvanta settings.";

// The saved Azure configuration: defaults without an object; "Invalid saved
// Azure Speech configuration" (without the reader's detail) for an entry that
// is neither an object nor an array, or that does not read.
std::expected<AzureSpeechConfig, std::string> saved_azure_speech_config(const std::optional<Json>& object);
// The endpoint to use: AZURE_SPEECH_ENDPOINT when set and valid UTF-8, even
// when empty; else the saved endpoint. Empty or white space only fails with
// "Set AZURE_SPEECH_ENDPOINT or save an Azure Speech resource endpoint in
// Sorvanta settings."; the endpoint is returned untrimmed.
std::expected<std::string, std::string> azure_speech_endpoint(const AzureSpeechConfig& saved);
// The saved product-cloud configuration: defaults without an object;
// "Invalid Sorvanta Cloud config in app settings: {}" with the reader's
// message otherwise.
std::expected<SorvantaCloudConfig, std::string> saved_sorvanta_cloud_config(const std::optional<Json>& object);

}  // namespace sorvanta::settings
