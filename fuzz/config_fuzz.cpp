// The configuration: parse_config_text on arbitrary text, then what every
// run does with it (network presets, validation).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "commands/config_checks.h"
#include "config/config.h"
#include "driver.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto parsed = parse_config_text(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    Config config = *parsed;
    apply_network_presets(config);
    Config twice = config;
    apply_network_presets(twice);
    check(twice == config, "network presets are not idempotent");
    auto valid = validate_config(config);
    if (!valid) {
        check(!valid.error().display().empty(), "empty validation message");
        return;
    }
    accepted();
}

namespace {

// The byte offset of a parser position (line and column counted from 1, the
// column in characters): the edit changes the input's own text there.
std::size_t offset_of(std::string_view text, const toml::source_position& at) {
    std::size_t offset = 0;
    for (toml::source_index line = 1; line < at.line; ++line) {
        const std::size_t eol = text.find('\n', offset);
        if (eol == std::string_view::npos) return text.size();
        offset = eol + 1;
    }
    for (toml::source_index column = 1; column < at.column && offset < text.size() && text[offset] != '\n'; ++column) {
        ++offset;  // past a character's lead byte, then its continuation bytes
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xc0) == 0x80) ++offset;
    }
    return offset;
}

// A TOML basic string holding `value`, every control character escaped.
std::string toml_string(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// A structure-aware mutation: parse the TOML, then change, remove or retype
// one value in the input's own text, written here rather than by the TOML
// library's writer, so every byte around it stays as it was.
bool custom_mutate(std::string& input, std::uint64_t random) {
    toml::table doc;
    try {
        doc = toml::parse(input);
    } catch (const std::exception&) {
        return false;
    }
    std::mt19937_64 rng(random);
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    // A value where it stands, and where its key begins when a table holds it
    // (what goes when it is removed).
    struct Slot {
        const toml::node* value;
        std::optional<toml::source_position> key;
    };
    std::vector<Slot> slots;
    std::vector<const toml::node*> stack{&doc};
    while (!stack.empty()) {
        const toml::node* n = stack.back();
        stack.pop_back();
        // A table opened by a header has no place of its own to write a value at.
        const auto takes = [](const toml::node& v) { return !v.is_table() || v.as_table()->is_inline(); };
        if (const auto* t = n->as_table()) {
            for (const auto& [k, v] : *t) {
                if (takes(v)) slots.push_back(Slot{&v, k.source().begin});
                stack.push_back(&v);
            }
        } else if (const auto* a = n->as_array()) {
            for (const toml::node& v : *a) {
                if (takes(v)) slots.push_back(Slot{&v, std::nullopt});
                stack.push_back(&v);
            }
        }
    }
    if (slots.empty()) return false;
    const Slot slot = slots[below(slots.size())];
    const toml::source_region& where = slot.value->source();
    const std::size_t begin = offset_of(input, where.begin);
    const std::size_t end = offset_of(input, where.end);
    if (end < begin) return false;
    static const std::int64_t kInts[] = {0, 1, -1, 2, 18, 60, 64, 65, 100, 101, 255, 256, 1023, 1024, 10000,
                                         10001, 65535, 65536, 4294967295ll, 4294967296ll, INT64_MAX, INT64_MIN};
    static const char* const kStrings[] = {
        "", " ", "mainnet", "testnet", "regtest", "0x", "0x1d00ffff", "0xffffffff", "0x100000000", "4294967296",
        "zav118fe572513a12bb8c68b234835a4208ce80f56d45a5680c2", "105000000000000000000000000",
        "105000000000000000000000001", "+1", "-1", "\xc2\xa0x", "Zav.ZAV.", "zav", "rzav", "a.zav",
        "340282366920938463463374607431768211456"};
    // Dates and times of each form, which only a mistyped key's message prints.
    static const char* const kDates[] = {"1979-05-27T07:32:00.999999-07:00", "1979-05-27 07:32:00Z",
                                         "1979-05-27T00:32:00", "1979-05-27", "07:32:00.5", "0000-01-01T00:00:00+23:59"};
    std::string value;
    std::size_t from = begin;
    switch (below(8)) {
        case 0: value = std::to_string(kInts[below(std::size(kInts))]); break;
        case 1: value = toml_string(kStrings[below(std::size(kStrings))]); break;
        case 2: value = below(2) == 0 ? "true" : "false"; break;
        case 3:  // the key and its value go, or the element of an array
            if (slot.key) from = std::min(begin, offset_of(input, *slot.key));
            break;
        case 4: value = "1.5"; break;
        case 5: value = "[\"x\", 1]"; break;
        case 6: {
            const auto* s = slot.value->as_string();
            if (s == nullptr) return false;
            std::string text = s->get();
            text.insert(below(text.size() + 1), kStrings[below(std::size(kStrings))]);
            value = toml_string(text);
            break;
        }
        default: value = kDates[below(std::size(kDates))]; break;
    }
    input.replace(from, end - from, value);
    return true;
}

}  // namespace vove::fuzz
