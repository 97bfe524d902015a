#pragma once
// The part of the configuration that the ledger and the feature rules read:
// the network, the consensus and feature tables (activation heights, limits,
// protocol addresses), and the data directory and mempool limits of the
// ledger's own storage and mempool. `Config` extends it with the settings of
// peers, RPC, mining and the wallet, which consensus code never sees: a
// loaded configuration (presets applied, validated) is handed to the ledger
// as its `ChainParams` part, one object, so every reader sees the same values.
//
// Rules ask the network's kind, never its name: the name is compared here
// only, byte for byte, so "Mainnet" or "mainnet " is just another network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/network_params.h"

namespace vove {

// The networks whose rules differ from the defaults, by exact name; every
// other name is `other`.
enum class NetworkKind : std::uint8_t { mainnet, testnet, regtest, regtest_lan, other };

constexpr NetworkKind network_kind_of(std::string_view name) {
    if (name == "mainnet") return NetworkKind::mainnet;
    if (name == "testnet") return NetworkKind::testnet;
    if (name == "regtest") return NetworkKind::regtest;
    if (name == "regtest-lan") return NetworkKind::regtest_lan;
    return NetworkKind::other;
}

// The networks with official seeds, files and catch-up.
constexpr bool is_public_network(NetworkKind kind) {
    return kind == NetworkKind::mainnet || kind == NetworkKind::testnet;
}

// A block a network fixes by hash: a chain that reaches `height` must carry
// the block whose header hash is `hash` (64 lowercase hex digits) there.
struct Checkpoint {
    std::uint32_t height = 0;
    std::string_view hash;
};

// Mainnet's block #10367; no other network has one.
constexpr std::optional<Checkpoint> fork_checkpoint(NetworkKind kind) {
    if (kind != NetworkKind::mainnet) return std::nullopt;
    return Checkpoint{kMainnetCheckpointHeight, kMainnetCheckpointHash};
}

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

struct MempoolSettings {
    std::uint64_t max_transactions = 0;
    std::uint64_t min_relay_fee_atoms = 0;
    bool operator==(const MempoolSettings&) const = default;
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
struct ChainParams {
    NetworkSettings network;
    NodeSettings node;
    MempoolSettings mempool;
    ConsensusSettings consensus;
    FeatureSettings features;
    ZnsSettings zns;
    YovSettings yov;
    YovSwapSettings yov_swap;
    PoolsSettings pools;
    LibrarySettings library;
    VerifiedGovernanceSettings verified_governance;

    NetworkKind network_kind() const { return network_kind_of(network.name); }
    bool is_mainnet() const { return network_kind() == NetworkKind::mainnet; }
    bool is_testnet() const { return network_kind() == NetworkKind::testnet; }
    // Any name holding "regtest" ("regtest", "regtest-lan", "my-regtest"):
    // a local test network whose configured bootnodes are trusted peers.
    bool is_regtest_family() const { return network.name.find("regtest") != std::string::npos; }
    std::optional<Checkpoint> checkpoint() const { return fork_checkpoint(network_kind()); }
    bool operator==(const ChainParams&) const = default;
};

// The settings that decide which chains are valid and what their blocks
// fold to (the network, consensus and feature tables) as text, one
// "table.key=value" line per field: equal texts for equal rules. A chain
// validated under one text is not known valid under another.
std::string chain_rules_text(const ChainParams& params);

}  // namespace vove
