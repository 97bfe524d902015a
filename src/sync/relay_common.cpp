#include "sync/relay_common.h"

#include "ledger/chain_open.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/handshake.h"

namespace vove::relay_detail {

std::string wire_line(const WireMessage& message) {
    std::string line = encode_wire_message(message);
    line.push_back('\n');
    return line;
}

Result<ChainState> load_relay_chain(const Config& config) {
    return load_chain_state_or_fallback(config, feature_hooks());
}

std::optional<std::string> version_line(const Config& config, std::span<const Block> blocks) {
    auto version = build_version(config, summarize_tip(blocks));
    if (!version) return std::nullopt;
    return wire_line(std::move(*version));
}

Result<std::optional<platform::TcpStream>> open_target(std::string_view target, const Timeouts& timeouts,
                                                       bool refusal_is_error) {
    auto stream = connect_with_timeout(target, timeouts.connect);
    if (!stream) return std::optional<platform::TcpStream>{};
    auto receive = stream->set_read_timeout(timeouts.receive);
    auto send = stream->set_write_timeout(timeouts.send);
    if (refusal_is_error) {
        if (!receive) return std::unexpected(std::move(receive).error());
        if (!send) return std::unexpected(std::move(send).error());
    }
    return std::optional<platform::TcpStream>(std::move(*stream));
}

}  // namespace vove::relay_detail
