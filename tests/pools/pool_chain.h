#pragma once
// A regtest chain with cheap pools, connected block by block through the
// program's own rules, for the pool tests that need a chain.

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/tx_checks.h"
#include "pool_fixture.h"
#include "pools/fold.h"
#include "pools/hooks.h"
#include "pools/records.h"
#include "support/chains.h"
#include "support/synthetic_pools.h"

namespace vove::testing {


// The value, or the test stops with the error.
template <class T>
T must(Result<T> r) {
    if (!r) {
        ADD_FAILURE() << r.error().display_chain();
        std::abort();
    }
    return std::move(*r);
}

inline Config cheap_pools() {
    Config c = testing::pool_config();
    c.consensus.coinbase_maturity = 1;
    c.pools.base_create_atoms = 10'000;
    c.pools.capacity_step_atoms = 4'000;
    c.pools.base_capacity_slots = 2;
    c.pools.capacity_step_slots = 2;
    c.pools.max_capacity_slots = 6;
    c.pools.share_window_blocks = 10;
    c.pools.share_stale_blocks = 2;
    return c;
}

// A synthetic chain with the real rules' view of it kept beside.
class PoolChain {
public:
    explicit PoolChain(Config c) : config(std::move(c)), chain(*SyntheticChain::start(config)) {
        held = testing::loaded(chain.state(), config);
        for (int i = 0; i < 3; ++i) next({});
    }

    Config config;
    SyntheticChain chain;
    LoadedChain held;
    std::vector<OutPoint> coins;  // unspent coinbase outputs of the miner

    std::uint32_t tip() const { return chain_tip_height(held.state); }
    const PoolFold& fold() const { return held.features.get<PoolFold>(); }

    Status connect(const Block& block) {
        VOVE_CHECK(connect_block(held, block, config));
        VOVE_CHECK(chain.push(block));
        if (!find_pool_block_marker(block.transactions))
            coins.push_back(outpoint_of(block.transactions[0], 0));
        return {};
    }
    // The error of a block with `txs` at the next height, or "".
    std::string refusal(std::vector<Transaction> txs) {
        Block block = must(chain.make_block(std::move(txs)));
        LoadedChain copy = held;
        auto hash = connect_block(copy, block, config);
        return hash ? "" : hash.error().display();
    }
    void next(std::vector<Transaction> txs) {
        auto block = chain.make_block(std::move(txs));
        ASSERT_TRUE(block) << block.error().display();
        auto connected = connect(*block);
        ASSERT_TRUE(connected) << connected.error().display();
    }
    OutPoint take_coin() {
        const OutPoint coin = coins.front();
        coins.erase(coins.begin());
        return coin;
    }
    Transaction action(const std::string& record, std::uint64_t price) {
        return must(synthetic_pool_action(chain, config, take_coin(), record, price / 2,
                                          price - price / 2 + 1000));
    }
    Hash32 create(std::uint32_t capacity = 2, std::uint16_t commission = 0) {
        const std::uint64_t price = *pool_create_price(config, capacity);
        const Transaction tx = action(pool_create_record("p", manager(), commission, capacity), price);
        next({tx});
        return compute_txid(tx);
    }
    std::string manager() const { return format_address(chain.miner()); }
    Transaction share(const TestKey& key, const Hash32& pool, std::uint32_t parent, std::uint64_t nonce = 0) {
        return must(synthetic_pool_share(config, chain.state().blocks, key.secret, key.text, pool, parent, nonce));
    }
    std::string admit(const Transaction& tx) {
        auto txid = accept_to_mempool(held, tx, config);
        return txid ? "" : txid.error().display();
    }
};

}  // namespace vove::testing
