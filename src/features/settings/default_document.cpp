/*
 * Builds the default settings document. Each section is written by its own writer from that
 * section's defaults, alongside an empty shortcuts object, the migrations object and version 1.
 */
#include "features/settings/default_document.h"

#include "features/settings/audio_settings.h"
#include "features/settings/general_settings.h"
#include "features/settings/llm_settings.h"
#include "features/settings/provider_settings.h"
#include "features/settings/transcription_settings.h"

namespace sorvanta::settings {

Json default_settings_document() {
    Json doc = Json::object();
    doc["audio"] = write_audio_settings(AudioSettings{});
    doc["file_transcription"] = write_file_transcription_settings(FileTranscriptionSettings{});
    doc["general"] = write_general_settings(GeneralSettings::defaults());
    doc["llm"] = write_llm_settings(LLMSettings{});
    // A new document stores the single migrations key as true.
    doc["migrations"] = {{"system_notifications_default_enabled", true}};
    doc["shortcuts"] = Json::object();
    doc["transcription"] = write_transcription_settings(TranscriptionSettings{});
    doc["version"] = std::uint64_t{1};
    return doc;
}

}  // namespace sorvanta::settings
