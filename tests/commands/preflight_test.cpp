#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "assets/yov_units.h"
#include "commands/preflight.h"
#include "config/network_params.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "peers/seeds.h"

namespace vove {
namespace {

// A configuration that passes every check shared by all networks.
Config sound_config(const std::string& network) {
    Config c;
    c.network.name = network;
    c.network.address_prefix = "zav";
    c.consensus.version = 1;
    c.consensus.max_money_atoms = 2'100'000'000'000'000ull;
    c.consensus.initial_subsidy_atoms = 500'000'000;
    c.consensus.target_spacing_secs = 60;
    c.consensus.subsidy_halving_interval = 2'100'000;
    c.consensus.difficulty_adjustment_interval = 60;
    c.consensus.difficulty_max_adjustment_factor = 4;
    c.consensus.coinbase_maturity = 100;
    c.zns.enabled = true;
    c.zns.activation_height = 1000;
    c.zns.max_label_chars = 32;
    c.zns.protocol_name = "ZNS.zav";
    c.zns.protocol_address = format_address(Address{"zav", Hash20{1, 2, 3}});
    c.p2p.enabled = true;
    c.p2p.max_inbound_peers = 8;
    c.p2p.max_outbound_peers = 8;
    c.p2p.max_message_bytes = 1'048'576;
    c.yov.enabled = true;
    c.features.yov_native_coin_enabled = true;
    c.yov.total_supply_units = format_u128(kYovTotalSupplyUnits);
    return c;
}

bool resolves_all(std::string_view) { return true; }

struct Run {
    PreflightChecks report;
    const PreflightCheck* find(std::string_view name) const {
        auto it = std::find_if(report.checks.begin(), report.checks.end(),
                               [&](const PreflightCheck& c) { return c.name == name; });
        return it == report.checks.end() ? nullptr : &*it;
    }
    bool ok(std::string_view name) const {
        const auto* check = find(name);
        EXPECT_NE(check, nullptr) << name;
        return check != nullptr && check->ok;
    }
};

// `folded` false stands for a chain whose feature state could not be had.
Run run(const Config& config, std::uint32_t tip = 0, bool replay_ok = true,
        SeedResolver resolver = resolves_all, bool folded = true) {
    static std::vector<Block> blocks;
    blocks.assign(std::size_t{tip} + 1, Block{});
    FeatureState features;
    features.blocks = tip + 1;
    return Run{evaluate_preflight_checks(config, blocks, replay_ok, folded ? &features : nullptr,
                                         resolver)};
}

TEST(Preflight, PeerAddressHost) {
    const std::pair<const char*, const char*> cases[] = {
        {" tcp://tcp://Seed1.Example.ORG:18444 ", "seed1.example.org"},
        {"[::1]:18444", "::1"},
        {"[::1", "::1"},
        {"host", "host"},
        {"1.2.3.4:5", "1.2.3.4"},
        {"", ""},
    };
    for (const auto& [entry, host] : cases) EXPECT_EQ(peer_address_host(entry), host) << entry;
}

TEST(Preflight, Placeholders) {
    for (const char* text : {"", "  ", "your_seed:1", "x.SEED_host", "change_this", "paste_here",
                             "seed.example.org"})
        EXPECT_TRUE(looks_like_placeholder(text)) << text;
    for (const char* text : {"seed1.zav.org:17444", "s3cr3t-token"})
        EXPECT_FALSE(looks_like_placeholder(text)) << text;
}

TEST(Preflight, SeedResolution) {
    EXPECT_TRUE(seed_address_resolves(" tcp://127.0.0.1:18444"));
    EXPECT_TRUE(seed_address_resolves("[::1]:18444"));
    EXPECT_FALSE(seed_address_resolves("127.0.0.1"));        // no port
    EXPECT_FALSE(seed_address_resolves("127.0.0.1:70000"));  // port out of range
    EXPECT_FALSE(seed_address_resolves("no-such-host.invalid:1"));
}

TEST(Preflight, OtherNetworksRunTheFourteenSharedChecks) {
    const auto r = run(sound_config("regtest"));
    const std::vector<std::string> expected = {
        "chain_replay_valid", "economics_supply_cap_21m", "economics_reward_5_zav",
        "economics_target_spacing_60s", "economics_halving_btc_x10",
        "difficulty_adjustment_enabled", "zns_enabled", "zns_max_label_32", "zns_protocol_name",
        "zns_protocol_address_valid", "p2p_enabled", "p2p_limits_present", "yov_native_enabled",
        "yov_supply_cap_105m"};
    std::vector<std::string> names;
    for (const auto& c : r.report.checks) names.push_back(c.name);
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(r.report.ok);
    EXPECT_EQ(r.find("chain_replay_valid")->detail,
              "height=0 bestblockhash=" + hash_to_hex(hash_block_header(BlockHeader{})));
    EXPECT_EQ(r.find("zns_enabled")->detail, "ZNS enabled=true activation_height=1000");
}

TEST(Preflight, SharedChecksFailOnTheirBoundaries) {
    struct Case {
        const char* check;
        void (*spoil)(Config&);
    };
    const Case cases[] = {
        {"p2p_enabled", [](Config& c) { c.p2p.enabled = false; }},
        {"p2p_limits_present", [](Config& c) { c.p2p.max_message_bytes = 1'048'575; }},
        {"p2p_limits_present", [](Config& c) { c.p2p.max_outbound_peers = 0; }},
        {"difficulty_adjustment_enabled",
         [](Config& c) { c.consensus.difficulty_max_adjustment_factor = 1; }},
        {"zns_protocol_name", [](Config& c) { c.zns.protocol_name = "names.zav"; }},
        {"zns_protocol_name", [](Config& c) { c.zns.max_label_chars = 2; }},
        {"zns_protocol_address_valid", [](Config& c) { c.network.address_prefix = "tzav"; }},
        {"yov_supply_cap_105m", [](Config& c) { c.yov.total_supply_units = "105000000"; }},
        {"yov_supply_cap_105m", [](Config& c) { c.yov.total_supply_units = "-1"; }},
        {"yov_native_enabled", [](Config& c) { c.features.yov_native_coin_enabled = false; }},
        {"economics_reward_5_zav", [](Config& c) { c.consensus.initial_subsidy_atoms = 1; }},
    };
    for (const auto& tc : cases) {
        Config config = sound_config("regtest");
        tc.spoil(config);
        const auto r = run(config);
        EXPECT_FALSE(r.ok(tc.check)) << tc.check;
        EXPECT_FALSE(r.report.ok);
        EXPECT_EQ(r.report.checks.size(), 14u);  // a failure stops nothing
    }
    EXPECT_TRUE(run(sound_config("regtest")).ok("p2p_limits_present"));
    EXPECT_FALSE(run(sound_config("regtest"), 0, false).ok("chain_replay_valid"));
}

TEST(Preflight, TestnetSeedRules) {
    Config config = sound_config("testnet");
    config.yov.activation_height = 3365;
    config.library.activation_height = 3440;
    config.yov_swap.activation_height = 3520;
    config.pools.activation_height = 3400;
    config.pools.enabled = true;
    config.features.pooled_mining_enabled = true;
    auto r = run(config);
    EXPECT_EQ(r.report.checks.size(), 26u);
    EXPECT_TRUE(r.report.ok);
    EXPECT_EQ(r.find("testnet_dns_seeds_present")->detail, "2 DNS seed domain(s) configured");
    EXPECT_EQ(r.find("testnet_seed_domains_official")->detail,
              "official testnet DNS seed domains must be under " + std::string(kOfficialSeedDomain));

    config.p2p.bootnodes = {"tcp://[::1]:18444"};
    r = run(config);
    EXPECT_FALSE(r.ok("testnet_seeds_are_dns_not_raw_ip"));
    EXPECT_FALSE(r.ok("testnet_seed_domains_official"));
    EXPECT_TRUE(r.ok("testnet_seeds_not_placeholders"));
    EXPECT_EQ(r.find("testnet_dns_seeds_present")->detail, "3 DNS seed domain(s) configured");

    // A look-alike domain that merely ends with the official name is not under it.
    config.p2p.bootnodes = {"YOUR_SEED.x:1", std::string("evil") + std::string(kOfficialSeedDomain) + ":1"};
    r = run(config);
    EXPECT_FALSE(r.ok("testnet_seeds_not_placeholders"));
    EXPECT_FALSE(r.ok("testnet_seed_domains_official"));

    // Resolution walks the list and stops at the first failure.
    config.p2p.bootnodes.clear();
    int asked = 0;
    r = run(config, 0, true, [&](std::string_view) { ++asked; return false; });
    EXPECT_FALSE(r.ok("testnet_seed_domains_resolve"));
    EXPECT_EQ(asked, 1);
}

Config mainnet_config() {
    Config c = sound_config("mainnet");
    c.zns.miner_split_activation_height = 8305;
    c.yov.activation_height = 5555;
    c.yov.conversion_activation_height = 8305;
    c.pools.activation_height = 9999;
    c.pools.enabled = true;
    c.features.pooled_mining_enabled = true;
    c.library.activation_height = 10550;
    c.yov_swap.activation_height = 10720;
    return c;
}

TEST(Preflight, MainnetGroupAndHeights) {
    const Config config = mainnet_config();
    auto r = run(config, 0);
    EXPECT_EQ(r.report.checks.size(), 14u + 27u);
    EXPECT_EQ(r.report.checks[14].name, "mainnet_plaintext_wallet_disabled");
    EXPECT_EQ(r.report.checks.back().name, "mainnet_yov_conversion_disabled_10720");
    EXPECT_EQ(r.find("mainnet_zav_yov_infusion_activation_not_missed")->detail,
              "HF116 activation is 16777 block(s) ahead: current #0 -> activation #16777");
    // YOV is not active at this tip: the protocol account holds nothing yet.
    EXPECT_FALSE(r.ok("mainnet_zav_yov_bootstrap_protocol_reserve"));
    // From activation it holds the whole supply, which covers the bootstrap.
    EXPECT_TRUE(run(config, 5555).ok("mainnet_zav_yov_bootstrap_protocol_reserve"));
    Config yov_off = config;
    yov_off.yov.enabled = false;
    EXPECT_FALSE(run(yov_off, 5555).ok("mainnet_zav_yov_bootstrap_protocol_reserve"));

    r = run(config, 600);
    EXPECT_FALSE(r.ok("mainnet_zns_activation_safe"));
    EXPECT_EQ(r.find("mainnet_zns_activation_safe")->detail,
              "ZNS activation #1000 should be at least 500 blocks ahead of current height 600");
    r = run(config, 1000);
    EXPECT_TRUE(r.ok("mainnet_zns_activation_safe"));
    EXPECT_EQ(r.find("mainnet_zns_activation_safe")->detail,
              "ZNS already active since #1000; current height 1000");

    r = run(config, 23000);
    EXPECT_TRUE(r.ok("mainnet_protocol_epoch_2_notice_or_active"));
    EXPECT_EQ(r.find("mainnet_protocol_epoch_2_activation_24000")->detail,
              "HF120 Protocol Epoch 2 activates at #24000; current #23000; 1000 block(s) notice "
              "remaining; post-activation blocks must use version 2");
    // Past the activation height the bootstrap shows in the infusion state.
    EXPECT_TRUE(r.ok("mainnet_zav_yov_infusion_activation_not_missed"));
    EXPECT_TRUE(r.ok("mainnet_zav_yov_bootstrap_protocol_reserve"));
    // The default blocks of this fixture are not the mainnet checkpoint.
    EXPECT_FALSE(r.ok("mainnet_fork_safety_checkpoint_10367"));
    EXPECT_TRUE(run(config, 10366).ok("mainnet_fork_safety_checkpoint_10367"));

    r = run(config, 23001);
    EXPECT_FALSE(r.ok("mainnet_protocol_epoch_2_notice_or_active"));
    EXPECT_EQ(r.report.checks.size(), 41u);

    r = run(config, 24000);
    EXPECT_EQ(r.report.checks.size(), 42u);
    EXPECT_TRUE(r.ok("mainnet_protocol_epoch_2_notice_or_active"));
    EXPECT_FALSE(r.ok("mainnet_protocol_epoch_2_blocks_versioned"));  // version 0 blocks
    EXPECT_EQ(r.find("mainnet_protocol_epoch_2_notice_or_active")->detail,
              "HF120 Protocol Epoch 2 already active since #24000; current #24000; tip block "
              "version 0; expected next version 2");

    r = run(config, 16777);
    EXPECT_EQ(r.find("mainnet_zav_yov_infusion_activation_not_missed")->detail,
              "HF116 already active or at activation: current #16777 activation #16777");

    // Without the chain's feature state nothing can be rebuilt: at the
    // activation height the not-missed check needs no rebuild, the reserve
    // check does; past it both fail.
    for (const std::uint32_t tip : {16777u, 16778u}) {
        const auto unfolded = run(config, tip, true, resolves_all, false);
        EXPECT_EQ(unfolded.ok("mainnet_zav_yov_infusion_activation_not_missed"), tip == 16777);
        EXPECT_FALSE(unfolded.ok("mainnet_zav_yov_bootstrap_protocol_reserve"));
    }
}

using Row = std::pair<std::string, std::string>;

// Name and detail of each check after the fourteen shared ones.
std::vector<Row> rows_after_shared(const Run& r) {
    std::vector<Row> rows;
    for (std::size_t i = 14; i < r.report.checks.size(); ++i)
        rows.emplace_back(r.report.checks[i].name, r.report.checks[i].detail);
    return rows;
}

// The public networks' groups run in their fixed order, and the rows that
// carry the networks' fork heights name them exactly.
TEST(Preflight, PublicGroupsInOrderWithTheirHeights) {
    Config testnet = sound_config("testnet");
    testnet.pools.activation_height = 3400;
    const std::string domain(kOfficialSeedDomain);
    const std::vector<Row> testnet_rows = {
        {"testnet_dns_seeds_present", "2 DNS seed domain(s) configured"},
        {"testnet_seeds_not_placeholders", "seed domains must be final official domains, not placeholders"},
        {"testnet_seeds_are_dns_not_raw_ip", "publish DNS seed names; do not ship raw IPs in the public testnet GUI"},
        {"testnet_seed_domains_official", "official testnet DNS seed domains must be under " + domain},
        {"testnet_seed_domains_resolve",
         "all testnet DNS seed domains must resolve before building a public testnet release"},
        {"testnet_zns_activation_soon", "ZNS testnet activation #1000"},
        {"testnet_yov_activation_3365", "YOV testnet activation must be #3365"},
        {"testnet_pools_activation_dynamic", "Pools testnet activation #3400"},
        {"testnet_daa_v2_activation_3330", "DAA v2 testnet activation #3330"},
        {"testnet_blast_activation_3420", "Rurud testnet activation #3420"},
        {"testnet_library_activation_3440", "Library testnet activation #3440"},
        {"testnet_yov_sale_activation_3520", "YOV public sale testnet activation #3520"},
    };
    EXPECT_EQ(rows_after_shared(run(testnet)), testnet_rows);

    const std::vector<Row> mainnet_rows = {
        {"mainnet_plaintext_wallet_disabled", "mainnet local plaintext key creation must be disabled by default"},
        {"mainnet_coinbase_maturity", "mainnet coinbase maturity should be at least 100 blocks"},
        {"mainnet_epoch1_base_block_version_1",
         "mainnet historical/pre-HF120 block version must remain 1; HF120 upgrades only post-#24000 blocks "
         "to version 2"},
        {"mainnet_dns_seeds_present", "3 DNS seed domain(s) configured"},
        {"mainnet_seeds_not_placeholders", "seed domains must be final official domains, not placeholders"},
        {"mainnet_seeds_are_dns_not_raw_ip",
         "publish DNS seed names; do not ship personal/server raw IPs in the public mainnet GUI"},
        {"mainnet_seed_domains_official", "official mainnet DNS seed domains must be under " + domain},
        {"mainnet_seed_domains_resolve", "all mainnet DNS seed domains must resolve before building a public release"},
        {"mainnet_rpc_off_or_secret", "if RPC is enabled, auth_token must be a real secret"},
        {"mainnet_zns_activation_safe", "ZNS activation #1000 should be at least 500 blocks ahead of current height 0"},
        {"mainnet_yov_activation_5555", "YOV mainnet activation must be #5555"},
        {"mainnet_zns_miner_split_activation_8305", "ZNS miner split mainnet activation must be #8305"},
        {"mainnet_yov_conversion_activation_8305", "YOV conversion mainnet activation must be #8305"},
        {"mainnet_pools_activation_9999", "Pools mainnet activation must be #9999 and enabled by consensus override"},
        {"mainnet_fork_safety_checkpoint_10367",
         "Mainnet checkpoint #10367 must be " + std::string(kMainnetCheckpointHash)},
        {"mainnet_daa_v2_activation_10500", "DAA v2 activates at #10500"},
        {"mainnet_blast_activation_10600", "Rurud activates at #10600"},
        {"mainnet_library_activation_10550", "Library activates at #10550"},
        {"mainnet_yov_sale_activation_10720", "YOV public sale activates at #10720"},
        {"mainnet_zav_yov_infusion_activation_16777", "HF116 YOV Coin infusion into ZAV activates at #16777"},
        {"mainnet_protocol_epoch_2_activation_24000",
         "HF120 Protocol Epoch 2 activates at #24000; current #0; 24000 block(s) notice remaining; "
         "post-activation blocks must use version 2"},
        {"mainnet_protocol_epoch_2_notice_or_active",
         "HF120 Protocol Epoch 2 activates at #24000; current #0; 24000 block(s) notice remaining; "
         "post-activation blocks must use version 2"},
        {"mainnet_zav_yov_sale_reserve_lock_16666",
         "HF116 locks the final 42 YOV sale batches at #16666 so the #16777 bootstrap reserve cannot be drained"},
        {"mainnet_zav_yov_bootstrap_exact",
         "HF116 bootstrap must be exactly 2 YOV/ZAV = 20,000,000,000 YOV units per ZAV atom"},
        {"mainnet_zav_yov_infusion_activation_not_missed",
         "HF116 activation is 16777 block(s) ahead: current #0 -> activation #16777"},
        {"mainnet_zav_yov_bootstrap_protocol_reserve",
         "protocol YOV reserve must cover the 42,000,000 YOV HF116 bootstrap before activation, or chain "
         "state must already show the bootstrap after activation"},
        {"mainnet_yov_conversion_disabled_10720", "YOV Coin -> Token conversion disabled from #10720 until bridge is live"},
    };
    EXPECT_EQ(rows_after_shared(run(mainnet_config())), mainnet_rows);
    // From Protocol Epoch 2 on, its versioned-blocks check joins right after
    // the notice check.
    const auto late = rows_after_shared(run(mainnet_config(), 24000));
    ASSERT_EQ(late.size(), mainnet_rows.size() + 1);
    EXPECT_EQ(late[21].first, "mainnet_protocol_epoch_2_notice_or_active");
    EXPECT_EQ(late[22], Row("mainnet_protocol_epoch_2_blocks_versioned",
                            "all blocks from #24000 onward must use block version 2"));
}

TEST(Preflight, MainnetRpcAndWallet) {
    Config config = mainnet_config();
    config.rpc.enabled = true;
    config.rpc.auth_token = "";
    EXPECT_FALSE(run(config).ok("mainnet_rpc_off_or_secret"));
    config.rpc.auth_token = "a-long-random-secret";
    EXPECT_TRUE(run(config).ok("mainnet_rpc_off_or_secret"));
    config.rpc.enabled = false;
    config.rpc.auth_token = "CHANGE_THIS";
    EXPECT_TRUE(run(config).ok("mainnet_rpc_off_or_secret"));
    config.wallet.plaintext_keys_allowed = true;
    EXPECT_FALSE(run(config).ok("mainnet_plaintext_wallet_disabled"));
}

TEST(Preflight, ReportObject) {
    const Config config = sound_config("regtest");
    std::vector<Block> blocks(1);
    PreflightChecks checks;
    push_preflight_check(checks, "a", true, "fine");
    push_preflight_check(checks, "b", false, "bad \xff");
    push_preflight_check(checks, "c", true, "fine again");
    EXPECT_FALSE(checks.ok);
    const auto json = preflight_report_json(config, blocks, "ab", checks);
    const std::string text = json.dump(2);
    EXPECT_EQ(text.find("\"bestblockhash\""), 4u);
    EXPECT_NE(text.find("    {\n      \"detail\": \"fine\",\n      \"name\": \"a\",\n      \"ok\": true\n    }"),
              std::string::npos);
    EXPECT_NE(text.find("bad \xef\xbf\xbd"), std::string::npos);
    EXPECT_EQ(json["ok"], false);
    EXPECT_EQ(json["height"], 0);
    EXPECT_EQ(json["genesis_hash"], "ab");
}

}  // namespace
}  // namespace vove
