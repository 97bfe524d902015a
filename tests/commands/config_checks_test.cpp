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

namespace vove {
namespace {

// The shipped regtest configuration switches every rule group on.
Config all_groups_on() {
    const auto path = testing::source_dir() / "config" / "regtest.toml";
    auto config = load_config(path.string());
    EXPECT_TRUE(config) << config.error().display_chain();
    EXPECT_TRUE(config->zns.enabled && config->yov.enabled && config->yov_swap.enabled && config->library.enabled &&
                config->pools.enabled && config->features.pooled_mining_enabled);
    return *config;
}

struct Rule {
    const char* what;
    std::function<void(Config&)> change;
    std::string expected;  // whole error chain; empty: passes
};

TEST(ConfigValidate, RulesAndTheirMessages) {
    const std::string other_prefix = "zav118fe572513a12bb8c68b234835a4208ce80f56d45a5680c2";
    const std::vector<Rule> rules{
        {"shipped file", [](Config&) {}, ""},
        {"empty magic", [](Config& c) { c.network.magic = ""; }, "cannot parse integer from empty string"},
        {"bad pow bits", [](Config& c) { c.consensus.pow_bits = "0x1g"; }, "invalid digit found in string"},
        {"big genesis bits", [](Config& c) { c.consensus.genesis_bits = "4294967296"; },
         "number too large to fit in target type"},
        {"decimal bits", [](Config& c) { c.consensus.genesis_bits = " 545259519 "; }, ""},
        {"duty 0", [](Config& c) { c.mining.duty_cycle_percent = 0; }, "invalid duty cycle"},
        {"duty 101", [](Config& c) { c.mining.duty_cycle_percent = 101; }, "invalid duty cycle"},
        {"duty 100", [](Config& c) { c.mining.duty_cycle_percent = 100; }, ""},
        {"halving", [](Config& c) { c.consensus.subsidy_halving_interval = 0; }, "zero halving interval"},
        {"daa interval", [](Config& c) { c.consensus.difficulty_adjustment_interval = 0; },
         "zero difficulty adjustment interval"},
        {"daa factor 1", [](Config& c) { c.consensus.difficulty_max_adjustment_factor = 1; },
         "difficulty max adjustment factor must be >= 2"},
        {"daa factor 2", [](Config& c) { c.consensus.difficulty_max_adjustment_factor = 2; }, ""},
        {"message 1023", [](Config& c) { c.p2p.max_message_bytes = 1023; }, "p2p max_message_bytes too small"},
        {"message 1024", [](Config& c) { c.p2p.max_message_bytes = 1024; }, ""},
        {"blocks per message", [](Config& c) { c.p2p.max_blocks_per_message = 0; },
         "p2p max_blocks_per_message must be non-zero"},
        // The peer book is rewritten whole: it must not take another file's name.
        {"peer file wallet", [](Config& c) { c.p2p.peer_file = "wallet.json"; },
         "p2p peer_file must not name wallet.json, which holds other data"},
        {"peer file chain with blanks", [](Config& c) { c.p2p.peer_file = " chain.json\t"; },
         "p2p peer_file must not name chain.json, which holds other data"},
        {"peer file outbox by a detour", [](Config& c) { c.p2p.peer_file = "./x/../wallet-pending-txs.json"; },
         "p2p peer_file must not name wallet-pending-txs.json, which holds other data"},
        {"peer file absolute chain temporary",
         [](Config& c) {
             c.p2p.peer_file = (std::filesystem::current_path() / c.node.data_dir / "chain.tmp").string();
         },
         "p2p peer_file must not name chain.tmp, which holds other data"},
        {"peer file registry", [](Config& c) { c.p2p.peer_file = "peer-registry.json"; },
         "p2p peer_file must not name peer-registry.json, which holds other data"},
        {"peer file node lock", [](Config& c) { c.p2p.peer_file = "node.lock"; },
         "p2p peer_file must not name node.lock, which holds other data"},
        {"peer file node id", [](Config& c) { c.p2p.peer_file = "node_id"; },
         "p2p peer_file must not name node_id, which holds other data"},
        {"peer file identity", [](Config& c) { c.p2p.peer_file = "node-identity.json"; },
         "p2p peer_file must not name node-identity.json, which holds other data"},
        {"peer file validated snapshot", [](Config& c) { c.p2p.peer_file = "chain-validated.bin"; },
         "p2p peer_file must not name chain-validated.bin, which holds other data"},
        {"data dir with a NUL", [](Config& c) { c.node.data_dir += std::string("\0/../elsewhere", 14); },
         "node data_dir must not hold a NUL character"},
        {"peer file with a NUL", [](Config& c) { c.p2p.peer_file = std::string("peers.json\0x", 12); },
         "p2p peer_file must not hold a NUL character"},
        {"peer file own name", [](Config& c) { c.p2p.peer_file = "book/peers.json"; }, ""},
        {"peer file wallet elsewhere", [](Config& c) { c.p2p.peer_file = "../wallet.json"; }, ""},
        {"first failing rule wins",
         [](Config& c) {
             c.mining.duty_cycle_percent = 0;
             c.network.magic = "x";
         },
         "invalid digit found in string"},
        // names
        {"zns label 65", [](Config& c) { c.zns.max_label_chars = 65; }, "zns max_label_chars must be 1..64"},
        {"zns marker", [](Config& c) { c.zns.marker_output_atoms = 0; }, "zns marker_output_atoms must be non-zero"},
        {"zns blank address", [](Config& c) { c.zns.protocol_address = " \t"; },
         "zns protocol_address must be set when ZNS is enabled"},
        {"zns foreign address", [&](Config& c) { c.zns.protocol_address = other_prefix; },
         "invalid zns protocol_address: address prefix mismatch"},
        {"zns bad checksum",
         [](Config& c) { c.zns.protocol_address.back() = c.zns.protocol_address.back() == '0' ? '1' : '0'; },
         "invalid zns protocol_address: invalid address checksum"},
        {"zns address with blanks", [](Config& c) { c.zns.protocol_address = " " + c.zns.protocol_address + "\n"; },
         ""},
        {"zns name", [](Config& c) { c.zns.protocol_name = "zns-x.zav"; },
         "invalid zns protocol_name: ZNS accepts only latin letters a-z and digits 0-9"},
        {"zns off skips its rules",
         [](Config& c) {
             c.zns.enabled = false;
             c.zns.max_label_chars = 0;
             c.features.pooled_mining_enabled = false;
         },
         ""},
        {"pools name checked with the zns label limit while zns is off",
         [](Config& c) {
             c.zns.enabled = false;
             c.zns.max_label_chars = 0;
         },
         "invalid pools protocol_name: ZNS label too long; max 0 chars"},
        // second asset
        {"yov decimals", [](Config& c) { c.yov.decimals = 8; }, "YOV decimals must be 18"},
        {"yov height", [](Config& c) { c.yov.activation_height = 0; }, "YOV activation_height must be non-zero"},
        {"yov marker", [](Config& c) { c.yov.marker_output_atoms = 0; }, "YOV marker_output_atoms must be non-zero"},
        {"yov supply text", [](Config& c) { c.yov.total_supply_units = "-1"; },
         "invalid YOV total_supply_units: invalid YOV units"},
        {"yov supply one above", [](Config& c) { c.yov.total_supply_units = "105000000000000000000000001"; },
         "YOV total supply must be exactly 105,000,000 YOV"},
        {"yov supply one below", [](Config& c) { c.yov.total_supply_units = "104999999999999999999999999"; },
         "YOV total supply must be exactly 105,000,000 YOV"},
        {"yov fee units", [](Config& c) { c.yov.default_fee_units = "1e3"; },
         "invalid YOV default_fee_units: invalid digit found in string"},
        {"yov empty address", [](Config& c) { c.yov.protocol_address = ""; },
         "invalid YOV protocol_address: address missing separator"},
        {"yov bridge", [](Config& c) { c.yov.bridge_name = "  "; }, "YOV bridge_name must be set"},
        // sale
        {"swap marker", [](Config& c) { c.yov_swap.marker_output_atoms = 0; },
         "YOV swap marker_output_atoms must be non-zero"},
        {"swap fee 11", [](Config& c) { c.yov_swap.protocol_fee_bps = 11; },
         "YOV swap protocol fee must be 10 bps (0.1%)"},
        {"swap total", [](Config& c) { c.yov_swap.sale_total_units = ""; },
         "invalid YOV swap sale_total_units: invalid YOV units"},
        {"swap batch", [](Config& c) { c.yov_swap.sale_batch_units = "+"; },
         "invalid YOV swap sale_batch_units: invalid digit found in string"},
        {"swap price", [](Config& c) { c.yov_swap.sale_start_price_atoms_per_yov = 0; },
         "YOV swap start price must be non-zero"},
        // library
        {"library marker", [](Config& c) { c.library.marker_output_atoms = 0; },
         "library marker_output_atoms must be non-zero"},
        {"library title", [](Config& c) { c.library.max_title_bytes = 513; }, "library max_title_bytes must be 1..512"},
        {"library category", [](Config& c) { c.library.max_category_bytes = 0; },
         "library max_category_bytes must be 1..128"},
        {"library page", [](Config& c) { c.library.max_page_bytes = 8193; }, "library max_page_bytes must be 1..8192"},
        {"library pages", [](Config& c) { c.library.max_pages_per_post = 257; },
         "library max_pages_per_post must be 1..256"},
        {"library comment", [](Config& c) { c.library.max_comment_bytes = 4097; },
         "library max_comment_bytes must be 1..4096"},
        {"library off", [](Config& c) {
             c.library.enabled = false;
             c.library.max_title_bytes = 0;
         }, ""},
        // pools
        {"pools height", [](Config& c) { c.pools.activation_height = 0; }, "pools activation_height must be non-zero"},
        {"pools name blank", [](Config& c) { c.pools.protocol_name = " "; }, "pools protocol_name must be set"},
        {"pools address blank", [](Config& c) { c.pools.protocol_address = ""; },
         "pools protocol_address must be set when pools are enabled"},
        {"pools address foreign", [&](Config& c) { c.pools.protocol_address = other_prefix; },
         "invalid pools protocol_address: address prefix mismatch"},
        {"pools name", [](Config& c) { c.pools.protocol_name = "po ols"; },
         "invalid pools protocol_name: ZNS accepts only latin letters a-z and digits 0-9"},
        {"pools name chars", [](Config& c) { c.pools.max_name_chars = 0; }, "pools max_name_chars must be 1..64"},
        {"pools name bytes", [](Config& c) { c.pools.max_name_bytes = 257; }, "pools max_name_bytes must be 1..256"},
        {"pools marker", [](Config& c) { c.pools.marker_output_atoms = 0; }, "pools marker_output_atoms must be non-zero"},
        {"pools base price", [](Config& c) { c.pools.base_create_atoms = 0; },
         "pools base_create_atoms must be non-zero"},
        {"pools base slots", [](Config& c) { c.pools.base_capacity_slots = 0; },
         "pools base_capacity_slots must be non-zero"},
        {"pools step slots", [](Config& c) { c.pools.capacity_step_slots = 0; },
         "pools capacity_step_slots must be non-zero"},
        {"pools step price", [](Config& c) { c.pools.capacity_step_atoms = 0; },
         "pools capacity_step_atoms must be non-zero"},
        {"pools max below base", [](Config& c) { c.pools.max_capacity_slots = c.pools.base_capacity_slots - 1; },
         "pools max_capacity_slots must be >= base_capacity_slots"},
        {"pools max equal base", [](Config& c) { c.pools.max_capacity_slots = c.pools.base_capacity_slots; }, ""},
        {"pools count", [](Config& c) { c.pools.max_active_pools = 0; }, "pools max_active_pools must be non-zero"},
        {"pools commission 10001", [](Config& c) { c.pools.max_commission_bps = 10001; },
         "pools max_commission_bps cannot exceed 10000"},
        {"pools commission 10000", [](Config& c) { c.pools.max_commission_bps = 10000; }, ""},
        {"pools window", [](Config& c) { c.pools.share_window_blocks = 0; },
         "pools share_window_blocks must be non-zero"},
        {"pools stale", [](Config& c) { c.pools.share_stale_blocks = 0; }, "pools share_stale_blocks must be non-zero"},
        {"pools shares", [](Config& c) { c.pools.max_share_txs_per_block = 0; },
         "pools max_share_txs_per_block must be non-zero"},
        {"pools share bits", [](Config& c) { c.pools.share_target_bits = "0x"; },
         "cannot parse integer from empty string"},
        {"pools need both switches", [](Config& c) {
             c.features.pooled_mining_enabled = false;
             c.pools.activation_height = 0;
         }, ""},
    };
    const Config base = all_groups_on();
    for (const Rule& rule : rules) {
        Config config = base;
        rule.change(config);
        const Status status = validate_config(config);
        if (rule.expected.empty()) {
            EXPECT_TRUE(status) << rule.what << ": " << status.error().display_chain();
        } else {
            ASSERT_FALSE(status) << rule.what;
            EXPECT_EQ(status.error().display_chain(), rule.expected) << rule.what;
        }
    }
}

// Another name of a kept file is the same file: through a linked folder,
// a link to the file, or a hard link.
TEST(ConfigValidate, APeerFileReachingAKeptFileThroughALinkIsRefused) {
    const auto root = testing::fresh_dir("peer-file-links");
    const auto data = root / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "chain.json") << "{}";
    std::ofstream(data / "wallet.json") << "{}";
    std::filesystem::create_directory_symlink(data, root / "linked");
    std::filesystem::create_symlink(data / "wallet.json", data / "wallet-link");
    std::filesystem::create_hard_link(data / "wallet.json", root / "hard.json");
    const struct {
        std::string peer_file;
        std::string refused;  // empty: accepted
    } cases[] = {
        {(root / "linked" / "chain.json").string(), "chain.json"},
        {"../linked/chain.json", "chain.json"},
        {"../linked/node.lock", "node.lock"},  // not there until a node runs
        {"wallet-link", "wallet.json"},
        {(root / "hard.json").string(), "wallet.json"},
        {(root / "linked" / "book.json").string(), ""},
    };
    Config config = all_groups_on();
    config.node.data_dir = data.string();
    for (const auto& c : cases) {
        config.p2p.peer_file = c.peer_file;
        const Status status = validate_config(config);
        if (c.refused.empty()) {
            EXPECT_TRUE(status) << c.peer_file << ": " << status.error().display_chain();
        } else {
            ASSERT_FALSE(status) << c.peer_file;
            EXPECT_EQ(status.error().display_chain(),
                      "p2p peer_file must not name " + c.refused + ", which holds other data");
        }
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vove
