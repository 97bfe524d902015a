#include "mining/commands.h"

#include <iostream>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/features.h"
#include "mining/mine.h"
#include "util/left_to_exit.h"
#include "wallet/wallet_file.h"

namespace vove {

Status cmd_mine(const Config& config, const NodeServices& node, std::uint32_t blocks, const std::optional<std::string>& miner_address) {
    // One chain for the whole command: each block is connected to it and
    // saved, and it is reloaded only when another process changed the file.
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& chain = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const Address miner =
        VOVE_TRY(choose_miner_address(config, wallet, miner_address, chain_tip_height(chain.loaded.state)));
    for (std::uint32_t i = 0; i < blocks; ++i) VOVE_CHECK(mine_one_block(config, node, miner, chain));
    return {};
}

}  // namespace vove
