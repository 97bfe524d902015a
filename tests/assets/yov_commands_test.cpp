// The wallet's second-asset and Rurud builders on chain states built by
// hand: the choice of the YOV source address, transfers with either fee
// asset, the infusion and melt on a main-network state past the bootstrap,
// single-address funding, the infusion report, and the choice of a Rurud
// vault. YOV balances come from pending sale purchases, which the pending
// view applies without judging them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "assets/commands/blast_commands.h"
#include "assets/commands/commands.h"
#include "assets/commands/sale_commands.h"
#include "assets/infusion_state.h"
#include "assets/yov_amount.h"
#include "ledger/address.h"
#include "ledger/blast_records.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "wallet/funding.h"
#include "wallet/wallet_fixture.h"
#include "wallet/yov_transfer.h"

namespace vove {
namespace {

using testing::add_coin;
using testing::outpoint;
using testing::script_of;
using testing::test_key;

const u128 kYov = kYovUnitsPerYov;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string message_of(const auto& result) {
    return result ? std::string("(success)") : result.error().display_chain();
}

// A pending purchase of `units` for `buyer`, spending the buyer's coin at `coin`.
Transaction pending_purchase(const std::string& buyer, const OutPoint& coin, u128 units) {
    Transaction tx;
    tx.version = 1;
    tx.inputs.push_back(TxIn{coin, {}, 0xffffffffu});
    tx.outputs.push_back(TxOut{1, text_bytes(cat("YOVSWAP1|sale-buy|v1|", buyer, "|0|", units, "|1|1"))});
    return tx;
}

std::uint64_t fee_of(const Transaction& tx, const ChainState& chain) {
    std::uint64_t in = 0, out = 0;
    for (const TxIn& i : tx.inputs) in += chain.utxos.at(i.previous_output).tx_out.value;
    for (const TxOut& o : tx.outputs) out += o.value;
    return in - out;
}

struct YovBuilders : ::testing::Test {
    Config config = [] {
        Config c = testing::regtest_config(testing::fresh_dir("yov-builders"));
        c.consensus.coinbase_maturity = 1;
        return c;
    }();
    WalletKey a = test_key(1);
    WalletKey a2 = test_key(2, "second");
    WalletFile wallet{1, "regtest", {a, a2}, 0};
    LoadedChain chain;

