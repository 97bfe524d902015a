#pragma once
// Chain parameters that name a network and nothing else: enough for the
// code that only asks which network it runs on.

#include <string>
#include <string_view>

#include "config/chain_params.h"

namespace vove::testing {

inline ChainParams on_network(std::string_view name) {
    ChainParams params;
    params.network.name = std::string(name);
    return params;
}

}  // namespace vove::testing
