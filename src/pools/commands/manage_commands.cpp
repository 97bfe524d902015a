// The pool management commands: pool-create, pool-top-up, pool-rename and
// pool-set-commission. Each builds one marker transaction from the wallet,
// checks it against the pool rules at the next height, admits and saves it,
// records and relays it, and prints one JSON object.

#include <limits>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/node_services.h"
#include "pools/commands/commands.h"
#include "pools/fold.h"
#include "pools/hooks.h"
#include "pools/records.h"
#include "pools/registry.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "util/text.h"
#include "wallet/coins.h"
#include "wallet/commands.h"
#include "wallet/outbox.h"
#include "wallet/payments.h"
#include "wallet/signing.h"
#include "wallet/wallet_file.h"

namespace vove {
namespace {

Status check_money(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return {};
}

Result<std::uint64_t> checked_sum(std::initializer_list<std::uint64_t> terms, std::string_view overflow) {
    std::uint64_t sum = 0;
    for (const std::uint64_t term : terms)
        if (__builtin_add_overflow(sum, term, &sum)) return fail(std::string(overflow));
    return sum;
}

// Both switches, then the height.
Status check_pool_gate(const Config& config, std::uint32_t next_height) {
    if (!pooled_mining_enabled(config)) return fail(std::string(kPooledMiningDisabled));
    if (next_height < config.pools.activation_height)
        return fail(cat("pooled mining activates at block #", config.pools.activation_height));
    return {};
}

// The wallet's coins up to `target`, passing over those the mempool already
// spends (a second command before the next block takes other coins rather
// than being refused as a double spend); only coins paying `required` when
// given. Too little is reported with the command's own message.
Result<CoinSelection> select_pool_coins(const WalletFile& wallet, const ChainState& chain,
                                        const Config& config, std::uint64_t target,
                                        std::optional<std::span<const std::uint8_t>> required,
                                        std::string_view insufficient) {
    auto selection = select_spendable_coins(wallet.keys, chain, config.consensus.coinbase_maturity,
                                            target, required);
    if (!selection) {
        const std::string& message = selection.error().message();
        if (message == kInsufficientBalance || message == kInsufficientOnSource)
            return fail(std::string(insufficient));
        return std::unexpected(std::move(selection).error());
    }
    return std::move(*selection);
}

Bytes marker_script(std::string_view record) { return Bytes(record.begin(), record.end()); }

// Inputs from the selection, then every input signed.
Result<Transaction> sign_pool_tx(std::vector<TxOut> outputs, const CoinSelection& selection) {
    Transaction tx;
    tx.version = 1;
    tx.locktime = 0;
    tx.inputs = inputs_from_selected_coins(selection.coins);
    tx.outputs = std::move(outputs);
    return sign_transaction_inputs(std::move(tx), selection.coins);
}

// A change output to the pool manager when there is change.
Status append_manager_change(std::vector<TxOut>& outputs, const Address& manager, std::uint64_t change) {
    if (change == 0) return {};
    VOVE_CHECK(check_money(change));
    outputs.push_back(TxOut{change, build_p2pkh_script(manager)});
    return {};
}

Status check_in_context(const Transaction& tx, const LoadedChain& chain, const Config& config) {
    const auto next = static_cast<std::uint32_t>(chain.state.blocks.size());
    return validate_pool_tx_in_context(tx, chain.state, chain.features, next, config,
                                       carries_name_registration);
}

// What the common road ends with: admission and save under the
// data-directory lock, then the outbox and the relay.
struct Submitted {
    Hash32 txid{};
    std::uint64_t mempool_size = 0;
    std::uint64_t relayed = 0;
};

Result<Submitted> submit_pool_tx(const Config& config, const NodeServices& node, StoredChain& stored,
                                 const Transaction& tx, std::string_view label) {
    Submitted out;
    out.txid = VOVE_TRY(admit_and_save(config, stored, tx));
    const ChainState& chain = stored.loaded.state;
    out.mempool_size = chain.mempool.size();
    out.relayed = record_and_relay_pending_tx(config, node, chain.blocks.size(), tx, out.txid, label);
    return out;
}

// The pool of a management command, read from the confirmed chain.
Result<const PoolRecord*> managed_pool(const Config& config, const LoadedChain& chain, const Hash32& pool_id) {
    const PoolRecord* pool = VOVE_TRY(find_pool_record(config, chain.features, pool_id));
    if (pool == nullptr) return fail("unknown pool_id");
    return pool;
}

struct Opened {
    StoredChain stored;
    WalletFile wallet;
};

// The chain is kept from its opening to the command's exit, whichever way
// the command ends.
Result<LeftToExit<Opened>> open_for_pool_command(const Config& config, const NodeServices& node) {
    catch_up_in_silence(config, node);
    LeftToExit opened(Opened{VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())), {}});
    opened->wallet = VOVE_TRY(load_wallet(config));
    return opened;
}

