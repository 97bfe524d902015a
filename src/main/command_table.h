#pragma once
// The command vocabulary: every command word, its positional parameters and
// their defaults, the usage text, and the dispatch to the owning subsystem's
// handler.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "util/error.h"

namespace vove {

enum class ParamKind : std::uint8_t {
    Required,     // absent: the command's usage line is the error
    Defaulted,    // absent: the default text
    Absent,       // absent: none
    BlockCount,   // defaulted, then parsed here as a decimal u32
};

struct ParamSpec {
    ParamKind kind;
    std::string_view default_text = {};
};

// The arguments of one call, after defaults are filled in.
struct BoundArgs {
    std::vector<std::optional<std::string>> texts;  // one per parameter, in order
    std::uint32_t blocks = 0;                       // the parsed block count, when the command has one

    // The text of a parameter that is present (required or defaulted).
    const std::string& text(std::size_t i) const { return *texts[i]; }
    const std::optional<std::string>& maybe(std::size_t i) const { return texts[i]; }
};

struct CommandSpec {
    std::string_view word;
    std::string_view usage_entry;  // its entry in the usage text; empty: not listed
    std::string_view usage_line;   // the error when a required parameter is missing
    std::vector<ParamSpec> params;
    Status (*run)(const Config&, const BoundArgs&);
};

// The forty-seven commands in usage-text order, the unlisted ones last.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view word);

// Fills a command's parameters from the elements after the command word.
Result<BoundArgs> bind_arguments(const CommandSpec& command, std::span<const std::string> args);

// The three lines of the usage text, each ended by a newline.
std::string usage_text(std::string_view config_path);
void print_usage(std::string_view config_path);

// Runs the command named by args[0] (usage text for none, "help", "--help").
Status dispatch_command(const Config& config, std::string_view config_path, std::span<const std::string> args);

}  // namespace vove
