#include "sync/official_tip.h"

#include <algorithm>

#include "ledger/encoding.h"
#include "sync/http_download.h"
#include "sync/official_files.h"
#include "util/text.h"

namespace vove {

LocalTip local_tip_of(std::span<const Block> blocks) {
    if (blocks.empty()) return {0, std::string(64, '0')};
    return {static_cast<std::uint32_t>(blocks.size() - 1), hash_to_hex(hash_block_header(blocks.back().header))};
}

Result<std::optional<OfficialTip>> fetch_official_tip(const ChainParams& params, std::uint64_t budget_ms) {
    const auto url = official_tip_url(params);
    if (!url) return std::nullopt;
    auto body = http_get_via_curl(*url, std::max(budget_ms, kOfficialTipFloorMs), "official-tip");
    if (!body) return std::nullopt;  // unreachable, refused and missing all mean "no tip"
    auto snapshot = read_official_tip_snapshot(*body);
    if (!snapshot) return fail(std::move(snapshot).error().context(cat("invalid official tip json from ", *url)));
    if (snapshot->network != params.network.name || snapshot->height == 0 || is_all_ws(snapshot->tip_hash))
        return std::nullopt;
    return OfficialTip{snapshot->height, std::move(snapshot->tip_hash)};
}

}  // namespace vove
