#pragma once
// The opening Version message of every conversation between nodes, and the
// receiving side's network test. There is no acknowledgement: a peer shows
// acceptance only by what it does next.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/records.h"
#include "p2p/wire.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove {

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::string_view kUserAgent = "/ZAV Core:1.7.7/";

// What a node announces of its chain is a TipSummary (ledger/chain_state.h).
// Callers that share a chain take it under their lock and greet after
// releasing it.

// The Version this node sends: network identity, tip, genesis hash,
// advertised address, node id (`p2p.node_id` when a running node set it,
// else read from the data directory and created on first use), role and
// miner address. A genesis that cannot be built fails before the node id
// is touched.
Result<msg::Version> build_version(const Config& config, const TipSummary& tip);

// Builds the Version and sends it as one line. Nothing is sent on failure.
Status send_version(platform::TcpStream& stream, const Config& config, std::span<const Block> blocks);
Status send_version(platform::TcpStream& stream, const Config& config, const TipSummary& tip);

// "unsupported protocol N" unless N is ours. Callers check it before the
// network identity.
Status check_peer_protocol(std::uint32_t protocol);

// The peer's network name, magic and genesis hash must equal ours byte for
// byte: "network mismatch", "magic mismatch", "genesis hash mismatch".
Status check_peer_network_identity(const Config& config, std::string_view network, std::string_view magic,
                                   std::string_view genesis_hash);

}  // namespace vove
