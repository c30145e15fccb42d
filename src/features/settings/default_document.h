#pragma once
// The settings document written when settings.json does not exist.
#include "platform/json/json.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

// audio, file_transcription, general (with a fresh device id), llm,
// migrations, shortcuts, transcription and version, each as its section's
// writer gives its defaults. No auth, dev, meetings, meetings_transcription
// or notes: their loaders supply defaults when they are absent.
Json default_settings_document();

}  // namespace sorvanta::settings
