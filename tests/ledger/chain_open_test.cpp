#include <gtest/gtest.h>

#include <sys/wait.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "chain_fixture.h"
#include "support/bounded_waits.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"

namespace vove {
namespace {

using testing::fresh_dir;
using testing::regtest_config;

std::string file_text(const std::filesystem::path& p) { return testing::read_file(p).value(); }

std::string sha256_hex(std::string_view text) {
    return hash_to_hex(sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// A chain of maturity-1 coins whose block 3 holds a twelve-output payment.
struct PaidChain {
    Config config;
    SyntheticChain chain;
    Transaction payment;
};

PaidChain paid_chain(const std::filesystem::path& dir) {
    Config config = regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 2);
    const Transaction& coinbase = chain.state().blocks[1].transactions[0];
    auto payment = chain.pay(outpoint_of(coinbase, 0), testing::other_address(config),
                             std::vector<std::uint64_t>(11, 1000), 5000);
    EXPECT_TRUE(payment);
    EXPECT_TRUE(chain.add_block({*payment}));
    return PaidChain{config, std::move(chain), *payment};
}

TEST(ChainOpen, MissingDataDirectoryBecomesTheOneBlockChain) {
    const auto dir = fresh_dir("genesis") / "a" / "b";
    const Config config = regtest_config(dir);
    auto opened = testing::open_state(config);
    ASSERT_TRUE(opened) << opened.error().display_chain();
    EXPECT_EQ(opened->blocks.size(), 1u);
    EXPECT_TRUE(opened->utxos.empty());
    EXPECT_TRUE(opened->mempool.empty());
    const std::string first = file_text(dir / "chain.json");
    EXPECT_EQ(first.size(), 1248u);
    EXPECT_EQ(sha256_hex(first), "bc7fc464d193ce812262b80d71285015704ff42b52ed505cc96c0a9aabb02980");
    EXPECT_EQ(first.rfind("{\n  \"network\"", 0), 0u);

    auto again = testing::open_state(config);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *opened);
    ASSERT_TRUE(save_chain_state(config, *again));
    EXPECT_EQ(file_text(dir / "chain.json"), first);
    auto fast = load_chain_state_fast(config);
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, *opened);
    std::filesystem::remove_all(dir.parent_path().parent_path());
}

TEST(ChainOpen, TwelveOutputsStoredInTextOrderAndSavedIdentically) {
    const auto dir = fresh_dir("twelve");
    PaidChain paid = paid_chain(dir);
    ASSERT_TRUE(save_chain_state(paid.config, paid.chain.state()));
    const std::string first = file_text(dir / "chain.json");
    EXPECT_FALSE(std::filesystem::exists(dir / "chain.tmp"));

    // Another map with another iteration order saves the same bytes.
    ChainState copy = paid.chain.state();
    UtxoMap rebuilt(copy.utxos.begin(), copy.utxos.end(), copy.utxos.size() * 3);
    copy.utxos = std::move(rebuilt);
    ASSERT_TRUE(save_chain_state(paid.config, copy));
    EXPECT_EQ(file_text(dir / "chain.json"), first);

    auto record = parse_chain_json(first);
    ASSERT_TRUE(record) << record.error().display();
    const Hash32 txid = compute_txid(paid.payment);
    std::vector<std::uint32_t> vouts;
    for (const auto& u : record->utxos)
        if (u.outpoint.txid == txid) vouts.push_back(u.outpoint.vout);
    EXPECT_EQ(vouts, (std::vector<std::uint32_t>{0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9}));

    auto opened = testing::open_state(paid.config);
    ASSERT_TRUE(opened) << opened.error().display_chain();
    EXPECT_EQ(*opened, paid.chain.state());
    std::filesystem::remove_all(dir);
}

TEST(ChainOpen, TamperedCoinFailsTheFullLoaderOnly) {
    const auto dir = fresh_dir("tamper");
    PaidChain paid = paid_chain(dir);
    ChainState tampered = paid.chain.state();
    tampered.utxos.at(outpoint_of(paid.payment, 3)).tx_out.value += 1;
    ASSERT_TRUE(save_chain_state(paid.config, tampered));

    auto full = testing::open_state(paid.config);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display_chain(), "UTXO mismatch after replay");
    auto fast = load_chain_state_fast(paid.config);
    ASSERT_TRUE(fast) << fast.error().display_chain();
    EXPECT_EQ(*fast, tampered);
    EXPECT_TRUE(load_chain_state_or_fallback(paid.config, feature_hooks()));
    std::filesystem::remove_all(dir);
}

