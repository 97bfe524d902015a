#pragma once
// Typed JSON records: one description per record drives both the strict
// reader and the writer.
//
// Describe a record once (field names are the JSON keys, in declared order):
//   template <> struct JsonRecord<WalletKey> {
//       static constexpr std::string_view name = "WalletKey";
//       static constexpr std::array fields{json_field<&WalletKey::address>("address"),
//                                          json_field<&WalletKey::label>("label")};
//   };
// then   Result<WalletFile> f = read_json<WalletFile>(text);          // file text
//        Result<Tx> t = read_json<Tx>(member.text, JsonOrigin::message);
//        write_json(writer, record);                                  // json_writer.h
//
// Field types: std::uint8_t/16/32/64 (exact range, no detour through
// doubles), bool, std::string (free string), Bytes (byte list), std::vector<T>, std::optional<T> (may be
// absent or null; written as null), JsonRaw (any value kept as its text),
// nested records. Other scalar types plug in by specialising JsonValue<T>.
//
// Reader rules: a record is an object (keys in any order, unknown keys
// skipped, or refused with "unknown field `k`" where the description says
// `static constexpr bool closed = true`; "duplicate field `k`", "missing
// field `k`" for the first absent field in declared order) or an array of
// its values in declared order
// ("invalid length n, expected struct X with N elements"). Records nested 128
// or more deep are refused; skipped values are scanned without recursion at
// any depth. Errors from file text end with " at line L column C". The
// caller gets the whole record or an error, never a part.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace vove {

// Records and lists nested this deep (those around a text read on its own
// counted) are refused; skipped values are only scanned.
inline constexpr std::size_t kJsonMaxRecordDepth = 128;

// Where the text came from: file text gets the position in its errors; a
// member of a peer message does not, and reports extra array elements as an
// invalid length rather than as trailing characters. A whole peer line
// (`wire`) gets both the position and the invalid length, and its skipped
// values count against the nesting limit, so that a peer cannot hide
// unbounded nesting in a member nobody reads.
enum class JsonOrigin : std::uint8_t { file, message, wire };

// A scalar value as the reader met it: numbers as their text, strings
// unescaped.
struct JsonScalar {
    enum class Kind : std::uint8_t { null, boolean, number, string };
    Kind kind = Kind::null;
    bool flag = false;
    std::string_view text;
};

// Any JSON value kept as its text (for message envelopes read in two steps).
struct JsonRaw {
    std::string text;
    bool operator==(const JsonRaw&) const = default;
};

// "invalid type: {what the value is}, expected {expected}"
Error json_invalid_type(const JsonScalar& value, std::string_view expected);
// "invalid value: {what the value is}, expected {expected}"
Error json_invalid_value(const JsonScalar& value, std::string_view expected);

// Scalar types: specialise with `expected`, `read` and `write`.
template <class T>
struct JsonValue;

namespace detail {
Result<std::uint64_t> read_json_unsigned(const JsonScalar& value, std::uint64_t max,
                                         std::string_view expected);
}

template <class T>
    requires(std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
             std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>)
struct JsonValue<T> {
    static constexpr std::string_view expected = sizeof(T) == 1   ? "u8"
                                                 : sizeof(T) == 2 ? "u16"
                                                 : sizeof(T) == 4 ? "u32"
                                                                  : "u64";
    static Status read(T& out, const JsonScalar& value) {
        auto n = detail::read_json_unsigned(value, static_cast<T>(~T{}), expected);
        if (!n) return std::unexpected(std::move(n).error());
        out = static_cast<T>(*n);
        return {};
    }
    static void write(JsonWriter& w, T value) { w.number(value); }
};

template <>
struct JsonValue<bool> {
    static constexpr std::string_view expected = "a boolean";
    static Status read(bool& out, const JsonScalar& value);
    static void write(JsonWriter& w, bool value) { w.boolean(value); }
};

template <>
struct JsonValue<std::string> {
    static constexpr std::string_view expected = "a string";
    static Status read(std::string& out, const JsonScalar& value);
    static void write(JsonWriter& w, const std::string& value) { w.string(value); }
};

// Record descriptions: specialise with `name` and `fields`.
template <class T>
struct JsonRecord;

template <class T>
concept JsonRecordType = requires {
    { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
    JsonRecord<T>::fields;
};

struct JsonFieldDesc;

// What the reader knows of a value's type, without templates.
struct JsonValueOps {
    enum class Shape : std::uint8_t { scalar, record, sequence, byte_list, optional, raw };
    Shape shape = Shape::scalar;
    std::string_view expected;  // scalars; "a sequence" for lists
    Status (*read_scalar)(void* target, const JsonScalar& value) = nullptr;
    std::string_view record_name;                       // records: "Block"
    std::span<const JsonFieldDesc> (*fields)() = nullptr;  // records
    // Records: how many leading fields are tags rather than members. The
    // array form's length errors leave them out of both counts, and an array
    // too short to hold them misses the first absent tag field.
    std::uint8_t tag_fields = 0;
    bool closed = false;  // records: an unknown key is an error
    void* (*emplace)(void* target) = nullptr;  // sequence: new last element; optional: engage
    const JsonValueOps* inner = nullptr;       // element or optional value
};

struct JsonFieldDesc {
    std::string_view key;
    void* (*locate)(void* record);
    const JsonValueOps* ops;
    void (*write)(JsonWriter& w, const void* record);
    bool optional;  // may be absent from the object form
};

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
    using element = T;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
    using inner = T;
};

