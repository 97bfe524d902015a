#pragma once
// The four pool marker records (create, top-up, commission change, rename),
// pool names, the price of a pool and what a transaction pays the pools
// protocol address.
//
// A parser never fails: an output whose script is no well-formed record is
// an ordinary output. Whether a parsed action is allowed is the rules' call
// (pools/rules.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

struct PoolCreateAction {
    std::string name;             // validated and trimmed
    std::string manager_address;  // the record's text, trimmed, never re-formatted
    std::uint16_t commission_bps = 0;
    std::uint32_t capacity_slots = 0;
    bool operator==(const PoolCreateAction&) const = default;
};

struct PoolTopUpAction {
    Hash32 pool_id{};
    std::string manager_address;
    std::uint32_t extra_capacity_slots = 0;
    bool operator==(const PoolTopUpAction&) const = default;
};

struct PoolCommissionAction {
    Hash32 pool_id{};
    std::string manager_address;
    std::uint16_t new_commission_bps = 0;
    bool operator==(const PoolCommissionAction&) const = default;
};

struct PoolRenameAction {
    Hash32 pool_id{};
    std::string manager_address;
    std::string new_name;  // validated and trimmed
    bool operator==(const PoolRenameAction&) const = default;
};

// An action with the index and value of the output that carried it; the
// rules require that value to be the marker amount.
template <class Action>
struct CollectedPoolAction {
    Action action;
    std::uint32_t vout = 0;
    std::uint64_t value = 0;
    bool operator==(const CollectedPoolAction&) const = default;
};

using PoolAction =
    std::variant<PoolCreateAction, PoolTopUpAction, PoolCommissionAction, PoolRenameAction>;

// Every pool action of one transaction's outputs, by kind, each kind in
// output order: the order in which they are applied.
struct PoolTxActions {
    std::vector<CollectedPoolAction<PoolCreateAction>> creates;
    std::vector<CollectedPoolAction<PoolTopUpAction>> top_ups;
    std::vector<CollectedPoolAction<PoolCommissionAction>> commissions;
    std::vector<CollectedPoolAction<PoolRenameAction>> renames;
    std::size_t size() const {
        return creates.size() + top_ups.size() + commissions.size() + renames.size();
    }
    bool empty() const { return size() == 0; }
    bool operator==(const PoolTxActions&) const = default;
};

// The record of one output script, whatever its kind: one look at the
// prefix decides which parser runs.
std::optional<PoolAction> parse_pool_marker(std::span<const std::uint8_t> script,
                                            const ChainParams& params);

std::optional<PoolCreateAction> parse_pool_create_marker(std::span<const std::uint8_t> script,
                                                         const ChainParams& params);
std::optional<PoolTopUpAction> parse_pool_topup_marker(std::span<const std::uint8_t> script,
                                                       std::string_view address_prefix);
std::optional<PoolCommissionAction> parse_pool_commission_marker(
    std::span<const std::uint8_t> script, std::string_view address_prefix);
std::optional<PoolRenameAction> parse_pool_rename_marker(std::span<const std::uint8_t> script,
                                                         const ChainParams& params);

// All four kinds, parsing each output once.
PoolTxActions collect_pool_tx_actions(std::span<const TxOut> outputs, const ChainParams& params);
// The number of pool actions among the outputs.
std::size_t collect_pool_actions(std::span<const TxOut> outputs, const ChainParams& params);
std::vector<CollectedPoolAction<PoolCreateAction>> collect_pool_create_actions(
    std::span<const TxOut> outputs, const ChainParams& params);
std::vector<CollectedPoolAction<PoolTopUpAction>> collect_pool_topup_actions(
    std::span<const TxOut> outputs, std::string_view address_prefix);
std::vector<CollectedPoolAction<PoolCommissionAction>> collect_pool_commission_actions(
    std::span<const TxOut> outputs, std::string_view address_prefix);
std::vector<CollectedPoolAction<PoolRenameAction>> collect_pool_rename_actions(
    std::span<const TxOut> outputs, const ChainParams& params);

// The record texts of the four actions, as the pool commands write them
// (the parsers above read them back).
std::string pool_create_record(const std::string& name, const std::string& manager,
                               std::uint16_t commission_bps, std::uint32_t capacity_slots);
std::string pool_topup_record(const Hash32& pool_id, const std::string& manager,
                              std::uint32_t extra_slots);
std::string pool_commission_record(const Hash32& pool_id, const std::string& manager,
                                   std::uint16_t bps);
std::string pool_rename_record(const Hash32& pool_id, const std::string& manager,
                               const std::string& name);

// The trimmed name, or the first rule it breaks: "pool name is empty", "pool
// name too large; max N bytes", "pool name too long; max N displayed chars",
// "pool name cannot contain control characters", "pool name cannot contain
// zero-width or bidi override characters" (the first offending character
// decides between the last two).
Result<std::string> validate_pool_name(std::string_view text, std::uint8_t max_chars,
                                       std::uint64_t max_bytes);

inline constexpr std::string_view kPooledMiningDisabled = "pooled mining is disabled on this network";

// base_create_atoms + capacity_step_atoms x steps above the base capacity.
// "invalid initial pool capacity slots", "pool create price overflow"; with a
// zero capacity step (possible only while pooled mining is off) "pooled
// mining is disabled on this network".
Result<std::uint64_t> pool_create_price(const ChainParams& params, std::uint32_t capacity_slots);

// The sum of the outputs whose script is exactly the pay-to-public-key-hash
// script of pools.protocol_address.
Result<std::uint64_t> amount_paid_to_pool_protocol(std::span<const TxOut> outputs,
                                                   const ChainParams& params);

}  // namespace vove
