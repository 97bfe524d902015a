#include "pools/share_facts.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>
#include <unordered_map>

#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/tx_checks.h"
#include "platform/mutex.h"
#include "util/text.h"

namespace vove {
namespace {

// The compressed form of a key known to parse: as written when it is
// compressed, else its x with the parity of its y (uncompressed and hybrid
// keys both end with y). The same bytes compress_public_key gives.
std::optional<Hash20> valid_key_hash160(std::span<const std::uint8_t> key) {
    CompressedPublicKey compressed{};
    if (key.size() == compressed.size()) {
        std::copy(key.begin(), key.end(), compressed.begin());
    } else if (key.size() == 65) {
        compressed[0] = static_cast<std::uint8_t>(0x02 | (key[64] & 1));
        std::copy(key.begin() + 1, key.begin() + 33, compressed.begin() + 1);
    } else {
        return std::nullopt;  // no such key parses
    }
    return hash160(compressed);
}

template <std::size_t N>
void decode_kept(std::string_view hex, DecodedHex<N>& out) {
    if (hex.size() % 2 != 0 || hex.size() / 2 > N) return;
    const std::size_t size = hex.size() / 2;
    if (!decode_hex_into(hex, std::span<std::uint8_t>(out.bytes.data(), size), "")) return;
    out.size = static_cast<std::uint8_t>(size);
    out.kept = true;
}

// Blocks of memory the facts and their memory's entries are made in, carved
// from slabs and kept for the next ones once released. A replay makes a
// share's facts on a worker, well ahead of the thread that folds and
// releases them; through the general heap every worker would pay, share by
// share, for a fresh chunk and for the frees that come back from another
// thread. What is kept is bounded by the most facts ever alive at once,
// which the memory's capacity bounds.
class RecycledBlocks {
public:
    void* take(std::size_t size) {
        const platform::MutexGuard lock(mutex_);
        Kept* kept = kept_for(size);
        if (!kept) return ::operator new(size);
        if (kept->blocks.empty()) {
            // A slab at a time: one heap request per kSlab blocks.
            auto slab = std::make_unique_for_overwrite<std::byte[]>(size * kSlab);
            for (std::size_t i = 0; i < kSlab; ++i) kept->blocks.push_back(slab.get() + i * size);
            slabs_.push_back(std::move(slab));
        }
        void* block = kept->blocks.back();
        kept->blocks.pop_back();
        return block;
    }

