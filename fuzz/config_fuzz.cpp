// The configuration: parse_config_text on arbitrary text, then what every
// run does with it (network presets, validation).

#include <cstdint>
#include <random>
#include <sstream>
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

// A structure-aware mutation: parse the TOML, change, remove or retype one
// value, write the document back.
bool custom_mutate(std::string& input, std::uint64_t random) {
    toml::table doc;
    try {
        doc = toml::parse(input);
    } catch (const std::exception&) {
        return false;
    }
    std::mt19937_64 rng(random);
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    struct Slot {
        toml::table* table;
        std::string key;
        toml::array* array;
        std::size_t index;
    };
    std::vector<Slot> slots;
    std::vector<toml::node*> stack{&doc};
    while (!stack.empty()) {
        toml::node* n = stack.back();
        stack.pop_back();
        if (auto* t = n->as_table()) {
            for (auto& [k, v] : *t) {
                slots.push_back(Slot{t, std::string(k.str()), nullptr, 0});
                stack.push_back(&v);
            }
        } else if (auto* a = n->as_array()) {
            for (std::size_t i = 0; i < a->size(); ++i) {
                slots.push_back(Slot{nullptr, {}, a, i});
                stack.push_back(a->get(i));
            }
        }
    }
    if (slots.empty()) return false;
    const Slot slot = slots[below(slots.size())];
    static const std::int64_t kInts[] = {0, 1, -1, 2, 18, 60, 64, 65, 100, 101, 255, 256, 1023, 1024, 10000,
                                         10001, 65535, 65536, 4294967295ll, 4294967296ll, INT64_MAX, INT64_MIN};
    static const char* const kStrings[] = {
        "", " ", "mainnet", "testnet", "regtest", "0x", "0x1d00ffff", "0xffffffff", "0x100000000", "4294967296",
        "zav118fe572513a12bb8c68b234835a4208ce80f56d45a5680c2", "105000000000000000000000000",
        "105000000000000000000000001", "+1", "-1", "\xc2\xa0x", "Zav.ZAV.", "zav", "rzav", "a.zav",
        "340282366920938463463374607431768211456"};
    auto assign = [&](auto&& value) {
        if (slot.table != nullptr) slot.table->insert_or_assign(slot.key, std::forward<decltype(value)>(value));
        else slot.array->replace(slot.array->cbegin() + static_cast<std::ptrdiff_t>(slot.index),
                                 std::forward<decltype(value)>(value));
    };
    switch (below(7)) {
        case 0: assign(kInts[below(std::size(kInts))]); break;
        case 1: assign(std::string(kStrings[below(std::size(kStrings))])); break;
        case 2: assign(below(2) == 0); break;
        case 3:
            if (slot.table != nullptr) slot.table->erase(slot.key);
            else slot.array->erase(slot.array->cbegin() + static_cast<std::ptrdiff_t>(slot.index));
            break;
        case 4: assign(1.5); break;
        case 5: assign(toml::array{std::string("x"), 1}); break;
        case 6: {
            const toml::node* n = slot.table != nullptr ? slot.table->get(slot.key) : slot.array->get(slot.index);
            if (const auto* s = n != nullptr ? n->as_string() : nullptr) {
                std::string text = s->get();
                text.insert(below(text.size() + 1), kStrings[below(std::size(kStrings))]);
                assign(std::move(text));
            }
            break;
        }
    }
    std::ostringstream out;
    out << doc;
    input = out.str();
    return true;
}

}  // namespace vove::fuzz
