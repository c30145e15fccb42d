#pragma once
// One declarative reader and writer for every settings record.
//
// A record type describes itself once as a `Schema`: its name, its keys in
// declaration order with the member each key fills, aliases, what a missing
// key means and whether the writer emits it. The schema then reads the
// record from a JSON object (keys matched exactly, unknown keys ignored) or
// from a JSON array of its values in declaration order, and writes it back as
// an object. Enumerations read from a string or from a single-key object
// whose value is null; internally tagged unions read a tag key beside the
// variant's fields.
//
// A document parsed with `DuplicateKeys::refuse_where_read` fails to read
// where an object repeats one of the keys its schema names.
//
// Errors use the standard wording of JSON record readers, naming the kind of
// the value found but never the value itself (settings values can be
// secrets), and the key of the record field where the fault lies, as a path
// through nested records:
//   missing field `x`                      duplicate field `x`
//   missing field `calendar.x`
//   invalid type for `emailVerified`: integer, expected a boolean
//   invalid value for `calendar.maxMeetingTitleLength`: integer, expected u32
//   invalid length 18 for `matchers`, expected fewer elements in array
//   invalid length 0, expected struct NotesSettings with 1 element
//   unknown variant for `apiEnvironment`, expected one of `a`, `b`, `c`
//   invalid value for `apiEnvironment`: map, expected map with a single key
//   invalid type: integer, expected struct AuthSettings
//
// Usage, in the .cpp of a record:
//   const Schema<AuthSettings>& record_schema(const AuthSettings*) {
//       static const auto s = Schema<AuthSettings>("struct AuthSettings", Missing::record_default)
//           .field("sessionToken", &AuthSettings::session_token)
//           .field("monthlyLimit", &AuthSettings::monthly_limit);
//       return s;
//   }
// `record_schema` and `enum_table` are found by argument-dependent lookup, so
// declare them in the record's namespace before another schema uses the type.
#include "platform/json/json.h"

#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sorvanta::platform::json {

// ---------------------------------------------------------------- errors

using ReadError = std::string;
template <class T>
using Read = std::expected<T, ReadError>;

// How a JSON value is named in an error, by its kind and never its value:
// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
std::string describe(const Json& value);

ReadError invalid_type(const Json& value, std::string_view expected);
ReadError invalid_value(std::string_view unexpected, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> expected);
// "struct X with 1 element", "struct X with 6 elements".
std::string with_elements(std::string_view label, std::size_t count);
// `inner`, an error of the value of the record field `key`, located there:
// the key is put in front of the path the error already names, if any.
ReadError at_key(std::string_view key, std::string_view inner);

// Where an array form's surplus elements are reported: records read straight
// from the document say "fewer elements in array"; the fields of a tagged
// union's variant say "N elements in sequence".
enum class Excess { json_array, content_sequence };

// ---------------------------------------------------------------- codecs
// A codec is a stateless type with `value_type`, `read(const Json&)` and
// `write(const value_type&)`. `none_when_missing` marks optional values,
// which read as none when their key is missing from an object.

template <class T>
struct CodecOf;  // the codec used when a field names none
template <class T>
using DefaultCodec = typename CodecOf<T>::type;

struct BoolCodec {
    using value_type = bool;
    static Read<bool> read(const Json& v);
    static Json write(bool v) { return Json(v); }
};

template <class T>
struct UnsignedCodec {
    using value_type = T;
    static constexpr std::string_view name() {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    }
    static Read<T> read(const Json& v) {
        // A non-negative value built in code may carry nlohmann's signed kind.
        bool non_negative = v.type() == Json::value_t::number_unsigned ||
                            (v.type() == Json::value_t::number_integer && v.get<std::int64_t>() >= 0);
        if (non_negative) {
            auto n = v.get<std::uint64_t>();
            if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(describe(v), name()));
            return static_cast<T>(n);
        }
        if (v.type() == Json::value_t::number_integer) return std::unexpected(invalid_value(describe(v), name()));
        return std::unexpected(invalid_type(v, name()));
    }
    static Json write(T v) { return Json(static_cast<std::uint64_t>(v)); }
};

