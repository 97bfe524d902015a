#pragma once
// Fixed parameters of the public networks that the program carries itself.

#include <string_view>

namespace vove {

// Address prefix of mainnet; the constants below are addresses under it.
inline constexpr std::string_view kMainnetAddressPrefix = "zav";

// Receives the protocol's half of pool payments on mainnet. Its checksum
// covers kMainnetAddressPrefix, so a mainnet configuration with any other
// prefix fails validation of the pool settings.
inline constexpr std::string_view kMainnetPoolsProtocolAddress =
    "zav118fe572513a12bb8c68b234835a4208ce80f56d45a5680c2";

}  // namespace vove
