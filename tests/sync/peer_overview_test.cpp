#include "config/config.h"
#include "sync/peer_overview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "peers/node_identity.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/regtest.h"

namespace vove {
namespace {

using testing::FakePeer;

class PeerOverviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::fresh_dir("peer-overview");
        config_ = testing::regtest_config(dir_);
        config_.p2p.enabled = true;
        config_.p2p.bind = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
        config_.p2p.bootnodes.clear();
        genesis_ = build_genesis_block(config_).value();
        now_ = platform::unix_time_u32();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    msg::Version version(std::uint32_t height, std::string tip) const {
        msg::Version v = testing::peer_version(config_, std::span(&genesis_, 1));
        v.height = height;
        v.tip_hash = std::move(tip);
        v.role = "miner";
        v.miner_address = kMiner;
        v.node_id = "f0f0f0f0f0f0f0f0";
        return v;
    }
    // The kernel may hand out a just-closed port again, and an address equal to our own
    // bind (or to another refused one) would be dropped as self or merged as a duplicate.
    std::string refused_address() {
        for (;;) {
            std::string address = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
            if (address != config_.p2p.bind && handed_out_.insert(address).second) return address;
        }
    }

    static constexpr const char* kMiner = "rzav1miner-of-f";
    std::filesystem::path dir_;
    Config config_;
    Block genesis_;
    std::uint32_t now_ = 0;
    std::set<std::string> handed_out_;
};

TEST_F(PeerOverviewTest, ADirectPeerAndTheRecordItListed) {
    const std::string tip_t(64, 'b');
    const std::string genesis_hash = hash_to_hex(hash_block_header(genesis_.header));
    const P2PObservedPeer listed{"abcd0123abcd0123", "198.51.100.7:19444", "", 9, "", "", "node", "", now_ - 100};
    struct Case {
        std::uint32_t height;
        std::string tip;
        std::string note;
    };
    const Case cases[] = {
        {7, tip_t, "Telemetry note: 1 unreachable high-tip report(s) ignored until a direct peer can validate them"},
        // A direct peer on another tip at our height outranks the high report.
        {0, tip_t, "Stale/fork warning: 1 direct peer(s) disagree at local height #0"},
        {0, genesis_hash, "Telemetry note: 1 unreachable high-tip report(s) ignored until a direct peer can validate them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note + " " + std::to_string(c.height));
        std::filesystem::remove_all(dir_);
        FakePeer f({.version = version(c.height, c.tip),
                    .lines = {encode_wire_message(msg::PeerList{{listed}})}});
        config_.p2p.bootnodes = {f.address()};

        const PeerOverview overview = build_peer_overview(config_, now_).value();
        EXPECT_TRUE(overview.enabled);
        EXPECT_EQ(overview.known_peers, 2u);
        EXPECT_EQ(overview.reachable_peers, 1u);
        EXPECT_EQ(overview.direct_reachable_peers, 1u);
        EXPECT_EQ(overview.globally_live_peers, 2u);
        EXPECT_FALSE(overview.relay_capable);
        EXPECT_TRUE(overview.nat_private);
        EXPECT_EQ(overview.stale_warning, c.note);
        ASSERT_EQ(overview.peers.size(), 2u);

        const PeerOverviewRow& direct = overview.peers[0];
        EXPECT_EQ(direct.addr, f.address());
        EXPECT_TRUE(direct.reachable && direct.global_live);
        EXPECT_EQ(direct.height, c.height);
        EXPECT_EQ(direct.tip_hash, c.tip);
        EXPECT_EQ(direct.role, "miner");
        EXPECT_EQ(direct.miner_address, kMiner);
        EXPECT_EQ(direct.node_id, "f0f0f0f0f0f0f0f0");
        EXPECT_EQ(direct.last_seen_unix, now_);
        EXPECT_EQ(direct.seen_age_secs, 0u);
        EXPECT_FALSE(direct.error);

        const PeerOverviewRow& heard = overview.peers[1];
        EXPECT_EQ(heard.addr, "198.51.100.7:19444");
        EXPECT_FALSE(heard.reachable);
        EXPECT_TRUE(heard.global_live);
        EXPECT_EQ(heard.height, 9u);
        EXPECT_EQ(heard.role, "node");
        EXPECT_EQ(heard.miner_address, "");
        EXPECT_EQ(heard.seen_age_secs, 100u);

        // The peer that answered is in the registry beside what it listed.
        const auto registry = load_peer_registry(dir_).value();
        EXPECT_EQ(registry.size(), 2u);
    }
}

TEST_F(PeerOverviewTest, FailedHandshakesBecomeRowErrors) {
    FakePeer silent({.mode = FakePeer::Mode::silent});
    const std::string refused = refused_address();
    config_.p2p.bootnodes = {refused, silent.address()};

    const PeerOverview overview = build_peer_overview(config_, now_).value();
    EXPECT_EQ(overview.reachable_peers, 0u);
    EXPECT_EQ(overview.known_peers, 2u);
    ASSERT_EQ(overview.peers.size(), 2u);
    EXPECT_EQ(overview.peers[0].addr, refused);
    // The outermost message only, without the system's cause.
    EXPECT_EQ(overview.peers[0].error, "could not connect to " + refused);
    EXPECT_EQ(overview.peers[1].error, "no version response");
    for (const PeerOverviewRow& row : overview.peers) EXPECT_FALSE(row.reachable || row.global_live);
}

TEST_F(PeerOverviewTest, APeerTricklingBytesCannotHoldTheSnapshot) {
    // A byte every 50 ms, never a line feed: each single receive succeeds,
    // so only a deadline on the whole read ends the probe and the handshake.
    FakePeer trickler({.mode = FakePeer::Mode::trickle, .trickle_every = std::chrono::milliseconds(50)});
    config_.p2p.bootnodes = {trickler.address()};
    const std::uint64_t start = platform::monotonic_ms();
    const PeerOverview overview = build_peer_overview(config_, now_).value();
    EXPECT_LT(platform::monotonic_ms() - start, 3000u);
    ASSERT_EQ(overview.peers.size(), 1u);
    EXPECT_EQ(overview.peers[0].error, "no version response");
}

TEST_F(PeerOverviewTest, TwoAddressesOfOneNodeGiveTwoHandshakesAndOneRow) {
    FakePeer f({.version = version(3, std::string(64, 'c')), .lines = {encode_wire_message(msg::PeerList{})}});
    config_.p2p.bootnodes = {f.address(), "localhost:" + std::to_string(f.port())};
    const PeerOverview overview = build_peer_overview(config_, now_).value();
    EXPECT_EQ(overview.reachable_peers, 2u);
    ASSERT_EQ(overview.peers.size(), 1u);
    EXPECT_EQ(overview.peers[0].addr, f.address());
    EXPECT_EQ(overview.known_peers, 2u);
}

TEST_F(PeerOverviewTest, TheDirectBudgetIsTheOutboundLimitWithinFourToEight) {
    std::vector<std::string> refused;
    for (int i = 0; i < 10; ++i) refused.push_back(refused_address());
    config_.p2p.bootnodes = refused;
    for (const auto& [limit, rows] : {std::pair{0u, 4u}, {1u, 4u}, {4u, 4u}, {6u, 6u}, {20u, 8u}}) {
        config_.p2p.max_outbound_peers = limit;
        const PeerOverview overview = build_peer_overview(config_, now_).value();
        EXPECT_EQ(overview.peers.size(), rows) << limit;
        EXPECT_EQ(overview.known_peers, 10u) << limit;
    }
}

TEST_F(PeerOverviewTest, RegistryRowsAreMergedFreshnessCheckedAndCounted) {
    const std::string own = load_or_create_node_id(dir_).value();
    const std::vector<P2PObservedPeer> records = {
        {"n1", "", "10.1.1.1:1", 1, "", "agent-1", "node", "", now_ - 900},        // live; one block up
        {"n2", "10.1.1.2:2", "", 50, "", "", "node", "", now_ - 901},              // stale
        {own, "", "10.1.1.3:3", 5, "", "", "node", "", now_},                      // ourselves
        {"n4", "", "10.1.1.1:1", 5, "", "", "node", "", now_ - 10},                // address taken
        {"n5", "", "10.1.1.5:5", 2, "", "", "miner", "rzav1shared", now_ - 20},    // two blocks up
        {"n6", "", "10.1.1.6:6", 3, "", "agent-6", "", "rzav1shared", now_ - 30},  // same miner
    };
    ASSERT_TRUE(save_peer_registry(dir_, records));

    const PeerOverview overview = build_peer_overview(config_, now_).value();
    ASSERT_EQ(overview.peers.size(), 3u);
    // Live rows first, newest first; the stale one last.
    EXPECT_EQ(overview.peers[0].addr, "10.1.1.5:5");
    EXPECT_EQ(overview.peers[1].addr, "10.1.1.1:1");
    EXPECT_EQ(overview.peers[2].addr, "10.1.1.2:2");
    EXPECT_TRUE(overview.peers[1].global_live);
    EXPECT_FALSE(overview.peers[2].global_live);
    EXPECT_EQ(overview.peers[2].seen_age_secs, 901u);

    // n6 merged into n5's row: its non-blank texts win, the height stays,
    // the last sighting is the one merged last.
    const PeerOverviewRow& merged = overview.peers[0];
    EXPECT_EQ(merged.node_id, "n6");
    EXPECT_EQ(merged.user_agent, "agent-6");
    EXPECT_EQ(merged.role, "miner");
    EXPECT_EQ(merged.height, 2u);
    EXPECT_EQ(merged.last_seen_unix, now_ - 30);
    EXPECT_FALSE(merged.tip_hash);

    EXPECT_EQ(overview.known_peers, 3u);
    EXPECT_EQ(overview.globally_live_peers, 2u);
    EXPECT_EQ(overview.stale_warning,
              "Telemetry note: 1 unreachable high-tip report(s) ignored until a direct peer can validate them");
}

// A block at `height` found at `time` whose coinbase pays `hash_byte` x20.
Block miner_block(std::uint32_t time, std::uint8_t hash_byte) {
    Hash20 hash{};
    hash.fill(hash_byte);
    Block block;
    block.header.time = time;
    Transaction coinbase;
    const P2pkhScript script = p2pkh_script_for_hash(hash);
    coinbase.outputs.push_back(TxOut{50, Bytes(script.begin(), script.end())});
    block.transactions.push_back(coinbase);
    return block;
}

TEST_F(PeerOverviewTest, RecentMinersComeFromTheLastBlocksOnly) {
    const auto address = [&](std::uint8_t byte) {
        Hash20 hash{};
        hash.fill(byte);
        return format_address(Address{config_.network.address_prefix, hash});
    };
    ChainState chain;
    chain.blocks.push_back(miner_block(now_, 0x01));  // genesis: never a miner
    chain.blocks.push_back(miner_block(now_, 0x02));  // 49 below the tip: too deep
    chain.blocks.push_back(miner_block(now_, 0x02));  // 48 below the tip: too deep
    for (int i = 0; i < 43; ++i) chain.blocks.push_back(miner_block(now_ - 901, 0x03));  // stale
    chain.blocks.push_back(miner_block(now_ - 900, 0x04));  // just fresh
    chain.blocks.push_back(miner_block(now_ - 50, 0x05));
    chain.blocks.push_back(miner_block(now_ - 60, 0x04));   // earlier height, later time
    chain.blocks.push_back(miner_block(now_ - 70, 0x06));   // ours
    chain.blocks.push_back(miner_block(now_ - 80, 0x05));   // tip
    ASSERT_EQ(chain.blocks.size(), 51u);
    config_.mining.miner_address = address(0x06);

    const auto miners = recent_block_miners(config_, chain, now_);
    ASSERT_EQ(miners.size(), 2u);
    EXPECT_EQ(miners[0].miner_address, address(0x05));
    EXPECT_EQ(miners[0].height, 47u);  // the newer block of the two, not the higher
    EXPECT_EQ(miners[0].last_seen_unix, now_ - 50);
    EXPECT_EQ(miners[0].node_id, "miner:" + address(0x05));
    EXPECT_EQ(miners[0].role, "miner \xc2\xb7 recent block");
    EXPECT_EQ(miners[0].user_agent, "observed-from-active-chain");
    EXPECT_EQ(miners[0].tip_hash, hash_to_hex(hash_block_header(chain.blocks[47].header)));
    EXPECT_EQ(miners[1].miner_address, address(0x04));
    EXPECT_EQ(miners[1].height, 48u);
}

}  // namespace
}  // namespace vove
