#pragma once
// The pieces of the `mine` command: the mining clock, the choice of the
// payee, and mining one block on top of chain.json.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "ledger/chain_open.h"
#include "ledger/feature_hooks.h"
#include "lib/node_services.h"
#include "util/error.h"
#include "wallet/wallet_file.h"

namespace vove {

// Whole Unix seconds in a u32: 0 before 1970, 4294967295 from 2106 on.
std::uint32_t unix_now_secs_u32();

// The address the mined blocks pay: the argument (which must carry the
// network's prefix, else "address prefix mismatch"), else the wallet's
// default key, else a new key labelled "miner" created at `tip_height` and
// stored at once ("created miner address: A" is printed), after which the
// stored wallet's default key is used ("wallet empty" when it has none).
Result<Address> choose_miner_address(const Config& config, const WalletFile& wallet,
                                     const std::optional<std::string>& argument,
                                     std::uint32_t tip_height);

// One block, from the gates to the printed "mined height=H hash=X" line.
// `stored` is the command's chain, kept across its blocks: it is reloaded
// only when chain.json changed since this process last loaded or saved it.
Status mine_one_block(const Config& config, const NodeServices& node, const Address& miner,
                      StoredChain& stored);

// The nonce search for the block after `chain`'s tip: builds the template
// and the block, tries nonces 0..last_nonce and, when all fail, rebuilds
// with the next extra nonce (fresh template, time and bits; the chain is not
// reloaded and no gate runs). `duty` is the checked duty cycle. Tests shrink
// the nonce space to reach the rebuild.
Result<Block> find_block(const LoadedChain& chain, const Config& config, const Address& miner,
                         std::uint8_t duty, std::uint32_t last_nonce = 0xffffffffu);

// After the submit gate, under the data-directory lock: refuses a block
// whose parent is no longer the stored tip ("block became stale before
// submit: ..."); otherwise connects and saves it. Then relays it and prints
// its lines. Without `stored` the chain is loaded under the lock.
Status submit_found_block(const Config& config, const NodeServices& node, const Block& block,
                          std::uint32_t parent_height,
                          const Hash32& parent_hash);
Status submit_found_block(const Config& config, const NodeServices& node, const Block& block,
                          std::uint32_t parent_height, const Hash32& parent_hash, StoredChain& stored);

}  // namespace vove
