#pragma once
// The configuration of one run: fifteen settings tables read from the TOML
// file, completed with table defaults and network presets, then validated.
// Loaded once by the driver and passed read-only to every command.
//
// Field names are the TOML key names. Values that the file writes as text
// because TOML integers cannot carry them (32-bit "0x" hex values, u128 YOV
// unit counts) stay std::string; their users parse them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vove {

struct NetworkSettings {
    std::string name;
    std::string magic;  // u32 text: "0x" hex or decimal
    std::uint16_t default_port = 0;
    std::string address_prefix;
    bool operator==(const NetworkSettings&) const = default;
};

struct NodeSettings {
    std::string data_dir;
    bool operator==(const NodeSettings&) const = default;
};

struct P2PSettings {
    bool enabled = false;
    std::string bind;
    std::string advertise_addr;
    std::uint64_t max_inbound_peers = 0;
    std::uint64_t max_outbound_peers = 0;
    std::uint64_t max_message_bytes = 0;
    std::uint64_t max_blocks_per_message = 0;
    std::uint32_t max_peer_errors = 0;
    std::uint64_t connect_interval_secs = 0;
    std::string peer_file;
    std::vector<std::string> bootnodes;
    bool operator==(const P2PSettings&) const = default;
};

struct RpcSettings {
    bool enabled = false;
    std::string bind;
    std::string auth_token;
    bool operator==(const RpcSettings&) const = default;
};

struct MempoolSettings {
    std::uint64_t max_transactions = 0;
    std::uint64_t min_relay_fee_atoms = 0;
    bool operator==(const MempoolSettings&) const = default;
};

struct MiningSettings {
    bool enabled = false;
    std::uint64_t threads = 0;
    std::uint8_t duty_cycle_percent = 0;
    std::string miner_address;
    bool auto_mine_mempool = false;
    bool operator==(const MiningSettings&) const = default;
};

struct WalletSettings {
    bool plaintext_keys_allowed = false;
    bool operator==(const WalletSettings&) const = default;
};

struct ConsensusSettings {
    std::uint32_t version = 0;
    std::uint64_t max_money_atoms = 0;
    std::uint64_t subsidy_halving_interval = 0;
    std::uint64_t initial_subsidy_atoms = 0;
    std::uint32_t coinbase_maturity = 0;
    std::uint32_t target_spacing_secs = 0;
    std::uint32_t difficulty_adjustment_interval = 0;
    std::uint32_t difficulty_max_adjustment_factor = 0;
    std::uint32_t max_future_time_secs = 0;
    std::uint64_t max_block_transactions = 0;
    std::string pow_bits;  // u32 text
    std::uint32_t genesis_time = 0;
    std::string genesis_bits;  // u32 text
    std::uint32_t genesis_nonce = 0;
    bool operator==(const ConsensusSettings&) const = default;
};

struct FeatureSettings {
    bool pooled_mining_enabled = false;
    bool yov_native_coin_enabled = false;
    bool operator==(const FeatureSettings&) const = default;
};

struct ZnsSettings {
    bool enabled = false;
    std::uint32_t activation_height = 0;
    std::uint32_t miner_split_activation_height = 0xffffffffu;  // may be absent from the file
    std::uint8_t max_label_chars = 0;
    std::uint64_t marker_output_atoms = 0;
    std::uint64_t base_registration_atoms = 0;
    std::uint64_t price_coefficient_atoms = 0;
    std::string protocol_address;
    std::string protocol_name;
    bool operator==(const ZnsSettings&) const = default;
};

struct YovSettings {
    bool enabled = false;
    std::uint32_t activation_height = 0;
    std::uint32_t conversion_activation_height = 0xffffffffu;  // may be absent from the file
    std::uint8_t decimals = 0;
    std::string total_supply_units;  // u128 units text
    std::string protocol_address;
    std::uint64_t marker_output_atoms = 0;
    std::string default_fee_units;  // u128 units text
    bool allow_fee_in_yov = false;
    std::string bridge_name;
    bool operator==(const YovSettings&) const = default;
};

