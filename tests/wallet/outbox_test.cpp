#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "platform/clock.h"
#include "support/fixture_writers.h"
#include "sync/peer_node_services.h"
#include "lib/features.h"
#include "wallet/outbox.h"
#include "wallet_fixture.h"
#include "support/files.h"

namespace vove {
namespace {

using namespace vove::testing;

Transaction dummy_tx(std::uint32_t tag) {
    Transaction tx;
    tx.version = 1;
    tx.inputs.push_back(TxIn{outpoint(static_cast<std::uint8_t>(tag & 0xff), tag), {}, 0xffffffffu});
    tx.outputs.push_back(TxOut{1000 + tag, script_of(test_key(1))});
    return tx;
}

PendingTxRecord record_of(const Transaction& tx, std::uint64_t created_unix,
                          std::uint32_t confirmations_required = 2) {
    PendingTxRecord r;
    r.txid = compute_txid(tx);
    r.tx = tx;
    r.label = "test";
    r.created_unix = created_unix;
    r.confirmations_required = confirmations_required;
    return r;
}

class Outbox : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        config_ = regtest_config(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path outbox_path() const { return dir_ / "wallet-pending-txs.json"; }

    std::filesystem::path dir_;
    Config config_;
};

TEST_F(Outbox, RecordingCreatesReplacesAndRelaysOffline) {
    const Transaction tx = dummy_tx(1);
    const Hash32 txid = compute_txid(tx);
    EXPECT_EQ(record_and_relay_pending_tx(config_, peer_node_services(), 5, tx, txid, "cli-send-zav"), 0u);

    auto file = load_pending_txs(config_);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->version, 1u);
    EXPECT_EQ(file->network, "regtest");
    ASSERT_EQ(file->txs.size(), 1u);
    const PendingTxRecord& r = file->txs[0];
    EXPECT_EQ(r.txid, txid);
    EXPECT_EQ(r.tx, tx);
    EXPECT_EQ(r.label, "cli-send-zav");
    EXPECT_EQ(r.created_height, 4u);
    EXPECT_EQ(r.last_rebroadcast_unix, 0u);
    EXPECT_EQ(r.confirmations_required, 2u);
    EXPECT_NEAR(static_cast<double>(r.created_unix), static_cast<double>(platform::unix_time_u32()), 5);

    // The same txid again: one record, moved to the end, with the new label.
    record_and_relay_pending_tx(config_, peer_node_services(), 0, dummy_tx(2), compute_txid(dummy_tx(2)), "other");
    record_and_relay_pending_tx(config_, peer_node_services(), 0, tx, txid, "again");
    file = load_pending_txs(config_);
    ASSERT_EQ(file->txs.size(), 2u);
    EXPECT_EQ(file->txs[1].txid, txid);
    EXPECT_EQ(file->txs[1].label, "again");
    EXPECT_EQ(file->txs[1].created_height, 0u);
}

TEST_F(Outbox, KeepsTheNewest512) {
    PendingTxFile full = new_pending_tx_file(config_);
    for (std::uint32_t i = 0; i < kMaxPendingTxs; ++i) full.txs.push_back(record_of(dummy_tx(i), 1));
    ASSERT_TRUE(save_pending_txs(config_, full));
    const Transaction newest = dummy_tx(100000);
    record_and_relay_pending_tx(config_, peer_node_services(), 1, newest, compute_txid(newest), "x");
    auto file = load_pending_txs(config_).value();
    ASSERT_EQ(file.txs.size(), kMaxPendingTxs);
    EXPECT_EQ(file.txs.front().txid, full.txs[1].txid);
    EXPECT_EQ(file.txs.back().txid, compute_txid(newest));
}

TEST_F(Outbox, FileFormatAndReaderRules) {
    EXPECT_EQ(pending_txs_json_text(new_pending_tx_file(config_)),
              "{\n  \"version\": 1,\n  \"network\": \"regtest\",\n  \"txs\": []\n}");
    PendingTxFile file = new_pending_tx_file(config_);
    file.version = 3;
    file.txs.push_back(record_of(dummy_tx(7), 99));
    const std::string text = pending_txs_json_text(file);
    EXPECT_EQ(parse_pending_txs_json(text).value(), file);
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_TRUE(parse_pending_txs_json(R"([1,"regtest",[]])"));
    auto missing = parse_pending_txs_json(R"({"version":1,"network":"regtest"})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("missing field `txs`"), std::string::npos);
    auto short_record = deserialize_pending_tx_record("[]");
    ASSERT_FALSE(short_record);
    EXPECT_NE(short_record.error().display().find("struct PendingTxRecord with 7 elements"),
              std::string::npos);
}

// An outbox read whole that does not load is set aside, never overwritten,
// and the transaction is still recorded and relayed.
TEST_F(Outbox, UnloadableFileIsSetAsideBeforeTheSave) {
    for (const std::string& bad : {std::string("{not json"),
                                  std::string(R"({"version":1,"network":"mainnet","txs":[]})")}) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(write_file_atomically(outbox_path(), bad));
        EXPECT_FALSE(load_pending_txs(config_));
        const Transaction tx = dummy_tx(3);
        EXPECT_EQ(record_and_relay_pending_tx(config_, peer_node_services(), 1, tx, compute_txid(tx), "x"), 0u);
        EXPECT_EQ(load_pending_txs(config_).value().txs.size(), 1u);
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().filename().string().starts_with("wallet-pending-txs.json.bad-"))
                aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u) << bad;
        EXPECT_EQ(testing::read_file(aside[0]).value(), bad);
    }
}

