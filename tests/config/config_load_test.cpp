#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/regtest.h"
#include "commands/config_checks.h"
#include "config/config.h"
#include "config/network_params.h"
#include "ledger/address.h"

namespace vove {
namespace {

// The ten required tables, valid, in an order that differs from key order.
const std::string kRequired = R"(
[zns]
enabled = false
activation_height = 1
max_label_chars = 32
marker_output_atoms = 1
base_registration_atoms = 100
price_coefficient_atoms = 10
protocol_address = ""
protocol_name = "zns.zav"

[network]
name = "regtest"
magic = "0xfabfb5da"
default_port = 19444
address_prefix = "rzav"

[node]
data_dir = "data"

[p2p]
enabled = true
bind = " 127.0.0.1:1 "
advertise_addr = ""
max_inbound_peers = 8
max_outbound_peers = 8
max_message_bytes = 1048576
max_blocks_per_message = 16
max_peer_errors = 10
connect_interval_secs = 2
peer_file = "peers.json"
bootnodes = []

[rpc]
enabled = false
bind = "127.0.0.1:1"
auth_token = ""

[mempool]
max_transactions = 100
min_relay_fee_atoms = 1000

[mining]
enabled = true
threads = 1
duty_cycle_percent = 100
miner_address = ""
auto_mine_mempool = false

[wallet]
plaintext_keys_allowed = true

[consensus]
version = 1
max_money_atoms = 2100000000000000
subsidy_halving_interval = 2100000
initial_subsidy_atoms = 500000000
coinbase_maturity = 100
target_spacing_secs = 60
difficulty_adjustment_interval = 2016
difficulty_max_adjustment_factor = 4
max_future_time_secs = 7200
max_block_transactions = 1000
pow_bits = "0x207fffff"
genesis_time = 1700000000
genesis_bits = "0x207fffff"
genesis_nonce = 0

[features]
pooled_mining_enabled = false
yov_native_coin_enabled = false
)";

// Replaces the first line that begins with `key =` inside section `[table]`.
std::string with_value(std::string text, const std::string& table, const std::string& key,
                       const std::string& value) {
    const std::size_t section = text.find("[" + table + "]\n");
    EXPECT_NE(section, std::string::npos) << table;
    const std::size_t line = text.find("\n" + key + " = ", section);
    EXPECT_NE(line, std::string::npos) << key;
    const std::size_t end = text.find('\n', line + 1);
    return text.replace(line + 1, end - line - 1, key + " = " + value);
}

std::string without_section(std::string text, const std::string& table) {
    const std::size_t start = text.find("[" + table + "]\n");
    EXPECT_NE(start, std::string::npos) << table;
    std::size_t end = text.find("\n[", start);
    if (end == std::string::npos) end = text.size();
    return text.erase(start, end + 1 - start);
}

std::string without_value(std::string text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + " = ");
    EXPECT_NE(at, std::string::npos) << key;
    return text.erase(at + 1, text.find('\n', at + 1) - at);
}

std::string message_of(const Result<Config>& result) {
    return result ? std::string("<loaded>") : result.error().display_chain();
}

TEST(ConfigLoad, RequiredTablesLoadWithTheirValues) {
    const auto config = parse_config_text(kRequired);
    ASSERT_TRUE(config) << message_of(config);
    EXPECT_EQ(config->network.address_prefix, "rzav");
    EXPECT_EQ(config->network.default_port, 19444);
    EXPECT_EQ(config->p2p.bind, " 127.0.0.1:1 ");  // strings are kept as written
    EXPECT_TRUE(config->p2p.bootnodes.empty());
    EXPECT_EQ(config->consensus.pow_bits, "0x207fffff");
    // A key that may be left out takes the u32 maximum.
    EXPECT_EQ(config->zns.miner_split_activation_height, 0xffffffffu);
}

