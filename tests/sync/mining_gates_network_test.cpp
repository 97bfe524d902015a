#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/node_services.h"
#include "mining/gate_chain.h"
#include "mining/gates.h"
#include "mining/green_light.h"
#include "platform/net.h"
#include "support/fixture_writers.h"
#include "sync/peer_agreement.h"
#include "sync/peer_node_services.h"
#include "sync/seed_probes.h"
#include "sync/tip_caches.h"
#include "support/fake_curl.h"
#include "support/fake_peer.h"
#include "official_fixture.h"
#include "support/network.h"

namespace vove {
namespace {

using namespace testing;

// The mining gates through the steps the node really hands the miner: the
// official seeds and direct peers are fakes on loopback, the official files
// come from the fake curl. Every source that should not answer refuses at
// once, so none of the long catch-up budgets is waited out.
class MiningGatesOnTheNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        config = official_config("gates-net");
        config.p2p.enabled = true;
        official = std::make_unique<SyntheticChain>(official_chain(config, 12));
        config.p2p.official_seeds = std::vector<std::string>{
            "127.0.0.1:" + std::to_string(testing::closed_loopback_port()), "127.0.0.1:" + std::to_string(testing::closed_loopback_port())};
        config.p2p.bootnodes = {"127.0.0.1:" + std::to_string(testing::closed_loopback_port())};
        steps = peer_node_services().gate_steps();
        ASSERT_NE(steps, nullptr);
    }
    void TearDown() override {
        // The tip notes are process-wide: leave no testnet note for the next test.
        record_validated_tip(testing::on_network("mainnet"), official->state().blocks);
    }
    std::string url(std::string_view path) const { return official_url(config, path); }
    std::string chain_json() const { return slurp(storage_paths(config).chain); }

    Config config;
    std::unique_ptr<SyntheticChain> official;
    const GateSteps* steps = nullptr;
};

TEST_F(MiningGatesOnTheNetwork, TipFileNamingOurTipLetsAllThreeGatesPass) {
    const ChainState local = prefix_of(config, *official, 6);
    ASSERT_TRUE(save_chain_state(config, local));
    FakeCurl curl("gates-net-ours");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, local));

    auto before = guard_before_mining(config, steps);
    ASSERT_TRUE(before) << before.error().display_chain();
    EXPECT_EQ(before->height, 6u);
    const Hash32 parent = hash_block_header(local.blocks[6].header);
    auto candidate = guard_mining_candidate(config, steps, 6, parent);
    ASSERT_TRUE(candidate) << candidate.error().display_chain();
    auto submit = check_mining_submit_guard(config, steps, 6, parent);
    ASSERT_TRUE(submit) << submit.error().display_chain();
    EXPECT_EQ(chain_file(local), chain_json());
}

TEST_F(MiningGatesOnTheNetwork, TipFileOnAnotherHashWithNoRepairRefusesAndKeepsTheChain) {
    // Our blocks 4..6 differ from the official ones; the official tail and
    // snapshots are all missing, so no repair can run.
    const ChainState local = forked_chain(config, *official, 3, 3);
    ASSERT_TRUE(save_chain_state(config, local));
    const std::string stored = chain_json();
    FakeCurl curl("gates-net-other");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, prefix_of(config, *official, 6)));

    auto before = guard_before_mining(config, steps);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(),
              "mining green-light wait: official seed tip at #6 differs from local tip. HF114 bounded "
              "repair/re-anchor is running before hashing.");
    EXPECT_EQ(stored, chain_json());
}

// Local chain at 9, seeds refusing, no tip file, two direct peers serving
// the official chain up to 10.
class MiningGatesPeersAhead : public MiningGatesOnTheNetwork {
protected:
    void SetUp() override {
        MiningGatesOnTheNetwork::SetUp();
        local = prefix_of(config, *official, 9);
        ASSERT_TRUE(save_chain_state(config, local));
        ahead = prefix_of(config, *official, 10);
        config.p2p.bootnodes.clear();
        for (int i = 0; i < 2; ++i) {
            peers.push_back(std::make_unique<FakePeer>(
                FakePeer::Options{.version = peer_version(config, ahead.blocks), .blocks = ahead.blocks}));
            config.p2p.bootnodes.push_back(peers.back()->address());
        }
    }
    ChainState local, ahead;
    std::vector<std::unique_ptr<FakePeer>> peers;
};

TEST_F(MiningGatesPeersAhead, CandidateGuardSyncsToThePeersAndDropsTheStaleParent) {
    FakeCurl curl("gates-net-candidate");  // no tip file
    const Hash32 parent = hash_block_header(local.blocks[9].header);
    auto candidate = guard_mining_candidate(config, steps, 9, parent);
    ASSERT_FALSE(candidate);
    EXPECT_EQ(candidate.error().message(),
              "mining candidate stale after sync: local tip is #10 " + hash_to_hex(hash_block_header(ahead.blocks[10].header)) +
                  ", candidate parent is #9 " + hash_to_hex(parent) + ". Rebuilding from fresh tip.");
    EXPECT_EQ(chain_file(ahead), chain_json());
}

TEST_F(MiningGatesPeersAhead, SubmitGuardSeesTheDirectPeerQuorumAhead) {
    FakeCurl curl("gates-net-submit");  // no tip file
    auto submit = check_mining_submit_guard(config, steps, 9, hash_block_header(local.blocks[9].header));
    ASSERT_FALSE(submit);
    EXPECT_EQ(submit.error().message(),
              "mining submit paused by fast canonical guard: direct peer quorum (2) moved to #10 while "
              "candidate parent is #9");
}

