#include "util/text.h"

#include <array>

namespace vove {
namespace {

// Length of the UTF-8 encoded White_Space code point at the start of s, or 0.
std::size_t ws_prefix_len(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
    if (s.size() >= 2 && b0 == 0xc2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b1 == 0x85 || b1 == 0xa0) return 2;  // U+0085, U+00A0
    }
    if (s.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;  // U+1680
        if (b0 == 0xe2 && b1 == 0x80) {
            // U+2000..U+200A, U+2028, U+2029, U+202F
            if ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) return 3;
        }
        if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;  // U+205F
        if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Length of the White_Space code point that ends s, or 0.
std::size_t ws_suffix_len(std::string_view s) {
    if (s.empty()) return 0;
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) return ws_prefix_len(s.substr(s.size() - 1));
    for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
        if (s.size() >= len && ws_prefix_len(s.substr(s.size() - len)) == len) return len;
    }
    return 0;
}

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Error invalid_hex_char(std::string_view text, std::size_t pos) {
    // The offending byte shown as a character literal of that code point
    // (bytes above 0x7f read as U+0080..U+00FF), control characters escaped.
    static constexpr char digits[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(text[pos]);
    std::string shown;
    if (b == '\'') shown = "\\'";
    else if (b == '\\') shown = "\\\\";
    else if (b == '\n') shown = "\\n";
    else if (b == '\r') shown = "\\r";
    else if (b == '\t') shown = "\\t";
    else if (b == 0) shown = "\\0";
    else if (b < 0x20 || (b >= 0x7f && b <= 0x9f) || b == 0xad) {
        shown = "\\u{";
        if (b >= 0x10) shown += digits[b >> 4];
        shown += digits[b & 0xf];
        shown += "}";
    } else if (b < 0x80) {
        shown = std::string(1, static_cast<char>(b));
    } else {
        shown += static_cast<char>(0xc0 | (b >> 6));
        shown += static_cast<char>(0x80 | (b & 0x3f));
    }
    return Error(cat("Invalid character '", shown, "' at position ", pos));
}

}  // namespace

std::string_view trim_ws(std::string_view text) {
    while (std::size_t n = ws_prefix_len(text)) text.remove_prefix(n);
    while (std::size_t n = ws_suffix_len(text)) text.remove_suffix(n);
    return text;
}

std::size_t leading_ws_length(std::string_view text) { return ws_prefix_len(text); }

bool is_all_ws(std::string_view text) { return trim_ws(text).empty(); }

std::string to_ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Each byte's digit value, -1 for a byte that is no hex digit.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
    std::array<std::int8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<std::int8_t>(hex_value(static_cast<char>(c)));
    return table;
}();

Status decode_hex_into(std::string_view text, std::span<std::uint8_t> out,
                       std::string_view wrong_length) {
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    // Hashes, keys and signatures are decoded by the million when a chain
    // is opened: the common case of the right length and only digits runs
    // without a branch per digit; anything else is walked again below to
    // name the first fault.
    if (text.size() / 2 == out.size()) {
        const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
        int bad = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int hi = kHexDigits[digits[2 * i]];
            const int lo = kHexDigits[digits[2 * i + 1]];
            bad |= hi | lo;
            out[i] = static_cast<std::uint8_t>(((hi & 0xf) << 4) | (lo & 0xf));
        }
        if (bad >= 0) return {};
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]);
        if (hi < 0) return fail(invalid_hex_char(text, i));
        const int lo = hex_value(text[i + 1]);
        if (lo < 0) return fail(invalid_hex_char(text, i + 1));
        if (i / 2 < out.size()) out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    if (text.size() / 2 != out.size()) return fail(std::string(wrong_length));
    return {};
}

Result<Bytes> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    Bytes out(text.size() / 2);
    VOVE_CHECK(decode_hex_into(text, out, ""));
    return out;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * 2);
    char* p = out.data() + start;
    for (std::uint8_t b : bytes) {
        *p++ = digits[b >> 4];
        *p++ = digits[b & 0xf];
    }
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

namespace detail {

Result<u128> parse_unsigned_max(std::string_view text, unsigned radix, u128 max) {
    if (text.empty()) return fail(std::string(kIntEmpty));
    if (text == "+" || text == "-") return fail(std::string(kIntInvalidDigit));
    if (text.front() == '+') text.remove_prefix(1);
    u128 value = 0;
    for (char c : text) {
        const int d = hex_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return fail(std::string(kIntInvalidDigit));
        if (value > (max - static_cast<u128>(d)) / radix) return fail(std::string(kIntTooLarge));
        value = value * radix + static_cast<u128>(d);
    }
    return value;
}

}  // namespace detail

std::string format_u128(u128 value) {
    if (value == 0) return "0";
    std::array<char, 40> buf{};
    std::size_t pos = buf.size();
    while (value != 0) {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(buf.data() + pos, buf.size() - pos);
}

std::optional<Utf8CodePoint> decode_utf8_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) return Utf8CodePoint{b0, 1};
    if ((b0 & 0xe0) == 0xc0) len = 2, min = 0x80;
    else if ((b0 & 0xf0) == 0xe0) len = 3, min = 0x800;
    else if ((b0 & 0xf8) == 0xf0) len = 4, min = 0x10000;
    if (len == 0 || len > text.size()) return std::nullopt;
    char32_t cp = len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if ((b & 0xc0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
    return Utf8CodePoint{cp, len};
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto cp = decode_utf8_code_point(text.substr(i));
    return cp ? cp->length : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII runs are the common case of marker records.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = utf8_sequence_length(text, i);
        if (len != 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

std::vector<std::string_view> split_fields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace vove
