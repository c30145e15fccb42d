#include "platform/json/record.h"

#include "platform/text.h"

#include <fmt/format.h>

namespace sorvanta::platform::json {
namespace {

// Shortest round-trip form, always with a fraction or an exponent, and the
// exponent without sign padding: 5.0, 2.5, 1e100, 1.5e-7.
std::string float_text(double v) {
    std::string s = fmt::format("{}", v);
    auto e = s.find('e');
    if (e == std::string::npos) {
        if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos && s.find("nan") == std::string::npos)
            s += ".0";
        return s;
    }
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

}  // namespace

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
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

ReadError unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
    std::string list;
    if (expected.size() == 1) {
        list = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) list += fmt::format("{}`{}`", i == 0 ? "" : ", ", expected[i]);
    }
    return fmt::format("unknown variant `{}`, expected {}", text, list);
}

std::string with_elements(std::string_view label, std::size_t count) {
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
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(describe(v), "i64"));
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_type(v, "i64"));
}

Read<double> F64Codec::read(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float: return v.get<double>();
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
