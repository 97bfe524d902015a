// Runs the built binary on a fresh data directory and checks what the init,
// validate, wallet-address, info, mempool and preflight commands print.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/json.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "util/json_writer.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using Outcome = testing::RunResult;

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is not set";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = testing::temp_dir_of_this_process(std::string("vove-cmd-") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_config("regtest");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // A regtest configuration with the public economics; the optional
    // extension tables are left to their defaults.
    void write_config(const std::string& network, std::uint32_t genesis_time = 1700000000) {
        const std::string zns_address = format_address(Address{"zrt", Hash20{7, 7, 7}});
        std::ofstream out(dir_ / "config.toml");
        out << "[network]\nname = \"" << network
            << "\"\nmagic = \"0xfabfb5da\"\ndefault_port = 18444\naddress_prefix = \"zrt\"\n"
            << "[node]\ndata_dir = \"" << (dir_ / "data").string() << "\"\n"
            << "[p2p]\nenabled = true"
            << "\nbind = \"127.0.0.1:0\"\nadvertise_addr = \"\"\nmax_inbound_peers = 8\n"
            << "max_outbound_peers = 8\nmax_message_bytes = 4194304\nmax_blocks_per_message = 64\n"
            << "max_peer_errors = 10\nconnect_interval_secs = 2\npeer_file = \"peers.json\"\n"
            << "bootnodes = []\n"
            << "[rpc]\nenabled = false\nbind = \"127.0.0.1:0\"\nauth_token = \"\"\n"
            << "[mempool]\nmax_transactions = 1000\nmin_relay_fee_atoms = 1000\n"
            << "[mining]\nenabled = false\nthreads = 1\nduty_cycle_percent = 100\n"
            << "miner_address = \"\"\nauto_mine_mempool = false\n"
            << "[wallet]\nplaintext_keys_allowed = true\n"
            << "[consensus]\nversion = 1\nmax_money_atoms = 2100000000000000\n"
            << "subsidy_halving_interval = 2100000\ninitial_subsidy_atoms = 500000000\n"
            << "coinbase_maturity = 10\ntarget_spacing_secs = 60\n"
            << "difficulty_adjustment_interval = 60\ndifficulty_max_adjustment_factor = 4\n"
            << "max_future_time_secs = 7200\nmax_block_transactions = 1000\n"
            << "pow_bits = \"0x207fffff\"\ngenesis_time = " << genesis_time << "\n"
            << "genesis_bits = \"0x207fffff\"\ngenesis_nonce = 0\n"
            << "[features]\npooled_mining_enabled = false\nyov_native_coin_enabled = false\n"
            << "[zns]\nenabled = true\nactivation_height = 0\nmax_label_chars = 32\n"
            << "marker_output_atoms = 1\nbase_registration_atoms = 100000000\n"
            << "price_coefficient_atoms = 1000\nprotocol_address = \"" << zns_address << "\"\n"
            << "protocol_name = \"zns.zav\"\n";
    }

    Outcome run(const std::string& command) {
        return testing::run_vove(dir_, "--config '" + (dir_ / "config.toml").string() + "' " + command);
    }

    fs::path chain_path() const { return dir_ / "data" / "chain.json"; }
    fs::path wallet_path() const { return dir_ / "data" / "wallet.json"; }

    fs::path dir_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(Commands, InitCreatesTheDirectoryAndIsRepeatable) {
    const Outcome first = run("init");
    ASSERT_EQ(first.status, 0) << first.err;
    const auto lines = lines_of(first.out);
    ASSERT_EQ(lines.size(), 5u) << first.out;
    EXPECT_EQ(lines[0], "initialized regtest");
    EXPECT_EQ(lines[1], "height: 0");
    ASSERT_TRUE(lines[2].starts_with("bestblockhash: "));
    const std::string genesis = lines[2].substr(15);
    EXPECT_EQ(genesis.size(), 64u);
    EXPECT_EQ(lines[3], "wallet_keys: 0");
    EXPECT_EQ(lines[4],
              "local address mining: create/paste enabled | pooled mining: disabled at "
              "#4294967295 | YOV native coin: disabled at #4294967295 | ZNS: enabled at #0 | "
              "Library: enabled at #4294967295 | Verified Governance: enabled at #4294967295");

    const std::string chain = slurp(chain_path());
    const std::string wallet = slurp(wallet_path());
    const auto chain_json = nlohmann::json::parse(chain);
    EXPECT_EQ(chain_json["blocks"].size(), 1u);
    EXPECT_EQ(chain_json["network"], "regtest");
    const auto wallet_json = nlohmann::json::parse(wallet);
    EXPECT_TRUE(wallet_json["keys"].empty());
    EXPECT_TRUE(wallet_json["default_index"].is_null());
    const Outcome second = run("init");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(slurp(chain_path()), chain);
    EXPECT_EQ(slurp(wallet_path()), wallet);

    const Outcome validate = run("validate extra ignored");
    EXPECT_EQ(validate.status, 0) << validate.err;
    EXPECT_EQ(validate.out, "OK height=0 bestblockhash=" + genesis + "\n");
}

