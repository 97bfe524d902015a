#pragma once
// Pool shares: the share window (which miner is active in which pool over
// the last pools.share_window_blocks blocks) and the validation of one share
// against the registry and the window. The record itself: share_record.h.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "ledger/signature_cache.h"
#include "pools/registry.h"
#include "pools/share_record.h"
#include "util/error.h"

namespace vove {

// What a share's validation asks of the confirmed shares: who is active
// where in the window, and which keys were ever confirmed.
class ShareWindowBase {
public:
    // The pool of the miner's earliest share in the window.
    virtual const Hash32* miner_pool(const std::string& miner) const = 0;
    virtual bool pool_has_miner(const Hash32& pool, const std::string& miner) const = 0;
    virtual std::size_t pool_miner_count(const Hash32& pool) const = 0;
    virtual bool seen(const Hash32& key_digest) const = 0;

    bool operator==(const ShareWindowBase&) const { return true; }

protected:
    ~ShareWindowBase() = default;
};

// The confirmed shares of the last `length` blocks below some height, and the
// key of every share ever confirmed. Advanced block by block: a block's
// shares enter, the block that leaves the window takes its shares out.
class ShareWindow final : public ShareWindowBase {
public:
    // Weights of a pool's miners: shares in the window by miner text
    // (byte order, the order of payouts).
    using Weights = std::map<std::string, std::uint64_t>;

    // The window of the block at `height` on top of a chain whose window
    // of `height - 1` this is: adds `shares` (the shares of block
    // `height - 1`, in block order) and drops the block that left.
    void advance(std::uint32_t window_length, std::uint32_t height,
                 std::vector<std::pair<Hash32, std::string>> shares,
                 std::span<const Hash32> key_digests);

    const Hash32* miner_pool(const std::string& miner) const override;
    bool pool_has_miner(const Hash32& pool, const std::string& miner) const override;
    std::size_t pool_miner_count(const Hash32& pool) const override;
    bool seen(const Hash32& key_digest) const override { return seen_keys_.contains(key_digest); }
    const Weights* pool_weights(const Hash32& pool) const;
    const std::unordered_set<Hash32, Hash32Hasher>& seen_keys() const { return seen_keys_; }
    std::size_t seen_count() const { return seen_keys_.size(); }

    // Plain maps of the window, for comparison with a rebuild.
    std::map<std::string, Hash32> miner_pools() const;
    std::map<Hash32, Weights> all_weights() const;

    bool operator==(const ShareWindow&) const = default;

private:
    struct Run {
        Hash32 pool{};
        std::uint32_t count = 0;
        bool operator==(const Run&) const = default;
    };
    struct BlockShares {
        std::uint32_t height = 0;
        std::vector<std::pair<Hash32, std::string>> shares;  // (pool, miner) in block order
        bool operator==(const BlockShares&) const = default;
    };
    void drop_oldest_block();

    std::deque<BlockShares> blocks_;  // oldest first
    std::unordered_map<Hash32, Weights, Hash32Hasher> weights_;
    // Per miner, its shares in chain order, runs of one pool folded together.
    std::unordered_map<std::string, std::deque<Run>> runs_;
    std::unordered_set<Hash32, Hash32Hasher> seen_keys_;
};

// A window with the shares of a block (or of the mempool) under validation
// on top; the base is never changed. A view can itself be the base of
// another (a candidate tried on the mempool's pending shares).
class ShareWindowView final : public ShareWindowBase {
public:
    explicit ShareWindowView(const ShareWindowBase& base) : base_(&base) {}

    const Hash32* miner_pool(const std::string& miner) const override;
    bool pool_has_miner(const Hash32& pool, const std::string& miner) const override;
    std::size_t pool_miner_count(const Hash32& pool) const override;
    bool seen(const Hash32& key_digest) const override;
    void add_key(const Hash32& key_digest) { keys_.insert(key_digest); }
    // The miner's pool only if it has none yet; the miner into the pool's set.
    void record(const Hash32& pool, const std::string& miner);

private:
    const ShareWindowBase* base_;
    std::unordered_map<std::string, Hash32> miner_pools_;
    std::unordered_map<Hash32, std::unordered_set<std::string>, Hash32Hasher> pool_miners_;
    std::unordered_set<Hash32, Hash32Hasher> keys_;
};

// The key, signature and digest a share's record carries, decoded (none for
// a transaction that is no well-formed share or whose hex does not decode):
// what the preverification checks ahead of the share rules.
std::optional<OwnedSignature> pool_share_signature(const Transaction& tx);

// One share at block height `height` against the chain `blocks` below it, the
// registry of those blocks and the window; records it in the window on
// success. `tip_hash`, when given, is the hash of the last of `blocks`.
Status validate_pool_share(const Transaction& tx, const ChainParams& params,
                           std::span<const Block> blocks, std::uint32_t height,
                           const PoolRegistryWork& registry, ShareWindowView& window,
                           const Hash32* tip_hash = nullptr);

}  // namespace vove
