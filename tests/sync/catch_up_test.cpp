#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "support/fixture_writers.h"
#include "sync/catch_up.h"
#include "sync/tip_caches.h"
#include "support/chains.h"
#include "support/fake_curl.h"
#include "support/fake_peer.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

// The planner driven by recording fakes: a fixed official view, strategies
// that move chain.json along the official chain or leave it.
class Planner : public ::testing::Test {
protected:
    void SetUp() override {
        config = official_config("planner");
        config.p2p.enabled = true;
        official = std::make_unique<SyntheticChain>(official_chain(config, 30));
        hash_at = [this](std::uint32_t h) { return hash_to_hex(hash_block_header(official->state().blocks[h].header)); };
    }

    void local_at(std::uint32_t height) { ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, height))); }

    // Every strategy of the three plans records its name and budget; those
    // named in `moves` bring the chain `step` blocks up the official chain.
    CatchUpTable table(std::vector<std::string> moves = {}, std::uint32_t step = 1) {
        CatchUpTable t;
        for (const auto plan : {std::span<const CatchUpStrategy>(kCatchUpPlanA), std::span<const CatchUpStrategy>(kCatchUpPlanB),
                                std::span<const CatchUpStrategy>(kCatchUpPlanC)}) {
            for (const CatchUpStrategy& s : plan) {
                if (std::any_of(t.operations.begin(), t.operations.end(), [&](auto& op) { return op.name == s.name; }))
                    continue;
                const bool moving = std::find(moves.begin(), moves.end(), s.name) != moves.end();
                const std::uint64_t floor = s.name == "official-http-full-snapshot"  ? 16000
                                            : s.name == "official-direct-full-chain" ? 18000
                                                                                     : 2500;
                t.operations.push_back({s.name, floor, [this, name = s.name, moving, step](const Config& c, std::uint64_t ms,
                                                                                       std::uint32_t) -> Result<SyncReport> {
                    ran.emplace_back(std::string(name), ms);
                    if (moving) {
                        const std::uint32_t h = open_state(c).value().tip_height();
                        (void)save_chain_state(c, prefix_of(c, *official, std::min<std::uint32_t>(h + step, 30)));
                    }
                    SyncReport r;
                    r.peers_contacted = 1;
                    return r;
                }});
            }
        }
        t.final_snapshot = [this](const Config&, std::uint64_t ms, std::uint32_t) -> Result<SyncReport> {
            ran.emplace_back("final-snapshot", ms);
            return fail("no snapshot");
        };
        t.final_full_chain = [this](const Config&, std::uint64_t ms, std::uint32_t) -> Result<SyncReport> {
            ran.emplace_back("final-full-chain", ms);
            return fail("no seed");
        };
        t.official_view = [this](const Config&, SyncReport&, std::uint64_t) { return view; };
        t.seeds_summary = [](const Config&, std::uint32_t) { return SeedTipSummary{}; };
        t.validated_tip_fresh = [this](const Config&, std::span<const Block>, std::uint64_t) { return fresh; };
        t.reference = [this](const Config&, std::uint64_t) { return view; };
        return t;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, ms] : ran) out.push_back(name);
        return out;
    }

    Config config;
    std::unique_ptr<SyntheticChain> official;
    std::function<std::string(std::uint32_t)> hash_at;
    OfficialView view;
    bool fresh = false;
    std::vector<std::pair<std::string, std::uint64_t>> ran;
};

TEST_F(Planner, AtTheReferenceSucceedsAtOnceAndRecordsTheTip) {
    local_at(20);
    view = {20, hash_at(20)};
    const auto t = table();
    auto report = run_official_catch_up(config, 120000, t);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(report->height, 20u);
    EXPECT_EQ(report->chains_adopted, 0u);
    EXPECT_TRUE(validated_tip_recent("testnet", open_state(config).value().blocks));
}