TEST_F(Commands, ValidateReplaysAMinedChainForItsOwnConfigurationOnly) {
    const Outcome mined = run("mine 2");
    ASSERT_EQ(mined.status, 0) << mined.err;
    const auto lines = lines_of(mined.out);
    ASSERT_TRUE(lines.back().starts_with("mined height=2 hash=")) << mined.out;
    const Outcome o = run("validate");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "OK height=2 bestblockhash=" + lines.back().substr(20) + "\n");

    const auto info = nlohmann::json::parse(run("info").out);
    EXPECT_EQ(info["height"], 2);
    EXPECT_EQ(info["wallet_total_zav"], "10");

    write_config("regtest", 1700000001);  // another genesis block
    for (const char* command : {"validate", "info", "preflight", "mempool"}) {
        const Outcome other = run(command);
        EXPECT_EQ(other.status, 1) << command;
        EXPECT_EQ(other.out, "") << command;
        EXPECT_EQ(other.err, "error: genesis mismatch\n") << command;
    }
}

TEST_F(Commands, ValidateFailsOnATamperedCoinWithNothingOnStdout) {
    ASSERT_EQ(run("init").status, 0);
    auto chain = nlohmann::json::parse(slurp(chain_path()));
    // A coin that no block created.
    chain["utxos"].push_back(nlohmann::json::parse(
        R"({"outpoint":{"txid":")" + std::string(64, '1') +
        R"(","vout":0},"coin":{"tx_out":{"value":5,"script_pubkey":[]},"height":0,"is_coinbase":false}})"));
    std::ofstream(chain_path(), std::ios::trunc) << chain.dump(2);
    const Outcome o = run("validate");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: UTXO mismatch after replay\n");
}

TEST_F(Commands, MempoolListsStoredTransactionsUnchecked) {
    Outcome o = run("mempool");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "mempooltx: 0\n");

    // Two transactions that spend coins nobody has: listed, not judged.
    std::vector<Transaction> txs(2);
    for (std::uint8_t i = 0; i < 2; ++i) {
        txs[i].version = 1;
        TxIn in;
        in.previous_output.txid[0] = static_cast<std::uint8_t>(0xa0 + i);
        in.sequence = 0xffffffffu;
        txs[i].inputs.push_back(in);
        txs[i].outputs.push_back(TxOut{1000, Bytes{0x51}});
    }
    auto chain = nlohmann::json::parse(slurp(chain_path()));
    chain["mempool"] = nlohmann::json::array();
    for (const auto& tx : txs) {
        JsonWriter w;
        serialize_transaction(w, tx);
        chain["mempool"].push_back(nlohmann::json::parse(std::move(w).take()));
    }
    std::ofstream(chain_path(), std::ios::trunc) << chain.dump(2);
    o = run("mempool");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "mempooltx: 2\n" + hash_to_hex(compute_txid(txs[0])) + "\n" +
                         hash_to_hex(compute_txid(txs[1])) + "\n");
}

TEST_F(Commands, WalletAddress) {
    Outcome o = run("wallet-address");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "wallet empty; run wallet-new\n");
    EXPECT_TRUE(fs::exists(wallet_path()));
    EXPECT_FALSE(fs::exists(chain_path()));  // the chain is not opened

    const std::string address = format_address(Address{"zrt", Hash20{9}});
    const std::string key = R"({"address":")" + address +
                            R"(","public_key_hex":"","secret_key_hex":"","label":"x","created_height":0})";
    std::ofstream(wallet_path(), std::ios::trunc)
        << R"({"version":1,"network":"regtest","keys":[)" + key + "]}";
    EXPECT_EQ(run("wallet-address").out, "wallet empty; run wallet-new\n");  // no default
    std::ofstream(wallet_path(), std::ios::trunc)
        << R"({"version":1,"network":"regtest","keys":[)" + key + R"(],"default_index":1})";
    o = run("wallet-address");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "wallet empty; run wallet-new\n");  // default past the end
    std::ofstream(wallet_path(), std::ios::trunc)
        << R"({"version":1,"network":"regtest","keys":[)" + key + R"(],"default_index":0})";
    EXPECT_EQ(run("wallet-address").out, address + "\n");
    std::ofstream(wallet_path(), std::ios::trunc)
        << R"({"version":1,"network":"testnet","keys":[],"default_index":null})";
    o = run("wallet-address");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "error: wallet network mismatch\n");
}

