#include "sync/block_relay.h"

#include <algorithm>

#include "ledger/encoding.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"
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

// Inv for the tip, then Headers and Chain over `recent` (heights from
// `start`), each list at most `p2p.max_blocks_per_message` long.
TipLines tip_lines(const Config& config, const TipSummary& tip, std::span<const Block> recent, std::uint32_t start) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(recent.size(), config.p2p.max_blocks_per_message));
    const auto window = recent.first(n);
    std::vector<IndexedHeader> headers;
    headers.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        headers.push_back(IndexedHeader{start + static_cast<std::uint32_t>(i),
                                        hash_to_hex(hash_block_header(window[i].header)), window[i].header});
    return TipLines{wire_line(msg::Inv{tip.height, tip.tip_hash, tip.work}), wire_line(msg::Headers{std::move(headers)}),
                    wire_line(msg::Chain{start, {window.begin(), window.end()}})};
}

std::uint32_t relay_start(std::size_t block_count) {
    const std::uint32_t tip = block_count == 0 ? 0 : static_cast<std::uint32_t>(block_count - 1);
    return tip < kRelayDepth ? 0 : tip - kRelayDepth;
}

}  // namespace

Result<std::uint64_t> relay_mined_block(const Config& config, const Block& block) {
    if (!config.p2p.enabled) return 0;
    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
    const std::uint32_t start = relay_start(chain.blocks.size());
    const auto recent = std::span(chain.blocks).subspan(std::min<std::size_t>(start, chain.blocks.size()));
    const auto version = relay_detail::version_line(config, chain.blocks);
    const TipLines lines = tip_lines(config, summarize_tip(chain.blocks), recent, start);
    const std::string block_line = wire_line(msg::Block{block});
    const auto targets = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    std::uint64_t reached = 0;
    for (const std::string& target : targets) {
        auto stream = VOVE_TRY(relay_detail::open_target(target, {2000ms, 2000ms, 2000ms}, true));
        if (!stream) continue;
        if (version) (void)stream->write_all(*version);  // a failed greeting does not stop the block
        if (stream->write_all(block_line) && stream->write_all(lines.inv) && stream->write_all(lines.headers) &&
            stream->write_all(lines.chain))
            ++reached;
    }
    return reached;
}

Result<std::uint64_t> relay_block(const Config& config, std::string_view source) {
    if (!config.p2p.enabled) return 0;
    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
    const std::uint32_t start = relay_start(chain.blocks.size());
    const auto recent = std::span(chain.blocks).subspan(std::min<std::size_t>(start, chain.blocks.size()));
    return relay_block(config, source, summarize_tip(chain.blocks), recent, start);
}

Result<std::uint64_t> relay_block(const Config& config, std::string_view source, const TipSummary& tip,
                                  std::span<const Block> recent, std::uint32_t recent_start) {
    if (!config.p2p.enabled) return 0;
    const std::string from = normalize_peer_addr(source);
    auto version = build_version(config, tip);
    const std::optional<std::string> version_text =
        version ? std::optional(wire_line(std::move(*version))) : std::nullopt;
    const TipLines lines = tip_lines(config, tip, recent, recent_start);
    // The four lines go out as one buffer: a target counts only when all of
    // them were taken, which one write tells as well as four.
    const std::string sequence =
        version_text ? *version_text + lines.inv + lines.headers + lines.chain : std::string();
    const auto targets = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    std::uint64_t reached = 0;
    for (const std::string& target : targets) {
        const std::string canonical = normalize_peer_addr(target);
        if (canonical.empty() || (!from.empty() && canonical == from)) continue;
        auto stream = VOVE_TRY(relay_detail::open_target(canonical, {2000ms, 2000ms, 4000ms}, true));
        if (!stream) continue;
        if (version_text && stream->write_all(sequence)) ++reached;
    }
    return reached;
}

}  // namespace vove