    void give(void* block, std::size_t size) {
        const platform::MutexGuard lock(mutex_);
        if (Kept* kept = kept_for(size)) {
            kept->blocks.push_back(block);
            return;
        }
        ::operator delete(block, size);
    }

private:
    static constexpr std::size_t kSlab = 64;
    // Sizes up to this come from slabs (a share's facts, a memory entry).
    static constexpr std::size_t kLargestBlock = 2048;
    struct Kept {
        std::size_t size = 0;
        std::vector<void*> blocks;
    };
    // The kept blocks of `size` (a size is claimed by its first request);
    // none for a large size or once every slot holds another size.
    Kept* kept_for(std::size_t size) VOVE_REQUIRES(mutex_) {
        if (size > kLargestBlock) return nullptr;
        for (Kept& kept : sizes_) {
            if (kept.size == 0) kept.size = size;
            if (kept.size == size) return &kept;
        }
        return nullptr;
    }
    platform::Mutex mutex_;
    std::array<Kept, 4> sizes_ VOVE_GUARDED_BY(mutex_);
    std::vector<std::unique_ptr<std::byte[]>> slabs_ VOVE_GUARDED_BY(mutex_);
};

RecycledBlocks& recycled_blocks() {
    static auto* blocks = new RecycledBlocks;  // outlives every static that releases into it
    return *blocks;
}

template <class T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) {}
    // Single objects (facts, entries) are recycled; arrays (a map's buckets)
    // go to the heap.
    T* allocate(std::size_t n) {
        if (n != 1) return std::allocator<T>().allocate(n);
        return static_cast<T*>(recycled_blocks().take(sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        if (n != 1) return std::allocator<T>().deallocate(p, n);
        recycled_blocks().give(p, sizeof(T));
    }
    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const {
        return true;
    }
};

std::shared_ptr<const ShareFacts> make_share_facts(const Transaction& tx) {
    auto facts = std::allocate_shared<ShareFacts>(RecyclingAllocator<ShareFacts>{},
                                                  tx.inputs[0].signature_script);
    auto share = parse_pool_share_record(facts->record());
    if (!share) return nullptr;
    facts->share = *share;
    if (auto miner = parse_address(share->miner_address)) facts->miner = std::move(*miner);
    facts->digests = pool_share_digests(*share);
    decode_kept(share->pubkey_hex, facts->pubkey);
    decode_kept(share->signature_hex, facts->signature);
    if (facts->pubkey.kept) facts->valid_key_hash160 = valid_key_hash160(facts->pubkey.span());
    return facts;
}

// The remembered facts by the address of the record's bytes, in two
// generations: lookups see both, new facts go to the newer, and when it is
// full the older is forgotten. A window being checked was prepared before
// the next one, so it sits in the older generation at worst.
class FactsMemory {
public:
    using Key = const std::uint8_t*;

    std::shared_ptr<const ShareFacts> find(const Bytes& record, bool take) {
        const platform::MutexGuard lock(mutex_);
        for (auto* generation : {&newer_, &older_}) {
            const auto it = generation->find(record.data());
            if (it == generation->end()) continue;
            // A freed buffer reused for other bytes lends nothing.
            if (!std::ranges::equal(it->second->record(), record)) {
                generation->erase(it);
                return nullptr;
            }
            auto facts = it->second;
            if (take) generation->erase(it);
            return facts;
        }
        return nullptr;
    }

    void put(const Bytes& record, std::shared_ptr<const ShareFacts> facts, std::size_t capacity) {
        const platform::MutexGuard lock(mutex_);
        if (newer_.size() >= std::max<std::size_t>(1, capacity / 2)) {
            older_ = std::move(newer_);
            newer_ = {};
        }
        older_.erase(record.data());
        newer_.insert_or_assign(record.data(), std::move(facts));
    }

    void clear() {
        const platform::MutexGuard lock(mutex_);
        newer_.clear();
        older_.clear();
    }

    std::size_t size() {
        const platform::MutexGuard lock(mutex_);
        return newer_.size() + older_.size();
    }

private:
    platform::Mutex mutex_;
    using Generation =
        std::unordered_map<Key, std::shared_ptr<const ShareFacts>, std::hash<Key>, std::equal_to<Key>,
                           RecyclingAllocator<std::pair<const Key, std::shared_ptr<const ShareFacts>>>>;
    Generation newer_ VOVE_GUARDED_BY(mutex_);
    Generation older_ VOVE_GUARDED_BY(mutex_);
};

FactsMemory& facts_memory() {
    static FactsMemory memory;
    return memory;
}

}  // namespace

ShareFacts::ShareFacts(std::span<const std::uint8_t> record) : record_size_(record.size()) {
    if (record.size() <= inline_record_.size()) {
        std::ranges::copy(record, inline_record_.begin());
        record_data_ = inline_record_.data();
    } else {
        long_record_.assign(record.begin(), record.end());
        record_data_ = long_record_.data();
    }
}

std::shared_ptr<const ShareFacts> share_facts_of(const Transaction& tx) {
    if (!is_pool_share_tx(tx)) return nullptr;
    if (auto known = facts_memory().find(tx.inputs[0].signature_script, false)) return known;
    return make_share_facts(tx);
}

std::shared_ptr<const ShareFacts> prepare_share_facts(const Transaction& tx, std::size_t remembered_at_most) {
    if (!is_pool_share_tx(tx)) return nullptr;
    auto facts = make_share_facts(tx);
    if (facts) facts_memory().put(tx.inputs[0].signature_script, facts, remembered_at_most);
    return facts;
}

std::shared_ptr<const ShareFacts> take_share_facts(const Transaction& tx) {
    if (!is_pool_share_tx(tx)) return nullptr;
    return facts_memory().find(tx.inputs[0].signature_script, true);
}

std::size_t remembered_share_facts_count() { return facts_memory().size(); }

// Declared only in tests/support/process_memory.h: the program never forgets
// what it kept, and tools/check_links.sh refuses a call from its archives.
void forget_remembered_share_facts() { facts_memory().clear(); }

}  // namespace vove
