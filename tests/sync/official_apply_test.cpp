#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_json_write.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/durable_files.h"
#include "support/fixture_writers.h"
#include "sync/official_apply.h"
#include "support/chains.h"
#include "support/fake_curl.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

struct Counters {
    std::uint64_t contacted, errors;
    std::uint32_t best;
    std::uint64_t adopted, connected;
    std::uint32_t height;
    bool operator==(const Counters&) const = default;
};

// The official chain with one payment of its first coinbase waiting in its
// mempool.
ChainState with_one_pending_payment(const Config& config, const SyntheticChain& official) {
    ChainState pending = official.state();
    SyntheticChain payer = official;
    pending.mempool.push_back(payer
                                  .pay(outpoint_of(official.state().blocks[1].transactions[0], 0),
                                       Address{config.network.address_prefix, Hash20{}}, {1000}, 1000)
                                  .value());
    return pending;
}

Counters counters(const SyncReport& r) {
    return {r.peers_contacted, r.peer_errors, r.best_peer_height, r.chains_adopted, r.blocks_connected, r.height};
}

std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << c.contacted << "," << c.errors << "," << c.best << "," << c.adopted << "," << c.connected << ","
               << c.height;
}

class OfficialApply : public ::testing::Test {
protected:
    void start(const std::string& tag, std::uint32_t official_height, const ChainState& local,
               const std::string& network = "testnet") {
        config = official_config("apply-" + tag, network);
        ASSERT_TRUE(save_chain_state(config, local));
        (void)official_height;
    }
    std::string stored() const { return slurp(storage_paths(config).chain); }
    ChainState stored_chain() const { return open_state(config).value(); }
    std::string url(std::string_view path) const { return official_url(config, path); }

    Config config;
};

