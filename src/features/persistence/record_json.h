#pragma once
// The JSON form of a transcription record: its fields by name, in record
// order, with absent optional values as null.
#include "features/persistence/records.h"

#include <nlohmann/json.hpp>

namespace sorvanta::persistence {

nlohmann::ordered_json to_json(TranscriptionStatus status);
// A named source is its text; any other is {"Other": text}.
nlohmann::ordered_json to_json(const TranscriptionSource& source);
nlohmann::ordered_json to_json(const TranscriptionRecord& record);
// The same, its texts moved out of the record rather than copied.
nlohmann::ordered_json to_json(TranscriptionRecord&& record);

}  // namespace sorvanta::persistence
