#include <gtest/gtest.h>

#include <iostream>

#include "config/config.h"
#include "config/network_params.h"
#include "fake_gate_steps.h"
#include "ledger/chain_fixture.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "mining/commands.h"
#include "mining/gates.h"
#include "mining/green_light.h"
#include "mining/guard_sync_step.h"
#include "mining/mine.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

using Log = std::vector<std::string>;
using testing::FakeGateSteps;

// A public network on regtest bits: the chain's states at every height, the
// stored one chosen per test, and the fake network the gates ask.
class Gates : public ::testing::Test {
protected:
    void start(const std::string& network, std::uint32_t stored, std::uint32_t built = 0) {
        if (!config.node.data_dir.empty()) std::filesystem::remove_all(config.node.data_dir);
        config = testing::regtest_config(testing::fresh_dir("gates-" + network));
        config.network.name = network;
        config.p2p.enabled = true;
        config.p2p.max_outbound_peers = 8;
        config.consensus.coinbase_maturity = 1;
        states.clear();
        auto chain = SyntheticChain::start(config);
        ASSERT_TRUE(chain);
        states.push_back(chain->state());
        for (std::uint32_t h = 1; h <= std::max(stored, built); ++h) {
            ASSERT_TRUE(chain->add_block());
            states.push_back(chain->state());
        }
        store(stored);
        steps = std::make_unique<FakeGateSteps>(config);
    }
    void TearDown() override { std::filesystem::remove_all(config.node.data_dir); }

    void store(std::uint32_t height) { ASSERT_TRUE(save_chain_state(config, states.at(height))); }
    Hash32 hash(std::uint32_t height) const { return hash_block_header(states.at(height).blocks.back().header); }
    std::string text(std::uint32_t height) const { return hash_to_hex(hash(height)); }
    std::string stored_file() const {
        return testing::read_file(storage_paths(config).chain).value_or("<missing>");
    }
    // A pass that stores the chain at `height` and reports it.
    FakeGateSteps::Pass saves(std::uint32_t height, std::uint64_t connected = 1) {
        return [this, height, connected]() -> Result<SyncReport> {
            store(height);
            SyncReport report;
            report.blocks_connected = connected;
            return finish_sync_report(config, report);
        };
    }
    static std::string error_of(const Result<SyncReport>& result) {
        return result ? std::string("<passed>") : result.error().display_chain();
    }

    Config config;
    std::vector<ChainState> states;
    std::unique_ptr<FakeGateSteps> steps;
};

// ---- Pre-mining gate ------------------------------------------------------

TEST_F(Gates, PreMiningPassesAtOnceOnAnAcknowledgedTip) {
    start("testnet", 6, 8);
    steps->agreements = {true};
    auto report = guard_before_mining(config, steps.get());
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(steps->take_log(), (Log{"agreement 320"}));
    EXPECT_EQ(report->peers_contacted, 1u);
    EXPECT_EQ(report->height, 6u);
    EXPECT_EQ(report->tip_hash, text(6));

    // Acknowledged only once the official catch-up moved the chain.
    steps->agreements = {false, true};
    steps->catch_up = saves(8);
    report = guard_before_mining(config, steps.get());
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(steps->take_log(), (Log{"agreement 320", "catch-up 120000", "agreement 320"}));
    EXPECT_EQ(report->height, 8u);
    EXPECT_EQ(report->blocks_connected, 1u);
}

TEST_F(Gates, PreMiningWithNobodyReachableRefusesAfterEveryStep) {
    start("testnet", 6);
    steps->catch_up = [] { return Result<SyncReport>(fail("curl exited with 7")); };  // dropped
    const std::string before = stored_file();
    auto report = guard_before_mining(config, steps.get());
    EXPECT_EQ(error_of(report),
              "mining paused: no official/direct TCP seed reachable. Keep ZAV Core open; it will keep "
              "discovering seeds and retrying.");
    EXPECT_EQ(steps->take_log(), (Log{"agreement 320", "catch-up 120000", "agreement 320", "quick 8 4500",
                                      "probe 420", "tip 900", "greenlit? 0", "validated 6", "agreement 320"}));
    EXPECT_EQ(stored_file(), before);

    // A quick pass that fails ends the gate with its error.
    steps->quick = [] { return Result<SyncReport>(fail("no peers")); };
    EXPECT_EQ(error_of(guard_before_mining(config, steps.get())), "no peers");
}

