#include <gtest/gtest.h>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"

namespace vove {
namespace {

using testing::regtest_config;

TEST(Genesis, RegtestAcceptanceHashes) {
    const Config config = regtest_config("unused");
    ASSERT_EQ(config.consensus.genesis_time, 1700000000u);
    ASSERT_EQ(config.consensus.genesis_bits, "0x207fffff");
    const Block genesis = build_genesis_block(config).value();
    ASSERT_EQ(genesis.transactions.size(), 1u);
    const Transaction& tx = genesis.transactions[0];
    EXPECT_EQ(hash_to_hex(compute_txid(tx)), "9d24ab53898a977e23c0b8998351b4cfcf9a99eda9aa327ba75f35a79c242c5e");
    EXPECT_EQ(hash_to_hex(hash_block_header(genesis.header)),
              "03a83c6d72e3fc08085d893743d411991cba87aca529ad655f86a798168b91ea");
    EXPECT_EQ(genesis.header.merkle_root, compute_txid(tx));
    const Hash32 one[] = {compute_txid(tx)};
    EXPECT_EQ(compute_merkle_root(one), genesis.header.merkle_root);
    EXPECT_TRUE(tx.outputs.empty());
    EXPECT_EQ(tx.inputs[0].previous_output, OutPoint::null());
    EXPECT_EQ(tx.inputs[0].sequence, 0xffffffffu);
}

TEST(Genesis, NetworkNameShapesTheBlock) {
    Config config = regtest_config("unused");
    const Block regtest = build_genesis_block(config).value();
    config.network.name = "mainnet";
    const Block mainnet = build_genesis_block(config).value();
    const std::string script = "ZAV genesis:mainnet";
    EXPECT_EQ(mainnet.transactions[0].inputs[0].signature_script, Bytes(script.begin(), script.end()));
    EXPECT_EQ(script.size(), 19u);
    EXPECT_NE(compute_txid(mainnet.transactions[0]), compute_txid(regtest.transactions[0]));
    EXPECT_NE(hash_block_header(mainnet.header), hash_block_header(regtest.header));
}

TEST(ChainStateNew, HoldsGenesisOnly) {
    Config config = regtest_config("unused");
    const ChainState state = new_chain_state(config).value();
    EXPECT_EQ(state.network, "regtest");
    ASSERT_EQ(state.blocks.size(), 1u);
    EXPECT_EQ(state.tip_height(), 0u);
    EXPECT_EQ(state.blocks[0], build_genesis_block(config).value());
    EXPECT_TRUE(state.mempool.empty());
    EXPECT_TRUE(state.utxos.empty());
    EXPECT_EQ(compute_chain_work(state.blocks).value(), 0);

    config.consensus.genesis_bits = "0x";
    EXPECT_EQ(build_genesis_block(config).error().message(), "cannot parse integer from empty string");
    EXPECT_EQ(new_chain_state(config).error().message(), "cannot parse integer from empty string");
    // Bits that parse but are no valid target are still accepted here.
    config.consensus.genesis_bits = "0x21010000";
    EXPECT_TRUE(new_chain_state(config));
}

}  // namespace
}  // namespace vove
