#pragma once
// The dial fixture of a "testnet" node that already holds most of the way
// to its network's rule heights: its chain (schedule_configs.h's chain to
// 3500, on regtest bits) cut at kHeightsLocal, so that one page from its
// next height crosses the first per-block retarget (3330) and Rurud
// (3420). A page from the next height is one the node must take
// (take_judge.h); a node that had to sync to 3330 first would spend longer
// than a pass's budget on a sanitized build before it met either height.
//
//   DialFixture& high = testnet_heights_fixture(dial);   // once per process, beside dial's

#include <cstdint>
#include <filesystem>

#include "dial_fixture.h"
#include "fixture_chain.h"
#include "schedule_configs.h"

namespace vove::fuzz {

inline constexpr std::uint32_t kHeightsLocal = 3300;

// Built once, beside `dial`'s directory, on its configuration. Its
// `served` chains by ServedChain: the chain to 3500 for `kServedRemote`;
// for `kServedFork`, the same to 3329 and a block at 3330 with the bits of
// the interval rule, where the per-block one holds: a node that starts
// that rule late takes it, and the judge refuses the chain that holds it;
// for `kServedLong`, the chain grown past a full page from ours (a peer
// that greets with its tip keeps a pass reading after the page to 3500,
// so the pass answers the probe that makes the page a take); the chain to
// 3500 for the others.
inline DialFixture& testnet_heights_fixture(const DialFixture& dial) {
    static DialFixture t = [&] {
        DialFixture made = fixture_beside(dial, "testnet-heights");

        const FixtureChain high = testnet_heights_chain(FixtureChain::cut(made.config, dial.local, kLocalHeight));
        static_assert(kHeightsLocal < kTestnetForkHeights.per_block_retarget &&
                      kTestnetHeightsTip - kHeightsLocal <= 500);
        check(kTestnetHeightsTip - kHeightsLocal <= made.config.p2p.max_blocks_per_message,
              "the testnet chain's blocks past ours do not fit one page");
        made.local = FixtureChain::cut(made.config, high.state(), kHeightsLocal).state();
        made.remote = high.state();
        made.fork = testnet_late_retarget_chain(made.config, high.state()).state();
        made.genesis_only = {made.local.blocks[0]};
        const FixtureChain long_chain = testnet_heights_chain(high, kHeightsLocal + kLongBlocks);
        made.served = {made.remote, made.fork, made.remote, made.remote, made.remote, long_chain.state(), made.remote};
        made.chain_json = FixtureChain::fixture_chain_json(made.local);
        made.rules = chain_rules_of(made.config);
        made.genesis = oracle_header_hash(made.local.blocks.front().header);
        return made;
    }();
    return t;
}

}  // namespace vove::fuzz
