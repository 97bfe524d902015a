#pragma once
// The pieces of the `mine` command: the mining clock, the choice of the
// payee, and mining one block on top of chain.json.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "ledger/chain_open.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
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

// Builds the block for an extra nonce (nonce 0 in its header).
using BlockForExtraNonce = std::function<Result<Block>(std::uint64_t extra_nonce)>;

// The nonce search of one block: each build is searched over nonces
// 0..last_nonce with the duty cycle `duty`; when all fail the next extra
// nonce is built. The attempt count runs across builds. A build's error ends
// the search.
Result<Block> search_block_nonces(const BlockForExtraNonce& build, std::uint8_t duty,
                                  std::uint32_t last_nonce = 0xffffffffu);

// What the submit of a found block says: the head of the stale message and
// of the printed line, and what follows the line's hash (the pool miner
// names its pool there).
struct SubmitWording {
    std::string_view stale = "block became stale before submit";
    std::string_view mined = "mined";
    std::string after_hash;
};

// After the submit gate, under the data-directory lock held from the reload
// through the stale check, connect and save: refuses a block whose parent
// is no longer the stored tip ("<stale>: local tip is #H X, candidate parent
// was #P Y"); otherwise connects and saves it. Then relays it and prints
// "<mined> height=H hash=X<after_hash>". Without `stored` the chain is
// loaded under the lock.
Status submit_found_block(const Config& config, const NodeServices& node, const Block& block,
                          std::uint32_t parent_height,
                          const Hash32& parent_hash);
Status submit_found_block(const Config& config, const NodeServices& node, const Block& block,
                          std::uint32_t parent_height, const Hash32& parent_hash, StoredChain& stored,
                          const SubmitWording& wording = {});

}  // namespace vove