TEST(ConfigLoad, AbsentOptionalTablesTakeTheirDefaults) {
    const auto config = parse_config_text(kRequired);
    ASSERT_TRUE(config) << message_of(config);
    EXPECT_EQ(config->yov, default_yov_settings());
    EXPECT_EQ(config->yov_swap, default_yov_swap_settings());
    EXPECT_EQ(config->pools, default_pools_settings());
    EXPECT_EQ(config->library, default_library_settings());
    EXPECT_EQ(config->verified_governance, default_verified_governance_settings());
    EXPECT_FALSE(config->pools.enabled);
    EXPECT_FALSE(config->yov.enabled);
    EXPECT_TRUE(config->yov_swap.enabled && config->library.enabled && config->verified_governance.enabled);
    for (const std::uint32_t height :
         {config->yov.activation_height, config->yov_swap.activation_height, config->pools.activation_height,
          config->library.activation_height, config->verified_governance.activation_height}) {
        EXPECT_EQ(height, 0xffffffffu);
    }
    EXPECT_EQ(config->yov.total_supply_units, "105000000000000000000000000");
    EXPECT_EQ(config->yov.default_fee_units, "1000000000000000");
    EXPECT_EQ(config->yov_swap.sale_total_units, "85000000000000000000000000");
    EXPECT_EQ(config->verified_governance.report_bond_units, "100000000000000000000");
}

struct LoadCase {
    const char* what;
    std::string text;
    std::string expected;  // a substring of the error chain
};

TEST(ConfigLoad, BadFilesFailWithTheReadersMessage) {
    const std::vector<LoadCase> cases{
        {"empty file", "", "missing field `network`"},
        {"two missing tables report the earlier", without_section(without_section(kRequired, "network"), "zns"),
         "missing field `network`"},
        {"missing zns", without_section(kRequired, "zns"), "missing field `zns`"},
        {"bad value beats a missing table",
         with_value(without_section(kRequired, "network"), "mining", "duty_cycle_percent", "300"),
         "invalid value: integer `300`, expected u8"},
        {"bare integer magic", with_value(kRequired, "network", "magic", "0xAB"),
         "invalid type: integer `171`, expected a string"},
        {"bare integer pow bits", with_value(kRequired, "consensus", "pow_bits", "5"),
         "invalid type: integer `5`, expected a string"},
        {"negative usize", with_value(kRequired, "p2p", "max_inbound_peers", "-1"),
         "invalid value: integer `-1`, expected usize"},
        {"u16 range", with_value(kRequired, "network", "default_port", "65536"),
         "invalid value: integer `65536`, expected u16"},
        {"u32 range", with_value(kRequired, "consensus", "version", "4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"negative u64", with_value(kRequired, "mempool", "min_relay_fee_atoms", "-5"),
         "invalid value: integer `-5`, expected u64"},
        {"string for bool", with_value(kRequired, "p2p", "enabled", "\"true\""),
         "invalid type: string \"true\", expected a boolean"},
        {"integer for bool", with_value(kRequired, "p2p", "enabled", "1"),
         "invalid type: integer `1`, expected a boolean"},
        {"float for usize", with_value(kRequired, "mempool", "max_transactions", "1.5"),
         "invalid type: floating point `1.5`, expected usize"},
        {"whole float", with_value(kRequired, "mempool", "max_transactions", "2.0"),
         "invalid type: floating point `2.0`, expected usize"},
        {"string for list", with_value(kRequired, "p2p", "bootnodes", "\"a:1\""),
         "invalid type: string \"a:1\", expected a sequence"},
        {"integer in list", with_value(kRequired, "p2p", "bootnodes", "[1]"),
         "invalid type: integer `1`, expected a string"},
        {"table for string", with_value(kRequired, "node", "data_dir", "{ a = 1 }"),
         "invalid type: map, expected a string"},
        {"array of one for a two-key record", "mempool = [1]\n" + without_section(kRequired, "mempool"),
         "invalid length 1, expected struct MempoolSettings with 2 elements"},
        {"empty array for a one-key record", "node = []\n" + without_section(kRequired, "node"),
         "invalid length 0, expected struct NodeSettings with 1 element"},
        {"array of tables", without_section(kRequired, "wallet") + "[[wallet]]\nplaintext_keys_allowed = true\n",
         "invalid type: map, expected a boolean"},
        {"integer for a table", "network = 5\n" + without_section(kRequired, "network"),
         "invalid type: integer `5`, expected struct NetworkSettings"},
        {"syntax error", kRequired + "[network]\nname = \"again\"\n", "line"},
        {"error position", with_value(kRequired, "mining", "duty_cycle_percent", "300"), "mining.duty_cycle_percent"},
        {"excerpt of the offending line", with_value(kRequired, "mining", "duty_cycle_percent", "300"),
         "near `duty_cycle_percent = 300`"},
        {"a missing key points at its table", without_value(kRequired, "magic"), "near `[network]`"},
        {"a syntax error quotes its line", kRequired + "[network]\nname = \"again\"\n", "near `[network]`"},
    };
    for (const LoadCase& c : cases) {
        const auto config = parse_config_text(c.text);
        ASSERT_FALSE(config) << c.what;
        EXPECT_NE(config.error().display_chain().find(c.expected), std::string::npos)
            << c.what << ": " << config.error().display_chain();
    }
}

TEST(ConfigLoad, EmptyFileMessageIsExact) {
    const auto config = parse_config_text("");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display_chain(), "missing field `network`");
}