struct I64Codec {
    using value_type = std::int64_t;
    static Read<std::int64_t> read(const Json& v);
    static Json write(std::int64_t v) { return json_signed(v); }
};

struct F64Codec {
    using value_type = double;
    static Read<double> read(const Json& v);
    // A non-finite value has no JSON form; it is written as null.
    static Json write(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
};

struct StringCodec {
    using value_type = std::string;
    static Read<std::string> read(const Json& v);
    static Json write(const std::string& v) { return Json(v); }
};

// Any JSON value, kept as it is (provider objects).
struct RawCodec {
    using value_type = Json;
    static Read<Json> read(const Json& v) { return v; }
    static Json write(const Json& v) { return v; }
};

template <class C>
struct OptionalCodec {
    using value_type = std::optional<typename C::value_type>;
    static constexpr bool none_when_missing = true;
    static Read<value_type> read(const Json& v) {
        if (v.is_null()) return value_type{};
        auto inner = C::read(v);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return value_type(std::move(*inner));
    }
    static Json write(const value_type& v) { return v ? C::write(*v) : Json(nullptr); }
};

// A value whose null reads as the type's default (false, 0), like a missing key.
template <class C>
struct NullAsDefaultCodec {
    using value_type = typename C::value_type;
    static Read<value_type> read(const Json& v) {
        if (v.is_null()) return value_type{};
        return C::read(v);
    }
    static Json write(const value_type& v) { return C::write(v); }
};

template <class C>
struct ListCodec {
    using value_type = std::vector<typename C::value_type>;
    static Read<value_type> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        value_type out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = C::read(item);
            if (!one) return std::unexpected(std::move(one.error()));
            out.push_back(std::move(*one));
        }
        return out;
    }
    static Json write(const value_type& v) {
        Json out = Json::array();
        for (const auto& item : v) out.push_back(C::write(item));
        return out;
    }
};

// Map keys are JSON object keys: text, or an enumeration read from its text.
template <class K>
struct KeyCodec;
template <>
struct KeyCodec<std::string> {
    static Read<std::string> read(const std::string& key) { return key; }
    static std::string write(const std::string& key) { return key; }
};

template <class K, class C>
struct MapCodec {
    using value_type = std::map<K, typename C::value_type>;
    static Read<value_type> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        value_type out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto key = KeyCodec<K>::read(it.key());
            if (!key) return std::unexpected(std::move(key.error()));
            auto value = C::read(it.value());
            if (!value) return std::unexpected(std::move(value.error()));
            out.insert_or_assign(std::move(*key), std::move(*value));
        }
        return out;
    }
    static Json write(const value_type& v) {
        Json out = Json::object();
        for (const auto& [key, value] : v) out[KeyCodec<K>::write(key)] = C::write(value);
        return out;
    }
};

// Reading and writing through a pair of functions: how one module uses a
// record that another module owns without seeing its schema.
template <class T, Read<T> (*R)(const Json&), Json (*W)(const T&)>
struct FnCodec {
    using value_type = T;
    static Read<T> read(const Json& v) { return R(v); }
    static Json write(const T& v) { return W(v); }
};

// ---------------------------------------------------------------- enumerations

template <class E>
class EnumTable {
public:
    struct Entry {
        std::string_view text;
        E value;
        bool alias = false;  // read, never written
    };
    EnumTable(std::initializer_list<Entry> entries) : entries_(entries) {
        for (const auto& e : entries_) texts_.push_back(e.text);
    }
    // The texts in declaration order, aliases where they stand: the list an
    // "unknown variant" error names.
    std::span<const std::string_view> texts() const { return texts_; }
    std::optional<E> find(std::string_view text) const {
        for (const auto& e : entries_)
            if (e.text == text) return e.value;
        return std::nullopt;
    }
    std::string_view text(E value) const {
        for (const auto& e : entries_)
            if (!e.alias && e.value == value) return e.text;
        return {};
    }
    Read<E> parse(std::string_view text) const {
        if (auto found = find(text)) return *found;
        return std::unexpected(unknown_variant(text, texts_));
    }

private:
    std::vector<Entry> entries_;
    std::vector<std::string_view> texts_;
};

