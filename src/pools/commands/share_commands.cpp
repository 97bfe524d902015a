#include "pools/commands/share_commands.h"

#include <cstring>
#include <limits>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/signature.h"
#include "ledger/tx_checks.h"
#include "mining/nonce_search.h"
#include "pools/fold.h"
#include "pools/registry.h"
#include "pools/shares.h"
#include "util/text.h"
#include "wallet/commands.h"
#include "wallet/outbox.h"

namespace vove {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kMaxDigits = 20;  // of 2^64 - 1

std::string share_work_prefix(const Hash32& pool_id, std::string_view miner,
                              std::uint32_t parent_height, const Hash32& parent_hash) {
    return cat("POOLSHARE-WORK-v1|", hash_to_hex(pool_id), "|", miner, "|", parent_height, "|",
               hash_to_hex(parent_hash), "|");
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ShareWorkHasher::ShareWorkHasher(const Hash32& pool_id, std::string_view miner,
                                 std::uint32_t parent_height, const Hash32& parent_hash,
                                 std::uint64_t nonce)
    : ShareWorkHasher(share_work_prefix(pool_id, miner, parent_height, parent_hash), nonce) {}

ShareWorkHasher::ShareWorkHasher(std::string_view prefix, std::uint64_t nonce) : midstate_(bytes_of(prefix)) {
    rest_ = prefix.size() - static_cast<std::size_t>(midstate_.hashed_bytes());
    std::memcpy(buffer_, prefix.data() + midstate_.hashed_bytes(), rest_);
    set_digits(nonce);
}

void ShareWorkHasher::set_digits(std::uint64_t nonce) {
    nonce_ = nonce;
    char text[kMaxDigits];
    std::size_t n = 0;
    do {
        text[kMaxDigits - 1 - n++] = static_cast<char>('0' + nonce % 10);
        nonce /= 10;
    } while (nonce != 0);
    digits_ = n;
    std::memcpy(buffer_ + rest_, text + kMaxDigits - n, n);
    pad();
}

// SHA-256 padding after the digits: 0x80, zeros, the message length in bits.
void ShareWorkHasher::pad() {
    const std::size_t used = rest_ + digits_;
    padded_ = used + 9 <= 64 ? 64 : 128;
    std::memset(buffer_ + used, 0, padded_ - used);
    buffer_[used] = 0x80;
    const std::uint64_t bits = (midstate_.hashed_bytes() + used) * 8;
    for (int i = 0; i < 8; ++i) buffer_[padded_ - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void ShareWorkHasher::advance() {
    if (nonce_ == kU64Max) return set_digits(0);
    ++nonce_;
    // Decimal increment in place; only a carry out of the first digit
    // changes the length (and with it the padding).
    std::uint8_t* digit = buffer_ + rest_ + digits_;
    while (digit != buffer_ + rest_) {
        --digit;
        if (*digit != '9') {
            ++*digit;
            return;
        }
        *digit = '0';
    }
    buffer_[rest_] = '1';
    buffer_[rest_ + digits_] = '0';
    ++digits_;
    pad();
}

Result<std::uint64_t> search_share_nonce(const Hash32& pool_id, std::string_view miner,
                                         std::uint32_t parent_height, const Hash32& parent_hash,
                                         std::uint64_t start, std::string_view target_bits) {
    const std::uint32_t bits = VOVE_TRY(parse_hex_u32(target_bits));
    const Target32 target = VOVE_TRY(compact_to_target(bits));
    const PowTarget limbs = PowTarget::from_be_bytes(target);
    ShareWorkHasher hasher(pool_id, miner, parent_height, parent_hash, start);
    for (std::uint64_t tried = 0;; ++tried) {
        if (hash_meets_target(hasher.hash(), limbs)) return hasher.nonce();
        if (tried == kU64Max) return fail("pool share nonce space exhausted");
        hasher.advance();
    }
}

Result<WalletKey> wallet_key_for_miner(std::string_view address_prefix, const WalletFile& wallet,
                                       const std::optional<std::string>& miner_address) {
    if (miner_address) {
        const Address parsed = VOVE_TRY(parse_network_address(*miner_address, address_prefix));
        const std::string canonical = format_address(parsed);
        for (const WalletKey& key : wallet.keys)
            if (key.address == canonical) return key;
        return fail(cat("wallet does not contain private key for ", canonical));
    }
    const WalletKey* own = default_wallet_key(wallet);
    if (own == nullptr) return fail("wallet empty; create a key with wallet-new or pass miner-address");
    for (const WalletKey& key : wallet.keys)
        if (key.address == own->address) return key;
    return *own;
}

Result<BuiltShare> build_pool_share_tx(const Config& config, const NodeServices& node,
                                       StoredChain& chain, const Hash32& pool_id,
                                       const WalletKey& key, std::uint64_t nonce_start) {
    const ChainState& state = chain.loaded.state;
    const PoolRecord* pool = VOVE_TRY(find_pool_record(config, chain.loaded.features, pool_id));
    if (pool == nullptr) return fail("unknown pool_id; create/confirm pool first");
    const std::uint32_t parent_height = chain_tip_height(state);
    const Hash32 parent_hash = chain_tip_hash(state);

    const std::uint64_t nonce = VOVE_TRY(search_share_nonce(
        pool_id, key.address, parent_height, parent_hash, nonce_start, config.pools.share_target_bits));

    // The key must be the miner's before anything is signed.
    const Address miner = VOVE_TRY(parse_network_address(key.address, config.network.address_prefix));
    const Bytes pubkey = VOVE_TRY(decode_hex(key.public_key_hex));
    const auto compressed = compress_public_key(pubkey);
    if (pubkey.empty() || !compressed) return fail("malformed public key");
    if (hash160(*compressed) != miner.hash160)
        return fail("pool share wallet key does not match miner address");
    const SecretKey secret = VOVE_TRY(parse_secret_key_hex(key.secret_key_hex));

    const std::string miner_text = format_address(miner);
    const Hash32 digest = pool_share_sig_hash(pool_id, miner_text, parent_height, parent_hash, nonce);
    const std::string record =
        cat("POOLSHARE1|", hash_to_hex(pool_id), "|", miner_text, "|", parent_height, "|",
            hash_to_hex(parent_hash), "|", nonce, "|", encode_hex(*compressed), "|",
            encode_hex(sign_ecdsa_der(secret, digest)));
    Transaction tx;
    tx.version = kPoolShareTxVersion;
    tx.locktime = 0;
    tx.inputs.push_back(TxIn{OutPoint::null(), Bytes(record.begin(), record.end()), 0xffffffffu});

    const Hash32 txid = VOVE_TRY(admit_and_save(config, chain, tx));
    (void)record_and_relay_pending_tx(config, node, state.blocks.size(), tx, txid, "cli-pool-share");
    return BuiltShare{txid, nonce};
}

}  // namespace vove
