/*
 * Supplies the enum tables and the tagged-union codec through which the generic JSON layer reads
 * and writes style targets. It also holds an ordered writer for documents that keep key order. The
 * union is keyed on "kind", with one schema per variant. DictationStyleTargetCodec wraps the read
 * variant in the target struct and unwraps it for writing.
 */
#include "features/dictation_style/style.h"

namespace sorvanta::dictation_style {

using platform::json::EnumTable;
using platform::json::Json;
using platform::json::Missing;
using platform::json::Schema;
using platform::json::TaggedUnion;

const EnumTable<BuiltInDictationStyle>& enum_table(BuiltInDictationStyle) {
    using S = BuiltInDictationStyle;
    static const EnumTable<S> t{{"clean", S::clean},   {"formal", S::formal},
                                {"casual", S::casual}, {"very_casual", S::very_casual},
                                {"work_concise", S::work_concise}, {"email", S::email},
                                {"terminal", S::terminal}};
    return t;
}

const EnumTable<DictationStyleTiming>& enum_table(DictationStyleTiming) {
    using T = DictationStyleTiming;
    // "always_fast" is an alias read as never, and to_string(never) gives "never", so an old
    // setting is written back under the new name.
    static const EnumTable<T> t{{"fast_for_short_messages", T::fast_for_short_messages},
                                {"always_fast", T::never, true},
                                {"never", T::never},
                                {"always_rewrite", T::always_rewrite}};
    return t;
}

std::string_view to_string(BuiltInDictationStyle style) { return enum_table(style).text(style); }
std::string_view to_string(DictationStyleTiming timing) { return enum_table(timing).text(timing); }

namespace {

using Target = DictationStyleTarget;

// Built once on first use and shared by read and write; each variant schema requires its one
// field.
const TaggedUnion<decltype(Target::kind)>& target_union() {
    static const Schema<Target::BuiltIn> built_in =
        Schema<Target::BuiltIn>("struct variant DictationStyleTarget::BuiltIn", Missing::required)
            .field("style", &Target::BuiltIn::style);
    static const Schema<Target::Custom> custom =
        Schema<Target::Custom>("struct variant DictationStyleTarget::Custom", Missing::required)
            .field("id", &Target::Custom::id);
    static const auto u = TaggedUnion<decltype(Target::kind)>("DictationStyleTarget", "kind")
                              .variant("builtIn", built_in)
                              .variant("custom", custom);
    return u;
}

}  // namespace

platform::json::Read<DictationStyleTarget> DictationStyleTargetCodec::read(const Json& value) {
    // The union reads the variant, and its error passes through unchanged.
    auto kind = target_union().read(value);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return Target{std::move(*kind)};
}

Json DictationStyleTargetCodec::write(const DictationStyleTarget& target) { return target_union().write(target.kind); }

// Builds the union's JSON by hand: "kind" first, then the variant's field. This form and the
// codec's reading must stay in step, since records embed this form.
nlohmann::ordered_json write_ordered(const DictationStyleTarget& target) {
    nlohmann::ordered_json out;
    if (const auto* b = std::get_if<Target::BuiltIn>(&target.kind)) {
        out["kind"] = "builtIn";
        out["style"] = std::string(to_string(b->style));
    } else if (const auto* c = std::get_if<Target::Custom>(&target.kind)) {
        out["kind"] = "custom";
        out["id"] = c->id;
    }
    return out;
}

}  // namespace sorvanta::dictation_style
