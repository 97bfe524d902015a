#pragma once
// A streaming JSON writer into one growing buffer, in two layouts:
//   compact: no white space at all, so a record fits a one-line peer message;
//   pretty:  two-space indentation, every member and every array element on a
//            line of its own (script bytes included), ": " after keys, empty
//            arrays and objects as "[]" / "{}" on the key's line, and no line
//            break after the closing bracket.
// Members are written in the order the caller writes them (never sorted).
// Strings get the JSON escapes with lower-case hex in \u00XX.
//
//   JsonWriter w(JsonStyle::pretty, 1 << 20);
//   w.begin_object(); w.key("network"); w.string("regtest"); w.end_object();
//   std::string text = std::move(w).take();
//
// Records described with JsonRecord<T> (json_reader.h) are written with
// write_json(w, record).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/text.h"

namespace vove {

enum class JsonStyle : std::uint8_t { compact, pretty };

class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = JsonStyle::compact, std::size_t reserve = 256);

    JsonStyle style() const { return style_; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member key; the next value written is its value.
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void number(std::uint64_t value);
    void string(std::string_view text);
    // A hash as its 64 lower-case hex digits, in stored byte order.
    void hash(std::span<const std::uint8_t, 32> value);
    // A script as an array of byte values (one per line in the pretty layout).
    void byte_list(std::span<const std::uint8_t> bytes);
    // An already-encoded JSON value, copied as it is.
    void raw(std::string_view json);

    // Starts a new document in the same buffer (its room kept).
    void clear();

    std::size_t size() const { return len_; }
    std::string_view view() const { return {buf_.data(), len_}; }
    std::string take() &&;

private:
    static constexpr int kMaxDepth = 120;

    char* room(std::size_t n) {
        if (buf_.size() - len_ < n) grow(n);
        return buf_.data() + len_;
    }
    void grow(std::size_t n);
    void resize_room(std::size_t size);
    // Writes what goes before a value or a key: the comma and, in the pretty
    // layout, the line break and indentation. After a key it writes nothing.
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::string buf_;
    std::size_t len_ = 0;
    JsonStyle style_;
    int depth_ = 0;
    bool after_key_ = false;
    bool nonempty_[kMaxDepth + 2] = {};
};

}  // namespace vove
