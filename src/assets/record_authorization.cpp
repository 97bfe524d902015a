#include "assets/record_authorization.h"

#include <algorithm>

namespace vove {

bool spends_from_address(std::span<const TxIn> inputs, const CoinView& coins,
                         const Address& address) {
    const P2pkhScript script = p2pkh_script_for_hash(address.hash160);
    for (const TxIn& in : inputs) {
        const CoinRecord* coin = coins.find(in.previous_output);
        if (coin && std::ranges::equal(coin->tx_out.script_pubkey, script)) return true;
    }
    return false;
}

}  // namespace vove
