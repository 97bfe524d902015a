#include <gtest/gtest.h>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "ledger/tx_checks.h"
#include "pools/hooks.h"
#include "support/chains.h"

namespace vove {
namespace {

using testing::fresh_dir;
using testing::regtest_config;

struct Fixture {
    Config config;
    SyntheticChain chain;
};

// Maturity-1 coins, three coinbase-only blocks, and the chain's mempool
// holding a payment from block 1's coinbase.
Fixture fixture() {
    Config config = regtest_config(fresh_dir("connect"));
    config.consensus.coinbase_maturity = 1;
    return Fixture{config, testing::quick_chain(config, 3)};
}

OutPoint coinbase_coin(const SyntheticChain& chain, std::size_t height) {
    return outpoint_of(chain.state().blocks[height].transactions[0], 0);
}

TEST(ConnectBlock, SpendsWithinTheBlockAndDropsConfirmedAndConflictingMempool) {
    Fixture f = fixture();
    LoadedChain held = testing::loaded(f.chain.state(), f.config);
    ChainState& state = held.state;
    const Address to = testing::other_address(f.config);
    auto parent = f.chain.pay(coinbase_coin(f.chain, 1), to, {100000}, 2000).value();
    auto conflict = f.chain.pay(coinbase_coin(f.chain, 2), to, {200000}, 3000).value();
    auto keeper = f.chain.pay(coinbase_coin(f.chain, 3), to, {300000}, 3000).value();
    ASSERT_TRUE(accept_to_mempool(held, parent, f.config));
    ASSERT_TRUE(accept_to_mempool(held, conflict, f.config));
    ASSERT_TRUE(accept_to_mempool(held, keeper, f.config));

    // The block confirms `parent`, spends its change in a child, and spends
    // block 2's coinbase differently from `conflict`.
    SyntheticChain builder = f.chain;
    ASSERT_TRUE(builder.push(builder.make_block({parent}).value()));
    auto child = builder.pay(outpoint_of(parent, 1), to, {5000}, 2000).value();
    auto rival = builder.pay(coinbase_coin(f.chain, 2), to, {7000}, 2500).value();
    SyntheticChain at_tip = f.chain;
    Block block = at_tip.make_block({parent, child, rival}).value();

    auto hash = connect_block(held, block, f.config);
    ASSERT_TRUE(hash) << hash.error().display_chain();
    EXPECT_EQ(*hash, hash_block_header(block.header));
    EXPECT_EQ(state.blocks.size(), 5u);
    EXPECT_FALSE(state.utxos.contains(outpoint_of(parent, 1)));  // made and spent in the block
    EXPECT_TRUE(state.utxos.contains(outpoint_of(child, 0)));
    ASSERT_EQ(state.mempool.size(), 1u);
    EXPECT_EQ(state.mempool[0], keeper);
    EXPECT_TRUE(replay_and_verify_chain(state, f.config, feature_hooks()));
}

TEST(ConnectBlock, RejectedBlockLeavesTheStateUnchanged) {
    Fixture f = fixture();
    LoadedChain held = testing::loaded(f.chain.state(), f.config);
    ChainState& state = held.state;
    const Address to = testing::other_address(f.config);
    for (std::size_t h : {3u, 1u, 2u})
        ASSERT_TRUE(accept_to_mempool(held, f.chain.pay(coinbase_coin(f.chain, h), to, {1000}, 1000).value(), f.config));
    const ChainState before = state;
    const std::string before_text = chain_json_text(state);

    Block overclaim = f.chain.make_block({}).value();
    overclaim.transactions[0].outputs[0].value += 1;
    overclaim.header.merkle_root = compute_block_merkle_root(overclaim.transactions);
    // Keep the proof of work valid for the changed header.
    while (!check_header_pow(overclaim.header).value()) ++overclaim.header.nonce;
    Block bad_link = f.chain.make_block({}).value();
    bad_link.header.prev_block_hash[0] ^= 1;
    Block double_spend = f.chain.make_block({}).value();
    {
        auto a = f.chain.pay(coinbase_coin(f.chain, 1), to, {1000}, 1000).value();
        auto b = f.chain.pay(coinbase_coin(f.chain, 1), to, {2000}, 1000).value();
        double_spend = f.chain.make_block({a, b}).value();
    }
    const std::pair<Block, std::string> cases[] = {
        {overclaim, "coinbase overclaim"},
        {bad_link, "bad prev hash"},
        {double_spend, cat("missing UTXO ", hash_to_hex(coinbase_coin(f.chain, 1).txid), ":0")},
    };
    for (const auto& [block, message] : cases) {
        auto connected = connect_block(held, block, f.config);
        ASSERT_FALSE(connected) << message;
        EXPECT_EQ(connected.error().display_chain(), message);
        EXPECT_EQ(state, before);
        EXPECT_EQ(chain_json_text(state), before_text);
    }
    // A state without blocks takes a block at height 1 only on zero prev hash.
    ChainState empty;
    empty.network = f.config.network.name;
    LoadedChain held_empty = testing::loaded(empty, f.config);
    ChainState& no_blocks = held_empty.state;
    auto orphan = connect_block(held_empty, f.chain.state().blocks[1], f.config);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display_chain(), "bad prev hash");
    EXPECT_TRUE(no_blocks.blocks.empty());
}

TEST(ConnectBlock, CheckpointPayoutAddressAndPoolMarker) {
    Hash32 some{};
    some[0] = 0xab;
    auto mainnet = check_fork_checkpoint(NetworkKind::mainnet, kMainnetCheckpointHeight, some);
    ASSERT_FALSE(mainnet);
    EXPECT_EQ(mainnet.error().display(),
              cat("fork-safety checkpoint mismatch at #10367: expected ", kMainnetCheckpointHash,
                  ", got ", hash_to_hex(some),
                  ". Stop mining and resync/repair from the canonical branch."));
    EXPECT_TRUE(check_fork_checkpoint(NetworkKind::testnet, kMainnetCheckpointHeight, some));
    EXPECT_TRUE(check_fork_checkpoint(NetworkKind::mainnet, kMainnetCheckpointHeight + 1, some));

    Transaction coinbase;
    coinbase.inputs.push_back(TxIn{OutPoint::null(), {}, 0xffffffffu});
    Hash20 h{};
    h.fill(3);
    const P2pkhScript script = p2pkh_script_for_hash(h);
    coinbase.outputs.push_back(TxOut{1, Bytes(script.begin(), script.end())});
    std::vector<Transaction> txs{coinbase};
    EXPECT_EQ(coinbase_payout_address("rzav", txs), format_address(Address{"rzav", h}));
    txs[0].outputs[0].script_pubkey.push_back(0);
    EXPECT_EQ(coinbase_payout_address("rzav", txs), std::nullopt);

    const std::string id(64, 'a');
    struct Case {
        std::string script;
        bool found;
    };
    const Case markers[] = {
        {"POOLBLOCK1|" + id, true},
        {"xx/ZAV/POOLBLOCK1| " + id + "x and more", true},
        {"POOLBLOCK1|" + id.substr(1), false},
        {"POOLBLOCK1|" + id + "a", false},
        {"POOLBLOCK1|", false},
        {"POOLBLOCK1|zz" + id, false},
    };
    for (const Case& c : markers) {
        txs[0].inputs[0].signature_script.assign(c.script.begin(), c.script.end());
        auto found = find_pool_block_marker(txs);
        EXPECT_EQ(found.has_value(), c.found) << c.script;
        if (found) {
            EXPECT_EQ(hash_to_hex(*found), id);
        }
    }
    Transaction share;
    share.version = kPoolShareTxVersion;
    share.inputs.push_back(TxIn{OutPoint::null(), {1, 2}, 0});
    EXPECT_TRUE(is_pool_share_tx(share));
    share.outputs.push_back(TxOut{1, {}});
    EXPECT_FALSE(is_pool_share_tx(share));
}

}  // namespace
}  // namespace vove
