#include "pools/share_facts.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/tx_checks.h"
#include "util/text.h"

namespace vove {
namespace {

// The compressed form of a key known to parse: as written when it is
// compressed, else its x with the parity of its y (uncompressed and hybrid
// keys both end with y). The same bytes compress_public_key gives.
std::optional<Hash20> valid_key_hash160(const Bytes& key) {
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

template <class T>
std::optional<T> value_of(Result<T> result) {
    if (!result) return std::nullopt;
    return std::move(*result);
}

std::shared_ptr<const ShareFacts> make_share_facts(const Transaction& tx) {
    auto share = parse_pool_share(tx);
    if (!share) return nullptr;
    auto facts = std::make_shared<ShareFacts>();
    facts->record = tx.inputs[0].signature_script;
    facts->miner = value_of(parse_address(share->miner_address));
    facts->work_hash = pool_share_work_hash(share->pool_id, share->miner_address, share->parent_height,
                                            share->parent_hash, share->nonce);
    facts->sig_hash = pool_share_sig_hash(share->pool_id, share->miner_address, share->parent_height,
                                          share->parent_hash, share->nonce);
    facts->key_digest = pool_share_key_digest(*share);
    facts->pubkey = value_of(decode_hex(share->pubkey_hex));
    facts->signature = value_of(decode_hex(share->signature_hex));
    if (facts->pubkey) facts->valid_key_hash160 = valid_key_hash160(*facts->pubkey);
    facts->share = std::move(*share);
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
        const std::lock_guard lock(mutex_);
        for (auto* generation : {&newer_, &older_}) {
            const auto it = generation->find(record.data());
            if (it == generation->end()) continue;
            // A freed buffer reused for other bytes lends nothing.
            if (it->second->record != record) {
                generation->erase(it);
                return nullptr;
            }
            auto facts = it->second;
            if (take) generation->erase(it);
            return facts;
        }
        return nullptr;
    }

    void put(const Bytes& record, std::shared_ptr<const ShareFacts> facts) {
        const std::lock_guard lock(mutex_);
        if (!enabled_) return;
        if (newer_.size() >= std::max<std::size_t>(1, capacity_ / 2)) {
            older_ = std::move(newer_);
            newer_ = {};
        }
        older_.erase(record.data());
        newer_.insert_or_assign(record.data(), std::move(facts));
    }

    void reset(std::size_t capacity, bool enabled) {
        const std::lock_guard lock(mutex_);
        newer_.clear();
        older_.clear();
        capacity_ = capacity == 0 ? kRememberedShareFacts : capacity;
        enabled_ = enabled;
    }

    std::size_t size() {
        const std::lock_guard lock(mutex_);
        return newer_.size() + older_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<Key, std::shared_ptr<const ShareFacts>> newer_;
    std::unordered_map<Key, std::shared_ptr<const ShareFacts>> older_;
    std::size_t capacity_ = kRememberedShareFacts;
    bool enabled_ = true;
};

FactsMemory& facts_memory() {
    static FactsMemory memory;
    return memory;
}

}  // namespace

std::shared_ptr<const ShareFacts> share_facts_of(const Transaction& tx) {
    if (!is_pool_share_tx(tx)) return nullptr;
    if (auto known = facts_memory().find(tx.inputs[0].signature_script, false)) return known;
    return make_share_facts(tx);
}

std::shared_ptr<const ShareFacts> prepare_share_facts(const Transaction& tx) {
    if (!is_pool_share_tx(tx)) return nullptr;
    auto facts = make_share_facts(tx);
    if (facts) facts_memory().put(tx.inputs[0].signature_script, facts);
    return facts;
}

std::shared_ptr<const ShareFacts> take_share_facts(const Transaction& tx) {
    if (!is_pool_share_tx(tx)) return nullptr;
    return facts_memory().find(tx.inputs[0].signature_script, true);
}

void set_remembered_share_facts_for_testing(std::size_t capacity, bool enabled) {
    facts_memory().reset(capacity, enabled);
}

std::size_t remembered_share_facts_count() { return facts_memory().size(); }

}  // namespace vove
