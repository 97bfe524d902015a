#include "config/config.h"
#include "explorer/views.h"

#include <algorithm>
#include <limits>

#include "assets/infusion_state.h"
#include "assets/yov_amount.h"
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
constexpr std::uint32_t kSaleReserveLockHeight = 16666;
constexpr std::size_t kMaxCoinsShown = 100;
constexpr std::size_t kBestBlocks = 10;


std::string hex_of(std::span<const std::uint8_t> bytes) { return encode_hex(bytes); }

std::string outpoint_text(const OutPoint& o) { return cat(hash_to_hex(o.txid), ":", o.vout); }

std::string bits_text(std::uint32_t bits) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xf];
    return out;
}

json address_or_null(const std::string& prefix, std::span<const std::uint8_t> script) {
    const auto hash = p2pkh_script_hash(script);
    if (!hash) return nullptr;
    return format_address(Address{prefix, *hash});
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

json input_json(const Config& config, const ExplorerChain& chain, const Transaction& tx, std::uint32_t vin,
                const json& pool_share) {
    const TxIn& in = tx.inputs[vin];
    json object = {{"vin", vin},
                   {"sequence", in.sequence},
                   {"signature_script_hex", hex_of(in.signature_script)}};
    if (is_pool_share_tx(tx)) {
        object["coinbase"] = false;
        object["pool_share"] = pool_share;
        return object;
    }
    if (in.previous_output.is_null()) {
        object["coinbase"] = true;
        return object;
    }
    object["coinbase"] = false;
    object["previous_output"] = outpoint_text(in.previous_output);
    object["prev_txid"] = hash_to_hex(in.previous_output.txid);
    object["prev_vout"] = in.previous_output.vout;
    object["prev_value_atoms"] = nullptr;
    object["prev_value_zav"] = nullptr;
    object["prev_address"] = nullptr;
    if (const IndexedOutput* prev = chain.output(in.previous_output)) {
        const TxOut& out = chain.tx(prev->place).outputs[prev->vout];
        object["prev_value_atoms"] = out.value;
        object["prev_value_zav"] = amount_to_display_string(out.value);
        object["prev_address"] = address_or_null(config.network.address_prefix, out.script_pubkey);
    }
    return object;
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

json tx_envelope(const Config& config) { return json{{"network", config.network.name}}; }

// A height as typed: an optional "+", then decimal digits, below 2^64.
std::optional<std::uint64_t> decimal_number(std::string_view text) {
    auto parsed = parse_unsigned<std::uint64_t>(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

json explorer_index(const Config& config) {
    return json{{"service", "Zavon Coin Explorer API"},
                {"version", "1.5.1"},
                {"network", config.network.name},
                {"endpoints",
                 {"/api/v1/summary", "/api/v1/blocks?limit=25&offset=0", "/api/v1/block/<height-or-hash>",
                  "/api/v1/tx/<txid>", "/api/v1/address/<address>?limit=25&offset=0",
                  "/api/v1/search?q=<height|hash|txid|address>", "/api/v1/mempool",
                  "/api/v1/zns?limit=25&offset=0", "/api/v1/zns/<name.zav>", "/api/v1/resolve/<name.zav>",
                  "/api/v1/pools?limit=25&offset=0", "/api/v1/pool/<pool-id>"}}};
}

json explorer_health(const Config& config, const ExplorerChain& chain) {
    return json{{"ok", true},
                {"network", config.network.name},
                {"height", chain.tip_height()},
                {"bestblockhash", hash_to_hex(chain.tip_hash())}};
}

json block_summary_json(const ExplorerChain& chain, std::uint32_t height) {
    const Block& block = chain.blocks()[height];
    std::uint64_t reward = 0;
    json miner = "unknown";
    if (!block.transactions.empty()) {
        const Transaction& coinbase = block.transactions.front();
        // Plain addition: a coinbase that passed the block rules pays at most
        // the subsidy and fees.
        for (const auto& out : coinbase.outputs) reward += out.value;
        if (!coinbase.outputs.empty()) {
            json address = address_or_null(chain.address_prefix(), coinbase.outputs.front().script_pubkey);
            if (!address.is_null()) miner = std::move(address);
        }
    }
    const auto pool = find_pool_block_marker(block.transactions);
    return json{{"height", height},
                {"hash", hash_to_hex(chain.block_hash(height))},
                {"time", block.header.time},
                {"tx_count", block.transactions.size()},
                {"reward_atoms", reward},
                {"reward_zav", amount_to_display_string(reward)},
                {"miner_address", std::move(miner)},
                {"pool_block", pool.has_value()},
                {"pool_id", pool ? json(hash_to_hex(*pool)) : json(nullptr)},
                {"bits", bits_text(block.header.bits)},
                {"nonce", block.header.nonce},
                {"merkle_root", hash_to_hex(block.header.merkle_root)}};
}

json explorer_blocks(const Config& config, const ExplorerChain& chain, Paging paging) {
    const std::uint64_t total = chain.blocks().size();
    json blocks = json::array();
    for (std::uint64_t i = 0; paging.offset < total && i < paging.limit && i < total - paging.offset; ++i)
        blocks.push_back(block_summary_json(chain, static_cast<std::uint32_t>(total - 1 - paging.offset - i)));
    return paging_fields(json{{"network", config.network.name}, {"total", total}, {"blocks", std::move(blocks)}},
                         paging);
}

Result<json> explorer_block(const Config& config, const ExplorerChain& chain, std::string_view id) {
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
    json transactions = json::array();
    for (std::uint32_t i = 0; i < block.transactions.size(); ++i)
        transactions.push_back(
            explorer_tx_json(config, chain, block.transactions[i], chain.txid(TxPlace{height, i}), height));
    return json{{"network", config.network.name},
                {"height", height},
                {"hash", hash_to_hex(chain.block_hash(height))},
                {"prev_block_hash", hash_to_hex(block.header.prev_block_hash)},
                {"prev", height == 0 ? json(nullptr) : json(hash_to_hex(chain.block_hash(height - 1)))},
                {"next", height + 1 >= count ? json(nullptr) : json(hash_to_hex(chain.block_hash(height + 1)))},
                {"confirmations", confirmations(chain.tip_height(), height)},
                {"header",
                 {{"version", block.header.version},
                  {"merkle_root", hash_to_hex(block.header.merkle_root)},
                  {"time", block.header.time},
                  {"bits", bits_text(block.header.bits)},
                  {"nonce", block.header.nonce}}},
                {"tx_count", block.transactions.size()},
                {"transactions", std::move(transactions)}};
}

json tx_output_json(const Config& config, const ExplorerChain& chain, const Hash32& txid, std::uint32_t vout,
                    const TxOut& out) {
    json object = output_records_json(config, out.script_pubkey);
    object["vout"] = vout;
    object["value_atoms"] = out.value;
    object["value_zav"] = amount_to_display_string(out.value);
    object["address"] = address_or_null(config.network.address_prefix, out.script_pubkey);
    object["script_pubkey_hex"] = hex_of(out.script_pubkey);
    object["spent_by"] = nullptr;
    const IndexedOutput* indexed = chain.output(OutPoint{txid, vout});
    if (indexed != nullptr && indexed->spender) {
        const TxPlace s = *indexed->spender;
        object["spent_by"] = json{{"txid", hash_to_hex(chain.txid(s))},
                                  {"height", s.height},
                                  {"block_hash", hash_to_hex(chain.block_hash(s.height))}};
    }
    return object;
}

json explorer_tx_json(const Config& config, const ExplorerChain& chain, const Transaction& tx, const Hash32& txid,
                      std::optional<std::uint32_t> height) {
    const json pool_share = pool_share_json(config, tx);
    json outputs = json::array();
    std::uint64_t output_sum = 0;
    for (std::uint32_t v = 0; v < tx.outputs.size(); ++v) {
        outputs.push_back(tx_output_json(config, chain, txid, v, tx.outputs[v]));
        // Saturating: mempool transactions in chain.json are not re-validated.
        output_sum = saturating_add(output_sum, tx.outputs[v].value);
    }
    json inputs = json::array();
    for (std::uint32_t i = 0; i < tx.inputs.size(); ++i) inputs.push_back(input_json(config, chain, tx, i, pool_share));
    const auto fee = tx_fee(chain, tx, output_sum);
    return json{{"txid", hash_to_hex(txid)},
                {"version", tx.version},
                {"locktime", tx.locktime},
                {"coinbase", is_coinbase_form(tx)},
                {"pool_share", pool_share},
                {"height", height ? json(*height) : json(nullptr)},
                {"confirmations", height ? json(confirmations(chain.tip_height(), *height)) : json(nullptr)},
                {"input_count", tx.inputs.size()},
                {"output_count", tx.outputs.size()},
                {"output_sum_atoms", output_sum},
                {"output_sum_zav", amount_to_display_string(output_sum)},
                {"fee_atoms", fee ? json(*fee) : json(nullptr)},
                {"fee_zav", fee ? json(amount_to_display_string(*fee)) : json(nullptr)},
                {"inputs", std::move(inputs)},
                {"outputs", std::move(outputs)},
                {"raw_hex", hex_of(serialize_tx(tx))}};
}

Result<json> explorer_tx(const Config& config, const ExplorerChain& chain, std::string_view text) {
    const auto id = lowercase_hash(text);
    if (!id) return fail("transaction not found");
    if (const auto place = chain.find_tx(*id)) {
        json out = tx_envelope(config);
        out["status"] = "confirmed";
        out["height"] = place->height;
        out["block_hash"] = hash_to_hex(chain.block_hash(place->height));
        out["confirmations"] = confirmations(chain.tip_height(), place->height);
        out["tx"] = explorer_tx_json(config, chain, chain.tx(*place), *id, place->height);
        return out;
    }
    const auto& ids = chain.mempool_txids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != *id) continue;
        json out = tx_envelope(config);
        out["status"] = "mempool";
        out["confirmations"] = 0;
        out["tx"] = explorer_tx_json(config, chain, chain.state().mempool[i], *id, std::nullopt);
        return out;
    }
    return fail("transaction not found");
}

Result<json> explorer_address(const Config& config, const ExplorerChain& chain, std::string_view text,
                              Paging paging) {
    const Address address = VOVE_TRY(parse_address(text));
    if (address.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    const P2pkhScript script = p2pkh_script_for_hash(address.hash160);

    json history = json::array();
    std::uint64_t history_total = 0;
    // Mempool payments come first, in admission and output order; they
    // change no sum, and are matched by script, whatever case was typed.
    const auto& mempool = chain.state().mempool;
    const auto& mempool_ids = chain.mempool_txids();
    for (std::size_t t = 0; t < mempool.size(); ++t) {
        for (std::uint32_t v = 0; v < mempool[t].outputs.size(); ++v) {
            const TxOut& out = mempool[t].outputs[v];
            if (!std::ranges::equal(out.script_pubkey, script)) continue;
            ++history_total;
            if (history_total <= paging.offset || history.size() >= paging.limit) continue;
            history.push_back(json{{"kind", "mempool_received"},
                                   {"height", nullptr},
                                   {"txid", hash_to_hex(mempool_ids[t])},
                                   {"vout", v},
                                   {"value_atoms", out.value},
                                   {"value_zav", amount_to_display_string(out.value)}});
        }
    }

    static const AddressSummary kNothing;
    const AddressSummary* found = chain.address(text);
    const AddressSummary& s = found ? *found : kNothing;
    const std::uint64_t chain_start = paging.offset > history_total ? paging.offset - history_total : 0;
    for (std::uint64_t i = chain_start; i < s.history.size() && history.size() < paging.limit; ++i) {
        const AddressEvent& e = s.history[i];
        json entry = {{"kind", e.spent ? "spent" : "received"},
                      {"height", e.height},
                      {"txid", hash_to_hex(chain.txid(e.tx))},
                      {"value_atoms", e.value},
                      {"value_zav", amount_to_display_string(e.value)},
                      {"block_hash", hash_to_hex(chain.block_hash(e.height))}};
        if (e.spent) {
            entry["spent_outpoint"] = outpoint_text(e.outpoint);
        } else {
            entry["vout"] = e.outpoint.vout;
            entry["coinbase"] = e.coinbase;
        }
        history.push_back(std::move(entry));
    }
    history_total += s.history.size();

    const std::uint32_t tip = chain.tip_height();
    json utxos = json::array();
    for (std::size_t i = 0; i < s.coins.size() && i < kMaxCoinsShown; ++i) {
        const AddressEvent& c = s.coins[i];
        const std::uint32_t age = tip >= c.height ? tip - c.height : 0;
        utxos.push_back(json{{"outpoint", outpoint_text(c.outpoint)},
                             {"txid", hash_to_hex(c.outpoint.txid)},
                             {"vout", c.outpoint.vout},
                             {"height", c.height},
                             {"value_atoms", c.value},
                             {"value_zav", amount_to_display_string(c.value)},
                             {"coinbase", c.coinbase},
                             {"mature", !c.coinbase || age >= config.consensus.coinbase_maturity}});
    }
    const std::uint64_t spendable = s.balance_atoms > s.immature_atoms ? s.balance_atoms - s.immature_atoms : 0;
    json out = {{"network", config.network.name},
                {"address", std::string(text)},
                {"height", tip},
                {"received_atoms", s.received_atoms},
                {"received_zav", amount_to_display_string(s.received_atoms)},
                {"spent_atoms", s.spent_atoms},
                {"spent_zav", amount_to_display_string(s.spent_atoms)},
                {"balance_atoms", s.balance_atoms},
                {"balance_zav", amount_to_display_string(s.balance_atoms)},
                {"spendable_atoms", spendable},
                {"spendable_zav", amount_to_display_string(spendable)},
                {"immature_atoms", s.immature_atoms},
                {"immature_zav", amount_to_display_string(s.immature_atoms)},
                {"zns_names", zns_names_json(config, chain, text)},
                {"utxo_count", s.coins.size()},
                {"utxos", std::move(utxos)},
                {"history_total", history_total},
                {"history", std::move(history)}};
    return paging_fields(std::move(out), paging);
}

json explorer_mempool(const Config& config, const ExplorerChain& chain) {
    const auto& mempool = chain.state().mempool;
    const auto& ids = chain.mempool_txids();
    json transactions = json::array();
    for (std::size_t i = 0; i < mempool.size(); ++i)
        transactions.push_back(explorer_tx_json(config, chain, mempool[i], ids[i], std::nullopt));
    return json{{"network", config.network.name}, {"count", mempool.size()}, {"transactions", std::move(transactions)}};
}

json explorer_summary(const Config& config, const ExplorerChain& chain, const std::optional<PeerCounts>& peers) {
    const std::uint32_t tip = chain.tip_height();
    const std::size_t count = chain.blocks().size();
    json best = json::array();
    for (std::size_t i = 0; i < std::min(kBestBlocks, count); ++i)
        best.push_back(block_summary_json(chain, static_cast<std::uint32_t>(count - 1 - i)));

    const ChainFigures& figures = chain.figures();
    const bool mainnet = config.is_mainnet();
    const bool pools_enabled = config.features.pooled_mining_enabled && config.pools.enabled;

    json infusion = nullptr;
    std::uint64_t pools_count = 0;
    if (auto state = replay_infusion_state(config, chain.features())) {
        const bool active = mainnet && config.yov.enabled && config.features.yov_native_coin_enabled &&
                            tip != kNoHeight && tip + 1 >= kInfusionActivationHeight;
        infusion = {{"activation_height", mainnet ? kInfusionActivationHeight : kNoHeight},
                    {"sale_reserve_lock_height", mainnet ? kSaleReserveLockHeight : kNoHeight},
                    {"active_next_block", active},
                    {"melted_zav_atoms", state->melted_zav_atoms},
                    {"melted_zav", amount_to_display_string(state->melted_zav_atoms)},
                    {"true_max_zav_atoms", state->true_max_zav_atoms},
                    {"true_max_zav", amount_to_display_string(state->true_max_zav_atoms)},
                    {"lifetime_infused_yov_units", format_u128(state->lifetime_infused_yov_units)},
                    {"lifetime_infused_yov", format_yov_amount(state->lifetime_infused_yov_units)},
                    {"active_infused_yov_units", format_u128(state->active_infused_yov_units)},
                    {"active_infused_yov", format_yov_amount(state->active_infused_yov_units)},
                    {"units_per_zav_atom", format_u128(state->units_per_zav_atom)},
                    {"yov_per_zav", format_yov_amount(units_per_whole_zav(*state))}};
    }
    if (auto registry = replay_pool_registry(config, chain.features())) pools_count = registry->pools.size();

    json peer_snapshot = nullptr;
    if (peers) peer_snapshot = {{"known_peers", peers->known_peers}, {"reachable_peers", peers->reachable_peers}};

    return json{{"network", config.network.name},
                {"height", tip},
                {"bestblockhash", hash_to_hex(chain.tip_hash())},
                {"total_work_hex", figures.total_work_hex},
                {"mempooltx", chain.state().mempool.size()},
                {"confirmed_txs", figures.confirmed_txs},
                {"utxo_count", figures.utxo_count},
                {"supply_atoms", figures.supply_atoms},
                {"supply_zav", amount_to_display_string(figures.supply_atoms)},
                {"zav_yov_infusion", std::move(infusion)},
                {"target_spacing_secs", config.consensus.target_spacing_secs},
                {"initial_subsidy_zav", amount_to_display_string(config.consensus.initial_subsidy_atoms)},
                {"halving_interval", config.consensus.subsidy_halving_interval},
                {"best_blocks", std::move(best)},
                {"zns_count", zns_count(config, chain)},
                {"zns_activation_height", config.zns.activation_height},
                {"zns_miner_split_activation_height", config.zns.miner_split_activation_height},
                {"zns_protocol_name", config.zns.protocol_name},
                {"zns_protocol_address", config.zns.protocol_address},
                {"pools_enabled", pools_enabled},
                {"pools_activation_height", config.pools.activation_height},
                {"pools_protocol_name", config.pools.protocol_name},
                {"pools_protocol_address", config.pools.protocol_address},
                {"pools_count", pools_count},
                {"peer_snapshot", std::move(peer_snapshot)}};
}

Result<json> explorer_search(const Config& config, const ExplorerChain& chain, std::string_view query) {
    if (query.empty()) return fail("empty search query");
    if (query.size() >= 4 && to_ascii_lower(query.substr(query.size() - 4)) == ".zav") {
        auto record = VOVE_TRY(lookup_name_json(config, chain, query));
        if (record.is_null()) return json{{"type", "not_found"}, {"query", std::string(query)}};
        record["type"] = "zns";
        return record;
    }
    if (auto address = parse_address(query); address && address->prefix == config.network.address_prefix)
        return json{{"type", "address"}, {"address", std::string(query)}};
    if (const auto number = decimal_number(query); number && *number < chain.blocks().size()) {
        const auto height = static_cast<std::uint32_t>(*number);
        return json{{"type", "block"}, {"height", height}, {"hash", hash_to_hex(chain.block_hash(height))}};
    }
    // Hex of either case passes this gate, but only the lowercase form can
    // equal a hash or txid.
    if (is_hex64(query)) {
        if (const auto id = lowercase_hash(query)) {
            const auto block = chain.find_block(*id);
            const auto place = chain.find_tx(*id);
            // The lower block wins; at one height the block hash is tested
            // before its transactions.
            if (block && (!place || *block <= place->height))
                return json{{"type", "block"}, {"height", *block}, {"hash", std::string(query)}};
            if (place)
                return json{{"type", "tx"},
                            {"txid", std::string(query)},
                            {"height", place->height},
                            {"block_hash", hash_to_hex(chain.block_hash(place->height))}};
            const auto& ids = chain.mempool_txids();
            if (std::ranges::find(ids, *id) != ids.end())
                return json{{"type", "tx"}, {"txid", std::string(query)}, {"status", "mempool"}};
        }
    }
    return json{{"type", "not_found"}, {"query", std::string(query)}};
}

Result<json> explorer_names(const Config& config, const ExplorerChain& chain, Paging paging) {
    const auto& registered = chain.registered_names();
    if (!registered) return std::unexpected(registered.error());
    const NameRegistry registry = VOVE_TRY(build_name_registry(config, *registered));
    const std::vector<NameRecord> records = registry.sorted_records();
    json names = json::array();
    for (std::uint64_t i = paging.offset; i < records.size() && names.size() < paging.limit; ++i) {
        const NameRecord& r = records[i];
        names.push_back(json{{"name", r.name},
                             {"address", r.address},
                             {"height", r.height},
                             {"txid", hash_to_hex(r.txid)},
                             {"price_atoms", r.price_atoms},
                             {"price_zav", amount_to_display_string(r.price_atoms)}});
    }
    return paging_fields(json{{"network", config.network.name},
                              {"height", chain.tip_height()},
                              {"activation_height", config.zns.activation_height},
                              {"total", records.size()},
                              {"names", std::move(names)}},
                         paging);
}

Result<json> explorer_name(const Config& config, const ExplorerChain& chain, std::string_view text) {
    const std::string canonical = VOVE_TRY(validate_zns_name(text, config.zns.max_label_chars));
    // Priced before the lookup: a price that overflows fails the view even
    // for a registered name.
    const std::uint64_t price = VOVE_TRY(zns_price(config.zns, canonical));
    std::optional<NameRegistry> registry;
    const NameRecord* record = VOVE_TRY(find_name(config, chain, canonical, registry));
    if (record != nullptr)
        return json{{"found", true},
                    {"name", record->name},
                    {"address", record->address},
                    {"height", record->height},
                    {"txid", hash_to_hex(record->txid)},
                    {"price_atoms", record->price_atoms},
                    {"price_zav", amount_to_display_string(record->price_atoms)}};
    const std::uint64_t next_height = static_cast<std::uint64_t>(chain.tip_height()) + 1;
    return json{{"found", false},
                {"name", canonical},
                {"available_after_activation", next_height >= config.zns.activation_height},
                {"activation_height", config.zns.activation_height},
                {"price_atoms", price},
                {"price_zav", amount_to_display_string(price)}};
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
