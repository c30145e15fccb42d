#include "features/settings/default_document.h"

#include "features/settings/general_settings.h"

namespace sorvanta::settings {

Json default_settings_document() {
    Json doc = Json::object();
    doc["audio"] = Json::object();
    doc["file_transcription"] = {{"activeProvider", nullptr}};
    doc["general"] = write_general_settings(GeneralSettings::defaults());
    doc["llm"] = {{"activeProvider", nullptr}, {"systemPrompt", nullptr}};
    doc["migrations"] = {{"system_notifications_default_enabled", true}};
    doc["shortcuts"] = Json::object();
    doc["transcription"] = {{"activeProvider", nullptr}, {"postTranscription", Json::object()}};
    doc["version"] = std::uint64_t{1};
    return doc;
}

}  // namespace sorvanta::settings
