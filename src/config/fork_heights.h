#pragma once
// The heights at which a network's rules change, one table per network kind.
// They are rules of the exact network, fixed in the program: no key of the
// configuration file reaches them, so they take no part in the rules text of
// a chain (chain_params.h) beyond the network's name.
//
// Two kinds of heights sit here. The rule heights are read by the rules
// themselves. The preset heights are written over the configuration's own
// values on the public networks (`apply_network_presets`) and are what
// `preflight` expects a release's configuration to hold; the rules read them
// from the configuration, like any other setting.

#include <cstdint>

#include "config/chain_params.h"

namespace vove {

// A height no u32 block height reaches before it: the rule or preset is not
// part of this network.
inline constexpr std::uint32_t kNeverHeight = 0xffffffffu;

// Whether a rule switched on at `fork` holds for the block at `height`.
constexpr bool fork_active(std::uint32_t fork, std::uint32_t height) {
    return fork != kNeverHeight && height >= fork;
}

struct ForkHeights {
    // Rule heights.
    std::uint32_t per_block_retarget = kNeverHeight;  // DAA v2: the retarget runs every block
    std::uint32_t block_version_2 = kNeverHeight;     // HF120, Protocol Epoch 2
    std::uint32_t blast = 1;                          // Rurud vaults and claims
    std::uint32_t yov_conversion_closed = kNeverHeight;  // no YOV Coin -> Token conversion
    std::uint32_t sale_reserve_lock = kNeverHeight;  // the last sale batches stay unsold
    std::uint32_t infusion = kNeverHeight;           // HF116: infusion, melt, the bootstrap

    // Preset heights.
    std::uint32_t zns_activation = kNeverHeight;
    std::uint32_t zns_miner_split = kNeverHeight;
    std::uint32_t yov_activation = kNeverHeight;  // testnet: expected, not written
    std::uint32_t yov_conversion = kNeverHeight;
    std::uint32_t yov_sale = kNeverHeight;
    std::uint32_t pools = kNeverHeight;
    std::uint32_t library = kNeverHeight;
    std::uint32_t verified_governance = kNeverHeight;
};

// The block version that Protocol Epoch 2 requires from its height on.
inline constexpr std::uint32_t kEpoch2BlockVersion = 2;

inline constexpr ForkHeights kMainnetForkHeights{
    .per_block_retarget = 10500,
    .block_version_2 = 24000,
    .blast = 10600,
    .yov_conversion_closed = 10720,
    .sale_reserve_lock = 16666,
    .infusion = 16777,
    .zns_activation = 1000,
    .zns_miner_split = 8305,
    .yov_activation = 5555,
    .yov_conversion = 8305,
    .yov_sale = 10720,
    .pools = 9999,
    .library = 10550,
    .verified_governance = 21000,
};

inline constexpr ForkHeights kTestnetForkHeights{
    .per_block_retarget = 3330,
    .blast = 3420,
    .yov_activation = 3365,
    .yov_sale = 3520,
    .library = 3440,
    .verified_governance = 5000,
};

// Every other network (regtest, regtest-lan, any other name): Rurud from
// block 1, nothing else.
inline constexpr ForkHeights kLocalForkHeights{};

constexpr const ForkHeights& fork_heights_of(NetworkKind kind) {
    switch (kind) {
        case NetworkKind::mainnet: return kMainnetForkHeights;
        case NetworkKind::testnet: return kTestnetForkHeights;
        default: return kLocalForkHeights;
    }
}

// The heights of the network `params` runs on.
inline const ForkHeights& fork_heights(const ChainParams& params) {
    return fork_heights_of(params.network_kind());
}

}  // namespace vove
