#include "sync/block_relay.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/encoding.h"
#include "peers/dial_targets.h"
#include "peers/peer_address.h"
#include "platform/threads.h"
#include "sync/relay_common.h"
#include "sync/replies.h"

namespace vove {

using namespace std::chrono_literals;
using relay_detail::wire_line;

namespace {

constexpr std::uint32_t kRelayDepth = 128;

struct TipLines {
    std::string inv;
    std::string headers;
    std::string chain;
};

// Inv for the tip, then Headers and Chain over the window.
TipLines tip_lines(const TipSummary& tip, const RelayWindow& window) {
    std::vector<IndexedHeader> headers;
    headers.reserve(window.blocks.size());
    for (std::size_t i = 0; i < window.blocks.size(); ++i)
        headers.push_back(IndexedHeader{window.start + static_cast<std::uint32_t>(i),
                                        hash_to_hex(hash_block_header(window.blocks[i].header)),
                                        window.blocks[i].header});
    return TipLines{wire_line(msg::Inv{tip.height, tip.tip_hash, tip.work}), wire_line(msg::Headers{std::move(headers)}),
                    wire_line(msg::Chain{window.start, window.blocks})};
}

}  // namespace

RelayWindow relay_window(const Config& config, std::span<const Block> chain) {
    const std::uint32_t tip = chain.empty() ? 0 : static_cast<std::uint32_t>(chain.size() - 1);
    RelayWindow window;
    window.start = tip < kRelayDepth ? 0 : tip - kRelayDepth;
    const auto from = chain.subspan(std::min<std::size_t>(window.start, chain.size()));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(from.size(), config.p2p.max_blocks_per_message));
    window.blocks.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
    return window;
}

Result<std::uint64_t> relay_mined_block(const Config& config, const Block& block) {
    if (!config.p2p.enabled) return 0;
    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
    const auto version = relay_detail::version_line(config, chain.blocks);
    const TipLines lines = tip_lines(summarize_tip(chain.blocks), relay_window(config, chain.blocks));
    const std::string block_line = wire_line(msg::Block{block});
    const auto targets = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    std::uint64_t reached = 0;
    // A Version that cannot be built does not stop the block.
    const std::string sequence = version.value_or("") + block_line + lines.inv + lines.headers + lines.chain;
    for (const std::string& target : targets) {
        auto connection = VOVE_TRY(relay_detail::RelayConnection::open(target, {2000ms, 2000ms, 2000ms}, true));
        if (connection && connection->deliver(sequence)) ++reached;
    }
    return reached;
}

Result<std::uint64_t> relay_block(const Config& config, std::string_view source) {
    if (!config.p2p.enabled) return 0;
    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
    return relay_block(config, source, summarize_tip(chain.blocks), relay_window(config, chain.blocks));
}

namespace {

constexpr relay_detail::Timeouts kTipRelayTimeouts{2000ms, 2000ms, 4000ms};

// A tip relay's targets (every relay target but `source`, canonical) and
// the four lines each is sent; none when there is nobody to tell.
struct TipRelay {
    std::vector<std::string> targets;
    std::string sequence;
};

Result<std::optional<TipRelay>> prepare_tip_relay(const Config& config, std::string_view source, const TipSummary& tip,
                                                  const RelayWindow& window) {
    const std::string from = normalize_peer_addr(source);
    const auto selected = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    TipRelay relay;
    for (const std::string& target : selected) {
        std::string canonical = normalize_peer_addr(target);
        if (canonical.empty() || (!from.empty() && canonical == from)) continue;
        relay.targets.push_back(std::move(canonical));
    }
    // Nobody to tell: nothing is built (the Version would read, or create,
    // the node id).
    if (relay.targets.empty()) return std::optional<TipRelay>{};
    auto version = build_version(config, tip);
    if (!version) return std::optional<TipRelay>{};
    const TipLines lines = tip_lines(tip, window);
    // The four lines go out as one buffer: a target counts only when all of
    // them were taken and read.
    relay.sequence = wire_line(std::move(*version)) + lines.inv + lines.headers + lines.chain;
    return std::optional(std::move(relay));
}

}  // namespace

Result<std::uint64_t> relay_block(const Config& config, std::string_view source, const TipSummary& tip,
                                  const RelayWindow& window) {
    if (!config.p2p.enabled) return 0;
    const auto relay = VOVE_TRY(prepare_tip_relay(config, source, tip, window));
    if (!relay) return 0;
    std::uint64_t reached = 0;
    for (const std::string& canonical : relay->targets) {
        auto connection = VOVE_TRY(relay_detail::RelayConnection::open(canonical, kTipRelayTimeouts, true));
        if (connection && connection->deliver(relay->sequence)) ++reached;
    }
    return reached;
}

Result<std::uint64_t> relay_block_side_by_side(const Config& config, std::string_view source, const TipSummary& tip,
                                               const RelayWindow& window) {
    if (!config.p2p.enabled) return 0;
    const auto relay = VOVE_TRY(prepare_tip_relay(config, source, tip, window));
    if (!relay) return 0;
    std::atomic<std::uint64_t> reached{0};
    std::vector<platform::JoinableThread> threads;
    threads.reserve(relay->targets.size());
    for (const std::string& canonical : relay->targets) {
        auto thread = platform::JoinableThread::start([&reached, &canonical, &sequence = relay->sequence] {
            auto connection = relay_detail::RelayConnection::open(canonical, kTipRelayTimeouts, true);
            if (connection && *connection && (*connection)->deliver(sequence)) reached.fetch_add(1);
        });
        if (thread) threads.push_back(std::move(*thread));
    }
    for (platform::JoinableThread& thread : threads) thread.join();
    return reached.load();
}

}  // namespace vove
