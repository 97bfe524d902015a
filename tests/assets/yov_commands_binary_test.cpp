// The second-asset and Rurud commands end to end through the built
// executable, on regtest with YOV, the sale and conversions from block 3:
// the acceptance sequence (sale purchase, transfer, balances, Rurud campaign
// and claims), claims for another address from a directory without keys, and
// refusals that leave chain.json, wallet.json and the outbox as they were.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ledger/address.h"
#include "ledger/blast_records.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "support/run_vove.h"

namespace vove {
namespace {

using testing::RunResult;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";
constexpr const char* kProtocol = "rzav14e6658a031263c26a2b0bc726d35e59aed3ee6afd81f9a0b";

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class YovCommandsBinary : public testing::RegtestBinaryTest {
protected:
    void SetUp() override {
        testing::RegtestBinaryTest::SetUp();
        if (dir_.empty()) return;
        std::string config = testing::slurp(dir_ / "regtest.toml");
        set_in_table(config, "yov", "activation_height", "3");
        set_in_table(config, "yov", "conversion_activation_height", "3");
        set_in_table(config, "yov_swap", "activation_height", "3");
        std::ofstream(dir_ / "regtest.toml") << config;
        const Address b{"rzav", Hash20{0xb0, 0x0b}};
        b_ = format_address(b);
        b_script_ = build_p2pkh_script(b);
    }

    static void set_in_table(std::string& text, const std::string& table, const std::string& key,
                             const std::string& value) {
        const std::size_t at = text.find("\n[" + table + "]\n");
        ASSERT_NE(at, std::string::npos) << table;
        const std::size_t line = text.find("\n" + key + " =", at + 1);
        ASSERT_NE(line, std::string::npos) << key;
        text.replace(line + 1, text.find('\n', line + 1) - line - 1, key + " = " + value);
    }

    PersistedChainState chain() const { return parse_chain_json(data("chain.json")).value(); }

    static std::string field(const std::string& out, const std::string& key) {
        return testing::pretty_field(out, key);
    }

    std::string new_key() {
        const RunResult made = vove("wallet-new", kOptIn);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.out.substr(9, made.out.find('\n') - 9);  // "address: A"
    }

    void mine(int blocks) {
        const RunResult mined = vove("mine " + std::to_string(blocks));
        ASSERT_EQ(mined.status, 0) << mined.err;
    }

    std::string ok(const std::string& args) {
        const RunResult run = vove(args);
        EXPECT_EQ(run.status, 0) << args << ": " << run.err;
        return run.out;
    }

    std::string b_;
    Bytes b_script_;
};

TEST_F(YovCommandsBinary, AcceptanceSequence) {
    const std::string a = new_key();
    mine(4);

    // A purchase from listing 2 (0.012 ZAV a YOV).
    const std::string bought = ok("buy-yov 2 3");
    EXPECT_EQ(field(bought, "amount_yov"), "3");
    EXPECT_EQ(field(bought, "listing_id"), "2");
    EXPECT_EQ(field(bought, "local_mempooltx"), "1");
    EXPECT_EQ(field(bought, "relayed_to_peers"), "0");
    {
        const PersistedChainState state = chain();
        ASSERT_EQ(state.mempool.size(), 1u);
        const Transaction& tx = state.mempool[0];
        EXPECT_EQ(hash_to_hex(compute_txid(tx)), field(bought, "txid"));
        ASSERT_GE(tx.outputs.size(), 2u);
        EXPECT_EQ(tx.outputs[0], (TxOut{3'601'800, build_p2pkh_script(parse_address(kProtocol).value())}));
        EXPECT_EQ(tx.outputs[1],
                  (TxOut{1, text_bytes("YOVSWAP1|sale-buy|v1|" + a + "|2|3000000000000000000|3600000|1800")}));
        std::uint64_t in = 0, out = 0;
        for (const TxIn& input : tx.inputs)
            for (const PersistedUtxo& u : state.utxos)
                if (u.outpoint == input.previous_output) in += u.coin.tx_out.value;
        for (const TxOut& o : tx.outputs) out += o.value;
        EXPECT_EQ(in - out, 2'800u);  // the miner's fee half and the user's fee
    }
    mine(1);
    const std::string listings = ok("yov-sale-list");
    const std::string listing_2 =
        "    {\n      \"listing_id\": 2,\n      \"price_zav_per_yov\": \"0.012\",\n"
        "      \"remaining_yov\": \"999997\",\n      \"sold_yov\": \"3\",\n"
        "      \"total_yov\": \"1000000\"\n    }";
    EXPECT_NE(listings.find(listing_2), std::string::npos) << listings;
    EXPECT_EQ(field(listings, "active"), "true");

    // A transfer with the default YOV fee, seen pending, then mined to A.
    const RunResult sent = vove("send-yov " + b_ + " 1.25");
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string txid = hash_to_hex(compute_txid(chain().mempool.at(0)));
    EXPECT_EQ(sent.out, "txid: " + txid + "\nasset: YOV\namount_yov: 1.25\nfee_asset: YOV\n"
                        "local_mempooltx: 1\nrelayed_to_peers: 0\n");
    EXPECT_EQ(ok("yov-balance"),
              "address: " + a + "\nyov_units: 1749000000000000000\nyov: 1.749 YOV\n");
    mine(1);
    EXPECT_EQ(ok("yov-balance"), "address: " + a + "\nyov_units: 1750000000000000000\nyov: 1.75 YOV\n");
    EXPECT_EQ(ok("yov-balance " + b_), "address: " + b_ + "\nyov_units: 1250000000000000000\nyov: 1.25 YOV\n");

    EXPECT_EQ(vove("convert-yov-token abcd-efgh-ijkl-mnop 1").err,
              "error: Rurozadoror address may contain only latin letters and digits\n");

    // A Rurud campaign of three claims of 0.2 ZAV.
    const std::string created = ok("blast-create 0.6 0.20 3 my-campaign-code-01");
    EXPECT_EQ(field(created, "total_zav"), "0.6");
    EXPECT_EQ(field(created, "per_claim_zav"), "0.20");
    EXPECT_EQ(field(created, "max_claims"), "3");
    const std::string code = field(created, "claim_code");
    EXPECT_EQ(code, "ZAVBLAST1|" + field(created, "txid") + "|0|my-campaign-code-01");
    EXPECT_EQ(field(created, "blast_vault_outpoint"), field(created, "txid") + ":0");
    mine(1);

    const std::string hash = blast_code_hash("my-campaign-code-01").value();
    const Address creator = parse_address(a).value();
    const RunResult first = vove("blast-claim '" + code + "' " + b_);
    ASSERT_EQ(first.status, 0) << first.err;
    {
        const Transaction claim = chain().mempool.at(0);
        EXPECT_EQ(hash_to_hex(compute_txid(claim)), field(first.out, "txid"));
        ASSERT_EQ(claim.outputs.size(), 2u);
        EXPECT_EQ(claim.outputs[0], (TxOut{20'000'000, b_script_}));
        const std::string vault = build_blast_vault_marker("ZAV", creator, hash, 20'000'000, 2).value();
        EXPECT_EQ(claim.outputs[1], (TxOut{40'000'000, text_bytes(vault)}));
    }
    // While the claim waits, the vault is spent in the mempool.
    const std::string files = data("chain.json") + data("wallet-pending-txs.json");
    EXPECT_EQ(vove("blast-claim '" + code + "' " + b_).err,
              "error: active Rurud vault output not found in canonical chain, or it is already "
              "pending in local mempool\n");
    EXPECT_EQ(data("chain.json") + data("wallet-pending-txs.json"), files);
    mine(1);
    // The code names the first vault, which is spent: the re-created one is found.
    ASSERT_EQ(vove("blast-claim '" + code + "' " + b_).status, 0);
    EXPECT_EQ(chain().mempool.at(0).outputs.size(), 2u);
    mine(1);
    ASSERT_EQ(vove("blast-claim '" + code + "' " + b_).status, 0);
    ASSERT_EQ(chain().mempool.at(0).outputs.size(), 1u);
    EXPECT_EQ(chain().mempool.at(0).outputs[0], (TxOut{20'000'000, b_script_}));

    EXPECT_EQ(vove("infuse-yov-zav 21").err, "error: ZAV/YOV infusion activates at block #4294967295\n");
}

TEST_F(YovCommandsBinary, TransfersInARowMultiSendAndKeylessClaims) {
    const std::string a = new_key();
    mine(4);
    ASSERT_EQ(vove("buy-yov 0 5").status, 0);
    mine(1);
    const std::string c = format_address(Address{"rzav", Hash20{0xc0}});
    const std::string d = format_address(Address{"rzav", Hash20{0xd0}});
    // Two transfers in a row: the second draws on the coins and YOV the first left.
    ASSERT_EQ(vove("send-yov " + b_ + " 1").status, 0);
    const RunResult second = vove("send-yov " + c + " 1 0.0001 ZAV");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("\nfee_asset: ZAV\nlocal_mempooltx: 2\n"), std::string::npos) << second.out;
    EXPECT_EQ(vove("send-yov " + d + " 3").err, "error: insufficient YOV balance on any local wallet address\n");
    mine(1);  // A mines its own YOV fee back: 3 YOV left
    // 10 units of fee over three entries: 4, 3 and 3.
    const RunResult multi =
        vove("send-multi YOV '" + b_ + ":1," + c + ":0.5, " + d + ":1.4' 0.00000000000000001 yov");
    ASSERT_EQ(multi.status, 0) << multi.err;
    const Transaction tx = chain().mempool.at(0);
    ASSERT_GE(tx.outputs.size(), 3u);
    const std::string from = "YOV1|transfer|" + a + "|";
    EXPECT_EQ(tx.outputs[0], (TxOut{1, text_bytes(from + b_ + "|1000000000000000000|4|YOV")}));
    EXPECT_EQ(tx.outputs[1], (TxOut{1, text_bytes(from + c + "|500000000000000000|3|YOV")}));
    EXPECT_EQ(tx.outputs[2], (TxOut{1, text_bytes(from + d + "|1400000000000000000|3|YOV")}));
    mine(1);
    EXPECT_EQ(ok("yov-balance " + c), "address: " + c + "\nyov_units: 1500000000000000000\nyov: 1.5 YOV\n");

    // A campaign with a random code, claimed from a directory whose wallet has no key.
    const std::string created = ok("blast-create 0.3 0.1 3");
    const std::string private_code = field(created, "private_code");
    ASSERT_EQ(private_code.size(), 65u);
    EXPECT_EQ(private_code[0], 'b');
    EXPECT_EQ(private_code.find_first_not_of("0123456789abcdef", 1), std::string::npos);
    const std::string code = field(created, "claim_code");
    EXPECT_EQ(code, "ZAVBLAST1|" + field(created, "txid") + "|0|" + private_code);
    mine(1);
    const std::filesystem::path other = dir_ / "other";
    std::filesystem::create_directories(other / "data");
    std::filesystem::copy_file(dir_ / "data" / "chain.json", other / "data" / "chain.json");
    std::string config = testing::slurp(dir_ / "regtest.toml");
    testing::set_config_line(config, "data_dir =", "data_dir = \"" + (other / "data").string() + "\"");
    std::ofstream(other / "regtest.toml") << config;
    const RunResult keyless = testing::run_vove(other, "--config regtest.toml blast-claim '" + code + "'");
    EXPECT_EQ(keyless.err, "error: wallet empty\n");
    const RunResult claimed =
        testing::run_vove(other, "--config regtest.toml blast-claim '" + code + "' " + c);
    ASSERT_EQ(claimed.status, 0) << claimed.err;
    const Transaction claim =
        parse_chain_json(testing::slurp(other / "data" / "chain.json")).value().mempool.at(0);
    EXPECT_EQ(claim.outputs[0], (TxOut{10'000'000, build_p2pkh_script(parse_address(c).value())}));
    EXPECT_EQ(claim.inputs.at(0).signature_script, text_bytes("BLAST1|claim|" + c + "|" + private_code));
}

TEST_F(YovCommandsBinary, RefusalsLeaveEveryFileAsItWas) {
    EXPECT_EQ(vove("yov-balance").err, "error: usage: yov-balance [address]\n");
    const std::string a = new_key();
    mine(4);
    ASSERT_EQ(vove("buy-yov 1 2").status, 0);
    mine(1);

    std::string upper = a;
    for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    const std::string foreign = format_address(Address{"zav", parse_address(a).value().hash160});
    const std::string unknown_vault = "ZAVBLAST1|" + std::string(64, 'a') + "|0|my-campaign-code-01";
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"send-yov " + b_ + " 0", "YOV amount must be non-zero"},
        {"send-yov " + b_ + " 1.5.", "invalid YOV amount"},
        {"send-yov " + b_ + " 1 0.001 XYZ", "YOV fee asset must be ZAV or YOV"},
        {"send-yov " + b_ + " 1 0.0000000001 zav", "invalid fractional amount"},
        {"send-yov " + b_ + " 3", "insufficient YOV balance on any local wallet address"},
        {"send-yov nobody.zav 1", "ZNS name not found: nobody.zav"},
        {"send-yov " + foreign + " 1", "address prefix mismatch"},
        // No fee in either asset: the mempool's relay floor refuses it.
        {"send-yov " + b_ + " 1 0", "fee below min relay fee"},
        {"convert-yov-token abcdefghijklmnop 1.5",
         "YOV Token conversion requires whole YOV because YOV Token has no decimals"},
        {"convert-yov-token short 1", "invalid Rurozadoror address length"},
        {"convert-yov-token abcdefghijklmnop 1 0.001 BTC", "YOV conversion fee asset must be ZAV or YOV"},
        {"buy-yov x 1", "invalid digit found in string"},
        {"buy-yov 0 50000.5", "HF106 safety policy: split YOV buys into <= 50,000 YOV per transaction"},
        {"buy-yov 0 0.5", "YOV public sale uses whole YOV units only"},
        {"buy-yov 0 50000", "no single wallet address has enough spendable ZAV for this authorized "
                            "transaction; wait for pending txs or fund one address with enough ZAV dust"},
        {"buy-yov 0 40000", "no single wallet address has enough spendable ZAV for this authorized "
                            "transaction; wait for pending txs or fund one address with enough ZAV dust"},
        {"melt-zav-yov 0", "ZAV melt amount must be non-zero"},
        {"melt-zav-yov 1", "ZAV/YOV infusion activates at block #4294967295"},
        {"infuse-yov-zav 1.5", "ZAV/YOV infusion activates at block #4294967295"},
        {"blast-create 1 0.1 9 my-campaign-code-01", "Rurud total must equal per_claim * max_claims in v1.4.8"},
        {"blast-create 1 0.1 x", "invalid digit found in string"},
        {"blast-create 1 0.1 10 short-code", "Rurud code must be 12..128 characters"},
        {"blast-create 1 0.1 10 'my campaign code'", "Rurud code may contain only letters, digits, '-' and '_'"},
        {"blast-create 100 10 10 my-campaign-code-01", std::string(
             "insufficient spendable balance; wait for pending txs to confirm or lower the amount")},
        {"blast-claim 'zavblast1|" + std::string(64, 'a') + "|0|my-campaign-code-01'",
         "Rurud code must start with ZAVBLAST1"},
        {"blast-claim '" + unknown_vault + "|'", "Rurud code has extra fields"},
        {"blast-claim 'ZAVBLAST1|" + std::string(64, 'a') + "'", "Rurud code missing vout"},
        {"blast-claim '" + unknown_vault + "'",
         "active Rurud vault output not found in canonical chain, or it is already pending in local mempool"},
        {"blast-claim '" + unknown_vault + "' " + foreign, "address prefix mismatch"},
        {"yov-balance " + foreign, "address prefix mismatch"},
    };
    const std::string chain_before = data("chain.json");
    const std::string wallet_before = data("wallet.json");
    const std::string outbox_before = data("wallet-pending-txs.json");
    for (const Case& c : cases) {
        const RunResult run = vove(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.err, "error: " + c.error + "\n") << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_EQ(data("chain.json"), chain_before) << c.args;
        EXPECT_EQ(data("wallet.json"), wallet_before) << c.args;
        EXPECT_EQ(data("wallet-pending-txs.json"), outbox_before) << c.args;
    }
    // Reads are made under the text as typed: another spelling reads 0.
    EXPECT_EQ(ok("yov-balance " + upper), "address: " + upper + "\nyov_units: 0\nyov: 0 YOV\n");
    EXPECT_EQ(ok("yov-balance"), "address: " + a + "\nyov_units: 2000000000000000000\nyov: 2 YOV\n");
    const std::string infusion = ok("zav-yov-infusion");
    EXPECT_EQ(field(infusion, "activation_height"), "4294967295");
    EXPECT_EQ(field(infusion, "active_next_block"), "false");
    EXPECT_EQ(field(infusion, "yov_per_zav"), "0 YOV/ZAV");
}

}  // namespace
}  // namespace vove