TEST(ConfigLoad, MissingKeyReportsTheFirstInDeclarationOrder) {
    // Drop magic and address_prefix; keep name and default_port.
    const auto config = parse_config_text(without_value(without_value(kRequired, "magic"), "address_prefix"));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message().rfind("missing field `magic`", 0), 0u) << config.error().message();
}

TEST(ConfigLoad, KeyNamesAreCaseSensitive) {
    std::string text = kRequired;
    text.replace(text.find("name = \"regtest\""), 4, "Name");
    const auto config = parse_config_text(text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message().rfind("missing field `name`", 0), 0u) << config.error().message();
}

TEST(ConfigLoad, ErrorsAreReportedInFileOrder) {
    // [zns] stands before [mining] in the file but after it in key order.
    const std::string text =
        with_value(with_value(kRequired, "zns", "max_label_chars", "300"), "mining", "duty_cycle_percent", "300");
    const auto config = parse_config_text(text);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message().find("zns.max_label_chars"), std::string::npos) << config.error().message();

    // Within one table: the earlier line wins although its key sorts later.
    std::string p2p = with_value(kRequired, "p2p", "bind", "5");
    p2p = with_value(p2p, "p2p", "advertise_addr", "6");
    p2p.replace(p2p.find("bind = 5"), 8, "tail = 0");
    p2p.replace(p2p.find("[p2p]\n") + 6, 0, "bind = 5\n");
    const auto second = parse_config_text(p2p);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message().find("integer `5`"), std::string::npos) << second.error().message();
}

TEST(ConfigLoad, OtherShapesOfATable) {
    // Inline table, arrays by position, unknown keys and tables, byte-order mark.
    std::string text = without_section(without_section(without_section(kRequired, "network"), "wallet"), "node");
    text = "\xef\xbb\xbf" "title = \"ignored\"\n"
           "network = { name = \"regtest\", magic = \"1\", default_port = 1, address_prefix = \"rzav\" }\n"
           "wallet = [true]\n"
           "node = [\"dir\", 7]\n" +
           text + "\n[extra]\nanything = [1, \"x\"]\n";
    text = with_value(text, "mempool", "max_transactions", "0x10\nunknown_key = 1.5");
    const auto config = parse_config_text(text);
    ASSERT_TRUE(config) << message_of(config);
    EXPECT_EQ(config->network.magic, "1");
    EXPECT_TRUE(config->wallet.plaintext_keys_allowed);
    EXPECT_EQ(config->node.data_dir, "dir");
    EXPECT_EQ(config->mempool.max_transactions, 16u);
}

