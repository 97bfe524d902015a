#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "p2p/framing.h"
#include "p2p/handshake.h"
#include "support/fake_peer.h"
#include "support/files.h"
#include "support/regtest.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakeListener;
using vove::testing::fresh_dir;
using vove::testing::loopback_v4;

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("handshake");
        config_ = vove::testing::regtest_config(dir_);
        genesis_ = build_genesis_block(config_).value();
        genesis_hex_ = hash_to_hex(hash_block_header(genesis_.header));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Sends our Version over a loopback pair and reads it back as a peer would.
    Result<msg::Version> greet(std::span<const Block> blocks) {
        FakeListener listener;
        auto ours = platform::TcpStream::connect(loopback_v4(listener.port()), 2s).value();
        auto theirs = listener.accept();
        VOVE_CHECK(send_version(ours, config_, blocks));
        LineReader reader(std::move(theirs.stream()));
        auto message = VOVE_TRY(read_wire_message(reader, 4096));
        return std::get<msg::Version>(message);
    }

    std::filesystem::path dir_;
    Config config_;
    Block genesis_;
    std::string genesis_hex_;
};

TEST_F(Handshake, GenesisOnlyChainGreeting) {
    ASSERT_TRUE(config_.mining.enabled);
    const std::vector<Block> chain{genesis_};
    const auto version = greet(chain);
    ASSERT_TRUE(version) << version.error().display_chain();
    EXPECT_EQ(version->protocol, 2u);
    EXPECT_EQ(version->network, config_.network.name);
    EXPECT_EQ(version->magic, config_.network.magic);
    EXPECT_EQ(version->user_agent, "/ZAV Core:1.7.7/");
    EXPECT_EQ(version->height, 0u);
    EXPECT_EQ(version->tip_hash, genesis_hex_);
    EXPECT_EQ(version->work, "0");
    EXPECT_EQ(version->genesis_hash, genesis_hex_);
    EXPECT_EQ(version->role, "miner");
    EXPECT_EQ(version->node_id, testing::read_file(dir_ / "node_id").value());
    EXPECT_EQ(version->node_id.size(), 32u);
    // Our own greeting passes our own checks.
    EXPECT_TRUE(check_peer_protocol(version->protocol));
    EXPECT_TRUE(check_peer_network_identity(config_, version->network, version->magic, version->genesis_hash));
}

TEST_F(Handshake, TipSummaryOfEmptyAndLongerChains) {
    const TipSummary empty = summarize_tip({});
    EXPECT_EQ(empty.height, 0u);
    EXPECT_EQ(empty.tip_hash, std::string(64, '0'));
    EXPECT_EQ(empty.work, "0");

    config_.mining.enabled = false;
    config_.mining.miner_address = "  configured ";
    const auto version = build_version(config_, TipSummary{7, "ab", "1f"});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->role, "node");
    EXPECT_EQ(version->miner_address, "configured");
    EXPECT_EQ(version->height, 7u);
    EXPECT_EQ(version->work, "1f");
}

TEST_F(Handshake, PeerChecks) {
    EXPECT_EQ(check_peer_protocol(3).error().message(), "unsupported protocol 3");
    std::string upper = genesis_hex_;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string& net = config_.network.name;
    const std::string& magic = config_.network.magic;
    const struct {
        std::string network, magic, genesis, error;
    } cases[] = {
        {"Regtest", magic, genesis_hex_, "network mismatch"},
        {net, magic + "0", genesis_hex_, "magic mismatch"},
        {net, magic, upper, "genesis hash mismatch"},
        {net, magic, std::string(64, '0'), "genesis hash mismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_peer_network_identity(config_, c.network, c.magic, c.genesis).error().message(), c.error)
            << c.network << " " << c.magic << " " << c.genesis;
}

TEST_F(Handshake, UnbuildableGenesisSendsNothingAndLeavesTheNodeIdAlone) {
    config_.consensus.genesis_bits = "not bits";
    FakeListener listener;
    auto ours = platform::TcpStream::connect(loopback_v4(listener.port()), 2s).value();
    auto theirs = listener.accept();
    EXPECT_FALSE(send_version(ours, config_, std::vector<Block>{genesis_}));
    ours.close();
    EXPECT_TRUE(theirs.wait_closed());
    EXPECT_EQ(theirs.pending(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "node_id"));
}

}  // namespace
}  // namespace vove
