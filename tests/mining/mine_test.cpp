#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_fixture.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "mining/commands.h"
#include "mining/gates.h"
#include "mining/mine.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "sync/peer_node_services.h"
#include "wallet/wallet_file.h"

namespace vove {
namespace {

// The network services without the gates' network steps: on the public
// networks the gates then refuse, with no network contact.
class NoGateSteps final : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config&, std::uint64_t, bool) const override { return SyncReport{}; }
    Result<std::uint64_t> relay_tx(const Config&, const Transaction&) const override { return 0; }
    Result<std::uint64_t> rebroadcast_tx(const Config&, const Hash32&) const override { return 0; }
    Result<std::uint64_t> relay_block(const Config&, const Block&) const override { return 0; }
};

struct MineFixture : ::testing::Test {
    std::filesystem::path dir = testing::fresh_dir("mine");
    Config config = testing::regtest_config(dir);

    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the command and returns its stdout.
    std::string mine(std::uint32_t blocks, std::optional<std::string> address, Status* status,
                     const NodeServices& node = peer_node_services()) {
        ::testing::internal::CaptureStdout();
        *status = cmd_mine(config, node, blocks, address);
        return ::testing::internal::GetCapturedStdout();
    }
    std::string file(const char* name) const {
        auto text = testing::read_file(dir / name);
        return text ? *text : std::string("<missing>");
    }
};

TEST_F(MineFixture, EmptyWalletMinesToANewMinerKey) {
    Status status;
    const std::string out = mine(2, std::nullopt, &status);
    ASSERT_TRUE(status) << status.error().display_chain();

    auto wallet = load_wallet(config);
    ASSERT_TRUE(wallet);
    ASSERT_EQ(wallet->keys.size(), 1u);
    EXPECT_EQ(wallet->keys[0].label, "miner");
    EXPECT_EQ(wallet->keys[0].created_height, 0u);
    const std::string address = wallet->keys[0].address;

    auto chain = testing::open_state(config);
    ASSERT_TRUE(chain) << chain.error().display_chain();
    ASSERT_EQ(chain->blocks.size(), 3u);
    EXPECT_EQ(out, "created miner address: " + address + "\nmined height=1 hash=" +
                       hash_to_hex(hash_block_header(chain->blocks[1].header)) + "\nmined height=2 hash=" +
                       hash_to_hex(hash_block_header(chain->blocks[2].header)) + "\n");

    const Transaction& coinbase = chain->blocks[1].transactions.at(0);
    ASSERT_EQ(coinbase.inputs.size(), 1u);
    EXPECT_TRUE(coinbase.inputs[0].previous_output.is_null());
    EXPECT_EQ(coinbase.inputs[0].sequence, 0xffffffffu);
    Bytes script = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (char c : std::string("/ZAV Core v1.4.8/")) script.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(coinbase.inputs[0].signature_script, script);
    ASSERT_EQ(coinbase.outputs.size(), 1u);
    EXPECT_EQ(coinbase.outputs[0].value, config.consensus.initial_subsidy_atoms);
    EXPECT_EQ(coinbase.outputs[0].script_pubkey, build_p2pkh_script(*parse_address(address)));

    // A second run uses that key and says nothing about keys.
    EXPECT_EQ(mine(1, std::nullopt, &status).rfind("mined height=3 hash=", 0), 0u);
    ASSERT_TRUE(status);
    EXPECT_EQ(load_wallet(config)->keys.size(), 1u);
}

TEST_F(MineFixture, ZeroBlocksAndForeignAddressesChangeNothing) {
    Status status;
    mine(1, std::nullopt, &status);
    ASSERT_TRUE(status);
    const std::string chain_before = file("chain.json");
    const std::string wallet_before = file("wallet.json");

    EXPECT_EQ(mine(0, std::nullopt, &status), "");
    EXPECT_TRUE(status);

    Address foreign{"zav", {}};
    foreign.hash160.fill(4);
    EXPECT_EQ(mine(1, format_address(foreign), &status), "");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain(), "address prefix mismatch");

    EXPECT_EQ(file("chain.json"), chain_before);
    EXPECT_EQ(file("wallet.json"), wallet_before);
}

TEST_F(MineFixture, MinedBlockConfirmsTheMempool) {
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 2);
    auto payment = chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0),
                             testing::other_address(config), {12345}, 3000);
    ASSERT_TRUE(payment);
    chain.state().mempool.push_back(*payment);
    ASSERT_TRUE(save_chain_state(config, chain.state()));

    Status status;
    const Address payee = testing::other_address(config, 5);
    mine(1, format_address(payee), &status);
    ASSERT_TRUE(status) << status.error().display_chain();
    auto state = testing::open_state(config);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->mempool.empty());
    const Block& tip = state->blocks.back();
    ASSERT_EQ(tip.transactions.size(), 2u);
    EXPECT_EQ(tip.transactions[1], *payment);
    EXPECT_EQ(tip.transactions[0].outputs[0].value, config.consensus.initial_subsidy_atoms + 3000);
}