TEST(ChainOpen, LoadAfterAnEarlierLoadReplaysOnlyTheNewBlocks) {
    const auto dir = fresh_dir("after");
    PaidChain paid = paid_chain(dir);
    ASSERT_TRUE(save_chain_state(paid.config, paid.chain.state()));
    auto base = open_stored_chain(paid.config, feature_hooks());
    ASSERT_TRUE(base);

    // Two blocks appended, one spending a coin of the old blocks.
    const auto spend = paid.chain.pay(outpoint_of(paid.chain.state().blocks[2].transactions[0], 0),
                                      testing::other_address(paid.config), {1000}, 5000);
    ASSERT_TRUE(spend);
    ASSERT_TRUE(paid.chain.add_block({*spend}));
    ASSERT_TRUE(paid.chain.add_block());
    ASSERT_TRUE(save_chain_state(paid.config, paid.chain.state()));
    auto after = open_stored_chain_after(paid.config, feature_hooks(), base->loaded);
    auto full = open_stored_chain(paid.config, feature_hooks());
    ASSERT_TRUE(after) << after.error().display_chain();
    ASSERT_TRUE(full);
    EXPECT_EQ(after->loaded.state, full->loaded.state);
    EXPECT_TRUE(after->loaded.features == full->loaded.features);
    EXPECT_EQ(after->identity, full->identity);

    // A coin tampered with in the stored set fails as in a full load.
    ChainState tampered = paid.chain.state();
    tampered.utxos.at(outpoint_of(*spend, 0)).tx_out.value += 1;
    ASSERT_TRUE(save_chain_state(paid.config, tampered));
    auto refused = open_stored_chain_after(paid.config, feature_hooks(), base->loaded);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_chain(), "UTXO mismatch after replay");

    // A file that does not extend the earlier blocks gets the full load.
    const SyntheticChain shorter = testing::quick_chain(paid.config, 1);
    ASSERT_TRUE(save_chain_state(paid.config, shorter.state()));
    auto reloaded = open_stored_chain_after(paid.config, feature_hooks(), base->loaded);
    ASSERT_TRUE(reloaded) << reloaded.error().display_chain();
    EXPECT_EQ(reloaded->loaded.state, shorter.state());
    std::filesystem::remove_all(dir);
}

TEST(ChainOpen, UnreadableOrEmptyFileFailsAndIsNeverReplaced) {
    const auto dir = fresh_dir("empty");
    const Config config = regtest_config(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::write_file_synced(dir / "chain.json", ""));
    auto full = testing::open_state(config);
    auto fast = load_chain_state_fast(config);
    auto either = load_chain_state_or_fallback(config, feature_hooks());
    ASSERT_FALSE(full);
    ASSERT_FALSE(fast);
    ASSERT_FALSE(either);
    EXPECT_EQ(either.error(), full.error());
    EXPECT_EQ(std::filesystem::file_size(dir / "chain.json"), 0u);

    // Something that is not a readable file is an error too, not an absence.
    std::filesystem::remove(dir / "chain.json");
    std::filesystem::create_directory(dir / "chain.json");
    auto unreadable = testing::open_state(config);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), (dir / "chain.json").string() + " is not a regular file (a directory)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "chain.json"));

    // So is a link to a file on a disk that is not mounted: it used to load
    // as a fresh one-block chain written over the link.
    std::filesystem::remove(dir / "chain.json");
    std::filesystem::create_symlink(dir / "unmounted" / "chain.json", dir / "chain.json");
    const std::string named = (dir / "chain.json").string() + " is a symbolic link to " +
                              (dir / "unmounted" / "chain.json").string() + ", which does not exist";
    for (const auto& load : {testing::open_state(config), load_chain_state_fast(config)}) {
        ASSERT_FALSE(load);
        EXPECT_EQ(load.error().display_chain(), named);
    }
    EXPECT_EQ(load_chain_state_or_fallback(config, feature_hooks()).error().display_chain(), named);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "chain.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
    std::filesystem::remove_all(dir);
}

