#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "support/fixture_writers.h"
#include "sync/official_seed_fetch.h"
#include "sync/seed_probes.h"
#include "support/bounded_waits.h"
#include "support/chains.h"
#include "support/fake_peer.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

class SeedFetch : public ::testing::Test {
protected:
    void start(const std::string& tag, std::uint32_t official_height, const std::string& network = "testnet") {
        config = official_config("seed-fetch-" + tag, network);
        config.p2p.enabled = true;
        config.p2p.max_blocks_per_message = 8;
        official = std::make_unique<SyntheticChain>(official_chain(config, official_height));
    }
    std::unique_ptr<FakePeer> serving(std::size_t page = 8) {
        return std::make_unique<FakePeer>(FakePeer::Options{.version = peer_version(config, official->state().blocks),
                                                            .blocks = official->state().blocks,
                                                            .max_blocks = page});
    }

    Config config;
    std::unique_ptr<SyntheticChain> official;
};

TEST_F(SeedFetch, SuffixFromTheFirstSeedThatServes) {
    start("suffix", 30);
    config.p2p.max_blocks_per_message = 32;
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
    auto seed = serving(32);
    auto spare = serving(32);
    config.p2p.official_seeds = std::vector<std::string>{seed->address(), spare->address()};
    auto report = fetch_chain_from_official_seeds(config, 5000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->peers_contacted, 1u);
    EXPECT_EQ(report->blocks_connected, 20u);
    EXPECT_EQ(report->best_peer_height, 30u);
    EXPECT_EQ(report->height, 30u);
    EXPECT_TRUE(open_state(config).value().blocks == official->state().blocks);
    // Reaching the seed's tip ends the strategy: the next seed is not tried.
    EXPECT_EQ(spare->connections(), 0u);
}

// A seed several pages ahead: the last header of a page is not the seed's
// tip, so a page that reaches it does not end the strategy short of that tip.
TEST_F(SeedFetch, ASuffixSeveralPagesLongIsFetchedToTheSeedsTip) {
    start("pages", 30);
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
    auto seed = serving(8);
    config.p2p.official_seeds = std::vector<std::string>{seed->address()};
    auto report = fetch_chain_from_official_seeds(config, 10000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->blocks_connected, 20u);
    EXPECT_EQ(report->height, 30u);
    EXPECT_TRUE(open_state(config).value().blocks == official->state().blocks);
}

TEST_F(SeedFetch, APageSavedOverAnotherProcesssSaveKeepsIt) {
    start("meanwhile", 30);
    config.p2p.max_blocks_per_message = 32;
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
    // While the seed answers, another process (a `send`) saves a payment
    // into the mempool; the page is applied to that chain, not over it.
    ChainState with_payment = prefix_of(config, *official, 10);
    LoadedChain held = loaded(with_payment, config);
    Hash20 to{};
    to.fill(9);
    const Transaction payment = official->pay(outpoint_of(official->state().blocks[5].transactions[0], 0),
                                              Address{config.network.address_prefix, to}, {1000}, 1000)
                                    .value();
    ASSERT_TRUE(accept_to_mempool(held, payment, config));
    const Config cfg = config;
    const std::vector<Block> blocks = official->state().blocks;
    FakePeer seed({.version = peer_version(config, blocks),
                   .mode = FakePeer::Mode::script,
                   .script = [&, state = held.state](FakeConnection& c, FakePeer& p) {
                       for (int i = 0; i < 3 && p.read_line(c, std::chrono::seconds(3)); ++i) {
                       }
                       ASSERT_TRUE(save_chain_state(cfg, state));
                       (void)c.write_line(encode_wire_message(
                           msg::Chain{11, std::vector<Block>(blocks.begin() + 11, blocks.end())}));
                       (void)p.read_line(c, std::chrono::seconds(3));
                   }});
    config.p2p.official_seeds = std::vector<std::string>{seed.address()};
    auto report = fetch_chain_from_official_seeds(config, 5000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->height, 30u);
    const ChainState now = open_state(config).value();
    ASSERT_EQ(now.mempool.size(), 1u);
    EXPECT_EQ(now.mempool[0], payment);
}