// The official seeds, and what the node sets for itself, have no key: a file
// that names them in any shape loads as if it did not.
TEST(ConfigLoad, NoFileSetsTheOfficialSeedsOrTheNodesOwnSettings) {
    const auto plain = parse_config_text(kRequired);
    ASSERT_TRUE(plain) << message_of(plain);
    ASSERT_FALSE(plain->p2p.official_seeds);
    const std::string named = "official_seeds = [\"10.0.0.1:1\"]\nnode_id = \"x\"\nlistener_closed = true";
    const std::string p2p_array = "p2p = [true, \"b\", \"\", 1, 1, 1, 1, 1, 1, \"peers.json\", [], true, \"x\", [\"10.0.0.1:1\"]]\n";
    const std::string texts[] = {
        with_value(kRequired, "p2p", "bootnodes", "[]\n" + named),
        named + "\n" + kRequired,
        p2p_array + without_section(kRequired, "p2p"),
    };
    for (const std::string& text : texts) {
        const auto config = parse_config_text(text);
        ASSERT_TRUE(config) << message_of(config) << "\n" << text;
        EXPECT_FALSE(config->p2p.official_seeds) << text;
        EXPECT_FALSE(config->p2p.listener_closed) << text;
        EXPECT_EQ(config->p2p.node_id, "") << text;
    }
}

TEST(ConfigLoad, ArrayFormSkipsTheKeysThatMayBeAbsent) {
    // Two elements for zns: the third key may be absent, the fourth may not.
    const std::string short_zns = "zns = [true, 5]\n" + without_section(kRequired, "zns");
    const auto config = parse_config_text(short_zns);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message().find("invalid length 3, expected struct ZnsSettings with 9 elements"),
              std::string::npos)
        << config.error().message();
}

TEST(ConfigPresets, TestnetWritesOnlyItsSixFields) {
    auto config = parse_config_text(with_value(kRequired, "network", "name", "\"testnet\""));
    ASSERT_TRUE(config) << message_of(config);
    Config expected = *config;
    apply_network_presets(*config);
    expected.library.activation_height = 3440;
    expected.yov_swap.activation_height = 3520;
    expected.verified_governance.activation_height = 5000;
    EXPECT_EQ(*config, expected);  // the switches were already on by default
    EXPECT_EQ(config->library.max_title_bytes, 120u);
}

TEST(ConfigPresets, MainnetOverridesAndOtherNamesDoNot) {
    std::string text = with_value(kRequired, "zns", "activation_height", "5");
    for (const std::string name : {"regtest", "Mainnet", "mainnet ", "testnet2"}) {
        auto config = parse_config_text(with_value(text, "network", "name", "\"" + name + "\""));
        ASSERT_TRUE(config) << message_of(config);
        const Config before = *config;
        apply_network_presets(*config);
        EXPECT_EQ(*config, before) << name;
    }
    auto config = parse_config_text(with_value(text, "network", "name", "\"mainnet\""));
    ASSERT_TRUE(config) << message_of(config);
    config->pools.base_create_atoms = 5;
    config->pools.share_target_bits = "1";
    config->library.max_title_bytes = 7;
    config->yov_swap.sale_total_units = "9";
    config->verified_governance.wallet_bond_units = "1";
    config->verified_governance.max_active_reports = 3;
    apply_network_presets(*config);
    EXPECT_EQ(config->pools.base_create_atoms, 2500000000u);
    EXPECT_EQ(config->pools.share_target_bits, "0x1e00ffff");
    EXPECT_EQ(config->library.max_title_bytes, 120u);
    EXPECT_EQ(config->yov_swap.sale_total_units, "85000000000000000000000000");
    EXPECT_EQ(config->verified_governance.wallet_bond_units, "10000000000000000000000");
    EXPECT_EQ(config->verified_governance.max_active_reports, 3u);  // not fixed on mainnet
    EXPECT_EQ(config->zns.activation_height, 1000u);
    EXPECT_EQ(config->zns.miner_split_activation_height, 8305u);
    EXPECT_EQ(config->yov.activation_height, 5555u);
    EXPECT_EQ(config->yov.conversion_activation_height, 8305u);
    EXPECT_FALSE(config->yov.enabled);  // switches of zns and yov stay the file's
    EXPECT_TRUE(config->features.pooled_mining_enabled);
    EXPECT_TRUE(config->pools.enabled);
    EXPECT_EQ(config->pools.activation_height, 9999u);
    EXPECT_EQ(config->pools.protocol_address, kMainnetPoolsProtocolAddress);
    EXPECT_EQ(config->library.activation_height, 10550u);
    EXPECT_EQ(config->yov_swap.activation_height, 10720u);
    EXPECT_EQ(config->verified_governance.activation_height, 21000u);
    EXPECT_EQ(config->verified_governance.min_lock_blocks, default_verified_governance_settings().min_lock_blocks);
}