TEST_F(Planner, PlanByDistanceAndMismatch) {
    struct Case {
        std::uint32_t local, reference;
        bool other_hash;
        std::string first;
    };
    // 1 to 3 behind: plan B; 4 or more, or another tip at our height: plan C.
    const Case cases[] = {{20, 22, false, "official-suffix-strong"},
                          {20, 24, false, "official-http-tail-strong"},
                          {20, 20, true, "official-http-tail-strong"}};
    for (const Case& c : cases) {
        local_at(c.local);
        view = {c.reference, c.other_hash ? std::string(64, 'f') : hash_at(c.reference)};
        ran.clear();
        const auto t = table({"official-suffix-strong", "official-http-tail-strong"}, 30);
        auto report = run_official_catch_up(config, 120000, t);
        ASSERT_TRUE(report) << report.error().display_chain();
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran.front().first, c.first) << c.local << "->" << c.reference;
        if (!c.other_hash) {
            // Reaching the reference ends the call: nothing after the mover runs.
            EXPECT_EQ(ran.size(), 1u);
            EXPECT_EQ(report->height, 30u);
        }
    }
    EXPECT_EQ(ran.front().second, 45000u);
}

TEST_F(Planner, NoReferenceAndStallsEndInTheFinalStep) {
    local_at(10);
    view = {};
    const auto t = table();
    auto report = run_official_catch_up(config, 600000, t);
    ASSERT_TRUE(report) << report.error().display_chain();
    // Pass 1 plan A; a pass that moved nothing makes the next ones plan C;
    // after three such passes the final step runs (no reference: no repair).
    std::vector<std::string> expected(kCatchUpPlanA.size() + 2 * kCatchUpPlanC.size());
    std::size_t i = 0;
    for (const auto& s : kCatchUpPlanA) expected[i++] = std::string(s.name);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& s : kCatchUpPlanC) expected[i++] = std::string(s.name);
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(report->peers_contacted, expected.size());

    // A pass that moved the chain keeps the next one at plan B while the
    // reference (on another branch) stays close.
    local_at(10);
    view = {13, std::string(64, 'f')};
    ran.clear();
    const auto moving = table({"adaptive-direct-peers"});
    ASSERT_TRUE(run_official_catch_up(config, 600000, moving));
    const auto all = names();
    ASSERT_GE(all.size(), 2 * kCatchUpPlanB.size());
    for (std::size_t pass = 0; pass < 2; ++pass)
        for (std::size_t j = 0; j < kCatchUpPlanB.size(); ++j)
            EXPECT_EQ(all[pass * kCatchUpPlanB.size() + j], kCatchUpPlanB[j].name);
}

// One deadline for the whole call: no strategy or final repair is handed
// more than remains, and one whose floor no longer remains is not started.
TEST_F(Planner, EveryStepEndsByTheOneDeadline) {
    local_at(10);
    view = {20, hash_at(20)};
    // 2000 ms: straight to the final step, whose repairs cannot finish in
    // what remains; it still records the liveness note.
    auto short_budget = run_official_catch_up(config, 2000, table());
    ASSERT_TRUE(short_budget);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(short_budget->best_peer_height, 20u);
    EXPECT_TRUE(liveness_greenlight_covers("testnet", open_state(config).value().blocks, 20));

    // 10,000 ms: plan C runs its entries within what remains and passes over
    // the two heavy ones, pass after pass and in the final step.
    ran.clear();
    ASSERT_TRUE(run_official_catch_up(config, 10000, table()));
    ASSERT_GE(ran.size(), 5u);
    EXPECT_EQ(ran[0].first, "official-http-tail-strong");
    EXPECT_EQ(ran[1].first, "official-suffix-strong");
    for (const auto& [name, ms] : ran) {
        EXPECT_LE(ms, 10000u) << name;
        for (const char* heavy : {"official-http-full-snapshot", "official-direct-full-chain", "final-snapshot",
                                  "final-full-chain"})
            EXPECT_NE(name, heavy);
    }

    // With room for them the final repairs run, each within what remains.
    ran.clear();
    view = {25, hash_at(25)};
    CatchUpTable t = table();
    t.plan_a = t.plan_b = t.plan_c = {};  // passes that run nothing
    ASSERT_TRUE(run_official_catch_up(config, 40000, t));
    ASSERT_EQ(names(), (std::vector<std::string>{"final-snapshot", "final-full-chain"}));
    EXPECT_LE(ran[0].second, 40000u);
    EXPECT_LE(ran[1].second, ran[0].second);
}

