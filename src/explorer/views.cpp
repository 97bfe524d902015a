#include "explorer/views.h"

#include <algorithm>
#include <limits>

#include "assets/infusion_state.h"
#include "assets/yov_amount.h"
#include "config/config.h"
#include "config/fork_heights.h"
#include "explorer/json_body.h"
#include "explorer/records.h"
#include "extensions/zns_name.h"
#include "extensions/zns_registry.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "ledger/feature_hooks.h"
#include "ledger/tx_checks.h"
#include "pools/fold.h"
#include "pools/hooks.h"
#include "pools/registry.h"
#include "pools/reports.h"
#include "util/text.h"

namespace vove {
namespace {

using nlohmann::json;

constexpr std::uint32_t kNoHeight = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxCoinsShown = 100;
constexpr std::size_t kBestBlocks = 10;


std::string outpoint_text(const OutPoint& o) { return cat(hash_to_hex(o.txid), ":", o.vout); }

std::string bits_text(std::uint32_t bits) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xf];
    return out;
}

// The address an output script pays, or null.
void put_address_or_null(JsonWriter& w, std::string_view key, const std::string& prefix,
                         std::span<const std::uint8_t> script) {
    const auto hash = p2pkh_script_hash(script);
    if (!hash) return put_null(w, key);
    put_text(w, key, format_address(Address{prefix, *hash}));
}

void put_hex(JsonWriter& w, std::string_view key, std::span<const std::uint8_t> bytes) {
    put_text(w, key, encode_hex(bytes));
}

void put_amount(JsonWriter& w, std::string_view key, std::uint64_t atoms) {
    put_text(w, key, amount_to_display_string(atoms));
}

// A txid or block hash as clients write it here: exactly 64 lowercase hex
// digits. Anything else names nothing (upper case included).
std::optional<Hash32> lowercase_hash(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    Hash32 hash{};
    if (!decode_hex_into(text, hash, "expected 32-byte hash")) return std::nullopt;
    return hash;
}

bool is_hex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The coinbase form: not the pool-share version, one input, spending nothing.
bool is_coinbase_form(const Transaction& tx) {
    return tx.version != kPoolShareTxVersion && tx.inputs.size() == 1 && tx.inputs[0].previous_output.is_null();
}

// (tip − height) + 1, or 1 for a height above the tip; saturating.
std::uint32_t confirmations(std::uint32_t tip, std::uint32_t height) {
    if (tip < height) return 1;
    const std::uint32_t d = tip - height;
    return d == kNoHeight ? kNoHeight : d + 1;
}

json paging_fields(json object, Paging paging) {
    object["limit"] = paging.limit;
    object["offset"] = paging.offset;
    return object;
}

void write_input(JsonWriter& w, const Config& config, const ExplorerChain& chain, const Transaction& tx,
                 std::uint32_t vin, const std::optional<PoolShare>& pool_share) {
    const TxIn& in = tx.inputs[vin];
    w.begin_object();
    if (is_pool_share_tx(tx)) {
        put_bool(w, "coinbase", false);
        w.key("pool_share");
        write_pool_share(w, pool_share);
    } else if (in.previous_output.is_null()) {
        put_bool(w, "coinbase", true);
    } else {
        put_bool(w, "coinbase", false);
        const IndexedOutput* prev = chain.output(in.previous_output);
        const TxOut* out = prev ? &chain.tx(prev->place).outputs[prev->vout] : nullptr;
        if (out) put_address_or_null(w, "prev_address", config.network.address_prefix, out->script_pubkey);
        else put_null(w, "prev_address");
        put_hash(w, "prev_txid", in.previous_output.txid);
        put_number_or_null(w, "prev_value_atoms", out ? std::optional<std::uint64_t>(out->value) : std::nullopt);
        if (out) put_amount(w, "prev_value_zav", out->value);
        else put_null(w, "prev_value_zav");
        put_number(w, "prev_vout", in.previous_output.vout);
        put_text(w, "previous_output", outpoint_text(in.previous_output));
    }
    put_number(w, "sequence", in.sequence);
    put_hex(w, "signature_script_hex", in.signature_script);
    put_number(w, "vin", vin);
    w.end_object();
}

