#pragma once
// Mining-pool commands. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "lib/node_services.h"
#include "util/error.h"
#include "wallet/wallet_file.h"

namespace vove {

// `pool-list`
Status cmd_pool_list(const Config& config);
// `pool-info`
Status cmd_pool_info(const Config& config, const std::string& pool_id);
// `pool-create`
Status cmd_pool_create(const Config& config, const NodeServices& node, const std::string& name,
                       const std::string& commission_bps, const std::string& capacity_slots,
                       const std::optional<std::string>& manager_address, const std::string& fee);
// `pool-top-up`
Status cmd_pool_top_up(const Config& config, const NodeServices& node, const std::string& pool_id,
                       const std::string& extra_capacity_slots, const std::string& fee);
// `pool-set-commission`
Status cmd_pool_set_commission(const Config& config, const NodeServices& node, const std::string& pool_id,
                               const std::string& new_commission_bps, const std::string& fee);
// `pool-rename`
Status cmd_pool_rename(const Config& config, const NodeServices& node, const std::string& pool_id,
                       const std::string& new_name, const std::string& fee);
// `pool-join`
Status cmd_pool_join(const Config& config, const NodeServices& node, const std::string& pool_id,
                     const std::optional<std::string>& miner_address);
// `pool-mine`
Status cmd_pool_mine(const Config& config, const NodeServices& node, const std::string& pool_id,
                     std::uint32_t blocks, const std::optional<std::string>& miner_address);

// The signed pool-create transaction: the gate, the commission limit, the
// protocol address, coins of any wallet key up to price + marker + fee
// (those the mempool already spends passed over), the protocol's half of the
// price, the POOLCREATE1 marker, change to the default key, and the pool
// rules at the next height.
Result<Transaction> build_pool_create_tx(const WalletFile& wallet, const LoadedChain& chain,
                                         const Config& config, std::string_view name,
                                         const Address& manager, std::uint16_t commission_bps,
                                         std::uint32_t capacity_slots, std::uint64_t fee);

}  // namespace vove