TEST_F(MiningGatesOnTheNetwork, SeedAboveTheParentPausesTheSubmit) {
    const ChainState local = prefix_of(config, *official, 9);
    ASSERT_TRUE(save_chain_state(config, local));
    const ChainState seed_chain = prefix_of(config, *official, 10);
    FakePeer seed(FakePeer::Options{.version = peer_version(config, seed_chain.blocks), .blocks = seed_chain.blocks});
    config.p2p.official_seeds = std::vector<std::string>{seed.address()};
    FakeCurl curl("gates-net-seed-ahead");

    auto submit = check_mining_submit_guard(config, steps, 9, hash_block_header(local.blocks[9].header));
    ASSERT_FALSE(submit);
    EXPECT_EQ(submit.error().message(),
              "mining submit paused by fast canonical guard: official seed moved to #10 while candidate parent is #9");
}

TEST_F(MiningGatesOnTheNetwork, MainnetTipNobodyAcknowledgesIsRefusedByHf116) {
    config = official_config("gates-net-mainnet", "mainnet");
    config.p2p.enabled = true;
    config.p2p.bootnodes = {"127.0.0.1:" + std::to_string(testing::closed_loopback_port())};
    const SyntheticChain mainnet = official_chain(config, 12);
    ASSERT_TRUE(save_chain_state(config, mainnet.state()));
    const std::string stored = chain_json();
    FakeCurl curl("gates-net-mainnet");  // no tip file

    auto before = guard_before_mining(config, steps);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(),
              "mining paused by HF116: local tip #12 is not acknowledged by official/direct canonical view or "
              "exact peer quorum. This prevents all-self-mined local stale branches.");
    EXPECT_EQ(stored, chain_json());
}

// Testnet, 40 blocks behind an official tip file that no tail or snapshot
// can reach, no peer disagreeing: the liveness recovery lets the local tip
// be mined on, and says so on stderr.
TEST_F(MiningGatesOnTheNetwork, OfficialTipOutOfReachGreenlightsTheLocalTipByHf98) {
    const SyntheticChain ahead = official_chain(config, 60);
    const ChainState local = prefix_of(config, ahead, 20);
    ASSERT_TRUE(save_chain_state(config, local));
    FakeCurl curl("gates-net-hf98");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, ahead.state()));

    SyncReport report;
    GateChain chain(config, nullptr);
    ASSERT_TRUE(chain.load());
    ::testing::internal::CaptureStderr();
    const Status green = mining_green_light_wait(config, *steps, report, chain, kPreMiningGreenLightMs);
    // What the gate printed, without the fake curl's own complaints.
    std::string err;
    std::istringstream printed(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(printed, line);)
        if (!line.starts_with("curl: ")) err += line + "\n";
    ASSERT_TRUE(green) << green.error().display_chain();
    EXPECT_EQ(err,
              "HF98 liveness recovery: green-light local validated #20 while reported #60 remains uncatchable "
              "(gap 40, best_direct 0, contacted 0, context mining-greenlight-official-ahead).\n");
    EXPECT_EQ(report.height, 20u);
    EXPECT_EQ(report.tip_hash, hash_to_hex(hash_block_header(local.blocks[20].header)));
    EXPECT_TRUE(is_liveness_greenlit(testing::on_network("testnet"), local.blocks, 60));

    // The note is process-wide: leave one that names a block no chain holds.
    Block nobody;
    nobody.header.nonce = 0x5eed;
    record_liveness_greenlight(testing::on_network("testnet"), std::span(&nobody, 1), 1);
    EXPECT_FALSE(is_liveness_greenlit(testing::on_network("testnet"), local.blocks, 60));
}

// A direct peer that takes the connection and never answers holds the
// submit gate only as long as the gate's own deadlines: the tally's
// handshake and the survey each give up on it, and it counts for nothing.
TEST_F(MiningGatesOnTheNetwork, SilentPeerHoldsTheSubmitGateOnlyUntilItsDeadlines) {
    const ChainState local = prefix_of(config, *official, 9);
    ASSERT_TRUE(save_chain_state(config, local));
    FakePeer silent(FakePeer::Options{.mode = FakePeer::Mode::silent});
    config.p2p.bootnodes = {silent.address()};
    FakeCurl curl("gates-net-silent");

    const auto start = std::chrono::steady_clock::now();
    auto submit = check_mining_submit_guard(config, steps, 9, hash_block_header(local.blocks[9].header));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(submit) << submit.error().display_chain();
    EXPECT_EQ(submit->peers_contacted, 0u);
    // Both asked the peer and waited on it.
    EXPECT_TRUE(silent.wait_for([](const auto& lines) { return lines.size() >= 2; }, std::chrono::seconds(1)));
    // The peer never answers, so a wait without a deadline would never end.
    // Each wait is at most twice its timeout (about 1 s here) and the rest of
    // the gate is local; the bound is loose because a machine running the
    // whole suite in parallel stretches every step several times over.
    const auto bound = std::chrono::milliseconds(5 * (2 * (kSubmitTallyPeerMs + kSubmitSurveyMs)) + 5000);
    EXPECT_LT(took, bound);
}

}  // namespace
}  // namespace vove
