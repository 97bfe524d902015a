#include "util/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace vove {
namespace {

constexpr std::size_t kIndentChars = 2 * 128;
constexpr std::array<char, kIndentChars> kSpaces = [] {
    std::array<char, kIndentChars> s{};
    s.fill(' ');
    return s;
}();

// Decimal text of every byte value, with its length.
struct ByteText {
    char text[3];
    std::uint8_t len;
};
constexpr std::array<ByteText, 256> kByteText = [] {
    std::array<ByteText, 256> t{};
    for (int v = 0; v < 256; ++v) {
        ByteText& b = t[v];
        if (v >= 100) {
            b.text[0] = static_cast<char>('0' + v / 100);
            b.text[1] = static_cast<char>('0' + v / 10 % 10);
            b.text[2] = static_cast<char>('0' + v % 10);
            b.len = 3;
        } else if (v >= 10) {
            b.text[0] = static_cast<char>('0' + v / 10);
            b.text[1] = static_cast<char>('0' + v % 10);
            b.len = 2;
        } else {
            b.text[0] = static_cast<char>('0' + v);
            b.len = 1;
        }
    }
    return t;
}();

constexpr char kHexDigits[] = "0123456789abcdef";

// Characters that cannot stand for themselves inside a JSON string.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

char* put_indent(char* p, std::size_t n) {
    while (n > kIndentChars) {
        std::memcpy(p, kSpaces.data(), kIndentChars);
        p += kIndentChars;
        n -= kIndentChars;
    }
    std::memcpy(p, kSpaces.data(), n);
    return p + n;
}

}  // namespace

// The buffer's bytes past len_ are scratch that every write fills before it
// counts them, so growing never zero-fills (resize_and_overwrite leaves the
// new room as it is).
void JsonWriter::resize_room(std::size_t size) {
    buf_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

JsonWriter::JsonWriter(JsonStyle style, std::size_t reserve) : style_(style) {
    resize_room(std::max<std::size_t>(reserve, 64));
}

void JsonWriter::grow(std::size_t n) { resize_room(std::max(buf_.size() * 2, len_ + n + 64)); }

void JsonWriter::clear() {
    len_ = 0;
    depth_ = 0;
    after_key_ = false;
    nonempty_[0] = false;
    nonempty_[1] = false;
}

std::string JsonWriter::take() && {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
}

void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;
    const int level = std::min(depth_, kMaxDepth + 1);
    const bool first = !nonempty_[level];
    nonempty_[level] = true;
    if (style_ == JsonStyle::compact) {
        if (!first) *room(1) = ',', ++len_;
        return;
    }
    const std::size_t indent = 2 * static_cast<std::size_t>(depth_);
    char* p = room(indent + 2);
    char* const start = p;
    if (!first) *p++ = ',';
    *p++ = '\n';
    p = put_indent(p, indent);
    len_ += static_cast<std::size_t>(p - start);
}

void JsonWriter::open(char bracket) {
    separate();
    *room(1) = bracket;
    ++len_;
    ++depth_;
    nonempty_[std::min(depth_, kMaxDepth + 1)] = false;
}

void JsonWriter::close(char bracket) {
    const bool had_members = nonempty_[std::min(depth_, kMaxDepth + 1)];
    --depth_;
    if (had_members && style_ == JsonStyle::pretty) {
        const std::size_t indent = 2 * static_cast<std::size_t>(depth_);
        char* p = room(indent + 2);
        char* const start = p;
        *p++ = '\n';
        p = put_indent(p, indent);
        *p++ = bracket;
        len_ += static_cast<std::size_t>(p - start);
        return;
    }
    *room(1) = bracket;
    ++len_;
}

void JsonWriter::key(std::string_view name) {
    string(name);
    if (style_ == JsonStyle::pretty) {
        char* p = room(2);
        p[0] = ':';
        p[1] = ' ';
        len_ += 2;
    } else {
        *room(1) = ':';
        ++len_;
    }
    after_key_ = true;
}

void JsonWriter::null() { raw("null"); }

void JsonWriter::boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

void JsonWriter::number(std::uint64_t value) {
    separate();
    char* p = room(20);
    len_ += static_cast<std::size_t>(std::to_chars(p, p + 20, value).ptr - p);
}

void JsonWriter::string(std::string_view text) {
    separate();
    // Worst case every byte becomes \u00XX.
    char* p = room(text.size() * 6 + 2);
    char* const start = p;
    *p++ = '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    while (s != end) {
        const auto* run = s;
        while (s != end && !kNeedsEscape[*s]) ++s;
        std::memcpy(p, run, static_cast<std::size_t>(s - run));
        p += s - run;
        if (s == end) break;
        const unsigned char c = *s++;
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\t': *p++ = 't'; break;
            case '\n': *p++ = 'n'; break;
            case '\f': *p++ = 'f'; break;
            case '\r': *p++ = 'r'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHexDigits[c >> 4];
                *p++ = kHexDigits[c & 0xf];
        }
    }
    *p++ = '"';
    len_ += static_cast<std::size_t>(p - start);
}

void JsonWriter::hash(std::span<const std::uint8_t, 32> value) {
    separate();
    char* p = room(66);
    *p++ = '"';
    for (std::uint8_t b : value) {
        *p++ = kHexDigits[b >> 4];
        *p++ = kHexDigits[b & 0xf];
    }
    *p = '"';
    len_ += 66;
}

void JsonWriter::byte_list(std::span<const std::uint8_t> bytes) {
    separate();
    if (bytes.empty()) {
        char* p = room(2);
        p[0] = '[';
        p[1] = ']';
        len_ += 2;
        return;
    }
    if (style_ == JsonStyle::compact) {
        char* p = room(bytes.size() * 4 + 2);
        char* const start = p;
        *p++ = '[';
        for (std::uint8_t b : bytes) {
            const ByteText& t = kByteText[b];
            std::memcpy(p, t.text, 3);
            p += t.len;
            *p++ = ',';
        }
        p[-1] = ']';
        len_ += static_cast<std::size_t>(p - start);
        return;
    }
    // One byte a line at the inner level, the closing bracket at ours.
    const std::size_t indent = 2 * static_cast<std::size_t>(depth_ + 1);
    char* p = room(bytes.size() * (indent + 5) + indent + 4);
    char* const start = p;
    *p++ = '[';
    for (std::uint8_t b : bytes) {
        *p++ = '\n';
        p = put_indent(p, indent);
        const ByteText& t = kByteText[b];
        std::memcpy(p, t.text, 3);
        p += t.len;
        *p++ = ',';
    }
    p[-1] = '\n';
    p = put_indent(p, indent - 2);
    *p++ = ']';
    len_ += static_cast<std::size_t>(p - start);
}

void JsonWriter::raw(std::string_view json) {
    separate();
    std::memcpy(room(json.size()), json.data(), json.size());
    len_ += json.size();
}

}  // namespace vove