std::uint32_t next_height_of(const StoredChain& stored) {
    return static_cast<std::uint32_t>(stored.loaded.state.blocks.size());
}

}  // namespace

Result<Transaction> build_pool_create_tx(const WalletFile& wallet, const LoadedChain& chain,
                                         const Config& config, std::string_view name,
                                         const Address& manager, std::uint16_t commission_bps,
                                         std::uint32_t capacity_slots, std::uint64_t fee) {
    const PoolsSettings& p = config.pools;
    VOVE_CHECK(check_pool_gate(config, static_cast<std::uint32_t>(chain.state.blocks.size())));
    if (commission_bps > p.max_commission_bps) return fail("commission exceeds max_commission_bps");
    const Address protocol = VOVE_TRY(parse_network_address(p.protocol_address, config.network.address_prefix));
    const std::uint64_t price = VOVE_TRY(pool_create_price(config, capacity_slots));
    const std::uint64_t target =
        VOVE_TRY(checked_sum({price, p.marker_output_atoms, fee}, "pool create payment overflow"));
    const CoinSelection selection = VOVE_TRY(select_pool_coins(
        wallet, chain.state, config, target, std::nullopt, "insufficient spendable balance for pool creation"));

    const std::uint64_t to_protocol = price / 2;
    VOVE_CHECK(check_money(to_protocol));
    VOVE_CHECK(check_money(p.marker_output_atoms));
    std::vector<TxOut> outputs{
        TxOut{to_protocol, build_p2pkh_script(protocol)},
        TxOut{p.marker_output_atoms,
              marker_script(pool_create_record(std::string(name), format_address(manager), commission_bps,
                                               capacity_slots))}};
    VOVE_CHECK(append_change_output(outputs, wallet, config, selection.total_atoms - target));
    const Transaction tx = VOVE_TRY(sign_pool_tx(std::move(outputs), selection));
    VOVE_CHECK(check_in_context(tx, chain, config));
    return tx;
}

Status cmd_pool_create(const Config& config, const NodeServices& node, const std::string& name_text,
                       const std::string& commission_text, const std::string& capacity_text,
                       const std::optional<std::string>& manager_text, const std::string& fee_text) {
    LeftToExit opened = VOVE_TRY(open_for_pool_command(config, node));
    auto& [stored, wallet] = *opened;
    const auto commission = VOVE_TRY(parse_unsigned<std::uint16_t>(commission_text));
    const auto capacity = VOVE_TRY(parse_unsigned<std::uint32_t>(capacity_text));
    Address manager;
    if (manager_text) {
        manager = VOVE_TRY(parse_network_address(*manager_text, config.network.address_prefix));
    } else {
        const WalletKey* key = default_wallet_key(wallet);
        if (key == nullptr) return fail("wallet empty; pass manager-address or create a wallet key");
        manager = VOVE_TRY(parse_network_address(key->address, config.network.address_prefix));
    }
    const std::string name =
        VOVE_TRY(validate_pool_name(name_text, config.pools.max_name_chars, config.pools.max_name_bytes));
    const std::uint64_t price = VOVE_TRY(pool_create_price(config, capacity));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));

    const Transaction tx = VOVE_TRY(
        build_pool_create_tx(wallet, stored.loaded, config, name, manager, commission, capacity, fee));
    const Submitted done = VOVE_TRY(submit_pool_tx(config, node, stored, tx, "cli-pool-create"));
    const std::uint64_t to_protocol = price / 2;
    return print_json({{"capacity_slots", capacity},
                       {"commission_bps", commission},
                       {"local_mempooltx", done.mempool_size},
                       {"manager_address", format_address(manager)},
                       {"miner_split_atoms", price - to_protocol},
                       {"name", name},
                       {"pool_id", hash_to_hex(done.txid)},
                       {"price_atoms", price},
                       {"price_zav", format_coin_amount(price)},
                       {"protocol_atoms", to_protocol},
                       {"relayed_to_peers", done.relayed},
                       {"txid", hash_to_hex(done.txid)}});
}

