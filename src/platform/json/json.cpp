#include "platform/json/json.h"

#include "platform/heap.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

namespace sorvanta::platform::json {
namespace {

// nlohmann's messages carry a "[json.exception.parse_error.101] " prefix and,
// for lexer errors, "; last read: '<token>'" with the raw text of the token.
// That token can be part of a session token or an API key in a damaged file,
// and the message ends up in a warning on stderr, so it is cut out.
std::string clean_parse_message(std::string message) {
    if (message.starts_with("[json.exception.")) {
        if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    constexpr std::string_view marker = "; last read: '";
    if (auto start = message.find(marker); start != std::string::npos) {
        auto expected = message.rfind("'; expected ");
        if (expected != std::string::npos && expected >= start + marker.size() - 1)
            message.erase(start, expected + 1 - start);
        else
            message.erase(start);
    }
    return message;
}

// Arrays and objects may nest this deep, as strict JSON readers
// conventionally allow; a deeper document is refused before it is built, so
// no walk over a parsed value (copy, comparison, output) goes deeper.
constexpr std::size_t kMaxNesting = 128;

// Texts up to this size are built in the room the heap has from start-up.
constexpr std::size_t kRoomAbove = std::size_t{1} << 20;

// Where the text opens its first container beyond the limit, if it does.
std::optional<std::string> nesting_error(std::string_view text) {
    std::size_t depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting)
                return fmt::format("parse error at line {}, column {}: nesting deeper than {} levels", line, column,
                                   kMaxNesting);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// Where an object parsed with `refuse_where_read` keeps its repeated keys: a
// member whose name cannot come out of a parse (parsed keys are valid UTF-8,
// and 0xFF never is), so no reader mistakes it for data.
constexpr std::string_view kRepeatedKeys = "\xFF" "repeated keys";

// Builds the value from the parser's events, as nlohmann's own builder does,
// and follows the keys of every open object on the way. Each event costs time
// independent of what came before: nlohmann's callback parser rescans the
// parent container at the end of every object, which made an answer of many
// small objects take time quadratic in its size.
//
// nlohmann stores "-0" as a signed zero integer; the model keeps every
// non-negative integer unsigned, so such values are stored unsigned here.
class ValueBuilder final : public nlohmann::json_sax<Json> {
public:
    ValueBuilder(Json& root, bool follow_keys) : root_(root), follow_keys_(follow_keys) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override {
        return v >= 0 ? add(static_cast<number_unsigned_t>(v)) : add(v);
    }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(std::move(v)); }
    bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool key(string_t& name) override {
        auto& members = open_.back().value->get_ref<Json::object_t&>();
        auto [slot, added] = members.try_emplace(std::move(name));
        // A repeated key keeps its last value, as nlohmann's own parse does.
        if (!added) {
            slot->second = nullptr;
            if (follow_keys_) note_repeated(slot->first);
        }
        member_ = &slot->second;
        return true;
    }
    bool end_object() override {
        auto& frame = open_.back();
        if (frame.repeats) (*frame.value)[std::string(kRepeatedKeys)] = std::move(frame.repeats->keys);
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    // The first key that an object repeated, in the order of the text.
    const std::optional<std::string>& first_repeated() const { return first_repeated_; }

private:
    // The keys an object repeated, in the order first repeated; made only
    // for an object that repeats one, so an open container costs a pointer.
    struct Repeats {
        std::vector<std::string> keys;
        std::unordered_set<std::string> noted;
    };
    struct Frame {
        Json* value;
        std::unique_ptr<Repeats> repeats;
    };

    template <typename V>
    Json* place(V&& v) {
        if (open_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().emplace_back(std::forward<V>(v));
            return &parent.get_ref<Json::array_t&>().back();
        }
        *member_ = Json(std::forward<V>(v));
        return member_;
    }
    template <typename V>
    bool add(V&& v) {
        place(std::forward<V>(v));
        return true;
    }
    bool open(Json::value_t kind) {
        open_.push_back(Frame{place(kind), nullptr});
        return true;
    }
    void note_repeated(const std::string& name) {
        auto& frame = open_.back();
        if (!frame.repeats) frame.repeats = std::make_unique<Repeats>();
        if (!frame.repeats->noted.insert(name).second) return;
        frame.repeats->keys.push_back(name);
        if (!first_repeated_) first_repeated_ = name;
    }

    Json& root_;
    bool follow_keys_;
    std::vector<Frame> open_;
    Json* member_ = nullptr;
    std::string error_;
    std::optional<std::string> first_repeated_;
};

// The last member of a container (the last key's value of an object), or
// none for a scalar or an empty container.
Json* last_child(Json& v) {
    if (v.is_array()) {
        auto& items = v.get_ref<Json::array_t&>();
        return items.empty() ? nullptr : &items.back();
    }
    if (v.is_object()) {
        auto& members = v.get_ref<Json::object_t&>();
        return members.empty() ? nullptr : &std::prev(members.end())->second;
    }
    return nullptr;
}

// Drops the last member of a non-empty container.
void drop_last_child(Json& v) {
    if (v.is_array()) {
        v.get_ref<Json::array_t&>().pop_back();
    } else {
        auto& members = v.get_ref<Json::object_t&>();
        members.erase(std::prev(members.end()));
    }
}

// Empties a container without allocating and without a list of where it
// is: each member that holds nothing is found by walking down the last
// members from the top again.
void empty_from_top(Json& top) {
    for (;;) {
        Json* parent = nullptr;
        Json* at = &top;
        while (Json* last = last_child(*at)) {
            parent = at;
            at = last;
        }
        if (parent == nullptr) return;
        drop_last_child(*parent);
    }
}

bool is_integer(const Json& v) {
    return v.type() == Json::value_t::number_unsigned || v.type() == Json::value_t::number_integer;
}

}  // namespace

std::expected<Json, std::string> parse_json_text(std::string_view text, DuplicateKeys duplicates) {
    if (!platform::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    // nlohmann skips a byte-order mark silently; strict JSON does not allow one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("parse error at line 1, column 1: expected value"));
    if (auto too_deep = nesting_error(text)) return std::unexpected(std::move(*too_deep));

    // A value takes up to about 27 times its text (an empty object in an
    // array, three bytes of text, is a 16-byte value and a map of 48 bytes
    // in a block of 64), its arrays more while they grow, and dropping it
    // as much again for the largest array: room for all of that is made at
    // once, on large pages where the system has them.
    if (text.size() > kRoomAbove) platform::reserve_heap(text.size() * 48);

    // nlohmann keeps the last of two equal keys without a word, so the
    // builder follows the keys of every open object where they matter.
    Json value;
    ValueBuilder builder(value, duplicates != DuplicateKeys::last_wins);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false))
            return std::unexpected(clean_parse_message(builder.error()));
    } catch (const Json::exception& e) {
        return std::unexpected(clean_parse_message(e.what()));
    } catch (const std::bad_alloc&) {
        // The caller knows what was being read; the memory this value took
        // is given back before it hears of it.
        release(value);
        throw;
    }
    if (duplicates == DuplicateKeys::refuse && builder.first_repeated())
        return std::unexpected("duplicate field `" + *builder.first_repeated() + "`");
    return value;
}

