#pragma once
// Pool shares built from the wallet: the key that mines for a miner address,
// the share nonce search, and the builder that searches, signs, admits,
// records and saves one share. `pool-join` submits one; `pool-mine` one per
// block.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/hash.h"
#include "ledger/records.h"
#include "lib/node_services.h"
#include "util/error.h"
#include "wallet/wallet_file.h"

namespace vove {

// The work text of shares of one pool, miner and parent with the nonce as
// a decimal counter kept in the hashing buffer: the text before the nonce is
// hashed once into a midstate, and each candidate costs the compression of
// the last block(s) and of the digest, with nothing allocated.
class ShareWorkHasher {
public:
    ShareWorkHasher(const Hash32& pool_id, std::string_view miner, std::uint32_t parent_height,
                    const Hash32& parent_hash, std::uint64_t nonce);
    std::uint64_t nonce() const { return nonce_; }
    // pool_share_work_hash of the current nonce.
    Hash32 hash() const { return midstate_.hash_padded_tail(std::span(buffer_, padded_)); }
    // The next nonce, wrapping from 2^64 - 1 to 0.
    void advance();

private:
    ShareWorkHasher(std::string_view prefix, std::uint64_t nonce);
    void set_digits(std::uint64_t nonce);
    void pad();

    Sha256dMidstate midstate_;
    std::uint64_t nonce_ = 0;
    std::size_t rest_ = 0;    // bytes of the text past the midstate, before the digits
    std::size_t digits_ = 0;  // decimal digits of the nonce
    std::size_t padded_ = 0;  // 64 or 128
    alignas(16) std::uint8_t buffer_[128] = {};
};

// The first nonce from `start` on (wrapping modulo 2^64) whose work hash
// meets the compact target `target_bits` (pools.share_target_bits text).
// The target's parse or compact error, or "pool share nonce space exhausted".
Result<std::uint64_t> search_share_nonce(const Hash32& pool_id, std::string_view miner,
                                         std::uint32_t parent_height, const Hash32& parent_hash,
                                         std::uint64_t start, std::string_view target_bits);

// The wallet key (a copy) that signs for `miner_address`, or for the
// default key's address when none is given. "address prefix mismatch",
// "wallet does not contain private key for A", "wallet empty; create a key
// with wallet-new or pass miner-address"; the address parser's errors.
Result<WalletKey> wallet_key_for_miner(std::string_view address_prefix, const WalletFile& wallet,
                                       const std::optional<std::string>& miner_address);

struct BuiltShare {
    Hash32 txid{};
    std::uint64_t nonce = 0;
};

// One share of `key` for `pool_id` on the tip of `chain`: searched from
// `nonce_start`, signed, admitted to the stored mempool and saved (under the
// data-directory lock, `chain` following the file), then recorded in the
// outbox as "cli-pool-share" and relayed. Nothing is saved or recorded when
// any step fails.
Result<BuiltShare> build_pool_share_tx(const Config& config, const NodeServices& node,
                                       StoredChain& chain, const Hash32& pool_id,
                                       const WalletKey& key, std::uint64_t nonce_start);

}  // namespace vove