// Strict enumeration: a string naming a variant, or {"variant": null}.
template <class E>
struct EnumCodec {
    using value_type = E;
    static const EnumTable<E>& table() { return enum_table(E{}); }
    static Read<E> read(const Json& v) {
        if (v.is_string()) return table().parse(v.get_ref<const std::string&>());
        if (v.is_object()) {
            if (v.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
            auto it = v.begin();
            auto parsed = table().parse(it.key());
            if (!parsed) return parsed;
            if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
            return parsed;
        }
        return std::unexpected(invalid_type(v, "string or map"));
    }
    static Json write(E v) { return Json(std::string(table().text(v))); }
};

template <class E>
struct KeyCodecEnum {
    static Read<E> read(const std::string& key) { return enum_table(E{}).parse(key); }
    static std::string write(E key) { return std::string(enum_table(E{}).text(key)); }
};
template <class K>
    requires std::is_enum_v<K>
struct KeyCodec<K> : KeyCodecEnum<K> {};

// ---------------------------------------------------------------- records

enum class Missing {
    record_default,  // a missing key (object) or trailing element (array) takes the record default
    required,        // missing fails; an optional value still reads as none when its key is missing
    object_default,  // record default when the key is missing, but required in the array form
};
enum class Emit {
    always,         // written every time (none as null)
    omit_if_empty,  // left out when none or an empty map/list
    never,          // read only (legacy keys)
};
struct FieldOptions {
    std::vector<std::string> aliases = {};
    std::optional<Missing> missing = std::nullopt;  // default: the schema's policy
    Emit emit = Emit::always;
};

template <class R>
class Schema;

template <class R>
struct RecordCodec {
    using value_type = R;
    static const Schema<R>& schema() { return record_schema(static_cast<const R*>(nullptr)); }
    static Read<R> read(const Json& v) { return schema().read(v); }
    static Json write(const R& v) { return schema().write(v); }
};

namespace detail {
template <class C>
concept OptionalLike = requires { C::none_when_missing; };
template <class T>
bool is_empty_value(const T& v) {
    if constexpr (requires { v.has_value(); }) return !v.has_value();
    else if constexpr (requires { v.empty(); }) return v.empty();
    else return false;
}
template <class T>
concept HasRecordSchema = requires(const T* p) { record_schema(p); };
template <class T>
concept HasEnumTable = std::is_enum_v<T> && requires { enum_table(T{}); };
}  // namespace detail

template <class R>
class Schema {
public:
    explicit Schema(std::string label, Missing policy = Missing::record_default,
                    std::function<R()> make_defaults = [] { return R{}; })
        : label_(std::move(label)), policy_(policy), make_defaults_(std::move(make_defaults)) {}

    // Adds the next key in declaration order.
    template <class T, class C = DefaultCodec<T>>
    Schema&& field(std::string key, T R::*member, FieldOptions options = {}, C = {}) && {
        add<T, C>(std::move(key), member, std::move(options));
        return std::move(*this);
    }
    template <class T, class C = DefaultCodec<T>>
    Schema& field(std::string key, T R::*member, FieldOptions options = {}, C = {}) & {
        add<T, C>(std::move(key), member, std::move(options));
        return *this;
    }

    const std::string& label() const { return label_; }
    std::size_t size() const { return fields_.size(); }
    R defaults() const { return make_defaults_(); }

    Read<R> read(const Json& value, Excess excess = Excess::json_array) const {
        if (value.is_object()) return read_object(value);
        if (value.is_array()) return read_array(value, excess);
        return std::unexpected(invalid_type(value, label_));
    }

    Json write(const R& record) const {
        Json out = Json::object();
        for (const auto& f : fields_) {
            if (f.emit == Emit::never) continue;
            if (f.emit == Emit::omit_if_empty && f.is_empty(record)) continue;
            out[f.key] = f.write(record);
        }
        return out;
    }

private:
    struct Field {
        std::string key;
        std::vector<std::string> aliases;
        Missing missing;
        Emit emit;
        bool none_when_missing;
        std::function<std::optional<ReadError>(R&, const Json&)> read;
        std::function<void(R&, const R&)> take_default;
        std::function<void(R&)> set_none;
        std::function<Json(const R&)> write;
        std::function<bool(const R&)> is_empty;
    };

