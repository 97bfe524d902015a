#pragma once
// The official tip: the operator's statement of where its chain ends, read
// from the tip file, and the local tip it is compared with.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The tip of a block list: height = blocks − 1 (0 for none), hash = the
// last header's hash in lowercase hex (64 zeros for none).
struct LocalTip {
    std::uint32_t height = 0;
    std::string hash;
};
LocalTip local_tip_of(std::span<const Block> blocks);

// A usable official tip: height never 0, hash not blank, kept exactly as
// the file wrote it (surrounding white space included).
struct OfficialTip {
    std::uint32_t height = 0;
    std::string tip_hash;
    bool operator==(const OfficialTip&) const = default;
};

// The download gets at least this much, whatever the caller's budget.
inline constexpr std::uint64_t kOfficialTipFloorMs = 1500;

// Reads the network's tip file. No tip (and no download) off "mainnet" and
// "testnet"; no tip for a failed download, a file of another network, height
// 0 or a blank hash. Fails only for a body that does not read:
// "invalid official tip json from <url>" with the reader's error as cause.
Result<std::optional<OfficialTip>> fetch_official_tip(const ChainParams& params, std::uint64_t budget_ms);

}  // namespace vove