TEST(ChainOpen, StructuralFailuresOfBothLoaders) {
    const auto dir = fresh_dir("structure");
    PaidChain paid = paid_chain(dir);
    const ChainState& good = paid.chain.state();
    struct Case {
        const char* name;
        std::function<void(PersistedChainState&)> change;
        const char* full_error;
        const char* fast_error;
    };
    auto record_of = [&] { return parse_chain_json(chain_json_text(good)).value(); };
    const Case cases[] = {
        {"network", [](PersistedChainState& r) { r.network = "testnet"; }, "network mismatch",
         "network mismatch"},
        {"no blocks", [](PersistedChainState& r) { r.blocks.clear(); }, "genesis mismatch",
         "empty persisted chain"},
        {"duplicate utxo, also a replay failure",
         [](PersistedChainState& r) {
             r.utxos.push_back(r.utxos.front());
             r.blocks.back().header.merkle_root[0] ^= 1;
         },
         "duplicate persisted UTXO", "duplicate persisted UTXO"},
        {"broken link", [](PersistedChainState& r) { r.blocks[2].header.prev_block_hash[0] ^= 1; },
         "bad prev hash", "recent chain link mismatch at #2"},
    };
    for (const Case& c : cases) {
        PersistedChainState r = record_of();
        c.change(r);
        auto full = rebuild_chain_state(r, paid.config, feature_hooks());
        auto fast = restore_chain_from_persisted(r, paid.config);
        ASSERT_FALSE(full) << c.name;
        ASSERT_FALSE(fast) << c.name;
        EXPECT_EQ(full.error().display_chain(), c.full_error) << c.name;
        EXPECT_EQ(fast.error().display_chain(), c.fast_error) << c.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(ChainOpen, FastLoaderTestsOnlyTheRecentLinks) {
    const auto dir = fresh_dir("links");
    Config config = regtest_config(dir);
    SyntheticChain chain = testing::quick_chain(config, 100);  // 101 blocks
    PersistedChainState r = parse_chain_json(chain_json_text(chain.state())).value();
    // Changing block 3 breaks the link at #4, below max(1, 101 - 96) = 5.
    r.blocks[3].header.merkle_root[0] ^= 1;
    EXPECT_TRUE(restore_chain_from_persisted(r, config));
    auto full = rebuild_chain_state(r, config, feature_hooks());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "merkle mismatch");
    r.blocks[4].header.merkle_root[0] ^= 1;  // now the link at #5 too
    auto fast = restore_chain_from_persisted(r, config);
    ASSERT_FALSE(fast);
    EXPECT_EQ(fast.error().display(), "recent chain link mismatch at #5");
    std::filesystem::remove_all(dir);
}

// The fast loader compares block #10367 with the checkpoint on mainnet only,
// and only when the chain holds it; it trusts everything but the last links.
TEST(ChainOpen, FastLoaderCheckpointOnlyOnALongMainnetChain) {
    Config config = regtest_config(fresh_dir("checkpoint"));
    config.network.name = "mainnet";
    PersistedChainState r;
    r.network = "mainnet";
    r.blocks.push_back(build_genesis_block(config).value());
    while (r.blocks.size() < kMainnetCheckpointHeight + 1) {
        Block next;
        next.header.prev_block_hash = hash_block_header(r.blocks.back().header);
        next.header.time = static_cast<std::uint32_t>(r.blocks.size());
        r.blocks.push_back(next);
    }
    const std::string got = hash_to_hex(hash_block_header(r.blocks.back().header));
    auto with_checkpoint = restore_chain_from_persisted(r, config);
    ASSERT_FALSE(with_checkpoint);
    EXPECT_EQ(with_checkpoint.error().display_chain(),
              cat("fork-safety checkpoint mismatch at #10367: expected ", kMainnetCheckpointHash,
                  ", got ", got));
    Block at_checkpoint = r.blocks.back();
    r.blocks.pop_back();  // 10367 blocks: no block at the checkpoint height
    EXPECT_TRUE(restore_chain_from_persisted(r, config));

    // Testnet has no checkpoint; its own genesis block breaks link #1, far
    // below the window of recent links.
    r.blocks.push_back(at_checkpoint);
    r.network = config.network.name = "testnet";
    r.blocks[0] = build_genesis_block(config).value();
    EXPECT_TRUE(restore_chain_from_persisted(r, config));
}

TEST(ChainOpen, ReplayReportsTheFirstBadSignatureInOrder) {
    const auto dir = fresh_dir("badsig");
    Config config = regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 3);
    std::vector<Transaction> txs;
    for (int b = 1; b <= 3; ++b) {
        auto tx = chain.pay(outpoint_of(chain.state().blocks[b].transactions[0], 0),
                            testing::other_address(config), {1000}, 2000);
        ASSERT_TRUE(tx);
        txs.push_back(*tx);
    }
    // Blocks 4 and 5: the second payment's signature is broken in block 5,
    // the third (later in the same block) too; the first failure is reported.
    Transaction broken = txs[1];
    broken.inputs[0].signature_script.back() ^= 1;
    Transaction broken2 = txs[2];
    broken2.inputs[0].signature_script.back() ^= 1;
    ASSERT_TRUE(chain.add_block({txs[0]}));
    ASSERT_TRUE(chain.add_block({broken, broken2}));
    auto replayed = replay_and_verify_chain(chain.state(), config, feature_hooks());
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().display(), "signature verification failed");
    // The good payment before it verified: the same chain without block 5 replays.
    ChainState shorter = chain.state();
    shorter.blocks.pop_back();
    shorter.utxos.clear();
    SyntheticChain rebuilt = testing::quick_chain(config, 0);
    for (std::size_t h = 1; h < shorter.blocks.size(); ++h) ASSERT_TRUE(rebuilt.push(shorter.blocks[h]));
    EXPECT_TRUE(replay_and_verify_chain(rebuilt.state(), config, feature_hooks()));
    std::filesystem::remove_all(dir);
}

TEST(ChainOpen, TwoProcessesSavingTheSameDirectoryLeaveALoadableChain) {
    const auto dir = fresh_dir("twoprocs");
    PaidChain paid = paid_chain(dir);
    ASSERT_TRUE(save_chain_state(paid.config, paid.chain.state()));
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 200; ++i)
                if (!save_chain_state(paid.config, paid.chain.state())) ::_exit(2);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        const auto status = testing::exit_status_within(child, 120000);
        ASSERT_TRUE(status) << "a writer still running after 120 s, killed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    auto opened = testing::open_state(paid.config);
    ASSERT_TRUE(opened) << opened.error().display_chain();
    EXPECT_EQ(*opened, paid.chain.state());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
