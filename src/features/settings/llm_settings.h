#pragma once
// The `llm` section: the active language-model service, an optional system
// prompt and one stored record per configured service. The records stay
// undecoded JSON here; the language-model subsystem decodes the active one.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/json/json.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

struct LLMSettings {
    std::optional<std::string> active_provider;  // activeProvider: the tag of the active kind
    std::optional<std::string> system_prompt;    // systemPrompt
    std::map<std::string, Json> providers;       // providers: tag -> stored record (never written)
    bool operator==(const LLMSettings&) const = default;
};

// {"activeProvider": ..., "systemPrompt": ...}, each null when absent.
Json write_llm_settings(const LLMSettings& settings);

// By the section loading protocol; never fails, never writes.
LLMSettings load_llm_settings();

}  // namespace sorvanta::settings