TEST(ConfigPresets, MainnetPoolsAddressIsValidUnderTheMainnetPrefix) {
    const auto address = parse_network_address(kMainnetPoolsProtocolAddress, kMainnetAddressPrefix);
    ASSERT_TRUE(address) << address.error().display_chain();
    EXPECT_EQ(kMainnetPoolsProtocolAddress.size(), 52u);
    EXPECT_EQ(format_address(*address), kMainnetPoolsProtocolAddress);
}

// Rules ask the kind; only whole, exact names select a network's rules, while
// the trusted-bootnode rule takes any name holding "regtest".
TEST(ChainParams, NetworkKindMatchesWholeNamesExactly) {
    const struct {
        const char* name;
        NetworkKind kind;
        bool regtest_family;
    } cases[] = {
        {"mainnet", NetworkKind::mainnet, false},       {"testnet", NetworkKind::testnet, false},
        {"regtest", NetworkKind::regtest, true},        {"regtest-lan", NetworkKind::regtest_lan, true},
        {"Mainnet", NetworkKind::other, false},         {"mainnet ", NetworkKind::other, false},
        {" testnet", NetworkKind::other, false},        {"my-regtest-2", NetworkKind::other, true},
        {"Regtest", NetworkKind::other, false},         {"", NetworkKind::other, false},
    };
    for (const auto& c : cases) {
        ChainParams params;
        params.network.name = c.name;
        EXPECT_EQ(params.network_kind(), c.kind) << c.name;
        EXPECT_EQ(params.is_regtest_family(), c.regtest_family) << c.name;
        EXPECT_EQ(params.checkpoint().has_value(), c.kind == NetworkKind::mainnet) << c.name;
    }
}

// ---- files -------------------------------------------------------------------

TEST(ConfigFiles, ShippedConfigurationsLoad) {
    for (const char* name : {"regtest", "testnet", "mainnet"}) {
        const auto path = testing::source_dir() / "config" / (std::string(name) + ".toml");
        const auto config = load_config(path.string());
        ASSERT_TRUE(config) << name << ": " << message_of(config);
        EXPECT_EQ(config->network.name, name);
    }
    const auto regtest = load_config((testing::source_dir() / "config" / "regtest.toml").string());
    ASSERT_TRUE(regtest);
    EXPECT_EQ(regtest->consensus.genesis_time, 1700000000u);
    EXPECT_EQ(regtest->consensus.genesis_bits, "0x207fffff");
    EXPECT_EQ(regtest->consensus.genesis_nonce, 0u);
    EXPECT_EQ(regtest->consensus.version, 1u);
    // The testnet sample leaves [library] out: defaults, then the preset height.
    const auto testnet = load_config((testing::source_dir() / "config" / "testnet.toml").string());
    ASSERT_TRUE(testnet);
    EXPECT_EQ(testnet->library.activation_height, 3440u);
    EXPECT_TRUE(testnet->library.enabled);
}

