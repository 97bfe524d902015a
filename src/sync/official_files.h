#pragma once
// The network operator's official chain files on its download host: a tip
// file naming the official tip, five tail files with the newest blocks, and
// a full snapshot in the chain.json format. Only "mainnet" and "testnet"
// (compared byte for byte) have them; every other network has no URLs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/chain_params.h"
#include "ledger/json.h"
#include "ledger/records.h"
#include "util/error.h"
#include "util/json_reader.h"

namespace vove {

// The tip file. `chain_sha256` and `published_at_unix` are read (absent or
// null) and otherwise ignored.
struct OfficialTipSnapshot {
    std::string network;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::optional<std::string> chain_sha256;
    std::optional<std::uint64_t> published_at_unix;
    bool operator==(const OfficialTipSnapshot&) const = default;
};

// A tail file: consecutive official blocks, entry i at `start_height` + i,
// ending at the official tip it names.
struct OfficialTailSnapshot {
    std::string network;
    std::uint32_t start_height = 0;
    std::uint32_t tip_height = 0;
    std::string tip_hash;
    std::vector<Block> blocks;
    bool operator==(const OfficialTailSnapshot&) const = default;
};

template <>
struct JsonRecord<OfficialTipSnapshot> {
    static constexpr std::string_view name = "OfficialTipSnapshot";
    static constexpr std::array fields{
        json_field<&OfficialTipSnapshot::network>("network"),
        json_field<&OfficialTipSnapshot::height>("height"),
        json_field<&OfficialTipSnapshot::tip_hash>("tip_hash"),
        json_field<&OfficialTipSnapshot::chain_sha256>("chain_sha256"),
        json_field<&OfficialTipSnapshot::published_at_unix>("published_at_unix")};
};

template <>
struct JsonRecord<OfficialTailSnapshot> {
    static constexpr std::string_view name = "OfficialTailSnapshot";
    static constexpr std::array fields{
        json_field<&OfficialTailSnapshot::network>("network"),
        json_field<&OfficialTailSnapshot::start_height>("start_height"),
        json_field<&OfficialTailSnapshot::tip_height>("tip_height"),
        json_field<&OfficialTailSnapshot::tip_hash>("tip_hash"),
        json_field<&OfficialTailSnapshot::blocks>("blocks")};
};

Result<OfficialTipSnapshot> read_official_tip_snapshot(std::string_view text);
Result<OfficialTailSnapshot> read_official_tail_snapshot(std::string_view text);

// "https://<download host>/<network>/snapshots/tip.json"; none off the two
// public networks.
std::optional<std::string> official_tip_url(const ChainParams& params);
// tail-64, -256, -1024, -2048, -4096 in that order, or none.
std::vector<std::string> official_tail_urls(const ChainParams& params);
// snapshots/chain.json, then canonical-chain.json, or none.
std::vector<std::string> official_snapshot_urls(const ChainParams& params);

// N of the first "/"-separated piece shaped "tail-N.json" whose N parses as
// a u32; 4294967295 when none does.
std::uint32_t tail_file_height(std::string_view url);

// Stable order by (the tail cannot bridge `gap`, its size): the tails that
// cover the gap first, smallest first, then the rest, smallest first.
void sort_tail_candidates(std::vector<std::string>& urls, std::uint32_t gap);

}  // namespace vove