TEST_F(OfficialApply, TailRebuildsAForkedLocalChainFromTheCommonAncestor) {
    Config base = official_config("apply-fork");
    const SyntheticChain official = official_chain(base, 75);
    const ChainState local = forked_chain(base, official, 35, 5);
    start("fork", 75, local);
    FakeCurl curl("apply-fork");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, official.state()));
    curl.serve(url("/snapshots/tail-64.json"), tail_file("testnet", official.state(), 12, 75));

    auto report = apply_official_tail(config, 20000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(counters(*report), (Counters{1, 0, 75, 1, 40, 75}));
    EXPECT_EQ(report->tip_hash, hash_to_hex(hash_block_header(official.state().blocks[75].header)));
    EXPECT_EQ(curl.urls(), (std::vector<std::string>{url("/snapshots/tip.json"), url("/snapshots/tail-64.json")}));
    const ChainState now = stored_chain();
    EXPECT_TRUE(now.blocks == official.state().blocks);
    // The payment of our first own block spends an official coin: it goes back
    // to the mempool; the later ones spend coins that are gone.
    ASSERT_EQ(now.mempool.size(), 1u);
    EXPECT_EQ(now.mempool[0], local.blocks[36].transactions[1]);
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST_F(OfficialApply, TailCountersAndSkips) {
    Config base = official_config("apply-tails");
    const SyntheticChain official = official_chain(base, 75);
    const ChainState local = prefix_of(base, official, 40);
    start("tails", 75, local);
    const std::string before = stored();
    FakeCurl curl("apply-tails");
    curl.serve(url("/snapshots/tip.json"), tip_file(config, official.state()));

    // A budget of 0 starts no tail.
    auto none = apply_official_tail(config, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(counters(*none), (Counters{0, 0, 0, 0, 0, 40}));

    // tail-64 starts past our next block, tail-256 is of the other network
    // (its height still counts), tail-1024 names a tip it does not end with,
    // tail-2048 is not JSON, tail-4096 is missing: five started, five failed.
    std::string wrong_hash = tail_file("testnet", official.state(), 30, 75);
    wrong_hash.replace(wrong_hash.find("\"tip_hash\":\"") + 12, 4, "ffff");
    curl.serve(url("/snapshots/tail-64.json"), tail_file("testnet", official.state(), 50, 75));
    curl.serve(url("/snapshots/tail-256.json"), tail_file("mainnet", official.state(), 30, 75));
    curl.serve(url("/snapshots/tail-1024.json"), wrong_hash);
    curl.serve(url("/snapshots/tail-2048.json"), "<html>");
    auto failed = apply_official_tail(config, 20000);
    ASSERT_TRUE(failed) << failed.error().display_chain();
    EXPECT_EQ(counters(*failed), (Counters{5, 5, 75, 0, 0, 40}));
    EXPECT_EQ(stored(), before);

    // A tail ending at our own tip brings nothing and does not end the loop.
    curl.serve(url("/snapshots/tail-64.json"), tail_file("testnet", official.state(), 30, 40));
    curl.serve(url("/snapshots/tail-256.json"), tail_file("testnet", official.state(), 30, 75));
    auto extended = apply_official_tail(config, 20000);
    ASSERT_TRUE(extended) << extended.error().display_chain();
    EXPECT_EQ(counters(*extended), (Counters{2, 0, 75, 1, 35, 75}));
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST_F(OfficialApply, TailAttemptErrors) {
    Config base = official_config("apply-attempt");
    const SyntheticChain official = official_chain(base, 20);
    const LoadedChain local = loaded(prefix_of(base, official, 10), base);
    const ChainState foreign = forked_chain(base, official, 1, 20);
    auto tail_of = [&](const ChainState& chain, std::uint32_t start, std::uint32_t end) {
        return read_official_tail_snapshot(tail_file("testnet", chain, start, end)).value();
    };
    OfficialTailSnapshot broken = tail_of(official.state(), 5, 20);
    broken.blocks.erase(broken.blocks.begin() + 8);
    OfficialTailSnapshot empty = tail_of(official.state(), 5, 20);
    empty.blocks.clear();
    OfficialTailSnapshot short_meta = tail_of(official.state(), 5, 20);
    short_meta.tip_height = 21;
    const std::pair<OfficialTailSnapshot, std::string> cases[] = {
        {tail_of(official.state(), 12, 20), "tail starts at #12 but local next height is #11"},
        {tail_of(foreign, 5, 20), "official tail has no common ancestor with local chain"},
        {broken, "bad prev hash"},
        {empty, "empty tail snapshot"},
        {short_meta, "tail metadata height #21 does not match repaired height #20"},
    };
    for (const auto& [tail, text] : cases) {
        auto attempt = attempt_official_tail(local, tail, base);
        ASSERT_FALSE(attempt) << text;
        EXPECT_EQ(attempt.error().display(), text);
    }
    // Below our tip, or at it: nothing new.
    EXPECT_FALSE(attempt_official_tail(local, tail_of(official.state(), 5, 9), base).value());
    EXPECT_FALSE(attempt_official_tail(local, tail_of(official.state(), 5, 10), base).value());
}

// A long tail writes the candidate's text while the candidate is built,
// whether it extends the local chain or replaces a fork of it; saved with
// that draft, the chain is byte for byte the one writer's text.
TEST_F(OfficialApply, LongTailDraftsTheCandidatesText) {
    Config base = official_config("apply-draft");
    const SyntheticChain official = official_chain(base, 600);
    const auto dir = storage_paths(base).data_dir;
    ASSERT_TRUE(platform::create_dir_all(dir));
    const std::pair<const char*, ChainState> locals[] = {
        {"extends", prefix_of(base, official, 40)},
        {"replaces a fork", forked_chain(base, official, 35, 5)},
    };
    for (const auto& [name, local_state] : locals) {
        SCOPED_TRACE(name);
        const LoadedChain local = loaded(local_state, base);
        const OfficialTailSnapshot tail = read_official_tail_snapshot(tail_file("testnet", official.state(), 12, 600)).value();
        // Built twice: once to see what the draft holds (taking its file
        // uses it up), once to save with it.
        for (const bool save : {false, true}) {
            auto draft = ChainJsonDraft::start(dir, "testnet");
            ASSERT_TRUE(draft);
            auto built = attempt_official_tail(local, tail, base, draft.get());
            ASSERT_TRUE(built && *built) << (built ? "nothing new" : built.error().display_chain());
            const ChainState& candidate = (**built).chain.state;
            EXPECT_TRUE(candidate.blocks == official.state().blocks);
            if (!save) {
                const auto held = draft->take_for(candidate);
                ASSERT_TRUE(held);
                EXPECT_EQ(held->written.blocks, candidate.blocks.size());
                continue;
            }
            ASSERT_TRUE(write_chain_json(dir / "saved.json", candidate, draft.get()));
            EXPECT_TRUE(slurp(dir / "saved.json") == chain_json_text(candidate));
        }
    }
}

TEST_F(OfficialApply, FullSnapshotFromTheSecondUrl) {
    Config base = official_config("apply-snap");
    const SyntheticChain official = official_chain(base, 58);
    start("snap", 58, prefix_of(base, official, 40));
    FakeCurl curl("apply-snap");
    curl.exit_with(url("/snapshots/chain.json"), 22);
    curl.serve(url("/canonical-chain.json"), chain_file(official.state()));

    auto report = apply_official_full_snapshot(config, 30000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(counters(*report), (Counters{2, 1, 58, 1, 18, 58}));
    EXPECT_TRUE(stored_chain().blocks == official.state().blocks);
    const std::string name = "zav-testnet-official-snapshot-" + std::to_string(::getpid()) + ".json";
    EXPECT_EQ(curl.calls().at(1).at(6), (curl.tmp() / name).string());
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST_F(OfficialApply, FullSnapshotRefusalsLeaveChainAndTemporaryDirectoryClean) {
    Config base = official_config("apply-refuse");
    const SyntheticChain official = official_chain(base, 58);
    start("refuse", 58, prefix_of(base, official, 40));
    const std::string before = stored();
    FakeCurl curl("apply-refuse");

    // A snapshot of the other public network.
    Config mainnet = base;
    mainnet.network.name = "mainnet";
    const SyntheticChain other = official_chain(mainnet, 45);
    curl.serve(url("/snapshots/chain.json"), chain_file(other.state()));
    auto refused = apply_official_full_snapshot(config, 30000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_chain(),
              "snapshot failed consensus repair from " + url("/snapshots/chain.json") + ": network mismatch");
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(curl.leftovers().empty());

    // Not JSON; then a snapshot lower than our chain, which ends the search.
    curl.serve(url("/snapshots/chain.json"), "{");
    auto garbage = apply_official_full_snapshot(config, 30000);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().display(), "invalid snapshot json from " + url("/snapshots/chain.json"));
    EXPECT_TRUE(curl.leftovers().empty());

    curl.serve(url("/snapshots/chain.json"), chain_file(prefix_of(base, official, 30)));
    curl.serve(url("/canonical-chain.json"), chain_file(official.state()));
    const std::size_t calls = curl.calls().size();
    auto lower = apply_official_full_snapshot(config, 30000);
    ASSERT_TRUE(lower) << lower.error().display_chain();
    EXPECT_EQ(counters(*lower), (Counters{1, 0, 30, 0, 0, 40}));
    EXPECT_EQ(curl.calls().size(), calls + 1);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(curl.leftovers().empty());

    // A better snapshot whose save fails (its temporary file cannot be
    // written): the error, and neither chain.json nor the download changed.
    curl.serve(url("/snapshots/chain.json"), chain_file(official.state()));
    const auto blocked = temporary_path_for(storage_paths(config).chain);
    std::filesystem::create_directories(blocked);
    auto unsaved = apply_official_full_snapshot(config, 30000);
    std::filesystem::remove_all(blocked);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(curl.leftovers().empty());
}

// A downloaded snapshot is mapped and read across cores (its UTF-8 check
// too); the outcome must be the plain reading's: the same chain from the
// canonical and any other layout, and the same first error from a bad piece,
// a stray byte past the first part of the UTF-8 check, or a valid character
// cut by that part's end.
TEST_F(OfficialApply, SnapshotReadAcrossCoresAsWhole) {
    Config base = official_config("apply-read");
    const SyntheticChain official = official_chain(base, 58);
    const ChainState local = prefix_of(base, official, 40);
    start("read", 58, local);
    const std::string canonical = chain_file(official.state());
    std::string bad_piece = canonical;
    std::size_t at = 0;
    for (int i = 0; i < 30; ++i) at = bad_piece.find("\"time\": ", at) + 1;
    bad_piece.replace(at + 7, bad_piece.find(',', at) - at - 7, "\"x\"");
    constexpr std::size_t kPart = std::size_t{8} << 20;
    std::string cut_character = canonical;
    cut_character.resize(kPart - 1, ' ');
    cut_character += "\xc3\xa9";
    std::string stray_byte = canonical;
    stray_byte.resize(kPart + 100, ' ');
    stray_byte += "\xff";
    // A member no reader knows, inside a block the open otherwise accepts:
    // only the strict reader's own UTF-8 check stands between its bytes and
    // an adopted chain.
    auto with_memo = [&](std::string_view bytes) {
        std::string text = canonical;
        std::size_t block = 0;
        for (int i = 0; i < 30; ++i) block = text.find("\n    {\n      \"header\"", block) + 1;
        text.insert(block + 6, "      \"memo\": \"" + std::string(bytes) + "\",\n");
        return text;
    };
    PersistedChainState record = parse_chain_json(canonical).value();
    const std::pair<const char*, std::string> cases[] = {
        {"memo: valid characters", with_memo("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"memo: surrogate", with_memo("\xed\xa0\x80")},
        {"memo: overlong", with_memo("\xc0\xaf")},
        {"memo: above U+10FFFF", with_memo("\xf4\x90\x80\x80")},
        {"memo: lone continuation", with_memo("a\x80")},
        {"memo: cut character", with_memo("\xe2\x82")},
        {"canonical", canonical},
        {"compact", persisted_chain_json_text(record, JsonStyle::compact)},
        {"bad piece", bad_piece},
        {"cut character", cut_character},
        {"stray byte", stray_byte},
        {"half", canonical.substr(0, canonical.size() / 2)},
    };
    FakeCurl curl("apply-read");
    const std::string from = url("/snapshots/chain.json");
    for (const auto& [name, text] : cases) {
        ASSERT_TRUE(save_chain_state(config, local));
        const std::string before = stored();
        curl.serve(from, text);
        auto report = apply_official_full_snapshot(config, 30000);
        // The plain reading: the whole text checked, then read by one reader.
        std::optional<std::string> expected;
        if (!is_valid_utf8(text))
            expected = "failed reading downloaded snapshot from " + from + ": stream did not contain valid UTF-8";
        else if (auto plain = parse_chain_json(text); !plain)
            expected = "invalid snapshot json from " + from + ": " + plain.error().display_chain();
        if (expected) {
            ASSERT_FALSE(report) << name;
            EXPECT_EQ(report.error().display_chain(), *expected) << name;
            EXPECT_EQ(stored(), before) << name;
        } else {
            ASSERT_TRUE(report) << name << ": " << report.error().display_chain();
            EXPECT_EQ(counters(*report), (Counters{1, 0, 58, 1, 18, 58})) << name;
            EXPECT_TRUE(stored_chain().blocks == official.state().blocks) << name;
            // The chain the repair saved is kept for the next load: the file's own.
            EXPECT_TRUE(load_chain_snapshot(config, feature_hooks()).value()->loaded.state == stored_chain()) << name;
        }
        EXPECT_TRUE(curl.leftovers().empty()) << name;
    }
}

// The snapshot is opened the way chain.json is (its blocks checked while the
// rest is read); what it adopts or refuses must be what rebuilding the parsed
// record gives: onto a prefix the blocks above it are connected (stored coins
// unread, pending transactions dropped), onto a fork the record is rebuilt
// (wrong stored coins refused, its pending transactions kept).
TEST_F(OfficialApply, SnapshotOutcomeIsTheParsedRecordsRepair) {
    Config base = official_config("apply-same");
    const SyntheticChain official = official_chain(base, 58);
    const ChainState prefix = prefix_of(base, official, 40);
    const ChainState fork = forked_chain(base, official, 35, 5);
    ChainState wrong_coins = official.state();
    wrong_coins.utxos.begin()->second.tx_out.value += 1;
    const ChainState pending = with_one_pending_payment(base, official);
    const struct {
        const char* name;
        const ChainState& local;
        std::string text;
    } cases[] = {
        {"onto a prefix", prefix, chain_file(official.state())},
        {"onto a fork", fork, chain_file(official.state())},
        {"wrong coins onto a prefix", prefix, chain_file(wrong_coins)},
        {"wrong coins onto a fork", fork, chain_file(wrong_coins)},
        {"pending onto a prefix", prefix, chain_file(pending)},
        {"pending onto a fork", fork, chain_file(pending)},
    };
    start("same", 58, prefix);
    FakeCurl curl("apply-same");
    const std::string from = url("/snapshots/chain.json");
    for (const auto& c : cases) {
        ASSERT_TRUE(save_chain_state(config, c.local));
        const std::string before = stored();
        const LoadedChain loaded = open_chain_state(config, feature_hooks()).value();
        auto expected = apply_official_snapshot(config, loaded, parse_chain_json(c.text).value());
        // The repair offers the transactions of the blocks it drops again.
        if (expected)
            readmit_transactions(expected->chain, collect_transactions_to_readmit(loaded.state, expected->chain.state),
                                 config);
        curl.serve(from, c.text);
        auto report = apply_official_full_snapshot(config, 30000);
        if (!expected) {
            ASSERT_FALSE(report) << c.name;
            EXPECT_EQ(report.error().display_chain(),
                      "snapshot failed consensus repair from " + from + ": " + expected.error().display_chain())
                << c.name;
            EXPECT_EQ(stored(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(report) << c.name << ": " << report.error().display_chain();
        const std::uint64_t gained = std::max<std::uint64_t>(expected->blocks, 58 - c.local.tip_height());
        EXPECT_EQ(counters(*report), (Counters{1, 0, 58, 1, gained, 58})) << c.name;
        const ChainState saved = stored_chain();
        EXPECT_TRUE(saved.blocks == expected->chain.state.blocks) << c.name;
        EXPECT_TRUE(saved.utxos == expected->chain.state.utxos) << c.name;
        EXPECT_TRUE(saved.mempool == expected->chain.state.mempool) << c.name;
    }
}

TEST_F(OfficialApply, AChainSavedDuringTheDownloadIsNeverOverwritten) {
    Config base = official_config("apply-race");
    const SyntheticChain official = official_chain(base, 75);
    start("race", 75, prefix_of(base, official, 40));
    FakeCurl curl("apply-race");
    // While tail-64 downloads, a miner in another process saves five blocks
    // of its own on the official tip: the tail no longer improves that chain.
    const ChainState mined = forked_chain(base, official, 75, 5);
    const auto mined_file = curl.tmp().parent_path() / "mined.json";
    std::ofstream(mined_file) << chain_file(mined);
    curl.serve(url("/snapshots/tip.json"), tip_file(config, official.state()));
    curl.serve_after_copy(url("/snapshots/tail-64.json"), tail_file("testnet", official.state(), 12, 75), mined_file,
                          storage_paths(config).chain);

    auto report = apply_official_tail(config, 20000);
    ASSERT_TRUE(report) << report.error().display_chain();
    EXPECT_EQ(report->chains_adopted, 0u);
    EXPECT_EQ(report->height, 80u);
    EXPECT_TRUE(stored_chain().blocks == mined.blocks);
}

// Another process saves while the snapshot downloads: the snapshot is
// decided again against what is stored, as if that had been the local chain
// all along (the downloaded file is gone by then). Above the snapshot
// nothing is adopted; a lower fork is replaced by the rebuilt snapshot,
// whose own pending transaction the extension of our prefix had dropped.
TEST_F(OfficialApply, ASnapshotDecidesAgainAgainstAChainSavedDuringItsDownload) {
    Config base = official_config("apply-snap-race");
    const SyntheticChain official = official_chain(base, 58);
    const ChainState pending = with_one_pending_payment(base, official);
    const std::string text = chain_file(pending);
    const ChainState higher = forked_chain(base, official, 58, 3);
    const ChainState lower_fork = forked_chain(base, official, 35, 5);
    start("snap-race", 58, prefix_of(base, official, 40));
    FakeCurl curl("apply-snap-race");
    const std::string from = url("/snapshots/chain.json");
    const auto saved_meanwhile = curl.tmp().parent_path() / "saved.json";
    for (const ChainState* meanwhile : {&higher, &lower_fork}) {
        ASSERT_TRUE(save_chain_state(config, prefix_of(base, official, 40)));
        std::ofstream(saved_meanwhile) << chain_file(*meanwhile);
        curl.serve_after_copy(from, text, saved_meanwhile, storage_paths(config).chain);
        auto report = apply_official_full_snapshot(config, 30000);
        ASSERT_TRUE(report) << report.error().display_chain();
        EXPECT_TRUE(curl.leftovers().empty());
        const ChainState saved = stored_chain();
        if (meanwhile == &higher) {
            EXPECT_EQ(report->chains_adopted, 0u);
            EXPECT_EQ(report->height, 61u);
            EXPECT_TRUE(saved.blocks == higher.blocks);
            continue;
        }
        Config scratch = official_config("apply-snap-race-expected");
        ASSERT_TRUE(save_chain_state(scratch, lower_fork));
        const LoadedChain loaded = open_chain_state(scratch, feature_hooks()).value();
        auto expected = apply_official_snapshot(scratch, loaded, parse_chain_json(text).value()).value();
        readmit_transactions(expected.chain, collect_transactions_to_readmit(loaded.state, expected.chain.state),
                             scratch);
        ASSERT_FALSE(expected.chain.state.mempool.empty());
        EXPECT_EQ(counters(*report), (Counters{1, 0, 58, 1, 18, 58}));
        EXPECT_TRUE(saved.blocks == expected.chain.state.blocks);
        EXPECT_TRUE(saved.mempool == expected.chain.state.mempool);
    }
}

TEST_F(OfficialApply, OtherNetworksDownloadNothing) {
    Config regtest = regtest_config(fresh_dir("apply-regtest"));
    ASSERT_TRUE(save_chain_state(regtest, official_chain(regtest, 3).state()));
    FakeCurl curl("apply-regtest");
    EXPECT_EQ(apply_official_tail(regtest, 20000).value().height, 3u);
    EXPECT_EQ(apply_official_full_snapshot(regtest, 20000).value().height, 3u);
    EXPECT_TRUE(curl.calls().empty());
}

}  // namespace
}  // namespace vove
