#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "platform/clock.h"
#include "support/fixture_writers.h"
#include "sync/peer_agreement.h"
#include "sync/tip_caches.h"
#include "support/fake_curl.h"
#include "support/fake_peer.h"
#include "official_fixture.h"
#include "support/network.h"

namespace vove {
namespace {

using namespace testing;

std::string hash_of(const Block& block) { return hash_to_hex(hash_block_header(block.header)); }

// A fake peer announcing (height, hash) on `config`'s network.
std::unique_ptr<FakePeer> announcing(const Config& config, std::span<const Block> blocks, std::uint32_t height,
                                     std::string hash) {
    msg::Version version = peer_version(config, blocks);
    version.height = height;
    version.tip_hash = std::move(hash);
    return std::make_unique<FakePeer>(FakePeer::Options{.version = version, .mode = FakePeer::Mode::close});
}

TEST(PeerAgreement, TestnetSeedsBelowUsOnOurChainAcknowledgeTheTip) {
    Config config = official_config("agree-testnet");
    const SyntheticChain chain = official_chain(config, 20);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const auto& blocks = chain.state().blocks;
    FakeCurl curl("agree-testnet");  // no tip file

    auto seed = announcing(config, blocks, 17, hash_of(blocks[17]));
    {
        config.p2p.official_seeds = std::vector<std::string>{seed->address()};
        SyncReport report;
        EXPECT_TRUE(check_direct_peer_agreement(config, report, blocks, 700));
        EXPECT_EQ(report.peers_contacted, 1u);
        EXPECT_EQ(report.best_peer_height, 17u);
        EXPECT_TRUE(validated_tip_recent("testnet", blocks));
    }
    record_validated_tip(testing::on_network("mainnet"), blocks);  // forget the testnet note
    auto other = announcing(config, blocks, 17, std::string(64, 'a'));
    config.p2p.official_seeds = std::vector<std::string>{other->address()};
    SyncReport report;
    EXPECT_FALSE(check_direct_peer_agreement(config, report, blocks, 700));
    EXPECT_FALSE(validated_tip_recent("testnet", blocks));
    EXPECT_EQ(curl.urls().size(), 1u);  // the tip file decided: absent
}

TEST(PeerAgreement, SurveyOfOurExactTip) {
    Config config = regtest_config(fresh_dir("agree-survey"));
    const SyntheticChain chain = official_chain(config, 10);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const auto& blocks = chain.state().blocks;
    const std::string ours = hash_of(blocks[10]);
    const std::string theirs(64, 'b');
    struct Case {
        int agree, conflict;
        bool verdict;
    };
    for (const Case& c : {Case{3, 1, true}, Case{3, 2, false}, Case{1, 0, false}}) {
        std::vector<std::unique_ptr<FakePeer>> peers;
        config.p2p.bootnodes.clear();
        for (int i = 0; i < c.agree; ++i) peers.push_back(announcing(config, blocks, 10, ours));
        for (int i = 0; i < c.conflict; ++i) peers.push_back(announcing(config, blocks, 10, theirs));
        for (const auto& p : peers) config.p2p.bootnodes.push_back(p->address());
        EXPECT_EQ(survey_peer_agreement(config, blocks, 700), c.verdict) << c.agree << "/" << c.conflict;
    }
}

TEST(PeerAgreement, SurveyAtHeightByNetwork) {
    for (const std::string network : {"regtest", "mainnet"}) {
        Config config = official_config("agree-height-" + network, network);
        const SyntheticChain chain = official_chain(config, 3);
        ASSERT_TRUE(save_chain_state(config, chain.state()));
        const auto& blocks = chain.state().blocks;
        std::vector<std::unique_ptr<FakePeer>> peers;
        peers.push_back(announcing(config, blocks, 90, "a"));
        peers.push_back(announcing(config, blocks, 100, "c1"));
        peers.push_back(announcing(config, blocks, 100, "c1"));
        peers.push_back(announcing(config, blocks, 100, "c2"));
        peers.push_back(announcing(config, blocks, 105, "d"));
        peers.push_back(announcing(config, blocks, 0, "zero"));
        for (const auto& p : peers) config.p2p.bootnodes.push_back(p->address());
        const auto survey = survey_direct_peers_at_height(config, 100, "ours", 6, 700).value();
        EXPECT_EQ(survey.contacted, 5u);
        if (network == "mainnet") {
            // One peer at 105 is no quorum; only the twice-reported hash is listed.
            EXPECT_EQ(survey.top_height, 0u);
            EXPECT_EQ(survey.disagreements, (std::vector<std::string>{peers[1]->address() + "@c1 (2 peers)"}));
        } else {
            EXPECT_EQ(survey.top_height, 105u);
            EXPECT_EQ(survey.disagreements,
                      (std::vector<std::string>{peers[1]->address() + "@c1", peers[3]->address() + "@c2"}));
        }
    }
}

TEST(PeerAgreement, SmallChecks) {
    platform::ManualMonotonicClock clock;
    const Config config = official_config("agree-small");
    const SyntheticChain chain = official_chain(config, 50);
    const auto& blocks = chain.state().blocks;
    const std::string tip = hash_of(blocks[50]);
    EXPECT_TRUE(mainnet_tip_matches(testing::on_network("mainnet"), blocks, 50, "  " + tip + " "));
    EXPECT_FALSE(mainnet_tip_matches(testing::on_network("mainnet"), blocks, 49, hash_of(blocks[49])));
    EXPECT_FALSE(mainnet_tip_matches(testing::on_network("testnet"), blocks, 0, ""));
    EXPECT_TRUE(mainnet_tip_matches(testing::on_network("testnet"), blocks, 30, " "));
    EXPECT_TRUE(mainnet_tip_matches(testing::on_network("testnet"), blocks, 30, hash_of(blocks[30])));
    EXPECT_FALSE(mainnet_tip_matches(testing::on_network("testnet"), blocks, 51, ""));

    record_liveness_greenlight(testing::on_network("testnet"), blocks, 60);
    EXPECT_TRUE(is_liveness_greenlit(testing::on_network("testnet"), blocks, 60));
    EXPECT_FALSE(is_liveness_greenlit(testing::on_network("mainnet"), blocks, 60));
    EXPECT_FALSE(is_liveness_greenlit(testing::on_network("testnet"), blocks, 50));  // not behind
    clock.advance(std::chrono::seconds(901));
    EXPECT_FALSE(is_liveness_greenlit(testing::on_network("testnet"), blocks, 60));
}

}  // namespace
}  // namespace vove