// After every saved page (one that reorganises below the last save too),
// and once the strategy ends early or fails, chain.json is byte for byte
// the text of the chain held, and no file but the node's identity joins
// the data directory.
TEST_F(SeedFetch, EveryPageLeavesChainJsonTheTextOfTheChainHeld) {
    start("page-text", 30);
    const SyntheticChain fork = fork_of(config, *official, 15, 8);  // 23 high
    const std::vector<Block>& blocks = official->state().blocks;
    auto page = [](const std::vector<Block>& of, std::uint32_t from, std::uint32_t to) {
        return encode_wire_message(msg::Chain{from, std::vector<Block>(of.begin() + from, of.begin() + to + 1)});
    };
    struct Page {
        std::string line;
        std::uint32_t next;  // the GetChain that follows its save
        std::string text;    // chain.json after it
    };
    const std::vector<Page> pages = {
        {page(blocks, 11, 18), 19, chain_file(prefix_of(config, *official, 18))},
        {page(blocks, 19, 22), 23, chain_file(prefix_of(config, *official, 22))},
        {page(fork.state().blocks, 16, 23), 24, chain_file(fork.state())},
    };
    const auto dir = storage_paths(config).data_dir;
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) found.insert(entry.path().filename());
        return found;
    };
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "ends with an oversized page" : "ends when the seed leaves");
        ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
        FakePeer seed({.version = peer_version(config, blocks),
                       .mode = FakePeer::Mode::script,
                       .script = [&](FakeConnection& c, FakePeer& p) {
                           for (int i = 0; i < 3 && p.read_line(c, std::chrono::seconds(3)); ++i) {
                           }
                           for (const Page& sent : pages) {
                               ASSERT_TRUE(c.write_line(sent.line));
                               bool asked = false;
                               while (!asked) {
                                   const auto line = p.read_line(c, std::chrono::seconds(10));
                                   ASSERT_TRUE(line) << "no request after the page";
                                   const auto message = decode_wire_message(*line);
                                   asked = message && *message == WireMessage(msg::GetChain{sent.next});
                               }
                               // The next page may be asked for before this
                               // one is saved; it is sent once it is.
                               EXPECT_TRUE(eventually(
                                   [&] { return slurp(storage_paths(config).chain) == sent.text; }, 10000))
                                   << sent.next;
                           }
                           if (fails) (void)c.write_line(page(blocks, 20, 28));
                       }});
        config.p2p.official_seeds = std::vector<std::string>{seed.address()};
        auto report = fetch_chain_from_official_seeds(config, 20000);
        if (fails) {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error().display(), "too many blocks in chain message");
        } else {
            ASSERT_TRUE(report) << report.error().display_chain();
            EXPECT_EQ(report->height, 23u);
        }
        EXPECT_TRUE(slurp(storage_paths(config).chain) == pages.back().text);
        // Beside chain.json only the node's identity (sent in its Version):
        // no temporary, and no validated record or snapshot of a chain that
        // was loaded on trust.
        EXPECT_EQ(names(), (std::set<std::string>{"chain.json", "node_id", "storage.lock"}));
    }
}

// A full page short of the seed's height: the next is asked for before the
// page is saved, so the seed makes it while this one is checked and written
// (here the save cannot start until the request has come).
TEST_F(SeedFetch, TheNextPageIsAskedForBeforeThisOneIsSaved) {
    start("ahead", 30);
    const std::string before = chain_file(prefix_of(config, *official, 10));
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
    const std::vector<Block>& blocks = official->state().blocks;
    FakePeer seed({.version = peer_version(config, blocks),
                   .mode = FakePeer::Mode::script,
                   .script = [&](FakeConnection& c, FakePeer& p) {
                       for (int i = 0; i < 3 && p.read_line(c, std::chrono::seconds(3)); ++i) {
                       }
                       const StorageLock held_by_the_seed;
                       ASSERT_TRUE(c.write_line(encode_wire_message(
                           msg::Chain{11, std::vector<Block>(blocks.begin() + 11, blocks.begin() + 19)})));
                       bool asked = false;
                       while (!asked) {
                           const auto line = p.read_line(c, std::chrono::seconds(3));
                           ASSERT_TRUE(line) << "no request before the save";
                           const auto message = decode_wire_message(*line);
                           asked = message && *message == WireMessage(msg::GetChain{19});
                       }
                       EXPECT_EQ(slurp(storage_paths(config).chain), before);
                   }});
    config.p2p.official_seeds = std::vector<std::string>{seed.address()};
    auto report = fetch_chain_from_official_seeds(config, 10000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->height, 18u);
}

