#pragma once
// The vocabulary of dictation styles: the seven built-in styles, when the
// desktop application rewords text, and the target that names a built-in or
// a custom style. The settings (fallback style, context rules) and the
// transcription records (the style a dictation was written in) both speak
// it, through the schemas below.
#include "platform/json/record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sorvanta::dictation_style {

// "clean", "formal", "casual", "very_casual", "work_concise", "email", "terminal".
enum class BuiltInDictationStyle : std::uint8_t { clean, formal, casual, very_casual, work_concise, email, terminal };

// When the desktop application rewords text: "fast_for_short_messages"
// (default), "never" (also read from "always_fast"), "always_rewrite".
enum class DictationStyleTiming : std::uint8_t { fast_for_short_messages, never, always_rewrite };

std::string_view to_string(BuiltInDictationStyle style);
std::string_view to_string(DictationStyleTiming timing);

// The variants of a style target (declared outside it so that they are
// complete, and default-constructible, where the variant needs them).
struct BuiltInStyleTarget {
    BuiltInDictationStyle style = BuiltInDictationStyle::clean;
    bool operator==(const BuiltInStyleTarget&) const = default;
};
struct CustomStyleTarget {
    std::string id;  // a custom dictation style of the styles store
    bool operator==(const CustomStyleTarget&) const = default;
};

// JSON {"kind": "builtIn", "style": ...} or {"kind": "custom", "id": ...};
// the sequence form gives the kind, then the variant's one field.
struct DictationStyleTarget {
    using BuiltIn = BuiltInStyleTarget;
    using Custom = CustomStyleTarget;
    std::variant<BuiltIn, Custom> kind;

    static DictationStyleTarget built_in(BuiltInDictationStyle style) { return {BuiltIn{style}}; }
    static DictationStyleTarget custom(std::string id) { return {Custom{std::move(id)}}; }
    bool operator==(const DictationStyleTarget&) const = default;
};

// ---------------------------------------------------------------- JSON
// Found by argument-dependent lookup from platform/json/record.h, so a schema
// field of these types needs no codec of its own.

const platform::json::EnumTable<BuiltInDictationStyle>& enum_table(BuiltInDictationStyle);
const platform::json::EnumTable<DictationStyleTiming>& enum_table(DictationStyleTiming);

struct DictationStyleTargetCodec {
    using value_type = DictationStyleTarget;
    static platform::json::Read<DictationStyleTarget> read(const platform::json::Json& value);
    static platform::json::Json write(const DictationStyleTarget& target);
};

// The target with "kind" first, for records kept in declaration order.
nlohmann::ordered_json write_ordered(const DictationStyleTarget& target);

}  // namespace sorvanta::dictation_style

namespace sorvanta::platform::json {
template <>
struct CodecOf<dictation_style::DictationStyleTarget> {
    using type = dictation_style::DictationStyleTargetCodec;
};
}  // namespace sorvanta::platform::json
