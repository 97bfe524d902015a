// `vove mine 1` end to end on testnet and mainnet: the miner is a real
// process; the official seeds are the compiled host names, which /etc/hosts
// inside a network and mount namespace of the test's own maps to loopback
// addresses where nothing listens (so they refuse at once); the official tip
// file comes from the fake curl first on PATH.

#include <gtest/gtest.h>

#include <fstream>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "platform/clock.h"
#include "support/fixture_writers.h"
#include "util/text.h"
#include "ledger/storage.h"
#include "support/chains.h"
#include "support/fake_curl.h"
#include "support/netns.h"
#include "support/run_vove.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

// Reruns the calling test inside the namespace; true when the caller is
// already inside it and should go on.
bool inside_namespace_with_seed_hosts() {
    if (inside_test_namespace()) return true;
    const std::string hosts = seed_hosts_file("gates-netns-hosts");
    rerun_in_namespace("ip link set lo up && mount --bind " + hosts + " /etc/hosts");
    std::filesystem::remove_all(std::filesystem::path(hosts).parent_path());
    return false;
}

// A node directory of a public network: its shipped configuration with
// p2p on, no bootnodes, regtest proof of work and coins that mature after
// one block, and the data directory the configuration names.
class MineOnPublicNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inside_test_namespace()) return;
        if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
        dir = fresh_dir("gates-netns-mine");
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    void configure(const std::string& network) {
        std::string text = slurp(source_dir() / "config" / (network + ".toml"));
        set_config_key(text, "network", "name =", "name = \"" + network + "\"");
        set_config_key(text, "node", "data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
        set_config_key(text, "p2p", "enabled =", "enabled = true");
        set_config_key(text, "p2p", "bootnodes =", "bootnodes = []");
        set_config_key(text, "consensus", "coinbase_maturity =", "coinbase_maturity = 1");
        set_config_key(text, "consensus", "pow_bits =", "pow_bits = \"0x207fffff\"");
        set_config_key(text, "consensus", "genesis_bits =", "genesis_bits = \"0x207fffff\"");
        std::ofstream(dir / "node.toml") << text;
        auto parsed = parse_config_text(text);
        ASSERT_TRUE(parsed) << parsed.error().display_chain();
        config = *parsed;
        apply_network_presets(config);
    }
    RunResult mine_one() {
        Hash20 to{};
        to.fill(0x33);
        return run_vove(dir, "--config node.toml mine 1 " +
                                 format_address(Address{config.network.address_prefix, to}));
    }
    std::string chain_json() const { return slurp(storage_paths(config).chain); }

    std::filesystem::path dir;
    Config config;
};

TEST_F(MineOnPublicNetwork, TestnetTipFileNamingOurTipLetsTheBlockBeMined) {
    if (!inside_namespace_with_seed_hosts()) return;
    configure("testnet");
    const SyntheticChain official = official_chain(config, 6);
    ASSERT_TRUE(save_chain_state(config, official.state()));
    FakeCurl curl("gates-netns-ours");
    curl.serve(official_url(config, "/snapshots/tip.json"), tip_file(config, official.state()));

    const RunResult run = mine_one();
    ASSERT_EQ(run.status, 0) << run.err;
    auto after = open_state(config);
    ASSERT_TRUE(after) << after.error().display_chain();
    ASSERT_EQ(after->blocks.size(), 8u);
    EXPECT_EQ(run.out, "mined height=7 hash=" + hash_to_hex(hash_block_header(after->blocks[7].header)) + "\n");
    EXPECT_EQ(after->blocks[6].header, official.state().blocks[6].header);
}

TEST_F(MineOnPublicNetwork, TestnetTipFileOnAnotherHashWithNoRepairRefusesAndKeepsTheChain) {
    if (!inside_namespace_with_seed_hosts()) return;
    configure("testnet");
    const SyntheticChain official = official_chain(config, 6);
    ASSERT_TRUE(save_chain_state(config, forked_chain(config, official, 3, 3)));
    const std::string stored = chain_json();
    FakeCurl curl("gates-netns-other");  // tails and snapshots answer 404
    curl.serve(official_url(config, "/snapshots/tip.json"), tip_file(config, official.state()));

    const RunResult run = mine_one();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("error: mining safety check failed: mining green-light wait: official seed tip at #6 "
                           "differs from local tip. HF114 bounded repair/re-anchor is running before hashing.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(stored, chain_json());
}

TEST_F(MineOnPublicNetwork, MainnetTipNobodyAcknowledgesIsRefusedByHf116) {
    if (!inside_namespace_with_seed_hosts()) return;
    configure("mainnet");
    const SyntheticChain chain = official_chain(config, 12);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const std::string stored = chain_json();
    FakeCurl curl("gates-netns-mainnet");  // no tip file

    const RunResult run = mine_one();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("error: mining safety check failed: mining paused by HF116: local tip #12 is not "
                           "acknowledged by official/direct canonical view or exact peer quorum. This prevents "
                           "all-self-mined local stale branches.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(stored, chain_json());
}

// A client that ignores its --max-time cannot stretch `send`: each of its two
// catch-ups fetches the tip once (--max-time 3) and the client is ended at
// that limit and the grace.
TEST_F(MineOnPublicNetwork, SendWithAHungClientEndsWithinTheTipLimits) {
    if (!inside_namespace_with_seed_hosts()) return;
    configure("testnet");
    const std::string opt_in = "ZAV_ALLOW_PLAINTEXT_WALLET=1";
    ASSERT_EQ(run_vove(dir, "--config node.toml wallet-new", opt_in).status, 0);
    const std::string mine(trim_ws(run_vove(dir, "--config node.toml wallet-address", opt_in).out));
    auto ours = parse_address(mine);
    ASSERT_TRUE(ours) << mine;
    SyntheticChain chain = official_chain(config, 1);
    const Transaction& coinbase = chain.state().blocks[1].transactions[0];
    auto paid = chain.pay(outpoint_of(coinbase, 0), *ours, {coinbase.outputs[0].value - 1000}, 1000);
    ASSERT_TRUE(paid) << paid.error().display_chain();
    ASSERT_TRUE(chain.add_block({*paid}));
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    FakeCurl curl("hung-send");
    const std::string tip_url = official_url(config, "/snapshots/tip.json");
    curl.hang(tip_url, 60);

    Hash20 to{};
    to.fill(0x44);
    const std::uint64_t start = platform::monotonic_ms();
    const RunResult sent =
        run_vove(dir, "--config node.toml send " + format_address(Address{config.network.address_prefix, to}) + " 0.0001",
                 opt_in);
    const std::uint64_t took = platform::monotonic_ms() - start;
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_LT(took, 12000u);
    EXPECT_EQ(curl.urls(), (std::vector<std::string>{tip_url, tip_url}));
    for (const auto& call : curl.calls()) EXPECT_EQ(call.at(4), "3");
    EXPECT_TRUE(curl.leftovers().empty());
}

}  // namespace
}  // namespace vove