// Another process saves while the planner looks at the official view: the
// pass decides on the chain it loaded before the look, and from the plan's
// starting point on every load sees the saved file, even with that file's
// predecessor read (unfolded) by a greeting before the call.
TEST_F(Planner, AChainSavedDuringTheLookIsWhatThePlanSees) {
    local_at(20);
    ASSERT_EQ(load_tip_summary(config, feature_hooks()).value().height, 20u);
    view = {22, hash_at(22)};
    CatchUpTable t = table();
    int looks = 0;
    t.official_view = [&](const Config& c, SyncReport&, std::uint64_t) {
        if (looks++ == 0) {
            EXPECT_TRUE(save_chain_state(c, prefix_of(c, *official, 22)));
        }
        return view;
    };
    auto report = run_official_catch_up(config, 600000, t);
    ASSERT_TRUE(report) << report.error().display_chain();
    // Pass 1: 2 behind, plan B, which moves nothing from the saved 22; pass 2
    // finds the reference held and ends without a plan.
    std::vector<std::string> plan_b;
    for (const auto& s : kCatchUpPlanB) plan_b.emplace_back(s.name);
    EXPECT_EQ(names(), plan_b);
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(report->height, 22u);
    EXPECT_EQ(report->tip_hash, hash_at(22));
    EXPECT_TRUE(validated_tip_recent("testnet", open_state(config).value().blocks));
}

TEST_F(Planner, HeldMutexRegtestAndP2pOffReturnTheLocalReport) {
    local_at(5);
    view = {9, hash_at(9)};
    const auto t = table();
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        auto held = catch_up_mutex().try_lock();
        holding = true;
        while (!release) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    auto busy = run_official_catch_up(config, 120000, t);
    release = true;
    holder.join();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->peers_contacted, 0u);
    EXPECT_EQ(busy->height, 5u);

    Config off = config;
    off.p2p.enabled = false;
    EXPECT_EQ(run_official_catch_up(off, 120000, t).value().height, 5u);
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace vove

namespace vove {
namespace {

using namespace testing;

// The real sources: the fake curl for the files, refusing seeds.
class CatchUpFromOfficialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        config = official_config("catch-up-files");
        config.p2p.enabled = true;
        official = std::make_unique<SyntheticChain>(official_chain(config, 30));
        config.p2p.official_seeds = std::vector<std::string>{
            "127.0.0.1:" + std::to_string(testing::closed_loopback_port()), "127.0.0.1:" + std::to_string(testing::closed_loopback_port())};
        // Direct peers too: only refusing ones (no built-in seed names).
        config.p2p.bootnodes = {"127.0.0.1:" + std::to_string(testing::closed_loopback_port())};
    }
    std::string url(std::string_view path) const { return official_url(config, path); }

    Config config;
    std::unique_ptr<SyntheticChain> official;
};

TEST_F(CatchUpFromOfficialFiles, PlannerAtTheOfficialTipEndsInTheFirstPass) {
    const ChainState local = prefix_of(config, *official, 20);
    ASSERT_TRUE(save_chain_state(config, local));
    FakeCurl curl("catch-up-at-tip");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, local));
    auto report = run_official_catch_up(config, 30000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->chains_adopted, 0u);
    EXPECT_EQ(report->best_peer_height, 20u);
    EXPECT_EQ(report->height, 20u);
    for (const auto& fetched : curl.urls()) EXPECT_EQ(fetched, url("/snapshots/tip.json"));
    EXPECT_TRUE(is_validated_tip_fresh(config, local.blocks, 320));
}

