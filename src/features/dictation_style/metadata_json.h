#pragma once
// JSON forms of the dictation-style records, for writers that embed them in a
// larger document (the JSON output of a transcription record).
#include "features/dictation_style/metadata.h"

#include <nlohmann/json.hpp>

namespace sorvanta::dictation_style {

nlohmann::ordered_json to_json(const AppliedSnippetSnapshot& snippet);
nlohmann::ordered_json to_json(const DictationStyleMetadata& metadata);

}  // namespace sorvanta::dictation_style