// What stands at each name below `dir`: a file's bytes, a link's target, or
// the kind of anything else.
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        if (entry.is_symlink()) tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory()) tree[name] = "directory";
        else if (entry.is_fifo()) tree[name] = "fifo";
        else tree[name] = testing::read_file(entry.path()).value();
    }
    return tree;
}

// An outbox behind a link to a disk that is gone (or to what is no regular
// file) used to be set aside and replaced: when the disk came back, the
// records kept there were no longer tracked. It cannot be read, so it is
// left as it is: nothing set aside or written, the failure told, and the
// transaction still relayed.
TEST_F(Outbox, AnOutboxThatCannotBeReadIsLeftAsItIs) {
    const auto path = outbox_path().string();
    const auto elsewhere = dir_ / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string cause;
    } cases[] = {
        {"dangling link", [&] { std::filesystem::create_symlink(elsewhere / "gone" / "outbox.json", path); },
         path + " is a symbolic link to " + (elsewhere / "gone" / "outbox.json").string() + ", which does not exist"},
        {"link to a directory",
         [&] {
             std::filesystem::create_directories(elsewhere / "dir");
             std::filesystem::create_symlink(elsewhere / "dir", path);
         },
         path + " is not a regular file (a directory)"},
        {"link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(elsewhere / "fifo", path);
         },
         path + " is not a regular file (a FIFO)"},
        {"loop of links",
         [&] {
             std::filesystem::create_symlink(elsewhere / "b", elsewhere / "a");
             std::filesystem::create_symlink(elsewhere / "a", elsewhere / "b");
             std::filesystem::create_symlink(elsewhere / "a", path);
         },
         "Too many levels of symbolic links (os error 40)"},
        {"a directory", [&] { std::filesystem::create_directories(outbox_path() / "inside"); },
         path + " is not a regular file (a directory)"},
    };
    const std::string refused = path + " cannot be read; the outbox is left as it is: ";
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(elsewhere);
        std::ofstream(dir_ / "storage.lock").flush();  // as any earlier command leaves it
        c.make();
        const auto before = tree_of(dir_);

        const Transaction tx = dummy_tx(4);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(record_and_relay_pending_tx(config_, peer_node_services(), 1, tx, compute_txid(tx), "x"), 0u);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "warning: transaction not recorded in the outbox: " + refused + c.cause + "\n")
            << c.name;
        LoadedChain held{&feature_hooks(), state_with_blocks(1), {}};
        const auto reconciled = reconcile_pending_wallet_txs(config_, held);
        ASSERT_FALSE(reconciled) << c.name;
        EXPECT_EQ(reconciled.error().display_chain(), refused + c.cause) << c.name;
        EXPECT_FALSE(load_pending_txs(config_)) << c.name;
        EXPECT_EQ(tree_of(dir_), before) << c.name;
    }
}

TEST_F(Outbox, ReconcileDropsConfirmedExpiredAndDuplicates) {
    // Blocks 0..3 (tip 3); in_tip sits in block 3, deeper in block 2.
    // Made-up blocks: the fold stays empty, as nothing here reads it.
    LoadedChain held{&feature_hooks(), state_with_blocks(4), {}};
    ChainState& state = held.state;
    const Transaction deeper = dummy_tx(1), in_tip = dummy_tx(2), in_tip_one = dummy_tx(3),
                      pooled = dummy_tx(4), young = dummy_tx(5), old = dummy_tx(6);
    state.blocks[2].transactions = {deeper};
    state.blocks[3].transactions = {in_tip, in_tip_one};
    state.mempool = {pooled};
    const std::uint64_t now = platform::unix_time_u32();
    PendingTxFile file = new_pending_tx_file(config_);
    file.version = 9;
    file.txs = {record_of(deeper, now),         record_of(in_tip, now),
                record_of(in_tip_one, now, 1),  record_of(pooled, 1),
                record_of(in_tip, now),         record_of(young, now - kPendingTxExpirySecs + 30),
                record_of(old, now - kPendingTxExpirySecs - 30)};
    ASSERT_TRUE(save_pending_txs(config_, file));

    auto report = reconcile_pending_wallet_txs(config_, held);
    ASSERT_TRUE(report) << report.error().display();
    // kept: in_tip (1 confirmation of 2), pooled (in the mempool), young
    // (refused by the mempool: it spends nothing that exists).
    EXPECT_EQ(*report, (PendingTxReconcileReport{3, 2, 0, 1}));
    const PendingTxFile after = load_pending_txs(config_).value();
    EXPECT_EQ(after.version, 1u);
    ASSERT_EQ(after.txs.size(), 3u);
    EXPECT_EQ(after.txs[0].txid, compute_txid(in_tip));
    EXPECT_EQ(after.txs[1].txid, compute_txid(pooled));
    EXPECT_EQ(after.txs[2].txid, compute_txid(young));
    EXPECT_EQ(after.txs[2].last_rebroadcast_unix, 0u);

    // One more block: in_tip reaches two confirmations.
    state.blocks.emplace_back();
    EXPECT_EQ(reconcile_pending_wallet_txs(config_, held).value(),
              (PendingTxReconcileReport{2, 1, 0, 0}));
}

TEST_F(Outbox, ReconcileOfAMissingFileWritesAnEmptyOutbox) {
    LoadedChain held{&feature_hooks(), state_with_blocks(1), {}};
    EXPECT_EQ(reconcile_pending_wallet_txs(config_, held).value(), PendingTxReconcileReport{});
    EXPECT_EQ(testing::read_file(outbox_path()).value(),
              pending_txs_json_text(new_pending_tx_file(config_)));
}

}  // namespace
}  // namespace vove
