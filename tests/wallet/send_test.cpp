// The payment road end to end on a small regtest chain built in-process:
// open, resolve, select, sign, accept, record, save, print.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/block_checks.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "mining/coinbase.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "sync/peer_node_services.h"
#include "wallet/commands.h"
#include "wallet/outbox.h"
#include "wallet/payments.h"
#include "wallet_fixture.h"

namespace vove {
namespace {

using namespace vove::testing;

// Mines the next block of `chain` paying the subsidy plus `fees` to `payee`.
void mine_block(LoadedChain& held, const Config& config, const Address& payee,
                std::vector<Transaction> txs = {}, std::uint64_t fees = 0) {
    const ChainState& chain = held.state;
    const auto height = static_cast<std::uint32_t>(chain.blocks.size());
    Block block;
    block.transactions.push_back(
        build_coinbase_tx(height, block_subsidy(config, height) + fees, payee, 0).value());
    for (Transaction& tx : txs) block.transactions.push_back(std::move(tx));
    BlockHeader& h = block.header;
    h.version = expected_block_version(config, height);
    h.prev_block_hash = hash_block_header(chain.tip().header);
    h.time = chain.tip().header.time + 60;
    h.bits = next_required_bits(config, chain.blocks, height).value();
    h.merkle_root = compute_block_merkle_root(block.transactions);
    while (!check_header_pow(h).value()) ++h.nonce;
    auto connected = connect_block(held, std::move(block), config);
    ASSERT_TRUE(connected) << connected.error().display_chain();
}

struct Captured {
    Status status;
    std::string out;
    std::string err;
};

template <class F>
Captured capture(F&& run) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status status = run();
    Captured c{std::move(status), ::testing::internal::GetCapturedStdout(),
               ::testing::internal::GetCapturedStderr()};
    return c;
}

class Send : public ::testing::Test {
protected:
    // A chain where block 1's coinbase (the subsidy) pays the wallet's only
    // key and is mature; every other block pays a stranger.
    void SetUp() override {
        dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        config_ = regtest_config(dir_);
        config_.consensus.coinbase_maturity = 3;
        wallet_ = new_wallet_file(config_);
        wallet_.keys.push_back(test_key(1));
        wallet_.default_index = 0;
        ASSERT_TRUE(save_wallet(config_, wallet_));
        chain_ = loaded(new_chain_state(config_).value(), config_);
        mine_block(chain_, config_, own_address());
        for (int i = 0; i < 3; ++i) mine_block(chain_, config_, stranger());
        ASSERT_TRUE(save_chain_state(config_, chain_.state));
        subsidy_ = block_subsidy(config_, 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Address own_address() const { return parse_address(wallet_.keys[0].address).value(); }
    static Address stranger() { return parse_address(test_key(2).address).value(); }
    std::string file_text(const char* name) const {
        auto text = testing::read_file(dir_ / name);
        return text ? *text : std::string("(absent)");
    }

    std::filesystem::path dir_;
    Config config_;
    WalletFile wallet_;
    LoadedChain chain_;
    std::uint64_t subsidy_ = 0;
};

TEST_F(Send, PaysRecordsSavesAndRefusesTheSpentCoinAgain) {
    const std::string to = format_address(stranger());
    Captured sent = capture([&] { return cmd_send(config_, peer_node_services(), to, "1", "0.00001"); });
    ASSERT_TRUE(sent.status) << sent.status.error().display_chain();
    ChainState after = open_state(config_).value();
    ASSERT_EQ(after.mempool.size(), 1u);
    const Transaction& tx = after.mempool[0];
    const std::string txid = hash_to_hex(compute_txid(tx));
    EXPECT_EQ(sent.out, "txid: " + txid + "\nlocal_mempooltx: 1\nrelayed_to_peers: 0\n");
    EXPECT_EQ(sent.err,
              "WARNING: transaction is only in this local mempool/outbox until a peer is reachable "
              "or this node mines a block.\n");

    // One input, the payment first, the change to the default key last.
    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.locktime, 0u);
    ASSERT_EQ(tx.inputs.size(), 1u);
    EXPECT_EQ(tx.inputs[0].sequence, 0xffffffffu);
    ASSERT_EQ(tx.outputs.size(), 2u);
    EXPECT_EQ(tx.outputs[0], (TxOut{COIN, build_p2pkh_script(stranger())}));
    EXPECT_EQ(tx.outputs[1], (TxOut{subsidy_ - COIN - 1000, build_p2pkh_script(own_address())}));

    const PendingTxFile outbox = load_pending_txs(config_).value();
    ASSERT_EQ(outbox.txs.size(), 1u);
    EXPECT_EQ(outbox.txs[0].label, "cli-send-zav");
    EXPECT_EQ(outbox.txs[0].confirmations_required, 2u);
    EXPECT_EQ(outbox.txs[0].created_height, 4u);
    EXPECT_EQ(outbox.txs[0].tx, tx);

    // The only coin is now spent by the mempool: nothing is left to select,
    // and the failure changes no file.
    const std::string chain_before = file_text("chain.json");
    const std::string wallet_before = file_text("wallet.json");
    const std::string outbox_before = file_text("wallet-pending-txs.json");
    Captured again = capture([&] { return cmd_send(config_, peer_node_services(), to, "1", "0.00001"); });
    ASSERT_FALSE(again.status);
    EXPECT_EQ(again.status.error().display(), kInsufficientBalance);
    EXPECT_EQ(again.out, "");

    // balance still counts the spent coin (the UTXO set alone decides).
    Captured balance = capture([&] { return cmd_balance(config_); });
    ASSERT_TRUE(balance.status) << balance.status.error().display_chain();
    EXPECT_EQ(balance.out, "spendable: " + format_coin_amount(subsidy_) +
                               " ZAV\nimmature:  0 ZAV\ntotal:     " + format_coin_amount(subsidy_) +
                               " ZAV\nyov:       0 YOV\n");

    EXPECT_EQ(file_text("chain.json"), chain_before);
    EXPECT_EQ(file_text("wallet.json"), wallet_before);
    EXPECT_EQ(file_text("wallet-pending-txs.json"), outbox_before);
}

TEST_F(Send, ArgumentErrorsChangeNoFile) {
    const std::string to = format_address(stranger());
    const std::string chain_before = file_text("chain.json");
    const std::string wallet_before = file_text("wallet.json");
    struct Case {
        std::function<Status()> run;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return cmd_send(config_, peer_node_services(), to, "1.000000001", "0.00001"); }, "invalid fractional amount"},
        {[&] { return cmd_send(config_, peer_node_services(), "rzav1" + std::string(48, '0'), "1", "0.00001"); },
         "invalid address checksum"},
        {[&] { return cmd_send(config_, peer_node_services(), "nobody.ZAV ", "1", "0.00001"); },
         "ZNS name not found: nobody.ZAV"},
        {[&] { return cmd_send(config_, peer_node_services(), to, "21000000", "0.00001"); }, "amount exceeds MAX_MONEY"},
        {[&] { return cmd_send(config_, peer_node_services(), to, "100", "0.00001"); }, std::string(kInsufficientBalance)},
        {[&] { return cmd_send_multi(config_, peer_node_services(), "XYZ", to + ":1", "0.00001", "ZAV"); },
         "asset must be ZAV or YOV"},
        {[&] { return cmd_send_multi(config_, peer_node_services(), "zav", to + ":1," + to, "0.00001", "ZAV"); },
         "multi-send entry must be address_or_zns:amount"},
        {[&] { return cmd_send_multi(config_, peer_node_services(), "zav", " , ,", "0.00001", "ZAV"); },
         "multi-send needs at least one entry"},
        {[&] { return cmd_send_multi(config_, peer_node_services(), "ZAV", to + ":0", "0.00001", "ZAV"); },
         "multi-send amount must be non-zero"},
        {[&] { return cmd_send_multi(config_, peer_node_services(), "ZAV", to + ":1:2", "0.00001", "ZAV"); },
         "invalid digit found in string"},
        {[&] { return cmd_send_multi(config_, peer_node_services(), "YOV", to + ":1", "0.001", "yov"); },
         "insufficient YOV balance on any local wallet address"},
    };
    for (const Case& c : cases) {
        Captured r = capture(c.run);
        ASSERT_FALSE(r.status) << c.message;
        EXPECT_EQ(r.status.error().display(), c.message);
        EXPECT_EQ(r.out, "") << c.message;
    }
    EXPECT_EQ(file_text("chain.json"), chain_before);
    EXPECT_EQ(file_text("wallet.json"), wallet_before);
    EXPECT_EQ(file_text("wallet-pending-txs.json"), "(absent)");

