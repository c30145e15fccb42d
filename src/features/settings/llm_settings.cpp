/*
 * Gives the `llm` section a record schema and exposes its writer and a loader built on the section
 * loading protocol.
 */
#include "features/settings/llm_settings.h"

#include "platform/json/record.h"
#include "features/settings/section.h"

namespace sorvanta::settings {

static const json::Schema<LLMSettings>& record_schema(const LLMSettings*) {
    using L = LLMSettings;
    static const auto s = json::Schema<L>("struct LLMSettings")
                              .field("activeProvider", &L::active_provider)
                              .field("systemPrompt", &L::system_prompt)
                              .field("providers", &L::providers, json::FieldOptions{.emit = json::Emit::never});
    return s;
}

Json write_llm_settings(const LLMSettings& settings) { return record_schema(&settings).write(settings); }

LLMSettings load_llm_settings() { return load_section("llm", record_schema(static_cast<const LLMSettings*>(nullptr))).record; }

}  // namespace sorvanta::settings