struct YovSwapSettings {
    bool enabled = false;
    std::uint32_t activation_height = 0;
    std::uint64_t marker_output_atoms = 0;
    std::string sale_total_units;  // u128 units text
    std::string sale_batch_units;  // u128 units text
    std::uint64_t sale_start_price_atoms_per_yov = 0;
    std::uint64_t sale_step_price_atoms_per_yov = 0;
    std::uint64_t protocol_fee_bps = 0;
    bool operator==(const YovSwapSettings&) const = default;
};

struct PoolsSettings {
    bool enabled = false;
    std::uint32_t activation_height = 0;
    std::string protocol_name;
    std::string protocol_address;
    std::uint8_t max_name_chars = 0;
    std::uint64_t max_name_bytes = 0;
    std::uint64_t marker_output_atoms = 0;
    std::uint64_t base_create_atoms = 0;
    std::uint32_t base_capacity_slots = 0;
    std::uint64_t capacity_step_atoms = 0;
    std::uint32_t capacity_step_slots = 0;
    std::uint32_t max_capacity_slots = 0;
    std::uint32_t max_active_pools = 0;
    std::uint16_t max_commission_bps = 0;
    std::uint32_t share_window_blocks = 0;
    std::string share_target_bits;  // u32 text
    std::uint64_t max_share_txs_per_block = 0;
    std::uint32_t share_stale_blocks = 0;
    bool operator==(const PoolsSettings&) const = default;
};

struct LibrarySettings {
    bool enabled = false;
    std::uint32_t activation_height = 0;
    std::uint64_t marker_output_atoms = 0;
    std::uint64_t base_post_fee_atoms = 0;
    std::uint64_t byte_fee_atoms = 0;
    std::uint64_t max_title_bytes = 0;
    std::uint64_t max_category_bytes = 0;
    std::uint64_t max_page_bytes = 0;
    std::uint64_t max_pages_per_post = 0;
    std::uint64_t max_comment_bytes = 0;
    std::uint64_t max_comment_depth = 0;
    bool operator==(const LibrarySettings&) const = default;
};

struct VerifiedGovernanceSettings {
    bool enabled = false;
    std::uint32_t activation_height = 0;
    std::uint64_t marker_output_atoms = 0;
    std::string wallet_bond_units;     // u128 units text
    std::string pool_bond_units;       // u128 units text
    std::string moderator_bond_units;  // u128 units text
    std::string report_bond_units;     // u128 units text
    std::string appeal_bond_units;     // u128 units text
    std::uint32_t min_lock_blocks = 0;
    std::uint32_t max_avatar_bytes = 0;
    std::uint64_t max_display_name_bytes = 0;
    std::uint64_t max_avatar_ref_bytes = 0;
    std::uint64_t max_evidence_ref_bytes = 0;
    std::uint64_t max_active_reports = 0;
    std::uint32_t appeal_window_blocks = 0;
    std::uint16_t max_initial_slash_bps = 0;
    bool operator==(const VerifiedGovernanceSettings&) const = default;
};

struct Config {
    NetworkSettings network;
    NodeSettings node;
    P2PSettings p2p;
    RpcSettings rpc;
    MempoolSettings mempool;
    MiningSettings mining;
    WalletSettings wallet;
    ConsensusSettings consensus;
    FeatureSettings features;
    ZnsSettings zns;
    YovSettings yov;
    YovSwapSettings yov_swap;
    PoolsSettings pools;
    LibrarySettings library;
    VerifiedGovernanceSettings verified_governance;
    bool operator==(const Config&) const = default;
};

// The configuration file used when no "--config" is given.
inline constexpr std::string_view kDefaultConfigPath = "config/regtest.toml";

// Records of the five optional tables when the file leaves them out.
YovSettings default_yov_settings();
YovSwapSettings default_yov_swap_settings();
PoolsSettings default_pools_settings();
LibrarySettings default_library_settings();
VerifiedGovernanceSettings default_verified_governance_settings();

// Parses TOML text (a leading byte-order mark is skipped) and maps it onto
// Config, defaulting absent optional tables. No presets, no validation.
Result<Config> parse_config_text(std::string_view text);

// Overwrites the fixed consensus parameters of "mainnet" and "testnet".
void apply_network_presets(Config& config);

// The settings that decide which chains are valid and what their blocks
// fold to (the network, consensus and feature tables) as text, one
// "table.key=value" line per field: equal texts for equal rules. A chain
// validated under one text is not known valid under another.
std::string chain_rules_text(const Config& config);

}  // namespace vove