    config_.yov.activation_height = 1000;
    Captured early = capture([&] { return cmd_send_multi(config_, peer_node_services(), "YOV", to + ":1", "0.001", "YOV"); });
    EXPECT_EQ(early.status.error().display(), "YOV activates at block #1000");
    EXPECT_EQ(capture([&] { return cmd_send_multi(config_, peer_node_services(), "YOV", to + ":1.0000000000000000001", "0.001", "YOV"); })
                  .status.error()
                  .display(),
              "invalid YOV fractional amount");
}

TEST_F(Send, MultiSendPaysEntriesInOrderAndPrintsSortedJson) {
    const std::string a = format_address(stranger());
    const std::string b = format_address(parse_address(test_key(3).address).value());
    Captured sent = capture([&] {
        return cmd_send_multi(config_, peer_node_services(), " zav ", " " + a + " : 0.5 , , " + b + ":0.25,", "0.0001", "junk");
    });
    ASSERT_TRUE(sent.status) << sent.status.error().display_chain();
    const ChainState after = open_state(config_).value();
    ASSERT_EQ(after.mempool.size(), 1u);
    const Transaction& tx = after.mempool[0];
    ASSERT_EQ(tx.outputs.size(), 3u);
    EXPECT_EQ(tx.outputs[0].value, COIN / 2);
    EXPECT_EQ(tx.outputs[1], (TxOut{COIN / 4, script_of(test_key(3))}));
    EXPECT_EQ(tx.outputs[2].value, subsidy_ - COIN / 2 - COIN / 4 - 10000);
    EXPECT_EQ(sent.out, "{\n  \"asset\": \"ZAV\",\n  \"entries\": 2,\n  \"local_mempooltx\": 1,\n"
                        "  \"relayed_to_peers\": 0,\n  \"txid\": \"" +
                            hash_to_hex(compute_txid(tx)) + "\"\n}\n");
    EXPECT_EQ(sent.err, "");
    EXPECT_EQ(load_pending_txs(config_).value().txs.at(0).label, "cli-multi-send-zav");
}