TEST_F(Commands, InfoPrintsFortyKeysInByteOrder) {
    const Outcome o = run("info");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(o.out.ends_with("}\n"));
    const auto report = nlohmann::json::parse(o.out);
    ASSERT_EQ(report.size(), 40u);
    EXPECT_EQ(report.dump(2) + "\n", o.out);  // two-space layout, keys sorted
    EXPECT_EQ(report["height"], 0);
    EXPECT_EQ(report["chain"], "regtest");
    EXPECT_EQ(report["mempooltx"], 0);
    EXPECT_EQ(report["wallet_total_zav"], "0");
    EXPECT_EQ(report["wallet_spendable_zav"], "0");
    EXPECT_EQ(report["wallet_immature_zav"], "0");
    EXPECT_EQ(report["wallet_total_yov"], "0");
    EXPECT_EQ(report["pools_count"], 0);
    EXPECT_EQ(report["next_block_expected_version"], 1);
    EXPECT_TRUE(report["zav_yov_infusion"].is_object());
    EXPECT_EQ(report["zav_yov_infusion"]["true_max_zav"], "21000000");
    EXPECT_TRUE(fs::exists(wallet_path()));
    const auto lines = lines_of(run("init").out);
    EXPECT_EQ("bestblockhash: " + report["bestblockhash"].get<std::string>(), lines[2]);
    EXPECT_EQ(report["feature_notice"], lines[4]);
}

TEST_F(Commands, PreflightPrintsTheReportThenFails) {
    const Outcome o = run("preflight");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "error: preflight failed; fix failed checks before public launch\n");
    const auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report.dump(2) + "\n", o.out);
    EXPECT_EQ(report["network"], "regtest");
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["height"], 0);
    EXPECT_EQ(report["genesis_hash"], report["bestblockhash"]);
    ASSERT_EQ(report["checks"].size(), 14u);
    EXPECT_EQ(report["checks"][0]["name"], "chain_replay_valid");
    EXPECT_EQ(report["checks"][0]["ok"], true);
    // This configuration's economics are the public ones, but its YOV is off.
    EXPECT_EQ(report["checks"][12]["name"], "yov_native_enabled");
    EXPECT_EQ(report["checks"][12]["ok"], false);
}

// The shipped regtest file with only its data directory moved: every check
// passes except p2p_enabled, which a lone local node turns off.
TEST_F(Commands, ShippedRegtestConfiguration) {
    std::string text = slurp(testing::source_dir() / "config" / "regtest.toml");
    const std::regex data_dir("\ndata_dir = \"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(text, data_dir));
    text = std::regex_replace(text, data_dir, "\ndata_dir = \"" + (dir_ / "data").string() + "\"");
    std::ofstream(dir_ / "config.toml", std::ios::trunc) << text;

    const Outcome init = run("init");
    ASSERT_EQ(init.status, 0) << init.err;
    const auto lines = lines_of(init.out);
    ASSERT_EQ(lines.size(), 5u) << init.out;
    EXPECT_EQ(lines[4],
              "local address mining: create/paste enabled | pooled mining: enabled at #1 | YOV "
              "native coin: enabled at #1 | ZNS: enabled at #1 | Library: enabled at #1 | "
              "Verified Governance: enabled at #1");
    const std::string chain = slurp(chain_path());
    const std::string wallet = slurp(wallet_path());
    EXPECT_EQ(run("init").out, init.out);
    EXPECT_EQ(slurp(chain_path()), chain);
    EXPECT_EQ(slurp(wallet_path()), wallet);

    const Outcome o = run("preflight");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "error: preflight failed; fix failed checks before public launch\n");
    const auto report = nlohmann::json::parse(o.out);
    ASSERT_EQ(report["checks"].size(), 14u);
    for (const auto& check : report["checks"])
        EXPECT_EQ(check["ok"], check["name"] != "p2p_enabled") << check["name"];
    EXPECT_EQ(report["checks"][10]["detail"], "p2p.enabled should be true for testnet/mainnet");
    EXPECT_EQ(report["genesis_hash"], lines[2].substr(15));
}

TEST_F(Commands, BrokenChainFileFailsEveryChainCommand) {
    fs::create_directories(dir_ / "data");
    std::ofstream(chain_path()) << "{";
    for (const char* command : {"init", "validate", "info", "mempool", "preflight"}) {
        const Outcome o = run(command);
        EXPECT_EQ(o.status, 1) << command;
        EXPECT_EQ(o.out, "") << command;
        EXPECT_TRUE(o.err.starts_with("error: ")) << command;
    }
    EXPECT_EQ(slurp(chain_path()), "{");  // never replaced
}

}  // namespace
}  // namespace vove
