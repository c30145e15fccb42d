/*
 * Builds the texts of read errors and holds the scalar codecs that return them. Every error names
 * a value only by its kind from describe(), so no settings value reaches a message. When a record
 * field's read fails, at_key puts that field's key in front of the inner error's path, so the
 * errors of nested records build a dotted path such as `calendar.x`.
 */
#include "platform/json/record.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace sorvanta::platform::json {

// Only the kind: settings values can be secrets (an API key in the wrong
// place), and these texts end up in warnings on standard error.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        // Both integer kinds share one name, so the message does not depend on which kind the
        // parse chose.
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

ReadError invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

ReadError invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

ReadError missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

ReadError duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// The text itself is not repeated, for the same reason as in describe().
ReadError unknown_variant(std::string_view /*text*/, std::span<const std::string_view> expected) {
    // An empty table would otherwise produce "expected one of " with nothing after it.
    if (expected.empty()) return std::string("unknown variant, there are no variants");
    std::string list;
    if (expected.size() == 1) {
        list = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        // Three or more texts, e.g. a, b, c, give "one of `a`, `b`, `c`".
        list = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) list += fmt::format("{}`{}`", i == 0 ? "" : ", ", expected[i]);
    }
    return fmt::format("unknown variant, expected {}", list);
}

// Field keys are the schema's own names (camelCase), so neither ':' nor ','
// nor '`' ever occurs in a path.
ReadError at_key(std::string_view key, std::string_view inner) {
    // "missing field `x`" located at key "calendar" becomes "missing field `calendar.x`".
    for (std::string_view head : {std::string_view("missing field `"), std::string_view("duplicate field `")})
        if (inner.starts_with(head)) return fmt::format("{}{}.{}", head, key, inner.substr(head.size()));
    constexpr std::string_view located = " for `";
    for (std::string_view head : {"invalid type", "invalid value", "invalid length", "unknown variant"}) {
        if (!inner.starts_with(head)) continue;
        // The path ends at the first ':' or ','; with neither, both finds give npos, so split is
        // npos and after is empty.
        const auto split = std::min(inner.find(':'), inner.find(','));
        const std::string_view before = inner.substr(0, split);
        const std::string_view after = split == std::string_view::npos ? std::string_view() : inner.substr(split);
        // Already located: "invalid type for `x`: integer, …" at key "calendar" becomes "invalid
        // type for `calendar.x`: integer, …".
        if (auto at = before.find(located); at != std::string_view::npos && before.ends_with('`'))
            return fmt::format("{}{}.{}{}", before.substr(0, at + located.size()), key,
                               before.substr(at + located.size()), after);
        // First location: "invalid type: integer, expected a boolean" at "emailVerified" gives
        // "invalid type for `emailVerified`: integer, expected a boolean"; "invalid length 18,
        // expected …" splits at the comma into "invalid length 18 for `matchers`, expected …".
        return fmt::format("{} for `{}`{}", before, key, after);
    }
    // A codec's own text: the path goes in front.
    if (inner.starts_with('`') && inner.find("`: ") != std::string_view::npos)
        return fmt::format("`{}.{}", key, inner.substr(1));
    return fmt::format("`{}`: {}", key, inner);
}

std::string with_elements(std::string_view label, std::size_t count) {
    // A count of 1 takes the singular "element".
    return fmt::format("{} with {} element{}", label, count, count == 1 ? "" : "s");
}

Read<bool> BoolCodec::read(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
}

Read<std::int64_t> I64Codec::read(const Json& v) {
    if (v.type() == Json::value_t::number_integer) return v.get<std::int64_t>();
    if (v.type() == Json::value_t::number_unsigned) {
        auto n = v.get<std::uint64_t>();
        // An unsigned integer above the int64 maximum is the right kind but out of range, so it is
        // an invalid value, not an invalid type.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(describe(v), "i64"));
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_type(v, "i64"));
}

Read<double> F64Codec::read(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float: return v.get<double>();
        // Both integer kinds are accepted as f64 and converted to double, which rounds integers
        // above 2^53.
        case Json::value_t::number_unsigned: return static_cast<double>(v.get<std::uint64_t>());
        case Json::value_t::number_integer: return static_cast<double>(v.get<std::int64_t>());
        default: return std::unexpected(invalid_type(v, "f64"));
    }
}

Read<std::string> StringCodec::read(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
}

}  // namespace sorvanta::platform::json