TEST_F(Send, ExactAmountNeedsNoChangeAndNoDefaultKey) {
    wallet_.default_index.reset();
    ASSERT_TRUE(save_wallet(config_, wallet_));
    const std::string to = format_address(stranger());
    const std::string exact = format_coin_amount(subsidy_ - 1000);
    Captured change_due = capture([&] { return cmd_send(config_, peer_node_services(), to, "1", "0.00001"); });
    EXPECT_EQ(change_due.status.error().display(), "wallet empty");
    Captured sent = capture([&] { return cmd_send(config_, peer_node_services(), to, exact, "0.00001"); });
    ASSERT_TRUE(sent.status) << sent.status.error().display_chain();
    EXPECT_EQ(open_state(config_).value().mempool.at(0).outputs.size(), 1u);
}

// The outbox follows the payment into blocks: kept with one confirmation,
// dropped at two; and a transaction lost from the mempool is re-admitted.
TEST_F(Send, ReconcileFollowsThePaymentIntoTheChain) {
    const std::string to = format_address(stranger());
    ASSERT_TRUE(capture([&] { return cmd_send(config_, peer_node_services(), to, "1", "0.00001"); }).status);
    LoadedChain held = open_chain_state(config_, feature_hooks()).value();
    ChainState& chain = held.state;
    const Transaction tx = chain.mempool.at(0);

    chain.mempool.clear();
    EXPECT_EQ(reconcile_pending_wallet_txs(config_, held).value(),
              (PendingTxReconcileReport{0, 0, 1, 0}));
    ASSERT_EQ(chain.mempool.size(), 1u);
    EXPECT_NE(load_pending_txs(config_).value().txs.at(0).last_rebroadcast_unix, 0u);

    mine_block(held, config_, stranger(), {tx}, 1000);
    EXPECT_TRUE(chain.mempool.empty());
    EXPECT_EQ(reconcile_pending_wallet_txs(config_, held).value(),
              (PendingTxReconcileReport{1, 0, 0, 0}));
    mine_block(held, config_, stranger());
    EXPECT_EQ(reconcile_pending_wallet_txs(config_, held).value(),
              (PendingTxReconcileReport{0, 1, 0, 0}));
    EXPECT_TRUE(load_pending_txs(config_).value().txs.empty());
}

