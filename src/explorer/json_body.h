#pragma once
// Members of the explorer's JSON bodies, written straight into the response
// buffer: no value tree, no map of keys, no string per number. The bodies
// keep the system's JSON convention (two-space indent, keys in ascending
// byte order), so every writer of an object writes its members in that
// order; the tests parse each body and render it again to hold them to it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ledger/records.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace vove {

// Texts are made valid UTF-8 (U+FFFD for what is not) as JSON requires.
inline void write_text(JsonWriter& w, std::string_view value) {
    if (is_valid_utf8(value)) w.string(value);
    else w.string(to_valid_utf8(value));
}
inline void put_text(JsonWriter& w, std::string_view key, std::string_view value) {
    w.key(key);
    write_text(w, value);
}
inline void put_number(JsonWriter& w, std::string_view key, std::uint64_t value) {
    w.key(key);
    w.number(value);
}
inline void put_bool(JsonWriter& w, std::string_view key, bool value) {
    w.key(key);
    w.boolean(value);
}
inline void put_null(JsonWriter& w, std::string_view key) {
    w.key(key);
    w.null();
}
// 64 lowercase hex digits, stored byte order.
inline void put_hash(JsonWriter& w, std::string_view key, const Hash32& value) {
    w.key(key);
    w.hash(value);
}
inline void put_number_or_null(JsonWriter& w, std::string_view key, std::optional<std::uint64_t> value) {
    w.key(key);
    if (value) w.number(*value);
    else w.null();
}

}  // namespace vove
