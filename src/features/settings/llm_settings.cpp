#include "features/settings/llm_settings.h"

#include "features/settings/record.h"
#include "features/settings/section.h"

namespace sorvanta::settings {

static const record::Schema<LLMSettings>& record_schema(const LLMSettings*) {
    using L = LLMSettings;
    static const auto s = record::Schema<L>("struct LLMSettings")
                              .field("activeProvider", &L::active_provider)
                              .field("systemPrompt", &L::system_prompt)
                              .field("providers", &L::providers, record::FieldOptions{.emit = record::Emit::never});
    return s;
}

std::expected<LLMSettings, std::string> read_llm_settings(const Json& value) {
    return record_schema(static_cast<const LLMSettings*>(nullptr)).read(value);
}

Json write_llm_settings(const LLMSettings& settings) { return record_schema(&settings).write(settings); }

LLMSettings load_llm_settings() { return load_section("llm", record_schema(static_cast<const LLMSettings*>(nullptr))).record; }

}  // namespace sorvanta::settings
