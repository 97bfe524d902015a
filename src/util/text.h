#pragma once
// The shared text parsers and formatters: Unicode white-space trimming, the
// one hex decoder, the standard unsigned-integer parse and u128 text. Every
// subsystem uses these; none writes its own.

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

namespace vove {

using u128 = unsigned __int128;
using Bytes = std::vector<std::uint8_t>;

// Trims Unicode White_Space (UTF-8 encoded) from both ends.
std::string_view trim_ws(std::string_view text);
// Byte length of the Unicode White_Space code point that starts the text, or 0.
std::size_t leading_ws_length(std::string_view text);
// True when the whole text is Unicode white space (or empty).
bool is_all_ws(std::string_view text);
// Copies with the ASCII letters a-z (A-Z) changed case; every other byte,
// including non-ASCII UTF-8, is kept.
std::string to_ascii_upper(std::string_view text);
std::string to_ascii_lower(std::string_view text);

// Hex of either case, two digits a byte. Messages: "Odd number of digits"
// (checked first), "Invalid character 'c' at position N".
Result<Bytes> decode_hex(std::string_view text);
// Decodes into a fixed-size buffer; fails with `wrong_length` when the decoded
// length differs from out.size().
Status decode_hex_into(std::string_view text, std::span<std::uint8_t> out,
                       std::string_view wrong_length);
std::string encode_hex(std::span<const std::uint8_t> bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

inline constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kIntInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kIntTooLarge = "number too large to fit in target type";

template <class T>
concept UnsignedWord = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
                       std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
                       std::same_as<T, u128>;

namespace detail {
// Parses into u128 with the given maximum; the public template narrows.
Result<u128> parse_unsigned_max(std::string_view text, unsigned radix, u128 max);
}  // namespace detail

// The standard unsigned parse: no trimming, one optional leading "+", digits of
// the radix; the first bad digit or the first overflowing digit decides.
template <UnsignedWord T>
Result<T> parse_unsigned(std::string_view text, unsigned radix = 10) {
    auto parsed = detail::parse_unsigned_max(text, radix, static_cast<u128>(static_cast<T>(~T{})));
    if (!parsed) return std::unexpected<Error>(std::move(parsed).error());
    return static_cast<T>(*parsed);
}

std::string format_u128(u128 value);

// Concatenates strings, string views, characters and integers into one string.
namespace detail {
inline void cat_one(std::string& out, std::string_view s) { out += s; }
inline void cat_one(std::string& out, const std::string& s) { out += s; }
inline void cat_one(std::string& out, const char* s) { out += s; }
inline void cat_one(std::string& out, char c) { out += c; }
inline void cat_one(std::string& out, u128 v) { out += format_u128(v); }
template <std::integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void cat_one(std::string& out, I v) {
    out += std::to_string(v);
}
}  // namespace detail

template <class... Args>
std::string cat(const Args&... args) {
    std::string out;
    (detail::cat_one(out, args), ...);
    return out;
}

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD so any text can go into JSON output.
std::string to_valid_utf8(std::string_view text);
// Splits at every `separator`; empty pieces count, so "a||" gives three pieces.
std::vector<std::string_view> split_fields(std::string_view text, char separator);

// The code point encoded at the start of `text` and its length in bytes;
// none for an invalid, overlong, surrogate or truncated sequence.
struct Utf8CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};
std::optional<Utf8CodePoint> decode_utf8_code_point(std::string_view text);

// The text split at every `sep` into exactly N fields (empty ones count,
// also after a trailing separator), or none when it has more or fewer.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_exact(std::string_view text, char sep) {
    std::array<std::string_view, N> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) return std::nullopt;
        fields[i] = text.substr(start, at - start);
        start = at + 1;
    }
    fields[N - 1] = text.substr(start);
    if (fields[N - 1].find(sep) != std::string_view::npos) return std::nullopt;
    return fields;
}

}  // namespace vove
