#include "p2p/handshake.h"

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "p2p/framing.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "util/text.h"

namespace vove {

namespace {

Result<std::string> genesis_hash_hex(const Config& config) {
    const Block genesis = VOVE_TRY(build_genesis_block(config));
    return hash_to_hex(hash_block_header(genesis.header));
}

}  // namespace

Result<msg::Version> build_version(const Config& config, const TipSummary& tip) {
    msg::Version version;
    version.protocol = kProtocolVersion;
    version.network = config.network.name;
    version.magic = config.network.magic;
    version.user_agent = kUserAgent;
    version.height = tip.height;
    version.tip_hash = tip.tip_hash;
    version.work = tip.work;
    version.genesis_hash = VOVE_TRY(genesis_hash_hex(config));
    version.listen_addr = announced_listen_addr(config);
    version.node_id = config.p2p.node_id;
    if (version.node_id.empty()) version.node_id = VOVE_TRY(load_or_create_node_id(config.node.data_dir));
    version.role = config.mining.enabled ? "miner" : "node";
    version.miner_address = resolve_miner_address(config).value_or(config.mining.miner_address);
    return version;
}

Status send_version(platform::TcpStream& stream, const Config& config, std::span<const Block> blocks) {
    return send_version(stream, config, summarize_tip(blocks));
}

Status send_version(platform::TcpStream& stream, const Config& config, const TipSummary& tip) {
    auto version = VOVE_TRY(build_version(config, tip));
    return send_wire_message(stream, std::move(version));
}

Status check_peer_protocol(std::uint32_t protocol) {
    if (protocol != kProtocolVersion) return fail(cat("unsupported protocol ", protocol));
    return {};
}

Status check_peer_network_identity(const Config& config, std::string_view network, std::string_view magic,
                                   std::string_view genesis_hash) {
    if (network != config.network.name) return fail("network mismatch");
    if (magic != config.network.magic) return fail("magic mismatch");
    const std::string ours = VOVE_TRY(genesis_hash_hex(config));
    if (genesis_hash != ours) return fail("genesis hash mismatch");
    return {};
}

}  // namespace vove
