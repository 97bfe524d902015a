#pragma once
// Shared set-up of the wallet tests: the shipped regtest configuration
// pointed at a fresh data directory, keys made without touching any file,
// and small chain states built by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/chain_state.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "platform/files.h"
#include "support/regtest.h"
#include "wallet/wallet_file.h"

namespace vove::testing {

// A deterministic key for `seed` (1..255) with the regtest prefix.
inline WalletKey test_key(std::uint8_t seed, std::string label = "default",
                          std::string prefix = "rzav") {
    std::array<std::uint8_t, 32> raw{};
    raw[31] = seed;
    raw[0] = 0x11;
    const SecretKey secret = *secret_key_from_bytes(raw);
    const CompressedPublicKey pub = derive_compressed_public_key(secret);
    WalletKey key;
    key.address = format_address(Address{prefix, hash160(pub)});
    key.public_key_hex = encode_hex(pub);
    key.secret_key_hex = encode_hex(secret.bytes);
    key.label = std::move(label);
    return key;
}

inline Bytes script_of(const WalletKey& key) {
    return build_p2pkh_script(*parse_address(key.address));
}

inline OutPoint outpoint(std::uint8_t tag, std::uint32_t vout = 0) {
    OutPoint o;
    o.txid[0] = tag;
    o.txid[31] = 0x5a;
    o.vout = vout;
    return o;
}

// A state of `blocks` empty blocks (tip height blocks - 1) and no coins.
inline ChainState state_with_blocks(std::size_t blocks) {
    ChainState s;
    s.network = "regtest";
    s.blocks.resize(blocks);
    return s;
}

inline void add_coin(ChainState& s, const OutPoint& at, std::uint64_t value, const Bytes& script,
                     std::uint32_t height = 1, bool coinbase = false) {
    s.utxos[at] = CoinRecord{TxOut{value, script}, height, coinbase};
}

// Sets or clears the plaintext opt-in variable for one scope.
class ScopedOptIn {
public:
    explicit ScopedOptIn(const char* value) {
        if (value) ::setenv("ZAV_ALLOW_PLAINTEXT_WALLET", value, 1);
        else ::unsetenv("ZAV_ALLOW_PLAINTEXT_WALLET");
    }
    ~ScopedOptIn() { ::unsetenv("ZAV_ALLOW_PLAINTEXT_WALLET"); }
};

}  // namespace vove::testing