// The official catch-up counts the downloads it tried among its contacts and
// the failed ones among its errors too: one that reached nothing is no
// contact, and the gate still pauses for want of a reachable source.
TEST_F(Gates, CatchUpContactsThatAllFailedReachNobody) {
    const auto tried = [](std::uint64_t started, std::uint64_t failed) {
        return [started, failed]() -> Result<SyncReport> {
            SyncReport report;
            report.peers_contacted = started;
            report.peer_errors = failed;
            return report;
        };
    };
    const std::string nobody =
        "mining paused: no official/direct TCP seed reachable. Keep ZAV Core open; it will keep "
        "discovering seeds and retrying.";
    start("testnet", 6);
    steps->catch_up = tried(19, 19);
    EXPECT_EQ(error_of(guard_before_mining(config, steps.get())), nobody);
    EXPECT_EQ(steps->take_log(), (Log{"agreement 320", "catch-up 120000", "agreement 320", "quick 8 4500",
                                      "probe 420", "tip 900", "greenlit? 0", "validated 6", "agreement 320"}));

    steps->catch_up = tried(20, 19);  // one download answered
    auto report = guard_before_mining(config, steps.get());
    EXPECT_NE(error_of(report), nobody);

    start("testnet", 6);
    steps->catch_up = tried(19, 19);
    EXPECT_EQ(error_of(guard_mining_candidate(config, steps.get(), 6, hash(6))),
              "mining paused: no official/direct TCP seed reachable during candidate guard. Keep ZAV Core open; "
              "it will keep discovering seeds and retrying.");
}

TEST_F(Gates, PreMiningSurveyAtTheTipDecidesLast) {
    struct Case {
        PeerHeightSurvey survey;
        bool greenlit;
        std::string error;  // empty: passes
    };
    const std::vector<Case> cases = {
        {{3, 6, {}}, false, ""},
        {{3, 6, {"127.0.0.2:18444@ab", "127.0.0.3:18444@cd"}},
         false,
         "mining paused: direct peer(s) report a different hash at local height #6: 127.0.0.2:18444@ab, "
         "127.0.0.3:18444@cd. Do not mine until branches converge."},
        {{2, 9, {}}, false,
         "mining paused: direct peer height 9 is ahead of local height 6. HF98 catch-up will refresh before hashing."},
        {{2, 9, {}}, true, ""},
    };
    for (const Case& c : cases) {
        start("testnet", 6);
        steps->seeds = {1, 6, text(6)};  // the seeds name our tip: green light, one contact
        steps->surveys = {c.survey};
        steps->greenlit = c.greenlit;
        auto report = guard_before_mining(config, steps.get());
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(report), c.error);
            continue;
        }
        ASSERT_TRUE(report) << error_of(report);
        const Log log = steps->take_log();
        Log tail{"probe 420", "tip 900", "validated 6", "greenlit? 6", "validated 6", "survey 6 8 350"};
        if (c.survey.top_height > 6) tail.push_back("greenlit? 9");
        EXPECT_EQ(Log(log.begin() + 4, log.end()), tail);
        EXPECT_EQ(report->peers_contacted, c.survey.contacted);
        EXPECT_EQ(report->best_peer_height, 6u);  // a greenlit height above us is brought down
        EXPECT_EQ(report->height, 6u);
    }
}

