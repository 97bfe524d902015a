#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "support/fixture_writers.h"
#include "sync/hf114_reanchor.h"
#include "sync/seed_probes.h"
#include "support/chains.h"
#include "support/fake_curl.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

TEST(Hf114Reanchor, CutsAStaleBranchBackToTheOfficialTip) {
    Config config = official_config("reanchor", "mainnet");
    const SyntheticChain official = official_chain(config, 22);
    const ChainState local = forked_chain(config, official, 22, 8);
    ASSERT_TRUE(save_chain_state(config, local));
    config.p2p.official_seeds = std::vector<std::string>{};
    FakeCurl curl("reanchor");
    curl.serve(official_url(config, "/snapshots/tip.json"), tip_file(config, official.state()));
    curl.serve(official_url(config, "/snapshots/tail-64.json"), tail_file("mainnet", local, 3, 22));

    auto report = run_hf114_reanchor(config, 20000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->chains_adopted, 1u);
    EXPECT_EQ(report->blocks_connected, 8u);
    EXPECT_EQ(report->height, 22u);
    const ChainState now = open_state(config).value();
    EXPECT_TRUE(now.blocks == official.state().blocks);
    // Block 23's payment spends an official coin: back in the mempool.
    ASSERT_EQ(now.mempool.size(), 1u);
    EXPECT_EQ(now.mempool[0], local.blocks[23].transactions[1]);
    EXPECT_EQ(curl.urls(), (std::vector<std::string>{official_url(config, "/snapshots/tip.json"),
                                                     official_url(config, "/snapshots/tail-64.json")}));
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST(Hf114Reanchor, FallsBackToTheSnapshotWhenNoTailServes) {
    Config config = official_config("reanchor-snapshot", "mainnet");
    const SyntheticChain official = official_chain(config, 22);
    ASSERT_TRUE(save_chain_state(config, forked_chain(config, official, 22, 8)));
    config.p2p.official_seeds = std::vector<std::string>{};
    FakeCurl curl("reanchor-snapshot");
    curl.serve(official_url(config, "/snapshots/tip.json"), tip_file(config, official.state()));
    curl.serve(official_url(config, "/snapshots/chain.json"), chain_file(official.state()));

    auto report = run_hf114_reanchor(config, 20000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->peers_contacted, 6u);  // five tails and the snapshot
    EXPECT_EQ(report->peer_errors, 5u);
    EXPECT_EQ(report->chains_adopted, 1u);
    EXPECT_EQ(report->blocks_connected, 8u);
    EXPECT_EQ(report->height, 22u);
    const auto calls = curl.calls();
    const std::string name = "zav-mainnet-official-snapshot-hf114-reanchor-" + std::to_string(::getpid()) + ".json";
    EXPECT_EQ(calls.back().at(6), (curl.tmp() / name).string());
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST(Hf114Reanchor, LeavesAgreeingOrOtherNetworksAlone) {
    for (const std::string network : {"testnet", "mainnet"}) {
        Config config = official_config("reanchor-alone-" + network, network);
        const SyntheticChain chain = official_chain(config, 12);
        ASSERT_TRUE(save_chain_state(config, chain.state()));
        const std::string before = slurp(storage_paths(config).chain);
        config.p2p.official_seeds = std::vector<std::string>{};
        FakeCurl curl("reanchor-alone-" + network);
        curl.serve(official_url(config, "/snapshots/tip.json"), tip_file(config, chain.state()));
        auto report = run_hf114_reanchor(config, 20000);
        ASSERT_TRUE(report) << report.error().display_chain();
        EXPECT_EQ(report->chains_adopted, 0u);
        EXPECT_EQ(report->peers_contacted, 0u);
        EXPECT_EQ(slurp(storage_paths(config).chain), before);
        // Testnet downloads nothing; mainnet only reads the tip (ours).
        EXPECT_EQ(curl.urls().size(), network == "testnet" ? 0u : 1u);
    }
}

}  // namespace
}  // namespace vove