TEST_F(SeedFetch, ATricklingSeedCannotHoldTheStrategyPastItsBudget) {
    start("trickle", 30);
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
    FakePeer seed({.version = peer_version(config, official->state().blocks), .mode = FakePeer::Mode::trickle,
                   .trickle_every = std::chrono::milliseconds(300)});
    config.p2p.official_seeds = std::vector<std::string>{seed.address()};
    const auto started = std::chrono::steady_clock::now();
    auto report = fetch_chain_from_official_seeds(config, 2000);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    EXPECT_EQ(report->height, 10u);
}

TEST_F(SeedFetch, OversizedPagesEndTheStrategies) {
    start("oversized", 30);
    const std::string before = chain_file(prefix_of(config, *official, 10));
    ASSERT_TRUE(save_chain_state(config, prefix_of(config, *official, 10)));
    auto seed = serving(9);
    config.p2p.official_seeds = std::vector<std::string>{seed->address()};
    auto suffix = fetch_chain_from_official_seeds(config, 5000);
    ASSERT_FALSE(suffix);
    EXPECT_EQ(suffix.error().display(), "too many blocks in chain message");
    auto full = fetch_full_chain_from_official_seed(config, 5000);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "too many blocks in full official chain message");
    EXPECT_EQ(slurp(storage_paths(config).chain), before);
}

TEST_F(SeedFetch, FullChainReplacesAForkByHeight) {
    start("full", 30);
    ASSERT_TRUE(save_chain_state(config, forked_chain(config, *official, 5, 5)));
    auto seed = serving();
    config.p2p.official_seeds = std::vector<std::string>{seed->address()};
    auto report = fetch_full_chain_from_official_seed(config, 5000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->chains_adopted, 1u);
    EXPECT_EQ(report->blocks_connected, 20u);
    EXPECT_EQ(report->height, 30u);
    EXPECT_TRUE(open_state(config).value().blocks == official->state().blocks);

    // The same chain again: not adopted.
    auto again = fetch_full_chain_from_official_seed(config, 5000);
    ASSERT_TRUE(again) << again.error().display_chain();
    EXPECT_EQ(again->chains_adopted, 0u);
}

TEST_F(SeedFetch, OverlapOpensWithTheSuffixAndA512BlockWindow) {
    start("overlap", 700, "regtest");
    ASSERT_TRUE(save_chain_state(config, official->state()));
    FakePeer seed({.version = peer_version(config, official->state().blocks),
                   .mode = FakePeer::Mode::script,
                   .script = [](FakeConnection& c, FakePeer& p) {
                       for (int i = 0; i < 3 && p.read_line(c, std::chrono::seconds(3)); ++i) {
                       }
                   }});
    config.p2p.official_seeds = std::vector<std::string>{seed.address()};
    auto report = fetch_overlap_snapshot_from_official_seeds(config, 0);
    ASSERT_TRUE(report) << report.error().display_chain();
    const auto messages = seed.messages();
    ASSERT_GE(messages.size(), 4u);  // the probe's Version, then the session's three
    const std::size_t at = messages.size() - 3;
    EXPECT_TRUE(std::holds_alternative<msg::Version>(messages[at]));
    EXPECT_EQ(messages[at + 1], WireMessage(msg::GetChain{701}));
    EXPECT_EQ(messages[at + 2], WireMessage(msg::GetHeaders{188}));
    EXPECT_EQ(overlap_start(10366, 512, 0), 9854u);
    EXPECT_EQ(overlap_start(10400, 512, 10368), 10368u);
    EXPECT_EQ(overlap_start(300, 512, 0), 0u);
}

}  // namespace
}  // namespace vove