// The network services with a catch-up that fails (chain.json unreadable,
// say); relays as the real ones.
class FailingCatchUp final : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config&, std::uint64_t, bool) const override {
        return fail("catch-up failed");
    }
    Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx) const override {
        return peer_node_services().relay_tx(config, tx);
    }
    Result<std::uint64_t> rebroadcast_tx(const Config& config, const Hash32& txid) const override {
        return peer_node_services().rebroadcast_tx(config, txid);
    }
    Result<std::uint64_t> relay_block(const Config& config, const Block& block) const override {
        return peer_node_services().relay_block(config, block);
    }
};

TEST_F(Send, WithPeersOnTheCatchUpsOnlyWarn) {
    config_.p2p.enabled = true;
    const std::string to = format_address(stranger());
    const FailingCatchUp failing;
    Captured sent = capture([&] { return cmd_send(config_, failing, to, "1", "0.00001"); });
    ASSERT_TRUE(sent.status) << sent.status.error().display_chain();
    EXPECT_TRUE(sent.err.starts_with("p2p pre-send sync warning: catch-up failed\n")) << sent.err;
    EXPECT_NE(sent.err.find("\nWARNING: transaction is only in this local mempool/outbox"),
              std::string::npos);
    EXPECT_NE(sent.err.find("\np2p post-send sync warning: "), std::string::npos);
    Captured multi = capture([&] { return cmd_send_multi(config_, failing, "ZAV", to + ":1", "0.00001", "ZAV"); });
    EXPECT_TRUE(multi.err.starts_with("p2p pre-multi-send sync warning: ")) << multi.err;
    EXPECT_EQ(multi.err.find("post"), std::string::npos);
}

TEST_F(Send, WalletCommandsPrintTheirLines) {
    ScopedOptIn opt_in("1");
    Captured made = capture([&] { return cmd_wallet_new(config_); });
    ASSERT_TRUE(made.status) << made.status.error().display_chain();
    const WalletFile wallet = load_wallet(config_).value();
    ASSERT_EQ(wallet.keys.size(), 2u);
    const WalletKey& key = wallet.keys[1];
    EXPECT_EQ(key.created_height, 4u);
    EXPECT_EQ(key.label, "default");
    EXPECT_EQ(wallet.default_index, 0u);
    EXPECT_EQ(made.out, "address: " + key.address + "\npublic_key: " + key.public_key_hex +
                            "\nsecret_key_hex: " + key.secret_key_hex + "\n");
    EXPECT_EQ(made.err, "WARNING: v1 local wallet stores plaintext secret_key_hex in wallet.json.\n");

    Captured listed = capture([&] { return cmd_wallet_list(config_); });
    EXPECT_EQ(listed.out, "* " + wallet.keys[0].address + " label=default created_height=0\n  " +
                              key.address + " label=default created_height=4\n");

    // An immature coinbase of the wallet's own shows in the immature line.
    LoadedChain held = open_chain_state(config_, feature_hooks()).value();
    ChainState& chain = held.state;
    mine_block(held, config_, own_address());
    ASSERT_TRUE(save_chain_state(config_, chain));
    Captured balance = capture([&] { return cmd_balance(config_); });
    ASSERT_TRUE(balance.status);
    const std::string s = format_coin_amount(subsidy_);
    EXPECT_EQ(balance.out, "spendable: " + s + " ZAV\nimmature:  " + s + " ZAV\ntotal:     " +
                               format_coin_amount(2 * subsidy_) + " ZAV\nyov:       0 YOV\n");
}

}  // namespace
}  // namespace vove
