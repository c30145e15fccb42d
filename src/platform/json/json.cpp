#include "platform/json/json.h"

#include "platform/utf8.h"

#include <algorithm>
#include <optional>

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

// nlohmann stores "-0" as a signed zero integer; the model keeps every
// non-negative integer unsigned, so such values are normalised after parsing.
void normalise_numbers(Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
        case Json::value_t::array:
            for (auto& item : value) normalise_numbers(item);
            break;
        case Json::value_t::number_integer: {
            auto v = value.get<std::int64_t>();
            if (v >= 0) value = static_cast<std::uint64_t>(v);
            break;
        }
        default:
            break;
    }
}

// Where an object parsed with `refuse_where_read` keeps its repeated keys: a
// member whose name cannot come out of a parse (parsed keys are valid UTF-8,
// and 0xFF never is), so no reader mistakes it for data.
constexpr std::string_view kRepeatedKeys = "\xFF" "repeated keys";

bool is_integer(const Json& v) {
    return v.type() == Json::value_t::number_unsigned || v.type() == Json::value_t::number_integer;
}

}  // namespace

std::expected<Json, std::string> parse_json_text(std::string_view text, DuplicateKeys duplicates) {
    if (!platform::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    // nlohmann skips a byte-order mark silently; strict JSON does not allow one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("parse error at line 1, column 1: expected value"));

    // nlohmann keeps the last of two equal keys without a word, so the keys
    // of every open object are followed here. Arrays get a frame too, to keep
    // the stack in step with the nesting.
    struct Frame {
        std::vector<std::string> keys;
        std::vector<std::string> repeated;
    };
    std::vector<Frame> open;
    std::optional<std::string> refused;
    Json::parser_callback_t follow_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                open.emplace_back();
                break;
            case Json::parse_event_t::key: {
                auto& frame = open.back();
                const auto& key = parsed.get_ref<const std::string&>();
                if (std::find(frame.keys.begin(), frame.keys.end(), key) == frame.keys.end()) {
                    frame.keys.push_back(key);
                } else if (std::find(frame.repeated.begin(), frame.repeated.end(), key) == frame.repeated.end()) {
                    frame.repeated.push_back(key);
                    if (duplicates == DuplicateKeys::refuse && !refused) refused = key;
                }
                break;
            }
            case Json::parse_event_t::object_end:
                if (!open.back().repeated.empty())
                    parsed[std::string(kRepeatedKeys)] = std::move(open.back().repeated);
                open.pop_back();
                break;
            case Json::parse_event_t::array_end:
                open.pop_back();
                break;
            case Json::parse_event_t::value:
                break;
        }
        return true;
    };
    try {
        Json value = duplicates == DuplicateKeys::last_wins ? Json::parse(text, nullptr, true, false)
                                                            : Json::parse(text, follow_keys, true, false);
        if (refused) return std::unexpected("duplicate field `" + *refused + "`");
        normalise_numbers(value);
        return value;
    } catch (const Json::exception& e) {
        return std::unexpected(clean_parse_message(e.what()));
    }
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

bool json_equal(const Json& a, const Json& b) {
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
            auto ia = a.begin();
            auto ib = b.begin();
            for (; ia != a.end(); ++ia, ++ib)
                if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
            return true;
        }
        case Json::value_t::array:
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_equal);
        case Json::value_t::number_float:
            return a.get<double>() == b.get<double>();
        default:
            return a == b;
    }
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
