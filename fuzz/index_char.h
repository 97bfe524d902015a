#pragma once
// An index of a fixture's list written as one character of an input line:
// '0'..'9', then 'a'..'z' for 10 to 35, then 'A'..'Z' for 36 to 61.
//
//   index_char(37) == 'B';  char_index('B', 40) == 37;  char_index('B', 30) is none

#include <cstddef>
#include <optional>

namespace vove::fuzz {

inline constexpr std::size_t kIndexChars = 62;

inline char index_char(std::size_t i) {
    if (i < 10) return static_cast<char>('0' + i);
    if (i < 36) return static_cast<char>('a' + (i - 10));
    return static_cast<char>('A' + (i - 36));
}

// The index `c` writes when it is below `count`.
inline std::optional<std::size_t> char_index(char c, std::size_t count) {
    std::size_t i = count;
    if (c >= '0' && c <= '9') i = static_cast<std::size_t>(c - '0');
    else if (c >= 'a' && c <= 'z') i = static_cast<std::size_t>(c - 'a') + 10;
    else if (c >= 'A' && c <= 'Z') i = static_cast<std::size_t>(c - 'A') + 36;
    if (i >= count) return std::nullopt;
    return i;
}

}  // namespace vove::fuzz