    template <class T, class C>
    void add(std::string key, T R::*member, FieldOptions options) {
        Field f;
        f.key = std::move(key);
        f.aliases = std::move(options.aliases);
        f.missing = options.missing.value_or(policy_);
        f.emit = options.emit;
        f.none_when_missing = detail::OptionalLike<C>;
        f.read = [member](R& out, const Json& v) -> std::optional<ReadError> {
            auto r = C::read(v);
            if (!r) return std::move(r.error());
            out.*member = std::move(*r);
            return std::nullopt;
        };
        f.take_default = [member](R& out, const R& defaults) { out.*member = defaults.*member; };
        f.set_none = [member](R& out) {
            if constexpr (detail::OptionalLike<C>) out.*member = T{};
        };
        f.write = [member](const R& in) { return C::write(in.*member); };
        f.is_empty = [member](const R& in) { return detail::is_empty_value(in.*member); };
        fields_.push_back(std::move(f));
    }

    const Field* match(const std::string& key) const {
        for (const auto& f : fields_) {
            if (f.key == key) return &f;
            for (const auto& a : f.aliases)
                if (a == key) return &f;
        }
        return nullptr;
    }

    Read<R> read_object(const Json& object) const {
        R out = make_defaults_();
        // A key the parse saw twice (DuplicateKeys::refuse_where_read).
        for (const auto& key : repeated_keys(object))
            if (const Field* f = match(key)) return std::unexpected(duplicate_field(f->key));
        std::vector<bool> seen(fields_.size(), false);
        // Members in the object's (byte) order: the first bad member decides the error.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const Field* f = match(it.key());
            if (f == nullptr) continue;
            auto index = static_cast<std::size_t>(f - fields_.data());
            if (seen[index]) return std::unexpected(duplicate_field(f->key));
            if (auto err = f->read(out, it.value())) return std::unexpected(at_key(it.key(), *err));
            seen[index] = true;
        }
        // Then the missing keys, in declaration order.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (seen[i]) continue;
            const Field& f = fields_[i];
            if (f.missing == Missing::required) {
                if (!f.none_when_missing) return std::unexpected(missing_field(f.key));
                f.set_none(out);
            }
        }
        return out;
    }

    Read<R> read_array(const Json& array, Excess excess) const {
        R out = make_defaults_();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const Field& f = fields_[i];
            if (i < array.size()) {
                if (auto err = f.read(out, array[i])) return std::unexpected(at_key(f.key, *err));
            } else if (f.missing != Missing::record_default) {
                return std::unexpected(invalid_length(i, with_elements(label_, fields_.size())));
            }
        }
        if (array.size() > fields_.size()) {
            if (excess == Excess::json_array)
                return std::unexpected(invalid_length(array.size(), "fewer elements in array"));
            return std::unexpected(invalid_length(
                array.size(), fields_.size() == 1 ? std::string("1 element in sequence")
                                                  : std::to_string(fields_.size()) + " elements in sequence"));
        }
        return out;
    }

    std::string label_;
    Missing policy_;
    std::function<R()> make_defaults_;
    std::vector<Field> fields_;
};

// ---------------------------------------------------------------- tagged unions

// An internally tagged union over the alternatives of `V` (a std::variant of
// records): an object holding the tag key beside the variant's own keys, or an
// array whose first value is the tag and whose further values are the
// variant's fields in order.
template <class V>
class TaggedUnion {
public:
    TaggedUnion(std::string name, std::string tag_key) : name_(std::move(name)), tag_key_(std::move(tag_key)) {}
    // Moving keeps the alternatives' storage (and so the tag views); a copy would not.
    TaggedUnion(TaggedUnion&&) noexcept = default;
    TaggedUnion(const TaggedUnion&) = delete;
    TaggedUnion& operator=(const TaggedUnion&) = delete;

