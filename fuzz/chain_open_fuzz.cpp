// What a run does with a chain.json that parses: the fast loader's
// structural checks and the full replay, under the regtest configuration
// (trivial proof of work, so mutated headers still reach the later rules)
// with a coinbase maturity of one block, so a short seed chain holds spends.

#include <cstdlib>
#include <string>

#include "commands/config_checks.h"
#include "config/config.h"
#include "json_support.h"
#include "ledger/chain_open.h"
#include "ledger/storage.h"
#include "lib/features.h"

#ifndef VOVE_FUZZ_SOURCE_DIR
#define VOVE_FUZZ_SOURCE_DIR "."
#endif

namespace vove::fuzz {
namespace {

const Config& regtest_config() {
    static const Config config = [] {
        auto c = load_config(std::string(VOVE_FUZZ_SOURCE_DIR) + "/config/regtest.toml");
        if (!c) {
            std::fprintf(stderr, "fuzz: %s\n", c.error().display_chain().c_str());
            std::exit(2);
        }
        c->consensus.coinbase_maturity = 1;
        return *c;
    }();
    return config;
}

}  // namespace

void run_one(std::string_view input) {
    const Config& config = regtest_config();
    auto parsed = parse_chain_json(input);
    if (!parsed) return;
    auto fast = restore_chain_from_persisted(*parsed, config);
    auto full = rebuild_chain_state(std::move(*parsed), config, feature_hooks());
    if (full) accepted();
    if (fast) (void)chain_json_text(*fast);
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
