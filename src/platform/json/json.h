#pragma once
// The JSON value model of settings.json, of the services' answers and of the
// JSON columns of the database, and its text form.
//
// Values are nlohmann::json with objects kept as maps sorted by key in
// ascending byte order, so the file always shows sorted keys whatever order a
// record declares its fields in. Numbers come in three kinds that never
// compare equal to one another: unsigned integers (every non-negative integer
// that fits in 64 bits), negative signed integers, and floating-point values
// (anything written with a fraction or exponent, or an integer out of range).
// nlohmann keeps those kinds apart on parse; writers must produce non-negative
// integers as unsigned (`json_signed` does that), and comparisons go through
// `json_equal`, because nlohmann's own operator== treats 1 and 1.0 as equal.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform::json {

using Json = nlohmann::json;

// What a strict parse does with an object that repeats a key.
enum class DuplicateKeys {
    // The last value wins (settings.json, read as the desktop application reads it).
    last_wins,
    // The parse fails with "duplicate field `k`".
    refuse,
    // The last value is kept and the object remembers the repeated keys, so
    // that a `Schema` reading it fails with "duplicate field `k`" when `k` is
    // one of its fields. A repeat inside a member no reader looks at does not
    // matter, which is how the desktop application reads its own columns.
    refuse_where_read,
};

// Parses strict JSON (no comments, no trailing commas, no byte-order mark,
// only white space after the document). The error text names line and
// column; it never quotes the text that failed to parse, since settings.json
// holds secrets.
//
// A value takes many times the memory of its text. When memory runs out
// while it is built, the part built so far is freed (see `release`) and
// std::bad_alloc goes on to the caller, which knows what was being read and
// says so (an answer, a message, a settings file).
std::expected<Json, std::string> parse_json_text(std::string_view text,
                                                 DuplicateKeys duplicates = DuplicateKeys::last_wins);

// Frees a value, leaving null, without allocating anything. nlohmann's own
// destructor first moves every child of a container into a list of its own,
// which for a large value is a large allocation: made while memory is short,
// it fails inside a destructor and ends the process. A large value dropped
// while memory may be short is freed through this, in time proportional to
// its size (and, past 256 levels of nesting, to its depth too).
void release(Json& value) noexcept;

// A deep copy. When memory runs out, the part copied is released (see
// `release`) before std::bad_alloc goes on; nlohmann's own copy would leave
// it to its destructor.
Json copy_value(const Json& source);

// Releases a value (see `release`) on every way out of a scope.
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(Json& value) : value_(value) {}
    ~ReleaseOnExit() { release(value_); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    Json& value_;
};

// The keys that an object parsed with `DuplicateKeys::refuse_where_read`
// repeated; empty for every other value.
std::vector<std::string> repeated_keys(const Json& object);

// The file form: two-space indentation, ": " between key and value, "{}" and
// "[]" for empty containers, UTF-8 strings with JSON escapes only where JSON
// requires them, floats in shortest round-trip form with a fraction or an
// exponent, non-finite floats as null, no final line break.
std::string to_settings_text(const Json& value);

// Deep equality that keeps the three number kinds apart (1 != 1.0).
bool json_equal(const Json& a, const Json& b);

// A signed integer in its canonical kind: unsigned when non-negative.
Json json_signed(std::int64_t value);

// Fills keys missing from `target` with the members of `source`, recursively
// wherever both sides hold objects. Arrays and scalars in `target` are kept
// whole (never merged element by element); a null in `target` stays null.
// When either side is not an object, `target` is left unchanged.
void merge_missing_keys(Json& target, Json source);

}  // namespace sorvanta::platform::json