    template <class A>
    TaggedUnion&& variant(std::string tag, const Schema<A>& schema) && {
        alternatives_.push_back(Alternative{
            std::move(tag),
            [&schema](const Json& content) -> Read<V> {
                auto r = schema.read(content, Excess::content_sequence);
                if (!r) return std::unexpected(std::move(r.error()));
                return V(std::in_place_type<A>, std::move(*r));
            },
            [&schema](const V& value) -> std::optional<Json> {
                if (const A* a = std::get_if<A>(&value)) return schema.write(*a);
                return std::nullopt;
            }});
        // Views into the alternatives: rebuilt whenever the vector may have moved them.
        tags_.clear();
        for (const auto& alt : alternatives_) tags_.push_back(alt.tag);
        return std::move(*this);
    }

    Read<V> read(const Json& value) const {
        if (value.is_object()) {
            auto tag = value.find(tag_key_);
            if (tag == value.end()) return std::unexpected(missing_field(tag_key_));
            for (const auto& key : repeated_keys(value))
                if (key == tag_key_) return std::unexpected(duplicate_field(tag_key_));
            auto alt = find(*tag);
            if (!alt) return std::unexpected(std::move(alt.error()));
            Json content = value;
            content.erase(tag_key_);
            return (*alt)->read(content);
        }
        if (value.is_array()) {
            if (value.empty()) return std::unexpected(missing_field(tag_key_));
            auto alt = find(value[0]);
            if (!alt) return std::unexpected(std::move(alt.error()));
            Json content = Json::array();
            for (std::size_t i = 1; i < value.size(); ++i) content.push_back(value[i]);
            return (*alt)->read(content);
        }
        return std::unexpected(invalid_type(value, "internally tagged enum " + name_));
    }

    Json write(const V& value) const {
        for (const auto& alt : alternatives_) {
            if (auto written = alt.write(value)) {
                (*written)[tag_key_] = alt.tag;
                return std::move(*written);
            }
        }
        return Json::object();
    }

private:
    struct Alternative {
        std::string tag;
        std::function<Read<V>(const Json&)> read;
        std::function<std::optional<Json>(const V&)> write;
    };

    Read<const Alternative*> find(const Json& tag) const {
        if (!tag.is_string()) return std::unexpected(at_key(tag_key_, invalid_type(tag, "variant identifier")));
        const auto& text = tag.get_ref<const std::string&>();
        for (const auto& alt : alternatives_)
            if (alt.tag == text) return &alt;
        return std::unexpected(at_key(tag_key_, unknown_variant(text, tags_)));
    }

    std::string name_;
    std::string tag_key_;
    std::vector<Alternative> alternatives_;
    std::vector<std::string_view> tags_;
};

// ---------------------------------------------------------------- default codecs

template <>
struct CodecOf<bool> { using type = BoolCodec; };
template <>
struct CodecOf<std::uint8_t> { using type = UnsignedCodec<std::uint8_t>; };
template <>
struct CodecOf<std::uint32_t> { using type = UnsignedCodec<std::uint32_t>; };
template <>
struct CodecOf<std::uint64_t> { using type = UnsignedCodec<std::uint64_t>; };
template <>
struct CodecOf<std::int64_t> { using type = I64Codec; };
template <>
struct CodecOf<double> { using type = F64Codec; };
template <>
struct CodecOf<std::string> { using type = StringCodec; };
template <>
struct CodecOf<Json> { using type = RawCodec; };
template <class T>
struct CodecOf<std::optional<T>> { using type = OptionalCodec<DefaultCodec<T>>; };
template <class T>
struct CodecOf<std::vector<T>> { using type = ListCodec<DefaultCodec<T>>; };
template <class K, class T>
struct CodecOf<std::map<K, T>> { using type = MapCodec<K, DefaultCodec<T>>; };
template <class E>
    requires detail::HasEnumTable<E>
struct CodecOf<E> { using type = EnumCodec<E>; };
template <class R>
    requires detail::HasRecordSchema<R>
struct CodecOf<R> { using type = RecordCodec<R>; };

}  // namespace sorvanta::platform::json
