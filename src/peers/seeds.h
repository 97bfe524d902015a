#pragma once
// The public networks' built-in DNS seeds and the configured seed list.
// The seed hosts double as the official seeds of the peer protocol.

#include <functional>
#include <set>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/network_params.h"
#include "util/error.h"

namespace vove {


// The network's built-in seeds as "host:port" texts, in table order; empty
// for networks other than "mainnet" and "testnet".
std::vector<std::string> builtin_seed_peers(const ChainParams& params);

// The non-empty normalised `p2p.bootnodes` in configured order (duplicates
// and self addresses kept), then each built-in seed not yet in the list.
// Never fails.
std::vector<std::string> configured_seed_peers(const Config& config);

class SelfAddrContext;

// An ordered list of canonical peer addresses without duplicates or self
// addresses, as every candidate list is built.
class PeerCandidates {
public:
    explicit PeerCandidates(const SelfAddrContext& self) : self_(self) {}
    // Normalizes `addr`; appends it unless blank, self or already listed.
    void push(std::string_view addr);
    const std::vector<std::string>& list() const { return list_; }
    std::vector<std::string> take() && { return std::move(list_); }

private:
    const SelfAddrContext& self_;
    std::vector<std::string> list_;
    std::set<std::string, std::less<>> seen_;
};

// push_unique_peer_addr on a plain list: one self test per call.
void push_unique_peer_addr(const Config& config, std::vector<std::string>& list, std::string_view addr);

// The built-in seeds in their official order (mainnet 2, 3, 1; testnet 2, 1),
// then the bootnodes; no duplicates, no self addresses.
std::vector<std::string> default_seed_peers(const Config& config);
// The same seeds pushed onto a list being built.
void push_default_seeds(const Config& config, PeerCandidates& out);

}  // namespace vove