// Inputs minus outputs when every input is a known confirmed output; none for
// the coinbase form and whenever an input is unknown.
std::optional<std::uint64_t> tx_fee(const ExplorerChain& chain, const Transaction& tx, std::uint64_t output_sum) {
    if (is_coinbase_form(tx)) return std::nullopt;
    if (tx.inputs.empty()) return 0;
    std::uint64_t input_sum = 0;
    for (const auto& in : tx.inputs) {
        const IndexedOutput* prev = chain.output(in.previous_output);
        if (prev == nullptr) return std::nullopt;
        input_sum = saturating_add(input_sum, chain.tx(prev->place).outputs[prev->vout].value);
    }
    return input_sum > output_sum ? input_sum - output_sum : 0;
}

// A height as typed: an optional "+", then decimal digits, below 2^64.
std::optional<std::uint64_t> decimal_number(std::string_view text) {
    auto parsed = parse_unsigned<std::uint64_t>(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

void explorer_index(JsonWriter& w, const Config& config) {
    w.begin_object();
    w.key("endpoints");
    w.begin_array();
    for (const std::string_view endpoint :
         {"/api/v1/summary", "/api/v1/blocks?limit=25&offset=0", "/api/v1/block/<height-or-hash>",
          "/api/v1/tx/<txid>", "/api/v1/address/<address>?limit=25&offset=0",
          "/api/v1/search?q=<height|hash|txid|address>", "/api/v1/mempool", "/api/v1/zns?limit=25&offset=0",
          "/api/v1/zns/<name.zav>", "/api/v1/resolve/<name.zav>", "/api/v1/pools?limit=25&offset=0",
          "/api/v1/pool/<pool-id>"})
        w.string(endpoint);
    w.end_array();
    put_text(w, "network", config.network.name);
    put_text(w, "service", "Zavon Coin Explorer API");
    put_text(w, "version", "1.5.1");
    w.end_object();
}

void explorer_health(JsonWriter& w, const Config& config, const ExplorerChain& chain) {
    w.begin_object();
    put_hash(w, "bestblockhash", chain.tip_hash());
    put_number(w, "height", chain.tip_height());
    put_text(w, "network", config.network.name);
    put_bool(w, "ok", true);
    w.end_object();
}

void block_summary_json(JsonWriter& w, const ExplorerChain& chain, std::uint32_t height) {
    const Block& block = chain.blocks()[height];
    std::uint64_t reward = 0;
    std::span<const std::uint8_t> miner_script;
    if (!block.transactions.empty()) {
        const Transaction& coinbase = block.transactions.front();
        // Plain addition: a coinbase that passed the block rules pays at most
        // the subsidy and fees.
        for (const auto& out : coinbase.outputs) reward += out.value;
        if (!coinbase.outputs.empty()) miner_script = coinbase.outputs.front().script_pubkey;
    }
    const auto miner = p2pkh_script_hash(miner_script);
    const auto pool = find_pool_block_marker(block.transactions);
    w.begin_object();
    put_text(w, "bits", bits_text(block.header.bits));
    put_hash(w, "hash", chain.block_hash(height));
    put_number(w, "height", height);
    put_hash(w, "merkle_root", block.header.merkle_root);
    put_text(w, "miner_address", miner ? format_address(Address{chain.address_prefix(), *miner}) : "unknown");
    put_number(w, "nonce", block.header.nonce);
    put_bool(w, "pool_block", pool.has_value());
    if (pool) put_hash(w, "pool_id", *pool);
    else put_null(w, "pool_id");
    put_number(w, "reward_atoms", reward);
    put_amount(w, "reward_zav", reward);
    put_number(w, "time", block.header.time);
    put_number(w, "tx_count", block.transactions.size());
    w.end_object();
}

void explorer_blocks(JsonWriter& w, const Config& config, const ExplorerChain& chain, Paging paging) {
    const std::uint64_t total = chain.blocks().size();
    w.begin_object();
    w.key("blocks");
    w.begin_array();
    for (std::uint64_t i = 0; paging.offset < total && i < paging.limit && i < total - paging.offset; ++i)
        block_summary_json(w, chain, static_cast<std::uint32_t>(total - 1 - paging.offset - i));
    w.end_array();
    put_number(w, "limit", paging.limit);
    put_text(w, "network", config.network.name);
    put_number(w, "offset", paging.offset);
    put_number(w, "total", total);
    w.end_object();
}

Status explorer_block(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view id) {
    const std::uint64_t count = chain.blocks().size();
    std::optional<std::uint32_t> found;
    if (const auto number = decimal_number(id)) {
        if (*number >= count) return fail("block not found");
        found = static_cast<std::uint32_t>(*number);
    } else if (const auto hash = lowercase_hash(id)) {
        found = chain.find_block(*hash);
    }
    if (!found) return fail("block not found");

    const std::uint32_t height = *found;
    const Block& block = chain.blocks()[height];
    w.begin_object();
    put_number(w, "confirmations", confirmations(chain.tip_height(), height));
    put_hash(w, "hash", chain.block_hash(height));
    w.key("header");
    w.begin_object();
    put_text(w, "bits", bits_text(block.header.bits));
    put_hash(w, "merkle_root", block.header.merkle_root);
    put_number(w, "nonce", block.header.nonce);
    put_number(w, "time", block.header.time);
    put_number(w, "version", block.header.version);
    w.end_object();
    put_number(w, "height", height);
    put_text(w, "network", config.network.name);
    if (height + 1 >= count) put_null(w, "next");
    else put_hash(w, "next", chain.block_hash(height + 1));
    if (height == 0) put_null(w, "prev");
    else put_hash(w, "prev", chain.block_hash(height - 1));
    put_hash(w, "prev_block_hash", block.header.prev_block_hash);
    w.key("transactions");
    w.begin_array();
    for (std::uint32_t i = 0; i < block.transactions.size(); ++i)
        explorer_tx_json(w, config, chain, block.transactions[i], chain.txid(TxPlace{height, i}), height);
    w.end_array();
    put_number(w, "tx_count", block.transactions.size());
    w.end_object();
    return {};
}

void tx_output_json(JsonWriter& w, const Config& config, const ExplorerChain& chain, const Hash32& txid,
                    std::uint32_t vout, const TxOut& out) {
    const OutputRecords records = decode_output_records(config, out.script_pubkey);
    w.begin_object();
    put_address_or_null(w, "address", config.network.address_prefix, out.script_pubkey);
    put_pool_records(w, records);
    put_hex(w, "script_pubkey_hex", out.script_pubkey);
    const IndexedOutput* indexed = chain.output(OutPoint{txid, vout});
    if (indexed != nullptr && indexed->spender) {
        const TxPlace s = *indexed->spender;
        w.key("spent_by");
        w.begin_object();
        put_hash(w, "block_hash", chain.block_hash(s.height));
        put_number(w, "height", s.height);
        put_hash(w, "txid", chain.txid(s));
        w.end_object();
    } else {
        put_null(w, "spent_by");
    }
    put_number(w, "value_atoms", out.value);
    put_amount(w, "value_zav", out.value);
    put_number(w, "vout", vout);
    put_infusion_and_name_records(w, records);
    w.end_object();
}

void explorer_tx_json(JsonWriter& w, const Config& config, const ExplorerChain& chain, const Transaction& tx,
                      const Hash32& txid, std::optional<std::uint32_t> height) {
    const std::optional<PoolShare> pool_share = parse_pool_share(tx);
    std::uint64_t output_sum = 0;
    // Saturating: mempool transactions in chain.json are not re-validated.
    for (const TxOut& out : tx.outputs) output_sum = saturating_add(output_sum, out.value);
    const auto fee = tx_fee(chain, tx, output_sum);
    w.begin_object();
    put_bool(w, "coinbase", is_coinbase_form(tx));
    if (height) put_number(w, "confirmations", confirmations(chain.tip_height(), *height));
    else put_null(w, "confirmations");
    put_number_or_null(w, "fee_atoms", fee);
    if (fee) put_amount(w, "fee_zav", *fee);
    else put_null(w, "fee_zav");
    put_number_or_null(w, "height", height);
    put_number(w, "input_count", tx.inputs.size());
    w.key("inputs");
    w.begin_array();
    for (std::uint32_t i = 0; i < tx.inputs.size(); ++i) write_input(w, config, chain, tx, i, pool_share);
    w.end_array();
    put_number(w, "locktime", tx.locktime);
    put_number(w, "output_count", tx.outputs.size());
    put_number(w, "output_sum_atoms", output_sum);
    put_amount(w, "output_sum_zav", output_sum);
    w.key("outputs");
    w.begin_array();
    for (std::uint32_t v = 0; v < tx.outputs.size(); ++v) tx_output_json(w, config, chain, txid, v, tx.outputs[v]);
    w.end_array();
    w.key("pool_share");
    write_pool_share(w, pool_share);
    put_hex(w, "raw_hex", serialize_tx(tx));
    put_hash(w, "txid", txid);
    put_number(w, "version", tx.version);
    w.end_object();
}

Status explorer_tx(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view text) {
    const auto id = lowercase_hash(text);
    if (!id) return fail("transaction not found");
    if (const auto place = chain.find_tx(*id)) {
        w.begin_object();
        put_hash(w, "block_hash", chain.block_hash(place->height));
        put_number(w, "confirmations", confirmations(chain.tip_height(), place->height));
        put_number(w, "height", place->height);
        put_text(w, "network", config.network.name);
        put_text(w, "status", "confirmed");
        w.key("tx");
        explorer_tx_json(w, config, chain, chain.tx(*place), *id, place->height);
        w.end_object();
        return {};
    }
    const auto& ids = chain.mempool_txids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != *id) continue;
        w.begin_object();
        put_number(w, "confirmations", 0);
        put_text(w, "network", config.network.name);
        put_text(w, "status", "mempool");
        w.key("tx");
        explorer_tx_json(w, config, chain, chain.state().mempool[i], *id, std::nullopt);
        w.end_object();
        return {};
    }
    return fail("transaction not found");
}