TEST_F(Gates, PreMiningPeersAheadSyncTowardThemFirst) {
    start("testnet", 6, 9);
    const auto ahead = [this](std::uint32_t height) -> FakeGateSteps::Pass {
        return [this, height]() -> Result<SyncReport> {
            SyncReport r = *finish_sync_report(config, {});
            r.best_peer_height = height;
            return r;
        };
    };
    // The gate's quick pass sees a peer at 9; its sync step toward 9 gets there.
    steps->quick_passes = {ahead(9), saves(9)};
    steps->agreements = {false, false, true};  // someone answered before the peers' height is chased
    auto report = guard_before_mining(config, steps.get());
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(report->height, 9u);
    EXPECT_EQ(report->blocks_connected, 1u);
    const Log chased = steps->take_log();
    EXPECT_EQ(std::count(chased.begin(), chased.end(), "quick 8 12000"), 3);
    EXPECT_EQ(chased.back(), "survey 9 8 350");

    // A peer height the sync step cannot reach.
    start("testnet", 6, 9);
    steps->seeds = {1, 6, text(6)};
    steps->quick = ahead(12);
    EXPECT_EQ(error_of(guard_before_mining(config, steps.get())),
              "mining paused: direct peer height 12 is still ahead of local height 6 after background catch-up. "
              "ZAV Core will keep retrying automatically; keep it open unless this stays unchanged for a long time.");
    const Log log = steps->take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "quick 8 12000"), 8);  // every cycle moved the peers' view
    EXPECT_EQ(std::count(log.begin(), log.end(), "full 12 60000"), 1);
}

TEST_F(Gates, PreMiningOnMainnetBelowTheCheckpoint) {
    start("mainnet", 5);
    auto report = guard_before_mining(config, steps.get());
    EXPECT_EQ(error_of(report),
              "mining paused by HF116: local tip #5 is not acknowledged by official/direct canonical view or "
              "exact peer quorum. This prevents all-self-mined local stale branches.");
    EXPECT_EQ(steps->take_log(),
              (Log{"agreement 320", "catch-up 120000", "agreement 320", "quick 8 4500", "seed-chain 8000",
                   "tip 2500", "probe 900", "quick 8 12000", "pause 220", "quick 8 12000", "full 10367 60000",
                   "probe 420", "tip 900", "agreement 700"}));

    steps->agreements = {false, false, true};
    report = guard_before_mining(config, steps.get());
    EXPECT_EQ(error_of(report), "mining paused: catching up to mainnet checkpoint #10367 (" +
                                    std::string(kMainnetCheckpointHash) +
                                    "). Current height #5. ZAV Core will keep syncing automatically; only use "
                                    "chain-only repair if this does not progress.");
    EXPECT_EQ(kMainnetCheckpointHash.size(), 64u);
}

// ---- Guard sync step ------------------------------------------------------