// A block found on a tip that another process has since extended is
// refused with both tips named, and chain.json keeps the other block.
TEST_F(MineFixture, BlockFoundOnAnOutdatedTipIsStale) {
    Status status;
    mine(1, std::nullopt, &status);
    ASSERT_TRUE(status);
    const ChainState parent = *testing::open_state(config);
    const Address payee = testing::other_address(config);
    auto found = find_block(testing::loaded(parent, config), config, payee, 100);
    ASSERT_TRUE(found) << found.error().display_chain();

    mine(1, std::nullopt, &status);  // the other process wins the race
    ASSERT_TRUE(status);
    const std::string before = file("chain.json");
    const ChainState moved = *testing::open_state(config);
    ::testing::internal::CaptureStdout();
    status = submit_found_block(config, peer_node_services(), *found, 1, chain_tip_hash(parent));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain(),
              "block became stale before submit: local tip is #2 " + hash_to_hex(chain_tip_hash(moved)) +
                  ", candidate parent was #1 " + hash_to_hex(chain_tip_hash(parent)));
    EXPECT_EQ(file("chain.json"), before);

    // On the tip it was built on, the same kind of block is taken.
    auto next = find_block(testing::loaded(moved, config), config, payee, 100);
    ASSERT_TRUE(next);
    ::testing::internal::CaptureStdout();
    status = submit_found_block(config, peer_node_services(), *next, 2, chain_tip_hash(moved));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status) << status.error().display_chain();
    EXPECT_EQ(out, "mined height=3 hash=" + hash_to_hex(hash_block_header(next->header)) + "\n");
}

// When every nonce of a header fails, the block is rebuilt with the next
// extra nonce in its coinbase. With one nonce per header and about one
// header in 32 meeting the target, the search goes through many rebuilds.
TEST_F(MineFixture, ExhaustedNonceSpaceRebuildsWithTheNextExtraNonce) {
    config.consensus.genesis_bits = "0x2007ffff";
    config.consensus.pow_bits = "0x2007ffff";
    const ChainState chain = *testing::open_state(config);
    std::uint64_t most = 0;
    for (int run = 0; run < 4; ++run) {
        // Another payee per run: four runs within one second would otherwise
        // search the same headers and agree on the extra nonce.
        const Address payee = testing::other_address(config, static_cast<std::uint8_t>(7 + run));
        auto found = find_block(testing::loaded(chain, config), config, payee, 100, 0);
        ASSERT_TRUE(found) << found.error().display_chain();
        EXPECT_EQ(found->header.nonce, 0u);
        const Bytes& script = found->transactions.at(0).inputs.at(0).signature_script;
        ASSERT_EQ(script.size(), 29u);
        EXPECT_EQ(Bytes(script.begin(), script.begin() + 4), (Bytes{1, 0, 0, 0}));
        std::uint64_t extra = 0;
        for (int i = 11; i >= 4; --i) extra = (extra << 8) | script[static_cast<std::size_t>(i)];
        most = std::max(most, extra);
        LoadedChain copy = testing::loaded(chain, config);
        auto hash = connect_block(copy, *found, config);
        EXPECT_TRUE(hash) << hash.error().display();
    }
    EXPECT_GT(most, 0u);  // all four found at extra nonce 0: odds below one in a million
}

TEST_F(MineFixture, DutyCycleOutsideOneToHundredIsRefused) {
    for (std::uint8_t duty : {std::uint8_t{0}, std::uint8_t{101}}) {
        config.mining.duty_cycle_percent = duty;
        Status status;
        mine(1, std::nullopt, &status);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().display_chain(), "invalid duty cycle");
    }
    // The duty cycle is checked only once the first block's gates have passed.
    config.network.name = "testnet";
    config.p2p.enabled = true;
    config.node.data_dir = (dir / "testnet").string();
    Status status;
    mine(1, std::nullopt, &status, NoGateSteps());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain().rfind("mining safety check failed: ", 0), 0u);
}

TEST_F(MineFixture, GatesAreLocalOnPrivateNetworksAndRefuseWithoutPeersElsewhere) {
    config.p2p.enabled = true;  // regtest: the gates make only local checks
    Status status;
    EXPECT_NE(mine(1, std::nullopt, &status).find("\nmined height=1 "), std::string::npos);
    ASSERT_TRUE(status) << status.error().display_chain();

    auto chain = testing::open_state(config);
    ASSERT_TRUE(chain);
    const Hash32 tip = hash_block_header(chain->blocks.back().header);
    EXPECT_TRUE(guard_mining_candidate(config, 1, tip));
    auto stale = guard_mining_candidate(config, 0, chain->blocks[0].header.prev_block_hash);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().display(),
              "mining candidate stale before submit: local tip is #1 " + hash_to_hex(tip) +
                  ", candidate parent is #0 " + std::string(64, '0'));

    const std::string before = file("chain.json");
    for (const char* network : {"testnet", "mainnet"}) {
        Config public_net = config;
        public_net.network.name = network;
        EXPECT_FALSE(mining_gates_are_local(public_net));
        EXPECT_FALSE(guard_before_mining(public_net));
        EXPECT_FALSE(guard_mining_candidate(public_net, 1, tip));
        EXPECT_FALSE(check_mining_submit_guard(public_net, 1, tip));
        Config offline = public_net;
        offline.p2p.enabled = false;
        EXPECT_TRUE(mining_gates_are_local(offline));
    }
    // The refusal reaches the command under the gate's context, before any hashing.
    Config testnet = config;
    testnet.network.name = "testnet";
    testnet.node.data_dir = (dir / "testnet").string();
    ::testing::internal::CaptureStdout();
    status = cmd_mine(testnet, NoGateSteps(), 1, std::nullopt);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain().rfind("mining safety check failed: mining on network testnet", 0), 0u)
        << status.error().display_chain();
    EXPECT_EQ(out.find("mined"), std::string::npos);
    EXPECT_EQ(file("chain.json"), before);
}

}  // namespace
}  // namespace vove