Status explorer_address(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view text,
                        Paging paging) {
    const Address address = VOVE_TRY(parse_address(text));
    if (address.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    const P2pkhScript script = p2pkh_script_for_hash(address.hash160);

    static const AddressSummary kNothing;
    const AddressSummary* found = chain.address(text);
    const AddressSummary& s = found ? *found : kNothing;
    const std::uint32_t tip = chain.tip_height();
    const std::uint64_t spendable = s.balance_atoms > s.immature_atoms ? s.balance_atoms - s.immature_atoms : 0;

    w.begin_object();
    put_text(w, "address", text);
    put_number(w, "balance_atoms", s.balance_atoms);
    put_amount(w, "balance_zav", s.balance_atoms);
    put_number(w, "height", tip);

    w.key("history");
    w.begin_array();
    std::uint64_t history_total = 0;
    std::uint64_t shown = 0;
    // Mempool payments come first, in admission and output order; they
    // change no sum, and are matched by script, whatever case was typed.
    const auto& mempool = chain.state().mempool;
    const auto& mempool_ids = chain.mempool_txids();
    for (std::size_t t = 0; t < mempool.size(); ++t) {
        for (std::uint32_t v = 0; v < mempool[t].outputs.size(); ++v) {
            const TxOut& out = mempool[t].outputs[v];
            if (!std::ranges::equal(out.script_pubkey, script)) continue;
            ++history_total;
            if (history_total <= paging.offset || shown >= paging.limit) continue;
            ++shown;
            w.begin_object();
            put_null(w, "height");
            put_text(w, "kind", "mempool_received");
            put_hash(w, "txid", mempool_ids[t]);
            put_number(w, "value_atoms", out.value);
            put_amount(w, "value_zav", out.value);
            put_number(w, "vout", v);
            w.end_object();
        }
    }
    const std::uint64_t chain_start = paging.offset > history_total ? paging.offset - history_total : 0;
    for (std::uint64_t i = chain_start; i < s.history.size() && shown < paging.limit; ++i, ++shown) {
        const AddressEvent& e = s.history[i];
        w.begin_object();
        put_hash(w, "block_hash", chain.block_hash(e.height));
        if (!e.spent) put_bool(w, "coinbase", e.coinbase);
        put_number(w, "height", e.height);
        put_text(w, "kind", e.spent ? "spent" : "received");
        if (e.spent) put_text(w, "spent_outpoint", outpoint_text(e.outpoint));
        put_hash(w, "txid", chain.txid(e.tx));
        put_number(w, "value_atoms", e.value);
        put_amount(w, "value_zav", e.value);
        if (!e.spent) put_number(w, "vout", e.outpoint.vout);
        w.end_object();
    }
    history_total += s.history.size();
    w.end_array();

    put_number(w, "history_total", history_total);
    put_number(w, "immature_atoms", s.immature_atoms);
    put_amount(w, "immature_zav", s.immature_atoms);
    put_number(w, "limit", paging.limit);
    put_text(w, "network", config.network.name);
    put_number(w, "offset", paging.offset);
    put_number(w, "received_atoms", s.received_atoms);
    put_amount(w, "received_zav", s.received_atoms);
    put_number(w, "spendable_atoms", spendable);
    put_amount(w, "spendable_zav", spendable);
    put_number(w, "spent_atoms", s.spent_atoms);
    put_amount(w, "spent_zav", s.spent_atoms);
    put_number(w, "utxo_count", s.coins.size());
    w.key("utxos");
    w.begin_array();
    for (std::size_t i = 0; i < s.coins.size() && i < kMaxCoinsShown; ++i) {
        const AddressEvent& c = s.coins[i];
        const std::uint32_t age = tip >= c.height ? tip - c.height : 0;
        w.begin_object();
        put_bool(w, "coinbase", c.coinbase);
        put_number(w, "height", c.height);
        put_bool(w, "mature", !c.coinbase || age >= config.consensus.coinbase_maturity);
        put_text(w, "outpoint", outpoint_text(c.outpoint));
        put_hash(w, "txid", c.outpoint.txid);
        put_number(w, "value_atoms", c.value);
        put_amount(w, "value_zav", c.value);
        put_number(w, "vout", c.outpoint.vout);
        w.end_object();
    }
    w.end_array();
    w.key("zns_names");
    write_zns_names(w, config, chain, text);
    w.end_object();
    return {};
}

void explorer_mempool(JsonWriter& w, const Config& config, const ExplorerChain& chain) {
    const auto& mempool = chain.state().mempool;
    const auto& ids = chain.mempool_txids();
    w.begin_object();
    put_number(w, "count", mempool.size());
    put_text(w, "network", config.network.name);
    w.key("transactions");
    w.begin_array();
    for (std::size_t i = 0; i < mempool.size(); ++i) explorer_tx_json(w, config, chain, mempool[i], ids[i], std::nullopt);
    w.end_array();
    w.end_object();
}

void explorer_summary(JsonWriter& w, const Config& config, const ExplorerChain& chain,
                      const std::optional<PeerCounts>& peers) {
    const std::uint32_t tip = chain.tip_height();
    const std::size_t count = chain.blocks().size();
    const ChainFigures& figures = chain.figures();
    const bool mainnet = config.is_mainnet();
    const bool pools_enabled = config.features.pooled_mining_enabled && config.pools.enabled;
    const auto infusion = replay_infusion_state(config, chain.features());
    const auto registry = replay_pool_registry(config, chain.features());

    w.begin_object();
    w.key("best_blocks");
    w.begin_array();
    for (std::size_t i = 0; i < std::min(kBestBlocks, count); ++i)
        block_summary_json(w, chain, static_cast<std::uint32_t>(count - 1 - i));
    w.end_array();
    put_hash(w, "bestblockhash", chain.tip_hash());
    put_number(w, "confirmed_txs", figures.confirmed_txs);
    put_number(w, "halving_interval", config.consensus.subsidy_halving_interval);
    put_number(w, "height", tip);
    put_amount(w, "initial_subsidy_zav", config.consensus.initial_subsidy_atoms);
    put_number(w, "mempooltx", chain.state().mempool.size());
    put_text(w, "network", config.network.name);
    if (peers) {
        w.key("peer_snapshot");
        w.begin_object();
        put_number(w, "known_peers", peers->known_peers);
        put_number(w, "reachable_peers", peers->reachable_peers);
        w.end_object();
    } else {
        put_null(w, "peer_snapshot");
    }
    put_number(w, "pools_activation_height", config.pools.activation_height);
    put_number(w, "pools_count", registry ? registry->pools.size() : 0);
    put_bool(w, "pools_enabled", pools_enabled);
    put_text(w, "pools_protocol_address", config.pools.protocol_address);
    put_text(w, "pools_protocol_name", config.pools.protocol_name);
    put_number(w, "supply_atoms", figures.supply_atoms);
    put_amount(w, "supply_zav", figures.supply_atoms);
    put_number(w, "target_spacing_secs", config.consensus.target_spacing_secs);
    put_text(w, "total_work_hex", figures.total_work_hex);
    put_number(w, "utxo_count", figures.utxo_count);
    if (infusion) {
        const InfusionState& state = *infusion;
        const bool active = mainnet && config.yov.enabled && config.features.yov_native_coin_enabled &&
                            tip != kNoHeight && tip + 1 >= kMainnetForkHeights.infusion;
        w.key("zav_yov_infusion");
        w.begin_object();
        put_number(w, "activation_height", fork_heights(config).infusion);
        put_text(w, "active_infused_yov", format_yov_amount(state.active_infused_yov_units));
        put_text(w, "active_infused_yov_units", format_u128(state.active_infused_yov_units));
        put_bool(w, "active_next_block", active);
        put_text(w, "lifetime_infused_yov", format_yov_amount(state.lifetime_infused_yov_units));
        put_text(w, "lifetime_infused_yov_units", format_u128(state.lifetime_infused_yov_units));
        put_amount(w, "melted_zav", state.melted_zav_atoms);
        put_number(w, "melted_zav_atoms", state.melted_zav_atoms);
        put_number(w, "sale_reserve_lock_height", fork_heights(config).sale_reserve_lock);
        put_amount(w, "true_max_zav", state.true_max_zav_atoms);
        put_number(w, "true_max_zav_atoms", state.true_max_zav_atoms);
        put_text(w, "units_per_zav_atom", format_u128(state.units_per_zav_atom));
        put_text(w, "yov_per_zav", format_yov_amount(units_per_whole_zav(state)));
        w.end_object();
    } else {
        put_null(w, "zav_yov_infusion");
    }
    put_number(w, "zns_activation_height", config.zns.activation_height);
    put_number(w, "zns_count", zns_count(config, chain));
    put_number(w, "zns_miner_split_activation_height", config.zns.miner_split_activation_height);
    put_text(w, "zns_protocol_address", config.zns.protocol_address);
    put_text(w, "zns_protocol_name", config.zns.protocol_name);
    w.end_object();
}

Status explorer_search(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view query) {
    const auto not_found = [&] {
        w.begin_object();
        put_text(w, "query", query);
        put_text(w, "type", "not_found");
        w.end_object();
        return Status{};
    };
    if (query.empty()) return fail("empty search query");
    if (query.size() >= 4 && to_ascii_lower(query.substr(query.size() - 4)) == ".zav") {
        const std::string canonical = VOVE_TRY(validate_zns_name(query, config.zns.max_label_chars));
        std::optional<NameRegistry> registry;
        const NameRecord* record = VOVE_TRY(find_name(config, chain, canonical, registry));
        if (record == nullptr) return not_found();
        w.begin_object();
        put_text(w, "address", record->address);
        put_number(w, "height", record->height);
        put_text(w, "name", record->name);
        put_hash(w, "txid", record->txid);
        put_text(w, "type", "zns");
        w.end_object();
        return {};
    }
    if (auto address = parse_address(query); address && address->prefix == config.network.address_prefix) {
        w.begin_object();
        put_text(w, "address", query);
        put_text(w, "type", "address");
        w.end_object();
        return {};
    }
    const auto block_found = [&](std::uint32_t height) {
        w.begin_object();
        put_hash(w, "hash", chain.block_hash(height));
        put_number(w, "height", height);
        put_text(w, "type", "block");
        w.end_object();
        return Status{};
    };
    if (const auto number = decimal_number(query); number && *number < chain.blocks().size())
        return block_found(static_cast<std::uint32_t>(*number));
    // Hex of either case passes this gate, but only the lowercase form can
    // equal a hash or txid.
    if (is_hex64(query)) {
        if (const auto id = lowercase_hash(query)) {
            const auto block = chain.find_block(*id);
            const auto place = chain.find_tx(*id);
            // The lower block wins; at one height the block hash is tested
            // before its transactions.
            if (block && (!place || *block <= place->height)) return block_found(*block);
            if (place) {
                w.begin_object();
                put_hash(w, "block_hash", chain.block_hash(place->height));
                put_number(w, "height", place->height);
                put_hash(w, "txid", *id);
                put_text(w, "type", "tx");
                w.end_object();
                return {};
            }
            const auto& ids = chain.mempool_txids();
            if (std::ranges::find(ids, *id) != ids.end()) {
                w.begin_object();
                put_text(w, "status", "mempool");
                put_hash(w, "txid", *id);
                put_text(w, "type", "tx");
                w.end_object();
                return {};
            }
        }
    }
    return not_found();
}

Status explorer_names(JsonWriter& w, const Config& config, const ExplorerChain& chain, Paging paging) {
    const auto& registered = chain.registered_names();
    if (!registered) return std::unexpected(registered.error());
    const NameRegistry registry = VOVE_TRY(build_name_registry(config, *registered));
    const std::vector<NameRecord> records = registry.sorted_records();
    w.begin_object();
    put_number(w, "activation_height", config.zns.activation_height);
    put_number(w, "height", chain.tip_height());
    put_number(w, "limit", paging.limit);
    w.key("names");
    w.begin_array();
    for (std::uint64_t i = paging.offset, shown = 0; i < records.size() && shown < paging.limit; ++i, ++shown) {
        const NameRecord& r = records[i];
        w.begin_object();
        put_text(w, "address", r.address);
        put_number(w, "height", r.height);
        put_text(w, "name", r.name);
        put_number(w, "price_atoms", r.price_atoms);
        put_amount(w, "price_zav", r.price_atoms);
        put_hash(w, "txid", r.txid);
        w.end_object();
    }
    w.end_array();
    put_text(w, "network", config.network.name);
    put_number(w, "offset", paging.offset);
    put_number(w, "total", records.size());
    w.end_object();
    return {};
}

Status explorer_name(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view text) {
    const std::string canonical = VOVE_TRY(validate_zns_name(text, config.zns.max_label_chars));
    // Priced before the lookup: a price that overflows fails the view even
    // for a registered name.
    const std::uint64_t price = VOVE_TRY(zns_price(config.zns, canonical));
    std::optional<NameRegistry> registry;
    const NameRecord* record = VOVE_TRY(find_name(config, chain, canonical, registry));
    w.begin_object();
    if (record != nullptr) {
        put_text(w, "address", record->address);
        put_bool(w, "found", true);
        put_number(w, "height", record->height);
        put_text(w, "name", record->name);
        put_number(w, "price_atoms", record->price_atoms);
        put_amount(w, "price_zav", record->price_atoms);
        put_hash(w, "txid", record->txid);
    } else {
        const std::uint64_t next_height = static_cast<std::uint64_t>(chain.tip_height()) + 1;
        put_number(w, "activation_height", config.zns.activation_height);
        put_bool(w, "available_after_activation", next_height >= config.zns.activation_height);
        put_bool(w, "found", false);
        put_text(w, "name", canonical);
        put_number(w, "price_atoms", price);
        put_amount(w, "price_zav", price);
    }
    w.end_object();
    return {};
}

Result<json> explorer_pools(const Config& config, const ExplorerChain& chain, Paging paging) {
    const PoolRegistry& registry = *VOVE_TRY(folded_pool_registry(chain.features()));
    const ShareWindow& window = chain.features().get<PoolFold>().window;
    const std::vector<const PoolRecord*> sorted = sorted_pools(registry);
    json pools = json::array();
    for (std::uint64_t i = paging.offset; i < sorted.size() && pools.size() < paging.limit; ++i)
        pools.push_back(pool_to_json(window, *sorted[i]));
    return paging_fields(json{{"network", config.network.name},
                              {"height", chain.tip_height()},
                              {"activation_height", config.pools.activation_height},
                              {"protocol_name", config.pools.protocol_name},
                              {"protocol_address", config.pools.protocol_address},
                              {"total", sorted.size()},
                              {"pools", std::move(pools)}},
                         paging);
}

Result<json> explorer_pool(const Config& config, const ExplorerChain& chain, std::string_view text) {
    const Hash32 id = VOVE_TRY(parse_hash32(text));
    const PoolRecord* pool = VOVE_TRY(find_pool_record(config, chain.features(), id));
    if (pool == nullptr) return fail("pool not found");
    const ShareWindow& window = chain.features().get<PoolFold>().window;
    return json{{"network", config.network.name},
                {"height", chain.tip_height()},
                {"pool", pool_to_json(window, *pool)},
                {"scores", pool_scores_json(window, id)},
                {"pplns_window_blocks", config.pools.share_window_blocks}};
}

}  // namespace vove