void release(Json& value) noexcept {
    // The chain from the value down its last members; a member that holds
    // nothing (a scalar, an empty container) is dropped from its container,
    // which frees nothing but itself.
    constexpr std::size_t kHeld = 256;
    std::array<Json*, kHeld> chain{};
    std::size_t held = 0;
    chain[held++] = &value;
    while (held > 0) {
        Json* at = chain[held - 1];
        if (Json* last = last_child(*at)) {
            if (held < kHeld) chain[held++] = last;
            else empty_from_top(*at);  // deeper than the chain holds
            continue;
        }
        if (--held > 0) drop_last_child(*chain[held - 1]);
    }
    value = nullptr;
}

namespace {

// Copies `from` into `to` (null), member by member. Deeper than any parse
// goes, the rest of a value built in code is copied whole.
void copy_into(Json& to, const Json& from, std::size_t depth) {
    if (depth > 2 * kMaxNesting || !from.is_structured()) {
        to = from;
        return;
    }
    if (from.is_array()) {
        to = Json::array();
        auto& items = to.get_ref<Json::array_t&>();
        items.reserve(from.size());
        for (const Json& item : from) copy_into(items.emplace_back(), item, depth + 1);
        return;
    }
    to = Json::object();
    auto& members = to.get_ref<Json::object_t&>();
    for (const auto& [key, value] : from.get_ref<const Json::object_t&>())
        copy_into(members.emplace_hint(members.end(), key, nullptr)->second, value, depth + 1);
}

}  // namespace

Json copy_value(const Json& source) {
    Json copy;
    try {
        copy_into(copy, source, 0);
    } catch (const std::bad_alloc&) {
        release(copy);
        throw;
    }
    return copy;
}

std::vector<std::string> repeated_keys(const Json& object) {
    if (!object.is_object()) return {};
    auto found = object.find(kRepeatedKeys);
    if (found == object.end() || !found->is_array()) return {};
    return found->get<std::vector<std::string>>();
}

std::string to_settings_text(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// One pair of values, not looking inside containers: their kinds, sizes and
// keys for arrays and objects, their values for scalars.
bool shallow_equal(const Json& a, const Json& b) {
    if (is_integer(a) && is_integer(b)) {
        bool a_neg = a.type() == Json::value_t::number_integer && a.get<std::int64_t>() < 0;
        bool b_neg = b.type() == Json::value_t::number_integer && b.get<std::int64_t>() < 0;
        if (a_neg != b_neg) return false;
        if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
                if (ia.key() != ib.key()) return false;
            return true;
        }
        case Json::value_t::array:
            return a.size() == b.size();
        case Json::value_t::number_float:
            return a.get<double>() == b.get<double>();
        default:
            return a == b;
    }
}

}  // namespace

// A worklist of pairs still to compare, so the depth of the values never
// becomes the depth of the call stack.
bool json_equal(const Json& a, const Json& b) {
    std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (!shallow_equal(*x, *y)) return false;
        if (!x->is_structured()) continue;
        for (auto ix = x->begin(), iy = y->begin(); ix != x->end(); ++ix, ++iy) pending.emplace_back(&*ix, &*iy);
    }
    return true;
}

Json json_signed(std::int64_t value) {
    if (value >= 0) return Json(static_cast<std::uint64_t>(value));
    return Json(value);
}

void merge_missing_keys(Json& target, Json source) {
    if (!target.is_object() || !source.is_object()) return;
    for (auto it = source.begin(); it != source.end(); ++it) {
        auto found = target.find(it.key());
        if (found == target.end())
            target.emplace(it.key(), std::move(it.value()));
        else
            merge_missing_keys(found.value(), std::move(it.value()));
    }
}

}  // namespace sorvanta::platform::json
