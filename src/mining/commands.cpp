#include "mining/commands.h"

#include <iostream>

#include "ledger/chain_open.h"
#include "lib/features.h"
#include "mining/mine.h"
#include "wallet/wallet_file.h"

namespace vove {

Status cmd_mine(const Config& config, const NodeServices& node, std::uint32_t blocks, const std::optional<std::string>& miner_address) {
    const ChainState chain = VOVE_TRY(open_chain_state(config, feature_hooks())).state;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const Address miner = VOVE_TRY(choose_miner_address(config, wallet, miner_address, chain_tip_height(chain)));
    for (std::uint32_t i = 0; i < blocks; ++i) VOVE_CHECK(mine_one_block(config, node, miner));
    return {};
}

}  // namespace vove
