#pragma once
// Fixed parameters of the public networks that the program carries itself.
// The operator's host names and the mainnet checkpoint come from the build
// (CMake cache variables, see README.md), never from a configuration file.

#include <array>
#include <cstdint>
#include <string_view>

#include "config/operator_constants.h"

namespace vove {

// Address prefix of mainnet; the constants below are addresses under it.
inline constexpr std::string_view kMainnetAddressPrefix = "zav";

// Receives the protocol's half of pool payments on mainnet. Its checksum
// covers kMainnetAddressPrefix, so a mainnet configuration with any other
// prefix fails validation of the pool settings.
inline constexpr std::string_view kMainnetPoolsProtocolAddress =
    "zav118fe572513a12bb8c68b234835a4208ce80f56d45a5680c2";

// The operator's DNS domain; every built-in seed host is it or lies under it
// (configuring the build refuses anything else).
inline constexpr std::string_view kOfficialSeedDomain = operator_constants::kSeedDomain;

// Mainnet uses all three hosts in this order; testnet the first two.
inline constexpr std::array<std::string_view, 3> kBuiltinSeedHosts = {
    operator_constants::kSeedHost1,
    operator_constants::kSeedHost2,
    operator_constants::kSeedHost3,
};
inline constexpr std::uint16_t kMainnetSeedPort = 17444;
inline constexpr std::uint16_t kTestnetSeedPort = 18444;

// The HTTPS host of the official tip, tail and full-snapshot files.
inline constexpr std::string_view kOfficialDownloadHost = operator_constants::kOfficialDownloadHost;

// Mainnet's fork-safety checkpoint: the height and the hash of its block
// #10367 (64 lowercase hex digits). Left at 64 zeros, every mainnet chain
// that reaches #10367 is refused there.
inline constexpr std::uint32_t kMainnetCheckpointHeight = 10367;
inline constexpr std::string_view kMainnetCheckpointHash = operator_constants::kMainnetCheckpoint10367;

}  // namespace vove
