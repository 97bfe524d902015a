#pragma once
// Inputs read as lines, for the harnesses whose input is a script of lines
// (dial_reply, official_catch_up): cut after each line feed, compared
// without it, and joined back after an edit.

#include <string>
#include <string_view>
#include <vector>

namespace vove::fuzz {

// The input cut after each line feed; the last piece may have none.
inline std::vector<std::string> lines_of(std::string_view input) {
    std::vector<std::string> lines;
    while (!input.empty()) {
        const auto nl = input.find('\n');
        const std::size_t n = nl == std::string_view::npos ? input.size() : nl + 1;
        lines.emplace_back(input.substr(0, n));
        input.remove_prefix(n);
    }
    return lines;
}

// A line without its line feed.
inline std::string_view bare(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
}

// The lines as one input again; a line moved before the last keeps its end.
inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string input;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        input += lines[i];
        if (i + 1 < lines.size() && !lines[i].ends_with('\n')) input += '\n';
    }
    return input;
}

}  // namespace vove::fuzz
