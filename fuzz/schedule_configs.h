#pragma once
// Configurations and chains whose numbers bring the schedule rules within a
// short fixture: a halving every few blocks, a retarget every four, block
// spacings on both sides of the target, inside the clamps and at them; and
// a "testnet" chain long enough to cross that network's rule heights (the
// per-block retarget, Rurud). Every block is made by FixtureChain, its bits
// and its claim worked out by the judge (chain_oracle.h), so a node that
// refuses one of them differs from the judge on a rule the shipped
// configurations never let a short chain reach.
//
//   const Config config = schedule_config(shipped_regtest_config());
//   const ChainState chain = schedule_chain(config).state();
//   FixtureChain high = testnet_heights_chain(local_testnet_chain);

#include <cstdint>
#include <vector>

#include "config/config.h"
#include "config/fork_heights.h"
#include "chain_oracle.h"
#include "driver.h"
#include "fixture_chain.h"

namespace vove::fuzz {

// Six blocks to a halving, four to a retarget: the chain below halves four
// times and retargets six times.
inline constexpr std::uint64_t kScheduleHalving = 6;
inline constexpr std::uint64_t kScheduleInterval = 4;
inline constexpr std::uint64_t kScheduleFactor = 4;
// Its own genesis time, so its genesis block (and with it every chain of
// these rules) is told apart from the regtest one by block 0 alone.
inline constexpr std::uint64_t kScheduleGenesisTime = 1'710'000'000;
inline constexpr std::uint32_t kScheduleHeight = 26;

// `base` with the short schedule, coinbases spendable a block on.
inline Config schedule_config(Config base) {
    base.consensus.coinbase_maturity = 1;
    base.consensus.subsidy_halving_interval = kScheduleHalving;
    base.consensus.difficulty_adjustment_interval = kScheduleInterval;
    base.consensus.difficulty_max_adjustment_factor = kScheduleFactor;
    base.consensus.genesis_time = kScheduleGenesisTime;
    return base;
}

// The header times of blocks 1..kScheduleHeight, a window of four each
// (target spacing 60 s, so 240 s expected, clamped to 60..960 s):
//   1-4    20 s apart: 80 s, faster, inside the clamp (the target a third)
//   5-8    5 s apart: 20 s, faster, at the clamp (a quarter)
//   9-12   100 s apart: 400 s, slower, inside the clamp (5/3)
//   13-16  1000 s apart: 4000 s, slower, at the clamp (four times)
//   17-20  going back 50 s a block: a window that ends before it starts
//          (a quarter)
//   21-26  30 s apart: 120 s, faster, inside the clamp (a half).
// Where a window lies inside the clamps, one a block shorter or longer has
// another span (the spacing changes at its first block).
inline std::vector<std::uint32_t> schedule_times(std::uint32_t genesis) {
    std::vector<std::uint32_t> t{genesis};
    for (std::uint32_t h = 1; h <= kScheduleHeight; ++h) {
        const std::uint32_t prev = t.back();
        if (h <= 4) t.push_back(prev + 20);
        else if (h <= 8) t.push_back(prev + 5);
        else if (h <= 12) t.push_back(prev + 100);
        else if (h <= 16) t.push_back(prev + 1000);
        else if (h <= 20) t.push_back(prev - 50);
        else t.push_back(prev + 30);
    }
    return t;
}

// The chain of the short schedule: kScheduleHeight blocks at the times
// above, with payments whose fees the coinbase claims beside a halved
// subsidy (heights 7 and 13, each the first of its halving) and one at the
// last full one (6).
inline FixtureChain schedule_chain(const Config& config) {
    check(config.consensus.subsidy_halving_interval == kScheduleHalving &&
              config.consensus.difficulty_adjustment_interval == kScheduleInterval,
          "the schedule chain needs the schedule configuration");
    FixtureChain chain(config);
    const std::vector<std::uint32_t> times = schedule_times(static_cast<std::uint32_t>(config.consensus.genesis_time));
    for (std::uint32_t h = 1; h <= kScheduleHeight; ++h) {
        std::vector<Transaction> txs;
        if (h == 6 || h == 7 || h == 13)
            txs.push_back(chain.pay(chain.coinbase_coin(h - 5), chain.own_script(), {1000000}, 150000 + h));
        chain.add_block(std::move(txs), times[h]);
    }
    return chain;
}

// How far the testnet chain reaches: past the per-block retarget (3330) and
// Rurud (3420), within one page of the heights fixture's tip
// (testnet_heights_fixture.h).
inline constexpr std::uint32_t kTestnetHeightsTip = 3500;

// `chain` (a "testnet" chain on regtest bits, a 60 s spacing and the
// shipped interval of 2016) grown to kTestnetHeightsTip, its times chosen
// so the bits move where the rules change:
//   - to 2016, 45 s apart: the interval retarget at 2017 (window 0..2016)
//     makes the target three quarters of the limit;
//   - 3310-3329 50 s apart: the first per-block retarget (3330, window
//     3309..3329) moves the bits, where the interval rule would keep them;
//   - to 3339 50 s apart: harder each block;
//   - 3340 6000 s on: the windows that hold it are clamped at four times,
//     back to the limit;
//   - 3360 20000 s back: the window that ends there ends before it starts
//     (a quarter), and the one that starts there clamps the other way;
//   - 60 s apart otherwise.
// Grown to `tip` instead where a longer chain is wanted.
inline FixtureChain testnet_heights_chain(FixtureChain chain, std::uint32_t tip = kTestnetHeightsTip) {
    const ForkHeights& testnet = kTestnetForkHeights;
    check(chain.rules().network == "testnet" && testnet.per_block_retarget < testnet.blast &&
              testnet.blast < tip,
          "the testnet chain needs a testnet configuration and its rule heights below its tip");
    std::uint32_t time = chain.state().blocks.back().header.time;
    while (chain.next_height() <= tip) {
        const std::uint32_t h = chain.next_height();
        if (h <= 2016) time += 45;
        else if (h >= 3310 && h <= 3339) time += 50;
        else if (h == 3340) time += 6000;
        else if (h == 3360) time -= 20000;
        else if (h == 3361) time += 20120;
        else time += 60;
        chain.add_block({}, time);
    }
    return chain;
}

// `testnet` (testnet_heights_chain) cut to the block below the first
// per-block retarget, and a block there sealed with the bits the interval
// rule would give it (the tip's): a node that starts retargeting a block
// late takes it, the judge refuses it.
inline FixtureChain testnet_late_retarget_chain(const Config& config, const ChainState& testnet) {
    const std::uint32_t first = kTestnetForkHeights.per_block_retarget;
    FixtureChain chain = FixtureChain::cut(config, testnet, first - 1);
    Block late = chain.make_block({}, testnet.blocks.at(first).header.time);
    const std::uint32_t interval_bits = chain.state().blocks.back().header.bits;
    check(late.header.bits != interval_bits, "the first per-block retarget keeps the bits");
    late.header.bits = interval_bits;
    seal_fully(late);
    chain.push(std::move(late));
    return chain;
}

}  // namespace vove::fuzz
