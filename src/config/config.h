#pragma once
// The configuration of one run: fifteen settings tables read from the TOML
// file, completed with table defaults and network presets, then validated.
// Loaded once by the driver and passed read-only to every command.
//
// Field names are the TOML key names. Values that the file writes as text
// because TOML integers cannot carry them (32-bit "0x" hex values, u128 YOV
// unit counts) stay std::string; their users parse them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/chain_params.h"
#include "util/error.h"

namespace vove {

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
    // Not read from the file: the node sets it when its listener could not
    // be opened, so that it tells no peer to dial an address nobody listens
    // on (see announced_listen_addr in peers/peer_address.h).
    bool listener_closed = false;
    // Not read from the file either: the id a running node read at start,
    // which every Version it sends carries for its whole life (a node_id
    // file changed under it changes nothing). Empty: read at each Version.
    std::string node_id;
    // Never read from the file, so no configuration names the official
    // seeds: unset, they are the built-in ones (official_seed_candidates in
    // sync/seed_probes.h). A test or benchmark that stands up its own seeds,
    // or wants none, sets them on the Config it passes.
    std::optional<std::vector<std::string>> official_seeds;
    bool operator==(const P2PSettings&) const = default;
};

struct RpcSettings {
    bool enabled = false;
    std::string bind;
    std::string auth_token;
    bool operator==(const RpcSettings&) const = default;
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

// The tables the ledger reads are the `ChainParams` base; the rest belong
// to the node, the miner and the wallet.
struct Config : ChainParams {
    P2PSettings p2p;
    RpcSettings rpc;
    MiningSettings mining;
    WalletSettings wallet;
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

}  // namespace vove
