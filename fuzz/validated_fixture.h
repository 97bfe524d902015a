#pragma once
// The chain the chain-validated harness reads its record and snapshot
// against, and the chain.json identity they are bound to: a fixed one, so
// the files `file_seeds` writes vouch in every run of the harness.
//
//   const ValidatedFixture f = make_validated_fixture().value();
//   validated_snapshot_bytes(f.state, f.identity, f.config);   // what vove writes

#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "platform/files.h"
#include "claim_fixtures.h"
#include "fixture_chain.h"
#include "regtest_config.h"
#include "schedule_configs.h"
#include "util/error.h"

namespace vove::fuzz {

struct ValidatedFixture {
    Config config;
    ChainState state;  // 7 blocks above genesis (the last two a Rurud campaign's), one payment waiting
    platform::FileIdentity identity;
};

inline Result<ValidatedFixture> make_validated_fixture() {
    ValidatedFixture f;
    f.config = shipped_regtest_config();
    f.config.consensus.coinbase_maturity = 1;
    FixtureChain chain(f.config);
    for (int i = 0; i < 5; ++i) chain.add_block();
    // Vaults and claims of them (claim_fixtures.h), paid from the coinbases
    // of blocks 2 to 5.
    {
        const ChainRules rules = chain_rules_of(f.config);
        const RuleBlockSource source{f.config, rules, chain.state(), {2, 3, 4, 5}, 5, {}};
        const RuleBlockMaker maker(source);
        std::vector<RuleBlock> pages = rurud_pages(maker, source);
        for (Block& block : pages.front().page) chain.push(std::move(block));
    }
    const Transaction waiting = chain.pay(chain.coinbase_coin(1), chain.own_script(), {1000000}, 100000);
    chain.state().mempool.push_back(waiting);
    f.state = chain.state();
    f.identity = platform::FileIdentity{2049, 917504, 4321, 1'700'000'000'123'456'789, 1'700'000'000'987'654'321};
    return f;
}

// The same over the short schedule (schedule_configs.h: halvings and
// retargets within its 26 blocks), bound to an identity of its own.
inline Result<ValidatedFixture> make_schedule_validated_fixture() {
    ValidatedFixture f;
    f.config = schedule_config(shipped_regtest_config());
    f.state = schedule_chain(f.config).state();
    f.identity = platform::FileIdentity{2049, 917505, 8642, 1'710'000'000'123'456'789, 1'710'000'000'987'654'321};
    return f;
}

}  // namespace vove::fuzz