Status cmd_pool_top_up(const Config& config, const NodeServices& node, const std::string& pool_id_text,
                       const std::string& extra_text, const std::string& fee_text) {
    const PoolsSettings& p = config.pools;
    LeftToExit opened = VOVE_TRY(open_for_pool_command(config, node));
    auto& [stored, wallet] = *opened;
    const Hash32 pool_id = VOVE_TRY(parse_hash32(pool_id_text));
    const auto extra = VOVE_TRY(parse_unsigned<std::uint32_t>(extra_text));
    // A zero step passes the configuration checks only while pooled mining
    // is off: say so rather than divide by it.
    if (p.capacity_step_slots == 0) return fail(std::string(kPooledMiningDisabled));
    if (extra == 0 || extra % p.capacity_step_slots != 0) return fail("invalid pool top-up capacity slots");
    std::uint64_t price = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(extra / p.capacity_step_slots), p.capacity_step_atoms,
                               &price))
        return fail("pool top-up price overflow");
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    VOVE_CHECK(check_pool_gate(config, next_height_of(stored)));
    const PoolRecord* pool = VOVE_TRY(managed_pool(config, stored.loaded, pool_id));
    const Address manager =
        VOVE_TRY(parse_network_address(pool->manager_address, config.network.address_prefix));
    const Address protocol = VOVE_TRY(parse_network_address(p.protocol_address, config.network.address_prefix));
    std::uint32_t capacity = 0;
    if (__builtin_add_overflow(pool->capacity_slots, extra, &capacity)) return fail("pool capacity overflow");
    if (capacity > p.max_capacity_slots) return fail("pool capacity exceeds max_capacity_slots");
    const std::uint64_t target =
        VOVE_TRY(checked_sum({p.marker_output_atoms, price, fee}, "pool top-up payment overflow"));
    const Bytes manager_script = build_p2pkh_script(manager);
    const CoinSelection selection =
        VOVE_TRY(select_pool_coins(wallet, stored.loaded.state, config, target, manager_script,
                                   "insufficient manager-owned spendable balance for pool top-up"));

    const std::uint64_t to_protocol = price / 2;
    VOVE_CHECK(check_money(to_protocol));
    VOVE_CHECK(check_money(p.marker_output_atoms));
    std::vector<TxOut> outputs{
        TxOut{to_protocol, build_p2pkh_script(protocol)},
        TxOut{p.marker_output_atoms, marker_script(pool_topup_record(pool_id, format_address(manager), extra))}};
    VOVE_CHECK(append_manager_change(outputs, manager, selection.total_atoms - target));
    const Transaction tx = VOVE_TRY(sign_pool_tx(std::move(outputs), selection));
    VOVE_CHECK(check_in_context(tx, stored.loaded, config));
    const Submitted done = VOVE_TRY(submit_pool_tx(config, node, stored, tx, "cli-pool-top-up"));
    return print_json({{"extra_capacity_slots", extra},
                       {"local_mempooltx", done.mempool_size},
                       {"miner_split_atoms", price - to_protocol},
                       {"pool_id", hash_to_hex(pool_id)},
                       {"price_atoms", price},
                       {"price_zav", format_coin_amount(price)},
                       {"protocol_atoms", to_protocol},
                       {"relayed_to_peers", done.relayed},
                       {"txid", hash_to_hex(done.txid)}});
}