    // `blocks` empty blocks; A holds `a_yov` YOV and no free coin, A2 holds
    // `a2_yov` YOV and one free coin of 3 ZAV.
    void start(std::uint32_t blocks, u128 a_yov = 10, u128 a2_yov = 7) {
        chain.state = testing::state_with_blocks(blocks);
        chain.state.network = config.network.name;
        chain.features = FeatureState{};
        chain.features.blocks = blocks;
        add_coin(chain.state, outpoint(1), 100'000, script_of(a));
        add_coin(chain.state, outpoint(2), 100'000, script_of(a2));
        add_coin(chain.state, outpoint(3), 300'000'000, script_of(a2));
        chain.state.mempool = {pending_purchase(a.address, outpoint(1), a_yov * kYov),
                               pending_purchase(a2.address, outpoint(2), a2_yov * kYov)};
    }
};

TEST_F(YovBuilders, SourceIsTheFirstKeyHoldingBothYovAndZav) {
    start(10);
    auto source = select_yov_source_address(wallet, chain, config, 5 * kYov, 1);
    ASSERT_TRUE(source) << message_of(source);
    EXPECT_EQ(format_address(source->address), a2.address);  // A's only coin is spent in the mempool
    EXPECT_EQ(source->coins.coins.at(0).outpoint, outpoint(3));

    EXPECT_EQ(message_of(select_yov_source_address(wallet, chain, config, 8 * kYov, 1)),
              cat("YOV balance exists at ", a.address,
                  ", but that same source address has no spendable ZAV dust for the on-chain "
                  "marker/authorization; send a tiny ZAV amount to ",
                  a.address, " and retry"));
    EXPECT_EQ(message_of(select_yov_source_address(wallet, chain, config, 11 * kYov, 1)),
              "insufficient YOV balance on any local wallet address");

    // A transfer with a ZAV fee: the record's fee is 0 and the inputs leave the fee.
    const Address to{"rzav", Hash20{7}};
    auto zav_fee = build_yov_transfer_tx(wallet, chain, config, to, 2 * kYov, 10'000, 0, " zav ");
    ASSERT_TRUE(zav_fee) << message_of(zav_fee);
    ASSERT_EQ(zav_fee->outputs.size(), 2u);
    EXPECT_EQ(text_of(zav_fee->outputs[0].script_pubkey),
              cat("YOV1|transfer|", a2.address, "|", format_address(to), "|", 2 * kYov, "|0|ZAV"));
    EXPECT_EQ(zav_fee->outputs[1].script_pubkey, script_of(a2));  // change to the source
    EXPECT_EQ(fee_of(*zav_fee, chain.state), 10'000u);

    // A YOV fee is paid out of the source's YOV, and no ZAV fee at all.
    auto yov_fee = build_yov_transfer_tx(wallet, chain, config, to, 2 * kYov, 0, kYov / 1000, "YOV");
    ASSERT_TRUE(yov_fee) << message_of(yov_fee);
    EXPECT_EQ(fee_of(*yov_fee, chain.state), 0u);
    EXPECT_EQ(message_of(build_yov_transfer_tx(wallet, chain, config, to, 10 * kYov, 0, 1, "YOV")),
              "insufficient YOV balance on any local wallet address");
    config.yov.allow_fee_in_yov = false;
    EXPECT_EQ(message_of(build_yov_transfer_tx(wallet, chain, config, to, 2 * kYov, 0, 1, "YOV")),
              "YOV fee payment is disabled on this network");

    // A purchase is judged before any coin is chosen.
    EXPECT_EQ(message_of(build_yov_sale_buy_tx(wallet, chain, config, 0, 50'001 * kYov, 0)),
              "HF106 safety policy: split YOV buys into <= 50,000 YOV per transaction");
    config.yov_swap.protocol_fee_bps = 20;
    EXPECT_EQ(message_of(build_yov_sale_buy_tx(wallet, chain, config, 0, kYov, 0)),
              "YOV swap protocol fee must be 10 bps");

    // Conversions closed on the main network from block 10720.
    config.network.name = "mainnet";
    start(10720);
    EXPECT_EQ(message_of(build_yov_conversion_tx(wallet, chain, config, "abcdefghijklmnop", kYov, 10'000,
                                                 0, "ZAV")),
              "YOV Coin -> Token conversion is disabled until the Enjin bridge is live");
}

TEST_F(YovBuilders, InfusionAndMeltOnTheMainNetworkPastTheBootstrap) {
    config.network.name = "mainnet";
    start(16800, 30, 25);  // the bootstrap seeded the vault at 2 YOV a ZAV
    const std::string a2_text = a2.address;
    auto infuse = build_yov_infuse_tx(wallet, chain, config, 21 * kYov, 1000);
    ASSERT_TRUE(infuse) << message_of(infuse);
    EXPECT_EQ(infuse->outputs.at(0), (TxOut{1, text_bytes(cat("ZAVYOV1|infuse-yov|v1|", a2_text, "|", 21 * kYov))}));
    EXPECT_EQ(fee_of(*infuse, chain.state), 1000u);
    EXPECT_EQ(message_of(build_yov_infuse_tx(wallet, chain, config, kYov, 1000)),
              "YOV->ZAV infusion amount must be a multiple of 2100000000000000 YOV units (0.0021) so every "
              "ZAV atom receives an exact increment");
    EXPECT_EQ(message_of(build_yov_infuse_tx(wallet, chain, config, 0, 1000)),
              "YOV->ZAV infusion amount must be non-zero");

    // Melting 1 ZAV pays 2 YOV; the melted atoms and the fee leave no output.
    const u128 expected = melt_expected_payout(config, chain.features, 100'000'000).value();
    EXPECT_EQ(expected, 2 * kYov);
    auto melt = build_zav_melt_tx(wallet, chain, config, 100'000'000, expected, 1000);
    ASSERT_TRUE(melt) << message_of(melt);
    EXPECT_EQ(melt->outputs.at(0),
              (TxOut{1, text_bytes(cat("ZAVYOV1|melt-zav|v1|", a2_text, "|100000000|", expected))}));
    EXPECT_EQ(fee_of(*melt, chain.state), 100'001'000u);
    EXPECT_EQ(message_of(build_zav_melt_tx(wallet, chain, config, 100'000'000, expected + 1, 1000)),
              "ZAV melt payout is below minimum YOV units");
    // 4 ZAV spread over two addresses: neither covers the target alone.
    add_coin(chain.state, outpoint(4), 200'000'000, script_of(a));
    EXPECT_EQ(message_of(build_zav_melt_tx(wallet, chain, config, 350'000'000, 0, 1000)),
              std::string(kNoSingleFundingAddress));

    const nlohmann::json report =
        infusion_report(config, replay_infusion_state(config, chain.features).value(), 16799).value();
    EXPECT_EQ(report["activation_height"], 16777);
    EXPECT_EQ(report["active_next_block"], true);
    EXPECT_EQ(report["units_per_zav_atom"], "20000000000");
    EXPECT_EQ(report["yov_per_zav"], "2 YOV/ZAV");
    EXPECT_EQ(report["bootstrap_yov"], "42000000");
    InfusionState huge;
    huge.units_per_zav_atom = ~u128{0};
    EXPECT_EQ(infusion_report(config, huge, 1).value()["yov_per_zav"],
              format_yov_amount(~u128{0}) + " YOV/ZAV");  // held at the top
    huge.melted_zav_atoms = 2'100'000'000'000'001;
    EXPECT_EQ(message_of(infusion_report(config, huge, 1)), "amount exceeds MAX_MONEY");

    config.network.name = "regtest";
    EXPECT_EQ(message_of(build_yov_infuse_tx(wallet, chain, config, 21 * kYov, 1000)),
              "ZAV/YOV infusion activates at block #4294967295");
}

TEST_F(YovBuilders, RurudVaultsAndClaims) {
    start(10);
    chain.state.mempool.clear();
    auto created = build_blast_create_tx(wallet, chain.state, config, 100, 10, 10, "campaign-code-1", 1000);
    ASSERT_TRUE(created) << message_of(created);
    const std::string hash = blast_code_hash("campaign-code-1").value();
    const Address creator = parse_address(a.address).value();
    EXPECT_EQ(created->outputs.at(0),
              (TxOut{100, text_bytes(build_blast_vault_marker("ZAV", creator, hash, 10, 10).value())}));
    EXPECT_EQ(created->outputs.at(1).script_pubkey, script_of(a));  // change to the creator
    EXPECT_EQ(message_of(build_blast_create_tx(wallet, chain.state, config, 99, 10, 10, "campaign-code-1", 0)),
              "Rurud total must equal per_claim * max_claims in v1.4.8");
    EXPECT_EQ(message_of(build_blast_create_tx(wallet, chain.state, config, 100, 10, 0, "campaign-code-1", 0)),
              "Rurud max_claims must be 1..256");

    // Two live vaults of one code: only a code naming one of them can claim.
    const Bytes vault = text_bytes(build_blast_vault_marker("ZAV", creator, hash, 10, 3).value());
    add_coin(chain.state, outpoint(20), 30, vault);
    add_coin(chain.state, outpoint(21), 10, vault);  // 3 claims left but only one share of coins
    const Address claimant{"rzav", Hash20{9}};
    BlastClaimCode code{outpoint(22), "campaign-code-1"};
    EXPECT_EQ(message_of(build_blast_claim_tx(chain.state, config, code, claimant)),
              "multiple active Rurud vaults use this code; use a unique Rurud code");
    code.vault = outpoint(21);
    auto last = build_blast_claim_tx(chain.state, config, code, claimant);
    ASSERT_TRUE(last) << message_of(last);
    EXPECT_EQ(last->outputs, (std::vector<TxOut>{{10, build_p2pkh_script(claimant)}}));
    EXPECT_EQ(last->inputs.at(0).signature_script,
              text_bytes("BLAST1|claim|" + format_address(claimant) + "|campaign-code-1"));
    // Once one is spent in the mempool, a stale code finds the other.
    chain.state.mempool.push_back(*last);
    code.vault = outpoint(22);
    auto next = build_blast_claim_tx(chain.state, config, code, claimant);
    ASSERT_TRUE(next) << message_of(next);
    EXPECT_EQ(next->inputs.at(0).previous_output, outpoint(20));
    EXPECT_EQ(next->outputs.at(1),
              (TxOut{20, text_bytes(build_blast_vault_marker("ZAV", creator, hash, 10, 2).value())}));

    const std::string txid(64, 'a');
    struct Case {
        std::string text;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"zavblast1|" + txid + "|0|campaign-code-1", "Rurud code must start with ZAVBLAST1"},
             {" ZAVBLAST1 ", "Rurud code missing txid"},
             {"ZAVBLAST1|abcd", "expected 32-byte hash"},
             {"ZAVBLAST1|" + txid + "| 0|campaign-code-1", "invalid digit found in string"},
             {"ZAVBLAST1|" + txid + "|0", "Rurud code missing private code"},
             {"ZAVBLAST1|" + txid + "|0|campaign-code-1|", "Rurud code has extra fields"},
             {"ZAVBLAST1|" + txid + "|0|campaign.code.1", "Rurud code may contain only letters, digits, '-' and '_'"},
         })
        EXPECT_EQ(message_of(parse_blast_claim_code(c.text)), c.error) << c.text;
    auto parsed = parse_blast_claim_code(" ZAVBLAST1|" + txid + "|+7| campaign-code-1 ");
    ASSERT_TRUE(parsed) << message_of(parsed);
    EXPECT_EQ(parsed->vault.vout, 7u);
    EXPECT_EQ(parsed->code, "campaign-code-1");
}

// Network services whose catch-up always fails, counting the calls.
class FailingNode : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config&, std::uint64_t budget_ms, bool full) const override {
        ++calls;
        last_budget = budget_ms;
        last_full = full;
        return fail("no peers answered");
    }
    Result<std::uint64_t> relay_tx(const Config&, const Transaction&) const override { return 0; }
    Result<std::uint64_t> rebroadcast_tx(const Config&, const Hash32&) const override { return 0; }
    Result<std::uint64_t> relay_block(const Config&, const Block&) const override { return 0; }
    mutable int calls = 0;
    mutable std::uint64_t last_budget = 0;
    mutable bool last_full = true;
};

TEST(YovCommands, CatchUpFailuresOnlyWarnAndMeltAndInfuseNeverCatchUp) {
    Config config = testing::regtest_config(testing::fresh_dir("yov-catch-up"));
    config.p2p.enabled = true;
    const FailingNode node;
    struct Case {
        std::function<Status()> run;
        std::string warning;  // empty: the command never catches up
        std::string error;
    };
    const std::vector<Case> cases{
        {[&] { return cmd_send_yov(config, node, "x", "1", "0.001", "YOV"); }, "pre-send",
         "address missing separator"},
        {[&] { return cmd_convert_yov_to_token(config, node, "abcdefghijklmnop", "x", "0.001", "YOV"); },
         "pre-conversion", "invalid digit found in string"},
        {[&] { return cmd_buy_yov(config, node, "x", "1", "0.00001"); }, "pre-buy-yov",
         "invalid digit found in string"},
        {[&] { return cmd_blast_create(config, node, "1", "0.1", "x", std::nullopt, "0.00001"); },
         "pre-blast", "invalid digit found in string"},
        {[&] { return cmd_blast_claim(config, node, "ZAVBLAST1", std::nullopt); }, "pre-blast-claim",
         "Rurud code missing txid"},
        {[&] { return cmd_melt_zav_for_yov(config, node, "x", "0.00001", std::nullopt); }, "",
         "invalid digit found in string"},
        {[&] { return cmd_infuse_yov_into_zav(config, node, "x", "0.00001"); }, "",
         "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        node.calls = 0;
        ::testing::internal::CaptureStderr();
        const Status status = c.run();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(status) << c.error;
        EXPECT_EQ(status.error().display_chain(), c.error);
        if (c.warning.empty()) {
            EXPECT_EQ(node.calls, 0) << c.error;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(node.calls, 1) << c.warning;
            EXPECT_EQ(node.last_budget, 8'000u);
            EXPECT_FALSE(node.last_full);
            EXPECT_EQ(err, "p2p " + c.warning + " sync warning: no peers answered\n");
        }
    }
    config.p2p.enabled = false;
    node.calls = 0;
    EXPECT_FALSE(cmd_buy_yov(config, node, "x", "1", "0.00001"));
    EXPECT_EQ(node.calls, 0);
    std::filesystem::remove_all(config.node.data_dir);
}

}  // namespace
}  // namespace vove