// The rules text tells apart any two configurations that judge chains
// differently, and only those: a setting of the node, the peers or the
// wallet leaves it as it was.
TEST(ChainRulesText, ChangesWithTheRulesOnly) {
    const Config base = load_config((testing::source_dir() / "config" / "regtest.toml").string()).value();
    const std::string text = chain_rules_text(base);
    EXPECT_NE(text.find("consensus.genesis_time=1700000000\n"), std::string::npos);
    const std::vector<std::pair<const char*, std::function<void(Config&)>>> changes = {
        {"genesis time", [](Config& c) { c.consensus.genesis_time += 1; }},
        {"address prefix", [](Config& c) { c.network.address_prefix = "xzav"; }},
        {"zns switch", [](Config& c) { c.zns.enabled = !c.zns.enabled; }},
        {"pools address", [](Config& c) { c.pools.protocol_address += "\n"; }},
        {"governance bond", [](Config& c) { c.verified_governance.report_bond_units += "0"; }},
    };
    for (const auto& [name, change] : changes) {
        Config other = base;
        change(other);
        EXPECT_NE(chain_rules_text(other), text) << name;
    }
    Config local = base;
    local.node.data_dir = "/elsewhere";
    local.p2p.enabled = !local.p2p.enabled;
    local.mempool.max_transactions += 1;
    local.wallet.plaintext_keys_allowed = !local.wallet.plaintext_keys_allowed;
    EXPECT_EQ(chain_rules_text(local), text);
}

class ConfigReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vove-config-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigReadTest, ReadFailuresNameThePathAndTheSystemCause) {
    const std::string missing = (dir_ / "absent.toml").string();
    const auto config = load_config(missing);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "failed to read " + missing);
    ASSERT_EQ(config.error().causes().size(), 1u);
    EXPECT_NE(config.error().causes()[0].find("No such file"), std::string::npos);

    const std::string latin1 = write("latin1.toml", "title = \"caf\xe9\"\n" + kRequired);
    const auto bad = load_config(latin1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display_chain(), "failed to read " + latin1 + ": stream did not contain valid UTF-8");
}

// toml++ 3.3.0 reaches a branch it marks unreachable on a letter outside
// ASCII where a bare key goes on; the file must still fail cleanly.
TEST_F(ConfigReadTest, ANonAsciiLetterInABareKeyIsAParseError) {
    const std::string path = write("cyrillic.toml", "F\xd0\x96" "aa");
    const auto config = load_config(path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display_chain(),
              "Error while parsing key-value pair: expected '=', saw '\xd0\x96' at line 1, column 2 near `F\xd0\x96"
              "aa`");
}

TEST_F(ConfigReadTest, LoadRunsPresetsThenValidation) {
    const auto zero_duty = load_config(write("duty.toml", with_value(kRequired, "mining", "duty_cycle_percent", "0")));
    ASSERT_FALSE(zero_duty);
    EXPECT_EQ(zero_duty.error().display_chain(), "invalid duty cycle");

    // On mainnet the presets switch the pools on, so the pools rules run and
    // the built-in address must match the file's prefix.
    std::string mainnet = with_value(kRequired, "network", "name", "\"mainnet\"");
    const auto foreign = load_config(write("foreign.toml", mainnet));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().display_chain(), "invalid pools protocol_address: address prefix mismatch");
    const auto ok = load_config(write("mainnet.toml", with_value(mainnet, "network", "address_prefix", "\"zav\"")));
    EXPECT_TRUE(ok) << message_of(ok);
}

}  // namespace
}  // namespace vove
