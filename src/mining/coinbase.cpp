#include "mining/coinbase.h"

#include "ledger/amount.h"

namespace vove {

Result<Transaction> build_coinbase_tx(std::uint32_t height, std::uint64_t reward,
                                      const Address& miner, std::uint64_t extra_nonce) {
    // The bound is the coin's fixed supply, not the configurable money limit:
    // a reward above it can never be valid anywhere.
    if (reward > MAX_MONEY) return fail("amount exceeds MAX_MONEY");

    Bytes script;
    script.reserve(kCoinbaseScriptSize);
    for (int i = 0; i < 4; ++i) script.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
    for (int i = 0; i < 8; ++i) script.push_back(static_cast<std::uint8_t>(extra_nonce >> (8 * i)));
    script.insert(script.end(), kCoinbaseTag.begin(), kCoinbaseTag.end());

    Transaction tx;
    tx.version = 1;
    tx.locktime = 0;
    tx.inputs.push_back(TxIn{OutPoint::null(), std::move(script), 0xffffffffu});
    const P2pkhScript out_script = p2pkh_script_for_hash(miner.hash160);
    tx.outputs.push_back(TxOut{reward, Bytes(out_script.begin(), out_script.end())});
    return tx;
}

}  // namespace vove
