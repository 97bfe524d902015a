#include "pools/shares.h"

#include "pools/share_facts.h"

#include <algorithm>
#include <array>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/pow.h"
#include "ledger/signature.h"
#include "ledger/tx_checks.h"
#include "util/text.h"

namespace vove {

// ---- the window ----

void ShareWindow::advance(std::uint32_t window_length, std::uint32_t height,
                          std::vector<std::pair<Hash32, std::string>> shares,
                          std::span<const Hash32> key_digests) {
    seen_keys_.insert(key_digests.begin(), key_digests.end());
    const std::uint32_t block = height - 1;
    if (block >= 1 && !shares.empty()) {
        for (const auto& [pool, miner] : shares) {
            ++weights_[pool][miner];
            auto& runs = runs_[miner];
            if (!runs.empty() && runs.back().pool == pool)
                ++runs.back().count;
            else
                runs.push_back(Run{pool, 1});
        }
        blocks_.push_back(BlockShares{block, std::move(shares)});
    }
    // The window of `height` starts at height - length (block 1 at the least).
    const std::uint32_t low = height > window_length ? height - window_length : 0;
    while (!blocks_.empty() && blocks_.front().height < low) drop_oldest_block();
}

void ShareWindow::drop_oldest_block() {
    // Shares leave in the order they entered, so each is the front of its
    // miner's runs.
    for (const auto& [pool, miner] : blocks_.front().shares) {
        const auto w = weights_.find(pool);
        const auto m = w->second.find(miner);
        if (--m->second == 0) {
            w->second.erase(m);
            if (w->second.empty()) weights_.erase(w);
        }
        const auto r = runs_.find(miner);
        if (--r->second.front().count == 0) {
            r->second.pop_front();
            if (r->second.empty()) runs_.erase(r);
        }
    }
    blocks_.pop_front();
}

const Hash32* ShareWindow::miner_pool(const std::string& miner) const {
    const auto it = runs_.find(miner);
    return it == runs_.end() ? nullptr : &it->second.front().pool;
}

bool ShareWindow::pool_has_miner(const Hash32& pool, const std::string& miner) const {
    const auto it = weights_.find(pool);
    return it != weights_.end() && it->second.contains(miner);
}

std::size_t ShareWindow::pool_miner_count(const Hash32& pool) const {
    const auto it = weights_.find(pool);
    return it == weights_.end() ? 0 : it->second.size();
}

const ShareWindow::Weights* ShareWindow::pool_weights(const Hash32& pool) const {
    const auto it = weights_.find(pool);
    return it == weights_.end() ? nullptr : &it->second;
}

std::map<std::string, Hash32> ShareWindow::miner_pools() const {
    std::map<std::string, Hash32> out;
    for (const auto& [miner, runs] : runs_) out.emplace(miner, runs.front().pool);
    return out;
}

std::map<Hash32, ShareWindow::Weights> ShareWindow::all_weights() const {
    return {weights_.begin(), weights_.end()};
}

const Hash32* ShareWindowView::miner_pool(const std::string& miner) const {
    if (const Hash32* pool = base_->miner_pool(miner)) return pool;
    const auto it = miner_pools_.find(miner);
    return it == miner_pools_.end() ? nullptr : &it->second;
}

bool ShareWindowView::pool_has_miner(const Hash32& pool, const std::string& miner) const {
    if (base_->pool_has_miner(pool, miner)) return true;
    const auto it = pool_miners_.find(pool);
    return it != pool_miners_.end() && it->second.contains(miner);
}

std::size_t ShareWindowView::pool_miner_count(const Hash32& pool) const {
    const auto it = pool_miners_.find(pool);
    return base_->pool_miner_count(pool) + (it == pool_miners_.end() ? 0 : it->second.size());
}

bool ShareWindowView::seen(const Hash32& key_digest) const {
    return base_->seen(key_digest) || keys_.contains(key_digest);
}

void ShareWindowView::record(const Hash32& pool, const std::string& miner) {
    if (!base_->miner_pool(miner)) miner_pools_.try_emplace(miner, pool);
    // Only miners new to the pool are kept here, so the count adds up.
    if (!base_->pool_has_miner(pool, miner)) pool_miners_[pool].insert(miner);
}

// ---- validation ----

std::optional<OwnedSignature> pool_share_signature(const Transaction& tx) {
    // Called across cores ahead of the ordered checks: the rest of what the
    // record decides is prepared here too, for those checks to read.
    const auto facts = prepare_share_facts(tx);
    if (!facts || !facts->pubkey.kept || !facts->signature.kept) return std::nullopt;
    const auto pubkey = facts->pubkey.span();
    const auto signature = facts->signature.span();
    return OwnedSignature{Bytes(pubkey.begin(), pubkey.end()), Bytes(signature.begin(), signature.end()),
                          facts->digests.sig};
}

Status validate_pool_share(const Transaction& tx, const ChainParams& params,
                           std::span<const Block> blocks, std::uint32_t height,
                           const PoolRegistryWork& registry, ShareWindowView& window,
                           const Hash32* tip_hash) {
    const PoolsSettings& p = params.pools;
    if (!pooled_mining_enabled(params) || height < p.activation_height)
        return fail(cat("pool share before activation height ", p.activation_height));
    // What the record decides alone was mostly prepared ahead; the checks
    // below still fail in the rules' order, and a fact that failed is worked
    // out again where its rule stands, for that rule's own error.
    const auto facts = share_facts_of(tx);
    if (!facts) return fail("invalid pool share transaction");
    const PoolShareView& share = facts->share;
    const std::string_view prefix = params.network.address_prefix;
    const Address miner = facts->miner && facts->miner->prefix == prefix
                              ? *facts->miner
                              : VOVE_TRY(parse_network_address(share.miner_address, prefix));
    const PoolRecord* pool = registry.find(share.pool_id);
    if (!pool) return fail("unknown pool_id for share");
    if (share.parent_height < pool->created_height)
        return fail("pool share parent predates pool creation");
    if (share.parent_height >= blocks.size()) return fail("pool share references unknown parent height");
    // The chain's next block already names the parent's hash, and the block
    // under check names the tip's; the tip is hashed only when no block does.
    const std::size_t next = std::size_t{share.parent_height} + 1;
    const Hash32 parent_hash = next < blocks.size() ? blocks[next].header.prev_block_hash
                               : tip_hash           ? *tip_hash
                                                    : hash_block_header(blocks[share.parent_height].header);
    if (parent_hash != share.parent_hash) return fail("pool share parent hash mismatch");
    if (share.parent_height >= height) return fail("pool share parent must be before spend height");
    if (height - share.parent_height > p.share_stale_blocks) return fail("stale pool share");

    const std::uint32_t bits = VOVE_TRY(parse_hex_u32(p.share_target_bits));
    if (!VOVE_TRY(meets_target(facts->digests.work, bits))) return fail("pool share does not meet target");

    // Hex too long for the facts' buffers is decoded here; hex that does not
    // decode fails with the decoder's error, the key's first.
    Bytes long_pubkey, long_signature;
    if (!facts->pubkey.kept) long_pubkey = VOVE_TRY(decode_hex(share.pubkey_hex));
    if (!facts->signature.kept) long_signature = VOVE_TRY(decode_hex(share.signature_hex));
    const std::span<const std::uint8_t> pubkey = facts->pubkey.kept ? facts->pubkey.span() : long_pubkey;
    const std::span<const std::uint8_t> signature =
        facts->signature.kept ? facts->signature.span() : long_signature;
    // A signature verified ahead (a replay verifies across cores first)
    // proves the key parses, so neither the key's parse nor the curve
    // arithmetic is repeated; the checks still fail in their own order.
    const bool verified = is_known_verified_signature(pubkey, signature, facts->digests.sig);
    std::optional<Hash20> key_hash = verified ? facts->valid_key_hash160 : std::nullopt;
    if (!key_hash) {
        if (const auto compressed = compress_public_key(pubkey)) key_hash = hash160(*compressed);
    }
    if (!key_hash) return fail("malformed public key");
    if (*key_hash != miner.hash160) return fail("pool share public key does not match miner address");
    if (!verified && !verify_ecdsa_cached(pubkey, signature, facts->digests.sig))
        return fail("pool share signature verification failed");

    const Hash32& key = facts->digests.key;
    if (window.seen(key)) return fail("duplicate pool share");
    const std::string miner_text(share.miner_address);
    if (const auto active = window.miner_pool(miner_text); active && *active != share.pool_id)
        return fail("miner address is already active in another pool during the share window");
    if (!window.pool_has_miner(share.pool_id, miner_text)) {
        const std::size_t active = window.pool_miner_count(share.pool_id);
        if (active >= pool->capacity_slots)
            return fail(cat("pool is full: active miners ", active, "/", pool->capacity_slots));
    }
    // Nothing is recorded before every rule passed, so a template can skip
    // a refused share and go on with the same view.
    window.add_key(key);
    window.record(share.pool_id, miner_text);
    return {};
}

}  // namespace vove