TEST_F(Gates, SyncStepSequencesOfficialSourcesThenStableCycles) {
    struct Case {
        std::string name;
        std::string network;
        std::optional<ReportedTip> tip;
        std::uint64_t cycles;
        std::uint32_t target;
        bool tail_moves;  // the tail stores height 7
        Log log;
    };
    const std::string other(64, 'e');
    start("testnet", 6, 7);
    const std::vector<Case> cases = {
        {"two stable cycles end early", "testnet", std::nullopt, 5, 6, false,
         {"seed-chain 8000", "tip 2500", "probe 900", "quick 8 12000", "pause 220", "quick 8 12000"}},
        {"official tip is ours: no tail", "testnet", ReportedTip{6, text(6)}, 2, 6, false,
         {"seed-chain 8000", "tip 2500", "quick 8 12000", "pause 220", "quick 8 12000"}},
        {"other hash at our height: tail, then snapshot", "testnet", ReportedTip{6, other}, 1, 6, false,
         {"seed-chain 8000", "tip 2500", "tail 12000", "snapshot 90000", "quick 8 12000", "pause 220"}},
        {"far behind: snapshot though the tail moved", "testnet", ReportedTip{5000, other}, 1, 6, true,
         {"seed-chain 8000", "tip 2500", "tail 12000", "snapshot 90000", "quick 8 12000", "pause 220"}},
        {"near: the tail is enough", "testnet", ReportedTip{7, text(7)}, 1, 6, true,
         {"seed-chain 8000", "tip 2500", "tail 12000", "quick 8 12000", "pause 220"}},
        {"target above the tip: full pass", "testnet", std::nullopt, 1, 30, false,
         {"seed-chain 8000", "tip 2500", "probe 900", "quick 8 12000", "pause 220", "full 30 60000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.network.name = c.network;
        store(6);
        FakeGateSteps fake(config);
        fake.official_tip = c.tip;
        if (c.tail_moves) fake.tail = saves(7);
        auto report = guard_sync_step(config, fake, c.target, c.cycles);
        ASSERT_TRUE(report) << error_of(report);
        EXPECT_EQ(fake.take_log(), c.log);
    }

    // A private network asks peers only; one cycle is one pass.
    start("regtest", 6);
    ASSERT_TRUE(guard_sync_step(config, *steps, 0, 1));
    EXPECT_EQ(steps->take_log(), (Log{"quick 8 12000", "pause 220"}));
}

TEST_F(Gates, SyncStepCyclesUntilTwoInARowChangeNothing) {
    start("testnet", 6, 8);
    steps->quick_passes = {saves(7), saves(8)};
    auto report = guard_sync_step(config, *steps, 0, 10);
    ASSERT_TRUE(report) << error_of(report);
    const Log log = steps->take_log();
    // Two passes that moved the tip; the third is the first stable one and
    // the fourth, stable too, ends the cycles.
    EXPECT_EQ(std::count(log.begin(), log.end(), "quick 8 12000"), 4);
    EXPECT_EQ(report->blocks_connected, 2u);
    EXPECT_EQ(report->height, 8u);
    EXPECT_EQ(report->tip_hash, text(8));

    // A failing pass ends the step.
    steps->quick = [] { return Result<SyncReport>(fail("peer sync failed")); };
    EXPECT_EQ(error_of(guard_sync_step(config, *steps, 0, 3)), "peer sync failed");
}

// ---- Green light ----------------------------------------------------------

TEST_F(Gates, GreenLightOnTestnet) {
    start("testnet", 20);
    steps->official_tip = ReportedTip{60, std::string(64, 'a')};
    GateChain chain(config, nullptr);
    ASSERT_TRUE(chain.load());
    SyncReport report;
    ::testing::internal::CaptureStderr();
    Status status = mining_green_light_wait(config, *steps, report, chain, 12'000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "HF98 liveness recovery: green-light local validated #20 while reported #60 remains uncatchable "
              "(gap 40, best_direct 0, contacted 0, context mining-greenlight-official-ahead).\n");
    ASSERT_TRUE(status) << status.error().display_chain();
    EXPECT_EQ(steps->take_log(),
              (Log{"probe 420", "tip 900", "greenlit? 60", "catch-up 60000", "agreement 320", "probe 350", "tip 900",
                   "survey 20 8 260", "liveness 20 60", "validated 20"}));
    EXPECT_EQ(report.best_peer_height, 20u);
    EXPECT_EQ(report.height, 20u);
    EXPECT_EQ(report.peers_contacted, 1u);

    struct Case {
        ReportedTip tip;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{620, "x"},
         "mining green-light wait: official seed height 620 is 600 block(s) ahead of local height 20. ZAV Core is "
         "auto-catching up with HF98 detached catch-up; manual Sync is optional only if progress stops."},
        {{20, std::string(64, 'b')},
         "mining green-light wait: official seed tip at #20 differs from local tip. HF114 bounded repair/re-anchor "
         "is running before hashing."},
        {{12, text(12)}, ""},  // inside our chain: green
        {{20, " "}, ""},       // blank hash at our height: green
    };
    for (const Case& c : cases) {
        steps->official_tip = c.tip;
        steps->take_log();
        SyncReport r;
        status = mining_green_light_wait(config, *steps, r, chain, 8'000);
        EXPECT_EQ(status ? std::string() : status.error().display_chain(), c.error);
    }
    // A peer disagreeing at our tip withholds the liveness green light.
    steps->official_tip = ReportedTip{60, "x"};
    steps->surveys = {{1, 20, {"127.0.0.2:18444@ff"}}};
    SyncReport r;
    status = mining_green_light_wait(config, *steps, r, chain, 8'000);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain().rfind("mining green-light wait: official seed height 60 is 40 ", 0), 0u);
}

TEST_F(Gates, GreenLightOnMainnet) {
    start("mainnet", 10);
    GateChain chain(config, nullptr);
    ASSERT_TRUE(chain.load());
    // The official view is our exact tip: green at once.
    steps->seeds = {2, 10, text(10)};
    SyncReport report;
    ASSERT_TRUE(mining_green_light_wait(config, *steps, report, chain, 12'000));
    EXPECT_EQ(steps->take_log(), (Log{"probe 420", "tip 900", "validated 10"}));
    EXPECT_EQ(report.peers_contacted, 2u);

    // No view at all (no tip file, no seed): green.
    steps->seeds = {};
    ASSERT_TRUE(mining_green_light_wait(config, *steps, report, chain, 12'000));

    // Ten blocks ahead of an official tip on our chain: re-anchor, and
    // without an acknowledgement the wait ends.
    steps->take_log();
    steps->official_tip = ReportedTip{5, text(5)};
    steps->seeds = {1, 4, text(4)};
    Status status = mining_green_light_wait(config, *steps, report, chain, 12'000);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain(),
              "mining green-light wait: local tip #10 is not acknowledged by official/direct canonical tip #4 after "
              "HF114 re-anchor attempt. Mining is paused before extending a self-mined stale branch.");
    EXPECT_EQ(steps->take_log(), (Log{"probe 420", "tip 900", "reanchor 12000", "agreement 700", "probe 420"}));

    // Ahead of the official view once the catch-up has run, and that view is
    // not on our chain.
    steps->official_tip = ReportedTip{12, std::string(64, 'c')};
    steps->seeds = {};
    steps->catch_up = [this]() -> Result<SyncReport> {
        steps->official_tip = ReportedTip{5, std::string(64, 'c')};
        return steps->unchanged();
    };
    status = mining_green_light_wait(config, *steps, report, chain, 12'000);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain(),
              "mining green-light wait: local height #10 is ahead of official/direct height #5 without "
              "acknowledgement. HF116 prevents extending this stale suffix.");
}

// ---- Candidate gate -------------------------------------------------------

TEST_F(Gates, CandidateStaleAfterSyncKeepsWhatTheSyncStored) {
    start("testnet", 9, 10);
    steps->agreements = {false, false};
    steps->quick = saves(10);
    auto report = guard_mining_candidate(config, steps.get(), 9, hash(9));
    EXPECT_EQ(error_of(report), "mining candidate stale after sync: local tip is #10 " + text(10) +
                                    ", candidate parent is #9 " + text(9) + ". Rebuilding from fresh tip.");
    EXPECT_EQ(steps->take_log(),
              (Log{"agreement 320", "catch-up 90000", "agreement 320", "quick 8 3500", "probe 420", "tip 900"}));
    EXPECT_EQ(testing::open_state(config)->blocks.size(), 11u);
}

TEST_F(Gates, CandidatePassesOnAnAcknowledgedParentAndRefusesOtherwise) {
    start("testnet", 9, 10);
    steps->agreements = {true};
    auto report = guard_mining_candidate(config, steps.get(), 9, hash(9));
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(steps->take_log(), (Log{"agreement 320"}));
    EXPECT_EQ(report->peers_contacted, 1u);

    // Seeds at the parent: the full check passes and records the tip.
    steps->seeds = {1, 9, text(9)};
    report = guard_mining_candidate(config, steps.get(), 9, hash(9));
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(steps->take_log(), (Log{"agreement 320", "catch-up 90000", "agreement 320", "quick 8 3500", "probe 420",
                                      "tip 900", "validated 9", "survey 9 8 450", "validated 9"}));

    steps->surveys = {{2, 9, {"127.0.0.2:18444@ab"}}};
    EXPECT_EQ(error_of(guard_mining_candidate(config, steps.get(), 9, hash(9))),
              "mining paused: direct peer(s) disagree at candidate parent #9: 127.0.0.2:18444@ab. Candidate "
              "discarded; sync/repair first.");

    // A survey ahead of the parent: the sync moves the tip, the candidate goes.
    steps->surveys = {{2, 10, {}}};
    steps->quick_passes = {[this] { return steps->unchanged(); }, saves(10)};
    EXPECT_EQ(error_of(guard_mining_candidate(config, steps.get(), 9, hash(9))),
              "network advanced to #10 " + text(10) + "; candidate parent #9 " + text(9) +
                  " was discarded. Rebuilding from synced canonical tip.");
}

TEST_F(Gates, CandidateOnMainnetNeedsAnAcknowledgement) {
    start("mainnet", 9);
    steps->seeds = {1, 9, text(9)};
    EXPECT_EQ(error_of(guard_mining_candidate(config, steps.get(), 9, hash(9))),
              "mining candidate paused by HF116: local parent #9 is not acknowledged by official/direct canonical "
              "view or exact peer quorum.");
    // Private networks check only the local tip, whatever p2p says.
    for (const char* network : {"regtest", "regtest-lan"}) {
        start(network, 9);
        EXPECT_TRUE(guard_mining_candidate(config, steps.get(), 9, hash(9)));
        EXPECT_EQ(error_of(guard_mining_candidate(config, steps.get(), 8, hash(8))),
                  "mining candidate stale before submit: local tip is #9 " + text(9) + ", candidate parent is #8 " +
                      text(8));
    }
}

// ---- Submit gate ----------------------------------------------------------

TEST_F(Gates, SubmitFastCanonicalGuard) {
    struct Case {
        std::string network;
        SeedTipSummary seeds;
        std::vector<ReportedTip> peers;
        std::optional<ReportedTip> tip;
        std::string reason;  // empty: no reason
    };
    // "P" stands for the parent's hash on the case's network.
    const std::string h9 = "P", a(64, 'a'), b(64, 'b');
    const std::vector<Case> cases = {
        {"testnet", {1, 11, a}, {}, {}, "official seed moved to #11 while candidate parent is #9"},
        {"testnet", {}, {{10, a}, {10, a}}, {}, "direct peer quorum (2) moved to #10 while candidate parent is #9"},
        {"testnet", {}, {{10, a}}, {}, ""},
        {"testnet", {}, {{10, a}, {10, a}, {11, b}, {11, b}}, {}, "direct peer quorum (2) moved to #11 while candidate parent is #9"},
        {"testnet", {}, {{10, a}, {10, a}, {10, a}, {11, b}, {11, b}}, {}, "direct peer quorum (3) moved to #10 while candidate parent is #9"},
        {"testnet", {}, {{9, a}, {9, a}, {9, h9}}, {}, "direct peer quorum (2) disagrees at candidate parent #9"},
        {"testnet", {}, {{0, a}, {0, a}}, {}, ""},
        {"testnet", {1, 7, a}, {}, {}, ""},
        {"testnet", {1, 9, a}, {}, {}, "official seed reports a different hash at #9"},
        {"testnet", {1, 9, " "}, {}, {}, ""},
        {"mainnet", {1, 7, a}, {}, {}, "candidate parent #9 is ahead of official seed tip #7; waiting for HF116 canonical acknowledgement/re-anchor"},
        {"mainnet", {1, 7, a}, {}, ReportedTip{9, h9}, ""},
        {"mainnet", {1, 7, a}, {{9, h9}, {9, h9}}, {}, ""},
        {"mainnet", {1, 9, ""}, {}, {}, "official seed did not acknowledge candidate parent hash at #9"},
        {"mainnet", {1, 9, ""}, {}, ReportedTip{9, h9}, ""},
        {"mainnet", {}, {{9, h9}, {9, a}}, {}, "candidate parent #9 is not acknowledged by two direct peers; preventing local-stale self-mining"},
        {"mainnet", {}, {{9, h9}, {9, h9}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network + " " + c.reason);
        if (config.network.name != c.network) start(c.network, 9);
        const auto resolve = [&](std::string hash) { return hash == "P" ? text(9) : hash; };
        FakeGateSteps fake(config);
        fake.seeds = c.seeds;
        for (ReportedTip peer : c.peers) fake.handshakes.push_back({peer.height, resolve(peer.tip_hash)});
        fake.official_tip = c.tip;
        if (fake.official_tip) fake.official_tip->tip_hash = resolve(fake.official_tip->tip_hash);
        auto report = check_mining_submit_guard(config, &fake, 9, hash(9));
        EXPECT_EQ(error_of(report),
                  c.reason.empty() ? "<passed>" : "mining submit paused by fast canonical guard: " + c.reason);
    }
}

TEST_F(Gates, SubmitSurveyAndStaleParent) {
    start("testnet", 9);
    EXPECT_EQ(error_of(check_mining_submit_guard(config, steps.get(), 8, hash(8))),
              "mining submit stale: local tip is #9 " + text(9) + ", candidate parent is #8 " + text(8));
    EXPECT_TRUE(steps->take_log().empty());  // refused before any network contact

    steps->surveys = {{3, 9, {}}};
    auto report = check_mining_submit_guard(config, steps.get(), 9, hash(9));
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(steps->take_log(), (Log{"probe 520", "handshakes 12 520", "survey 9 8 360", "validated 9"}));
    EXPECT_EQ(report->peers_contacted, 3u);
    EXPECT_EQ(report->best_peer_height, 9u);
    EXPECT_EQ(report->height, 9u);

    steps->surveys = {{2, 9, {"a", "b"}}};
    EXPECT_EQ(error_of(check_mining_submit_guard(config, steps.get(), 9, hash(9))),
              "mining submit paused: direct peer(s) disagree at candidate parent #9: a, b");
    steps->surveys = {{2, 10, {}}};
    EXPECT_EQ(error_of(check_mining_submit_guard(config, steps.get(), 9, hash(9))),
              "mining submit paused: direct peer height 10 is ahead of candidate parent #9");

    // The mainnet confirmation skips our own addresses.
    config.network.name = "mainnet";
    steps->take_log();
    EXPECT_FALSE(direct_peers_confirm_hash(config, *steps, 9, text(9)));
    EXPECT_EQ(steps->take_log(), (Log{"handshakes 12 skip-self 520"}));
    config.network.name = "testnet";
    EXPECT_FALSE(direct_peers_confirm_hash(config, *steps, 9, text(9)));
    EXPECT_FALSE(official_seed_confirms_hash(config, *steps, 9, text(9)));
}

// ---- The mine command through the composition root ------------------------

class GatedNode : public NodeServices {
public:
    explicit GatedNode(const GateSteps* steps) : steps_(steps) {}
    Result<SyncReport> catch_up(const Config&, std::uint64_t, bool) const override { return SyncReport{}; }
    Result<std::uint64_t> relay_tx(const Config&, const Transaction&) const override { return 0; }
    Result<std::uint64_t> rebroadcast_tx(const Config&, const Hash32&) const override { return 0; }
    Result<std::uint64_t> relay_block(const Config&, const Block&) const override { return 0; }
    const GateSteps* gate_steps() const override { return steps_; }

private:
    const GateSteps* steps_;
};

TEST_F(Gates, MineRunsTheGatesItIsHandedOnTestnet) {
    start("testnet", 6);
    steps->agreements = {true, true};  // gate 1 and gate 2 acknowledged at once
    const GatedNode node(steps.get());
    const Address miner = testing::other_address(config, 3);
    ::testing::internal::CaptureStdout();
    const Status status = cmd_mine(config, node, 1, format_address(miner));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status) << status.error().display_chain();
    auto chain = testing::open_state(config);
    ASSERT_TRUE(chain);
    EXPECT_EQ(out, "mined height=7 hash=" + hash_to_hex(hash_block_header(chain->blocks.back().header)) + "\n");
    EXPECT_EQ(steps->take_log(),
              (Log{"agreement 320", "agreement 320", "probe 520", "handshakes 12 520", "survey 6 8 360", "validated 6"}));

    // A refusal reaches the command under the gate's context.
    steps->agreements = {true, true};
    steps->seeds = {1, 9, std::string(64, 'a')};
    const Status refused = cmd_mine(config, node, 1, format_address(miner));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_chain(),
              "block submit guard failed: mining submit paused by fast canonical guard: official seed moved to #9 "
              "while candidate parent is #7");
    EXPECT_EQ(testing::open_state(config)->blocks.size(), 8u);
}

}  // namespace
}  // namespace vove