template <class M>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
    using record = C;
    using type = M;
};

template <class T>
Status read_scalar_erased(void* target, const JsonScalar& value) {
    return JsonValue<T>::read(*static_cast<T*>(target), value);
}
template <class V>
void* emplace_element(void* target) {
    auto& v = *static_cast<V*>(target);
    v.emplace_back();
    return &v.back();
}
template <class O>
void* engage_optional(void* target) {
    auto& o = *static_cast<O*>(target);
    o.emplace();
    return &*o;
}
template <class T>
std::span<const JsonFieldDesc> record_fields() {
    return JsonRecord<T>::fields;
}
template <class T>
constexpr std::uint8_t record_tag_fields() {
    if constexpr (requires { JsonRecord<T>::tag_fields; }) return JsonRecord<T>::tag_fields;
    else return 0;
}

template <class T>
constexpr bool record_closed() {
    if constexpr (requires { JsonRecord<T>::closed; }) return JsonRecord<T>::closed;
    else return false;
}

template <class T>
constexpr JsonValueOps make_value_ops();

}  // namespace detail

template <class T>
inline constexpr JsonValueOps json_value_ops = detail::make_value_ops<T>();

namespace detail {
template <class T>
constexpr JsonValueOps make_value_ops() {
    using Shape = JsonValueOps::Shape;
    JsonValueOps o{};
    if constexpr (std::same_as<T, Bytes>) {
        o.shape = Shape::byte_list;
        o.expected = "a sequence";
    } else if constexpr (std::same_as<T, JsonRaw>) {
        o.shape = Shape::raw;
        o.expected = "any value";
    } else if constexpr (is_vector<T>::value) {
        o.shape = Shape::sequence;
        o.expected = "a sequence";
        o.emplace = &emplace_element<T>;
        o.inner = &json_value_ops<typename is_vector<T>::element>;
    } else if constexpr (is_optional<T>::value) {
        o.shape = Shape::optional;
        o.emplace = &engage_optional<T>;
        o.inner = &json_value_ops<typename is_optional<T>::inner>;
    } else if constexpr (JsonRecordType<T>) {
        static_assert(std::size(JsonRecord<T>::fields) <= 64, "a record has at most 64 fields");
        o.shape = Shape::record;
        o.record_name = JsonRecord<T>::name;
        o.fields = &record_fields<T>;
        o.tag_fields = record_tag_fields<T>();
        o.closed = record_closed<T>();
    } else {
        o.shape = Shape::scalar;
        o.expected = JsonValue<T>::expected;
        o.read_scalar = &read_scalar_erased<T>;
    }
    return o;
}
}  // namespace detail

// ---- writing ----

template <class T>
void write_json(JsonWriter& w, const T& value) {
    if constexpr (std::same_as<T, Bytes>) {
        w.byte_list(value);
    } else if constexpr (std::same_as<T, JsonRaw>) {
        w.raw(value.text);
    } else if constexpr (detail::is_vector<T>::value) {
        w.begin_array();
        for (const auto& e : value) write_json(w, e);
        w.end_array();
    } else if constexpr (detail::is_optional<T>::value) {
        if (value) write_json(w, *value);
        else w.null();
    } else if constexpr (JsonRecordType<T>) {
        w.begin_object();
        for (const JsonFieldDesc& f : JsonRecord<T>::fields) {
            w.key(f.key);
            f.write(w, &value);
        }
        w.end_object();
    } else {
        JsonValue<T>::write(w, value);
    }
}

namespace detail {
template <auto Member>
void* locate_member(void* record) {
    using Tr = member_traits<decltype(Member)>;
    return &(static_cast<typename Tr::record*>(record)->*Member);
}
template <auto Member>
void write_member(JsonWriter& w, const void* record) {
    using Tr = member_traits<decltype(Member)>;
    write_json(w, static_cast<const typename Tr::record*>(record)->*Member);
}
}  // namespace detail

// One field of a record description. std::optional fields may be absent.
template <auto Member>
constexpr JsonFieldDesc json_field(std::string_view key) {
    using M = typename detail::member_traits<decltype(Member)>::type;
    return JsonFieldDesc{key, &detail::locate_member<Member>, &json_value_ops<M>,
                         &detail::write_member<Member>, detail::is_optional<M>::value};
}

// Writes one record (or list, or value) as a whole document.
template <class T>
std::string to_json(const T& value, JsonStyle style, std::size_t reserve = 256) {
    JsonWriter w(style, reserve);
    write_json(w, value);
    return std::move(w).take();
}

// ---- reading ----

namespace detail {
Status read_json_erased(std::string_view text, JsonOrigin origin, void* target,
                        const JsonValueOps& ops, std::size_t enclosing_frames = 0);
}

// Reads one whole document (only white space may follow the value).
// `enclosing_frames` reads it as a value cut from a larger text, where that
// many records and lists hold it: they count against the nesting limit, so
// that a part read alone is refused exactly when it is refused in place.
template <class T>
Result<T> read_json(std::string_view text, JsonOrigin origin = JsonOrigin::file,
                    std::size_t enclosing_frames = 0) {
    T value{};
    auto status = detail::read_json_erased(text, origin, &value, json_value_ops<T>, enclosing_frames);
    if (!status) return std::unexpected(std::move(status).error());
    return value;
}

}  // namespace vove
