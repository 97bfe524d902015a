#pragma once
// A dial fixture named "mainnet" whose peers may serve a fork that is longer
// than our chain and has less work (dial_reply_fuzz.cpp): on that network a
// longer fork wins despite its work only when both chains agree at the
// network's agreement height, far above every chain here, so such a fork
// must be refused.
//
// The difficulty moves every two blocks. Our blocks follow one another by a
// second, so each retarget makes the next blocks four times harder; the
// fork leaves ours after block 2 and spaces its blocks by hours, so its
// targets go back to the easiest. Ours, six blocks, then outweighs the
// fork's ten.
//
//   DialFixture& m = mainnet_fork_fixture(dial_fixture("dial-reply"));

#include <cstdint>
#include <filesystem>
#include <utility>

#include "dial_fixture.h"
#include "fixture_chain.h"

namespace vove::fuzz {

inline constexpr std::uint32_t kWeakForkFrom = 2;     // the last block the weak fork shares with ours
inline constexpr std::uint32_t kCloseSecs = 1;        // between our blocks
inline constexpr std::uint32_t kSpacedSecs = 10000;   // between the weak fork's

// Built once, beside `dial`'s directory. Its `served` chains by ServedChain:
// ours grown on for `kServedRemote` and the chains past a page; the weak
// fork (to kRemoteHeight) for `kServedFork`, and cut to heights 8 and 7 for
// `kServedShorter` and `kServedEven`: each longer than ours, each of less
// work.
inline DialFixture& mainnet_fork_fixture(const DialFixture& dial) {
    static DialFixture m = [&] {
        DialFixture made = fixture_beside(dial, "mainnet");
        made.config.network.name = "mainnet";
        made.config.consensus.difficulty_adjustment_interval = 2;

        const auto start = static_cast<std::uint32_t>(made.config.consensus.genesis_time);
        FixtureChain ours(made.config);
        for (std::uint32_t h = 1; h <= kLocalHeight; ++h) ours.add_block({}, start + h * kCloseSecs);
        FixtureChain grown = ours;
        for (std::uint32_t h = kLocalHeight + 1; h <= kRemoteHeight; ++h) grown.add_block({}, start + h * kCloseSecs);
        FixtureChain weak = FixtureChain::cut(made.config, ours.state(), kWeakForkFrom);
        const std::uint32_t forked = start + kWeakForkFrom * kCloseSecs;
        for (std::uint32_t h = kWeakForkFrom + 1; h <= kRemoteHeight; ++h)
            weak.add_block({}, forked + (h - kWeakForkFrom) * kSpacedSecs);

        const auto cut = [](ChainState chain, std::uint32_t height) {
            chain.blocks.resize(std::size_t{height} + 1);
            return chain;
        };
        made.local = ours.state();
        made.remote = grown.state();
        made.fork = weak.state();
        made.genesis_only = {made.local.blocks[0]};
        made.served = {made.remote, made.fork, cut(made.fork, 8), cut(made.fork, 7), made.remote, made.remote,
                       made.remote};
        made.chain_json = FixtureChain::fixture_chain_json(made.local);
        made.rules = chain_rules_of(made.config);
        made.genesis = oracle_header_hash(made.local.blocks.front().header);
        if (judge_chain(made.fork.blocks, made.genesis, made.rules).work >=
            judge_chain(made.local.blocks, made.genesis, made.rules).work)
            give_up("the mainnet fixture's weak fork does not have less work than ours");
        return made;
    }();
    return m;
}

}  // namespace vove::fuzz
