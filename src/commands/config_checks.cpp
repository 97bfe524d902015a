// Sanity rules of a loaded configuration, in a fixed order; the first failing
// rule ends the run. Values parsed here only to check them are thrown away.

#include "commands/config_checks.h"

#include <filesystem>
#include <string>

#include "assets/yov_units.h"
#include "config/config.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/data_dir_files.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "peers/peer_book.h"
#include "platform/files.h"
#include "util/text.h"

namespace vove {
namespace {

// The address must parse and carry the network's prefix; either failure is
// reported under `message`.
Status check_network_address(std::string_view text, std::string_view prefix, std::string_view message) {
    auto parsed = parse_address(text);
    if (!parsed) return fail(std::move(parsed).error().context(std::string(message)));
    if (parsed->prefix != prefix) return fail(Error("address prefix mismatch").context(std::string(message)));
    return {};
}

Status check_yov_units(std::string_view text, std::string_view message) {
    auto parsed = parse_yov_units(text);
    if (!parsed) return fail(std::move(parsed).error().context(std::string(message)));
    return {};
}

Status check_zns_name(std::string_view text, std::uint8_t max_label_chars, std::string_view message) {
    auto parsed = validate_zns_name(text, max_label_chars);
    if (!parsed) return fail(std::move(parsed).error().context(std::string(message)));
    return {};
}

Status check_zns(const Config& c) {
    const auto& z = c.zns;
    if (z.max_label_chars < 1 || z.max_label_chars > 64) return fail("zns max_label_chars must be 1..64");
    if (z.marker_output_atoms == 0) return fail("zns marker_output_atoms must be non-zero");
    if (trim_ws(z.protocol_address).empty()) return fail("zns protocol_address must be set when ZNS is enabled");
    VOVE_CHECK(check_network_address(z.protocol_address, c.network.address_prefix, "invalid zns protocol_address"));
    VOVE_CHECK(check_zns_name(z.protocol_name, z.max_label_chars, "invalid zns protocol_name"));
    return {};
}

Status check_yov(const Config& c) {
    const auto& y = c.yov;
    if (y.decimals != 18) return fail("YOV decimals must be 18");
    if (y.activation_height == 0) return fail("YOV activation_height must be non-zero");
    if (y.marker_output_atoms == 0) return fail("YOV marker_output_atoms must be non-zero");
    auto supply = parse_yov_units(y.total_supply_units);
    if (!supply) return fail(std::move(supply).error().context("invalid YOV total_supply_units"));
    if (*supply != kYovTotalSupplyUnits) return fail("YOV total supply must be exactly 105,000,000 YOV");
    VOVE_CHECK(check_yov_units(y.default_fee_units, "invalid YOV default_fee_units"));
    VOVE_CHECK(check_network_address(y.protocol_address, c.network.address_prefix, "invalid YOV protocol_address"));
    if (trim_ws(y.bridge_name).empty()) return fail("YOV bridge_name must be set");
    return {};
}

Status check_yov_swap(const Config& c) {
    const auto& s = c.yov_swap;
    if (s.marker_output_atoms == 0) return fail("YOV swap marker_output_atoms must be non-zero");
    if (s.protocol_fee_bps != 10) return fail("YOV swap protocol fee must be 10 bps (0.1%)");
    VOVE_CHECK(check_yov_units(s.sale_total_units, "invalid YOV swap sale_total_units"));
    VOVE_CHECK(check_yov_units(s.sale_batch_units, "invalid YOV swap sale_batch_units"));
    if (s.sale_start_price_atoms_per_yov == 0) return fail("YOV swap start price must be non-zero");
    return {};
}

Status check_library(const Config& c) {
    const auto& l = c.library;
    const auto in = [](std::uint64_t v, std::uint64_t hi) { return v >= 1 && v <= hi; };
    if (l.marker_output_atoms == 0) return fail("library marker_output_atoms must be non-zero");
    if (!in(l.max_title_bytes, 512)) return fail("library max_title_bytes must be 1..512");
    if (!in(l.max_category_bytes, 128)) return fail("library max_category_bytes must be 1..128");
    if (!in(l.max_page_bytes, 8192)) return fail("library max_page_bytes must be 1..8192");
    if (!in(l.max_pages_per_post, 256)) return fail("library max_pages_per_post must be 1..256");
    if (!in(l.max_comment_bytes, 4096)) return fail("library max_comment_bytes must be 1..4096");
    return {};
}

Status check_pools(const Config& c) {
    const auto& p = c.pools;
    if (p.activation_height == 0) return fail("pools activation_height must be non-zero");
    if (trim_ws(p.protocol_name).empty()) return fail("pools protocol_name must be set");
    if (trim_ws(p.protocol_address).empty()) return fail("pools protocol_address must be set when pools are enabled");
    VOVE_CHECK(check_network_address(p.protocol_address, c.network.address_prefix, "invalid pools protocol_address"));
    // The pool's reserved name lives in the name service, so it obeys the
    // name service's label limit even while the name service is off.
    VOVE_CHECK(check_zns_name(p.protocol_name, c.zns.max_label_chars, "invalid pools protocol_name"));
    if (p.max_name_chars < 1 || p.max_name_chars > 64) return fail("pools max_name_chars must be 1..64");
    if (p.max_name_bytes < 1 || p.max_name_bytes > 256) return fail("pools max_name_bytes must be 1..256");
    if (p.marker_output_atoms == 0) return fail("pools marker_output_atoms must be non-zero");
    if (p.base_create_atoms == 0) return fail("pools base_create_atoms must be non-zero");
    if (p.base_capacity_slots == 0) return fail("pools base_capacity_slots must be non-zero");
    if (p.capacity_step_slots == 0) return fail("pools capacity_step_slots must be non-zero");
    if (p.capacity_step_atoms == 0) return fail("pools capacity_step_atoms must be non-zero");
    if (p.max_capacity_slots < p.base_capacity_slots) {
        return fail("pools max_capacity_slots must be >= base_capacity_slots");
    }
    if (p.max_active_pools == 0) return fail("pools max_active_pools must be non-zero");
    if (p.max_commission_bps > 10000) return fail("pools max_commission_bps cannot exceed 10000");
    if (p.share_window_blocks == 0) return fail("pools share_window_blocks must be non-zero");
    if (p.share_stale_blocks == 0) return fail("pools share_stale_blocks must be non-zero");
    if (p.max_share_txs_per_block == 0) return fail("pools max_share_txs_per_block must be non-zero");
    VOVE_CHECK(parse_hex_u32(p.share_target_bits));
    return {};
}

// The peer book is rewritten whole, whatever its file held before: named
// after one of the data directory's other files (or reaching one through a
// link), it would replace the chain, the wallet's keys, the node's lock or
// its id with a list of peers.
Status check_peer_file(const Config& c) {
    // The system's file calls end a path at its first NUL: the rest would
    // be dropped silently and another file written.
    if (c.p2p.peer_file.find('\0') != std::string::npos) return fail("p2p peer_file must not hold a NUL character");
    const std::filesystem::path book = platform::resolved_path(peer_book_path(c));
    const auto book_identity = platform::file_identity(book).value_or(std::nullopt);
    const StoragePaths paths = storage_paths(c);
    for (const DataDirFileName& kept : kDataDirFiles) {
        // peers.json is the book itself, or no file of this system.
        if (kept.file == DataDirFile::default_peer_book) continue;
        const std::filesystem::path file = data_dir_file(paths.data_dir, kept.file);
        for (const std::filesystem::path& taken : {file, temporary_path_for(file)}) {
            bool same = platform::resolved_path(taken) == book;
            // Another name of the same file (a hard link) is caught by its inode.
            if (!same && book_identity) {
                const auto identity = platform::file_identity(taken).value_or(std::nullopt);
                same = identity && identity->device == book_identity->device && identity->inode == book_identity->inode;
            }
            if (same)
                return fail(cat("p2p peer_file must not name ", taken.filename().string(), ", which holds other data"));
        }
    }
    return {};
}

}  // namespace

Status validate_config(const Config& c) {
    VOVE_CHECK(parse_hex_u32(c.network.magic));
    VOVE_CHECK(parse_hex_u32(c.consensus.pow_bits));
    VOVE_CHECK(parse_hex_u32(c.consensus.genesis_bits));
    if (c.mining.duty_cycle_percent < 1 || c.mining.duty_cycle_percent > 100) return fail("invalid duty cycle");
    if (c.consensus.subsidy_halving_interval == 0) return fail("zero halving interval");
    if (c.consensus.difficulty_adjustment_interval == 0) return fail("zero difficulty adjustment interval");
    if (c.consensus.difficulty_max_adjustment_factor < 2) {
        return fail("difficulty max adjustment factor must be >= 2");
    }
    if (c.p2p.max_message_bytes < 1024) return fail("p2p max_message_bytes too small");
    if (c.p2p.max_blocks_per_message == 0) return fail("p2p max_blocks_per_message must be non-zero");
    if (c.node.data_dir.find('\0') != std::string::npos) return fail("node data_dir must not hold a NUL character");
    VOVE_CHECK(check_peer_file(c));
    if (c.zns.enabled) VOVE_CHECK(check_zns(c));
    if (c.yov.enabled) VOVE_CHECK(check_yov(c));
    if (c.yov_swap.enabled) VOVE_CHECK(check_yov_swap(c));
    if (c.library.enabled) VOVE_CHECK(check_library(c));
    if (c.pools.enabled && c.features.pooled_mining_enabled) VOVE_CHECK(check_pools(c));
    return {};
}

Result<Config> load_config(std::string_view path) {
    const std::string path_text(path);
    auto text = platform::read_file_or_pipe(std::filesystem::path(path_text), kConfigMaxBytes, kConfigPipeIdleMs);
    if (!text) return fail(std::move(text).error().context(cat("failed to read ", path_text)));
    if (to_valid_utf8(*text) != *text) {
        return fail(Error(cat("failed to read ", path_text), {"stream did not contain valid UTF-8"}));
    }
    Config config = VOVE_TRY(parse_config_text(*text));
    apply_network_presets(config);
    VOVE_CHECK(validate_config(config));
    return config;
}

}  // namespace vove