Status cmd_pool_rename(const Config& config, const NodeServices& node, const std::string& pool_id_text,
                       const std::string& name_text, const std::string& fee_text) {
    const PoolsSettings& p = config.pools;
    LeftToExit opened = VOVE_TRY(open_for_pool_command(config, node));
    auto& [stored, wallet] = *opened;
    const Hash32 pool_id = VOVE_TRY(parse_hash32(pool_id_text));
    const std::string name = VOVE_TRY(validate_pool_name(name_text, p.max_name_chars, p.max_name_bytes));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    VOVE_CHECK(check_pool_gate(config, next_height_of(stored)));
    const PoolRecord* pool = VOVE_TRY(managed_pool(config, stored.loaded, pool_id));
    const Address manager =
        VOVE_TRY(parse_network_address(pool->manager_address, config.network.address_prefix));
    const std::uint64_t target =
        VOVE_TRY(checked_sum({fee, p.marker_output_atoms}, "pool rename tx payment overflow"));
    const Bytes manager_script = build_p2pkh_script(manager);
    const CoinSelection selection =
        VOVE_TRY(select_pool_coins(wallet, stored.loaded.state, config, target, manager_script,
                                   "insufficient manager-owned spendable balance for pool rename"));

    VOVE_CHECK(check_money(p.marker_output_atoms));
    std::vector<TxOut> outputs{TxOut{p.marker_output_atoms,
                                     marker_script(pool_rename_record(pool_id, format_address(manager), name))}};
    VOVE_CHECK(append_manager_change(outputs, manager, selection.total_atoms - target));
    const Transaction tx = VOVE_TRY(sign_pool_tx(std::move(outputs), selection));
    VOVE_CHECK(check_in_context(tx, stored.loaded, config));
    const Submitted done = VOVE_TRY(submit_pool_tx(config, node, stored, tx, "cli-pool-rename"));
    return print_json({{"local_mempooltx", done.mempool_size},
                       {"new_name", name},
                       {"pool_id", hash_to_hex(pool_id)},
                       {"relayed_to_peers", done.relayed},
                       {"txid", hash_to_hex(done.txid)}});
}

Status cmd_pool_set_commission(const Config& config, const NodeServices& node, const std::string& pool_id_text,
                               const std::string& commission_text, const std::string& fee_text) {
    const PoolsSettings& p = config.pools;
    LeftToExit opened = VOVE_TRY(open_for_pool_command(config, node));
    auto& [stored, wallet] = *opened;
    const Hash32 pool_id = VOVE_TRY(parse_hash32(pool_id_text));
    const auto commission = VOVE_TRY(parse_unsigned<std::uint16_t>(commission_text));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    VOVE_CHECK(check_pool_gate(config, next_height_of(stored)));
    const PoolRecord* pool = VOVE_TRY(managed_pool(config, stored.loaded, pool_id));
    if (commission > pool->commission_bps) return fail("pool commission can only decrease");
    const Address manager =
        VOVE_TRY(parse_network_address(pool->manager_address, config.network.address_prefix));
    const std::uint64_t target =
        VOVE_TRY(checked_sum({fee, p.marker_output_atoms}, "pool commission tx payment overflow"));
    const Bytes manager_script = build_p2pkh_script(manager);
    const CoinSelection selection = VOVE_TRY(
        select_pool_coins(wallet, stored.loaded.state, config, target, manager_script,
                          "insufficient manager-owned spendable balance for pool commission update"));
    VOVE_CHECK(check_money(p.marker_output_atoms));
    if (commission > p.max_commission_bps) return fail("commission exceeds max_commission_bps");

    std::vector<TxOut> outputs{TxOut{p.marker_output_atoms,
                                     marker_script(pool_commission_record(pool_id, format_address(manager), commission))}};
    VOVE_CHECK(append_manager_change(outputs, manager, selection.total_atoms - target));
    const Transaction tx = VOVE_TRY(sign_pool_tx(std::move(outputs), selection));
    VOVE_CHECK(check_in_context(tx, stored.loaded, config));
    const Submitted done = VOVE_TRY(submit_pool_tx(config, node, stored, tx, "cli-pool-set-commission"));
    return print_json({{"local_mempooltx", done.mempool_size},
                       {"new_commission_bps", commission},
                       {"pool_id", hash_to_hex(pool_id)},
                       {"relayed_to_peers", done.relayed},
                       {"txid", hash_to_hex(done.txid)}});
}

}  // namespace vove
