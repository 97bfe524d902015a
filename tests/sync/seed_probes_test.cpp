#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/encoding.h"
#include "peers/seeds.h"
#include "support/fixture_writers.h"
#include "sync/seed_probes.h"
#include "support/fake_peer.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

TEST(SeedProbes, RowsSortAndSummarize) {
    std::vector<SeedTipRow> rows = {{"a:1", "h10", 10, 50}, {"b:1", "h12slow", 12, 80}, {"c:1", "h12fast", 12, 30},
                                    {"d:1", "", 0, 5}};
    sort_seed_tip_rows(rows);
    EXPECT_EQ(rows[0].addr, "c:1");
    EXPECT_EQ(rows[1].addr, "b:1");
    EXPECT_EQ(rows[2].addr, "a:1");
    // The last of the highest rows in sorted order gives the hash; a failed
    // (or height-0) row is a row but did not respond.
    EXPECT_EQ(summarize_seed_tips(rows), (SeedTipSummary{3, 12, "h12slow"}));
    EXPECT_EQ(summarize_seed_tips({}), (SeedTipSummary{0, 0, ""}));
    std::vector<SeedTipRow> ties = {{"b:1", "x", 5, 7}, {"a:1", "y", 5, 7}, {"a:10", "z", 5, 7}};
    sort_seed_tip_rows(ties);
    EXPECT_EQ(ties[0].addr, "a:1");
    EXPECT_EQ(ties[1].addr, "a:10");
}

TEST(SeedProbes, FirstFourSeedsOwnAddressCountedFailuresKept) {
    Config config = official_config("probes");
    const SyntheticChain chain = official_chain(config, 12);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const std::span<const Block> blocks = chain.state().blocks;
    FakePeer high({.version = peer_version(config, blocks)});
    FakePeer low({.version = peer_version(config, blocks.first(8))});
    FakePeer fifth({.version = peer_version(config, blocks)});
    config.p2p.bind = "127.0.0.1:" + std::to_string(closed_loopback_port());
    const std::string refused = "127.0.0.1:" + std::to_string(closed_loopback_port());
    config.p2p.official_seeds = std::vector<std::string>{config.p2p.bind, low.address(), refused, high.address(), fifth.address()};

    const auto rows = probe_seed_tips(config, 900);
    ASSERT_EQ(rows.size(), 3u);  // our own address was one of the four
    EXPECT_EQ(rows[0].addr, high.address());
    EXPECT_EQ(rows[0].height, 12u);
    EXPECT_EQ(rows[0].tip_hash, hash_to_hex(hash_block_header(blocks[12].header)));
    EXPECT_EQ(rows[1].height, 7u);
    EXPECT_EQ(rows[2], (SeedTipRow{refused, "", 0, rows[2].latency_ms}));
    EXPECT_EQ(fifth.connections(), 0u);
    EXPECT_EQ(probe_official_seeds_summary(config, 900),
              (SeedTipSummary{2, 12, hash_to_hex(hash_block_header(blocks[12].header))}));

    config.p2p.official_seeds = std::vector<std::string>{};
    EXPECT_EQ(probe_official_seeds_summary(config, 900), SeedTipSummary{});
}

// Unset, the seeds are the built-in ones; set, they are exactly those
// given, and an empty list is no seed at all, not the built-in ones.
TEST(SeedProbes, CandidatesAreTheConfigsSeedsOrElseTheBuiltInOnes) {
    Config config = official_config("probes-candidates", "mainnet");
    config.p2p.bootnodes = {"10.0.0.1:1", "10.0.0.2:1"};
    const std::vector<std::string> defaults = default_seed_peers(config);
    ASSERT_EQ(defaults.size(), 5u);  // three built in, two bootnodes
    EXPECT_EQ(official_seed_candidates(config), std::vector<std::string>(defaults.begin(), defaults.begin() + 4));
    config.p2p.official_seeds = std::vector<std::string>{"10.0.0.3:1"};
    EXPECT_EQ(official_seed_candidates(config), std::vector<std::string>{"10.0.0.3:1"});
    config.p2p.official_seeds = std::vector<std::string>{};
    EXPECT_TRUE(official_seed_candidates(config).empty());
}

TEST(SeedProbes, ReportedTipsAgainstTheLocalChain) {
    const Config config = official_config("probes-local");
    const SyntheticChain chain = official_chain(config, 5);
    const auto& blocks = chain.state().blocks;
    const std::string h3 = hash_to_hex(hash_block_header(blocks[3].header));
    std::string upper = h3;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::uint32_t height;
        std::string hash;
        bool matches, contains;
    };
    const Case cases[] = {
        {3, h3, true, true},      {3, " " + h3, false, false}, {3, upper, false, false},
        {3, "   ", false, true},  {6, h3, false, false},       {6, "", false, false},
        {0, "x", false, true},    {5, h3, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_hash_at_height_matches(blocks, c.height, c.hash), c.matches) << c.height << "/" << c.hash;
        EXPECT_EQ(local_chain_contains_tip(blocks, c.height, c.hash), c.contains) << c.height << "/" << c.hash;
    }
    EXPECT_TRUE(local_chain_contains_tip({}, 0, "x"));
}

}  // namespace
}  // namespace vove