TEST_F(CatchUpFromOfficialFiles, BeforeCommandNeverDownloadsTheSnapshotOnASmallBudget) {
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 20)));
    FakeCurl curl("catch-up-before");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, official->state()));
    auto report = catch_up_before_command(config, 8000, true);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->best_peer_height, 30u);
    EXPECT_EQ(report->height, 20u);
    const auto fetched = curl.urls();
    EXPECT_TRUE(std::find(fetched.begin(), fetched.end(), url("/snapshots/tail-64.json")) != fetched.end());
    for (const char* snapshot : {"/snapshots/chain.json", "/canonical-chain.json"})
        EXPECT_TRUE(std::find(fetched.begin(), fetched.end(), url(snapshot)) == fetched.end()) << snapshot;
}

// An official server that never answers: the steps share the one deadline,
// so the tip fetch and the snapshot (whose two addresses share what remains)
// end within the budget, give or take the client's whole-second limit and
// grace.
TEST_F(CatchUpFromOfficialFiles, BeforeCommandEndsWithinItsBudgetWhenTheServerNeverAnswers) {
    // A height no other test validates, so no validated tip ends the call early.
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 17)));
    FakeCurl curl("catch-up-hung");
    curl.hang_everything(120);
    constexpr std::uint64_t kBudget = 16000;
    const std::uint64_t start = platform::monotonic_ms();
    auto report = catch_up_before_command(config, kBudget, true);
    const std::uint64_t took = platform::monotonic_ms() - start;
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->height, 17u);
    EXPECT_LT(took, kBudget + 2500);
    // The tip, then the first snapshot address with what remained; no time
    // was left for the second.
    const auto calls = curl.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].back(), url("/snapshots/tip.json"));
    EXPECT_EQ(calls[1].back(), url("/snapshots/chain.json"));
    EXPECT_LE(std::stoull(calls[1].at(4)), (kBudget + 999) / 1000 - 3);
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST_F(CatchUpFromOfficialFiles, BeforeCommandReturnsAtOnceWhileTheMutexIsHeld) {
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 12)));
    FakeCurl curl("catch-up-busy");
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        auto held = catch_up_mutex().try_lock();
        holding = true;
        while (!release) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    auto report = catch_up_before_command(config, 45000, true);
    release = true;
    holder.join();
    ASSERT_TRUE(report);
    SyncReport expected;
    expected.height = 12;
    expected.tip_hash = hash_to_hex(hash_block_header(official->state().blocks[12].header));
    EXPECT_EQ(*report, expected);
    EXPECT_TRUE(curl.calls().empty());
}

}  // namespace
}  // namespace vove

namespace vove {
namespace {

TEST(CatchUpTable, EveryPlannedStrategyRunsWithItsFloor) {
    const CatchUpTable& table = production_catch_up_table();
    const std::pair<std::string_view, std::uint64_t> floors[] = {
        {"official-suffix-strong", 2500},       {"official-http-tail-strong", 2500},
        {"official-http-full-snapshot", 16000}, {"official-direct-full-chain", 18000},
        {"official-p2p-overlap-snapshot", 2500}, {"adaptive-direct-peers", 2500},
        {"direct-force-anchor", 2500}};
    for (const auto& [name, floor] : floors) {
        const auto it = std::find_if(table.operations.begin(), table.operations.end(),
                                     [&](const CatchUpOperation& op) { return op.name == name; });
        ASSERT_NE(it, table.operations.end()) << name;
        EXPECT_EQ(it->floor_ms, floor) << name;
        EXPECT_TRUE(it->run) << name;
    }
    for (const auto plan : {table.plan_a, table.plan_b, table.plan_c})
        for (const CatchUpStrategy& entry : plan)
            EXPECT_TRUE(std::any_of(std::begin(floors), std::end(floors), [&](const auto& f) { return f.first == entry.name; }))
                << entry.name;
}

}  // namespace
}  // namespace vove
