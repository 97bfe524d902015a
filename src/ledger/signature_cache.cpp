#include "ledger/signature_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_set>

#include "ledger/address.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "platform/mutex.h"
#include "platform/threads.h"

namespace vove {
namespace {

thread_local const VerifiedSignatures* t_installed = nullptr;

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

struct Job {
    const Transaction* tx;
    std::uint32_t input;
    const SignatureHasher* hasher = nullptr;  // set for transactions of many inputs
};

struct Outcome {
    Hash32 hash{};
    std::span<const std::uint8_t> pubkey;
    std::span<const std::uint8_t> signature;
    Hash20 key_hash{};
    bool ok = false;
};

constexpr std::uint32_t kPoolShareVersion = 0x5A415653u;

bool null_input_only(const Transaction& tx) {
    return tx.inputs.size() == 1 && tx.inputs[0].previous_output.is_null();
}

// Two generations of digests: lookups see both, inserts go to the newer;
// when it fills it becomes the older and the older is dropped. A mempool's
// worth of signatures (20,000 transactions) fits in one generation.
class SignatureMemory {
public:
    static constexpr std::size_t kGeneration = 1u << 15;

    bool contains(const Hash32& key) {
        const platform::MutexGuard lock(mutex_);
        return newer_.contains(key) || older_.contains(key);
    }
    void insert(const Hash32& key) {
        const platform::MutexGuard lock(mutex_);
        if (newer_.size() >= kGeneration) {
            older_ = std::move(newer_);
            newer_ = {};
        }
        newer_.insert(key);
        empty_ = false;
    }
    void clear() {
        const platform::MutexGuard lock(mutex_);
        newer_.clear();
        older_.clear();
        empty_ = true;
    }
    // Read without the lock: a stale answer only costs a lookup or a check.
    bool maybe_empty() const { return empty_.load(std::memory_order_relaxed); }

private:
    platform::Mutex mutex_;
    std::unordered_set<Hash32, Hash32Hasher> newer_ VOVE_GUARDED_BY(mutex_);
    std::unordered_set<Hash32, Hash32Hasher> older_ VOVE_GUARDED_BY(mutex_);
    std::atomic<bool> empty_{true};
};

SignatureMemory& signature_memory() {
    static SignatureMemory memory;  // never destroyed before a worker ends: joined threads only
    return memory;
}

Hash32 memory_key(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
                  const Hash32& hash) {
    // Lengths framed, so no two (key, signature) splits share a digest.
    const std::uint8_t lengths[4] = {
        static_cast<std::uint8_t>(pubkey.size()), static_cast<std::uint8_t>(pubkey.size() >> 8),
        static_cast<std::uint8_t>(signature.size()), static_cast<std::uint8_t>(signature.size() >> 8)};
    Sha256 digest;
    digest.update(lengths).update(pubkey).update(signature).update(hash);
    return digest.finish();
}

}  // namespace

bool is_remembered_signature(std::span<const std::uint8_t> pubkey,
                             std::span<const std::uint8_t> signature, const Hash32& hash) {
    SignatureMemory& memory = signature_memory();
    if (memory.maybe_empty() || pubkey.size() > 0xffff || signature.size() > 0xffff) return false;
    return memory.contains(memory_key(pubkey, signature, hash));
}

void remember_verified_signature(std::span<const std::uint8_t> pubkey,
                                 std::span<const std::uint8_t> signature, const Hash32& hash) {
    if (pubkey.size() > 0xffff || signature.size() > 0xffff) return;
    signature_memory().insert(memory_key(pubkey, signature, hash));
}

// Declared only in tests/support/process_memory.h: the program never forgets
// what it kept, and tools/check_links.sh refuses a call from its archives.
void forget_remembered_signatures() { signature_memory().clear(); }

void VerifiedSignatures::add(std::span<const std::uint8_t> pubkey,
                             std::span<const std::uint8_t> signature, const Hash32& hash) {
    by_hash_.emplace(hash, static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(Entry{hash, pubkey, signature});
}

bool VerifiedSignatures::contains(std::span<const std::uint8_t> pubkey,
                                  std::span<const std::uint8_t> signature,
                                  const Hash32& hash) const {
    auto [lo, hi] = by_hash_.equal_range(hash);
    for (auto it = lo; it != hi; ++it) {
        const Entry& e = entries_[it->second];
        if (same_bytes(e.pubkey, pubkey) && same_bytes(e.signature, signature)) return true;
    }
    return false;
}

void VerifiedSignatures::add_owned(OwnedSignature owned) {
    owned_.push_back(std::move(owned));
    const OwnedSignature& kept = owned_.back();
    add(kept.pubkey, kept.signature, kept.hash);
}

void VerifiedSignatures::add_inputs(std::span<const ProvenInput> inputs) {
    inputs_.insert(inputs_.end(), inputs.begin(), inputs.end());
    std::ranges::sort(inputs_, std::less<>{}, &ProvenInput::script);
}

const Hash20* VerifiedSignatures::proven_key_hash(std::span<const std::uint8_t> script) const {
    const auto it = std::ranges::lower_bound(inputs_, script.data(), std::less<>{}, &ProvenInput::script);
    if (it == inputs_.end() || it->script != script.data() || it->size != script.size()) return nullptr;
    return &it->key_hash;
}

void VerifiedSignatures::clear() {
    entries_.clear();
    by_hash_.clear();
    owned_.clear();
    inputs_.clear();
}

ScopedVerifiedSignatures::ScopedVerifiedSignatures(const VerifiedSignatures& set)
    : previous_(t_installed) {
    t_installed = &set;
}

ScopedVerifiedSignatures::~ScopedVerifiedSignatures() { t_installed = previous_; }

bool is_known_verified_signature(std::span<const std::uint8_t> pubkey,
                                 std::span<const std::uint8_t> signature, const Hash32& hash) {
    return t_installed != nullptr && t_installed->contains(pubkey, signature, hash);
}

const Hash20* proven_input_key_hash(std::span<const std::uint8_t> script) {
    return t_installed == nullptr ? nullptr : t_installed->proven_key_hash(script);
}

bool verify_ecdsa_cached(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
                         const Hash32& hash) {
    if (pubkey.empty() || signature.empty()) return false;
    // A chain replay verifies its signatures across cores first.
    if (is_known_verified_signature(pubkey, signature, hash)) return true;
    if (is_remembered_signature(pubkey, signature, hash)) return true;
    if (!verify_ecdsa(pubkey, signature, hash)) return false;
    remember_verified_signature(pubkey, signature, hash);
    return true;
}

namespace {

// The framed key and signature of an input's script: key length, key,
// signature length, signature, nothing else (the input check's framing).
bool split_signature_script(const Bytes& script, std::span<const std::uint8_t>& key,
                            std::span<const std::uint8_t>& sig) {
    if (script.size() < 4) return false;
    const std::size_t p = le16(script.data());
    if (script.size() < p + 4) return false;
    const std::size_t s = le16(script.data() + 2 + p);
    if (script.size() != p + s + 4) return false;
    key = std::span<const std::uint8_t>(script.data() + 2, p);
    sig = std::span<const std::uint8_t>(script.data() + 4 + p, s);
    return true;
}

// Input `input` of `tx` verified as a spend of its key's standard script
// (the only coin its framed key and signature can validly spend); not ok
// when it is not framed so or does not verify. `hasher`, when given, is
// the transaction's shared signing layout.
template <class Verify>
Outcome prove_input(const Transaction& tx, std::size_t input, const SignatureHasher* hasher, Verify&& verify) {
    std::span<const std::uint8_t> key;
    std::span<const std::uint8_t> sig;
    if (!split_signature_script(tx.inputs[input].signature_script, key, sig)) return {};
    const Hash20 key_hash = hash160(key);
    const P2pkhScript spent = p2pkh_script_for_hash(key_hash);
    auto sighash = hasher != nullptr ? hasher->hash(input, spent) : compute_signature_hash(tx, input, spent);
    if (!sighash || !verify(key, sig, *sighash)) return {};
    return Outcome{*sighash, key, sig, key_hash, true};
}

// The signed inputs of `txs` and their feature records, verified across
// cores; the successes go to `out` (when given) and, with `remember`, to the
// process's memory, whose entries are then not verified again.
void preverify(std::span<const Transaction* const> txs, VerifiedSignatures* out,
               FeatureSignatureOf feature, RememberSignatures remember, unsigned max_threads = 0) {
    std::vector<Job> jobs;
    std::deque<SignatureHasher> hashers;  // a deque: jobs point into it
    std::vector<const Transaction*> feature_txs;
    for (const Transaction* tx_ptr : txs) {
        const Transaction& tx = *tx_ptr;
        if (feature != nullptr && tx.version == kPoolShareVersion && null_input_only(tx) &&
            tx.outputs.empty())
            feature_txs.push_back(&tx);
        if (null_input_only(tx) && (tx.version != kPoolShareVersion || tx.outputs.empty()))
            continue;  // coinbase-shaped or a pool share: nothing is signed
        const SignatureHasher* hasher = nullptr;
        if (tx.inputs.size() >= kSharedSighashInputs) hasher = &hashers.emplace_back(tx);
        for (std::size_t i = 0; i < tx.inputs.size(); ++i)
            jobs.push_back(Job{&tx, static_cast<std::uint32_t>(i), hasher});
    }
    const bool keep = remember == RememberSignatures::yes;
    auto verify = [keep](std::span<const std::uint8_t> key, std::span<const std::uint8_t> sig,
                         const Hash32& hash) {
        return keep ? verify_ecdsa_cached(key, sig, hash) : verify_ecdsa(key, sig, hash);
    };
    std::vector<Outcome> outcomes(jobs.size());
    platform::parallel_ranges(jobs.size(), max_threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j)
            outcomes[j] = prove_input(*jobs[j].tx, jobs[j].input, jobs[j].hasher, verify);
    });
    if (out != nullptr) {
        std::vector<VerifiedSignatures::ProvenInput> proven;
        proven.reserve(outcomes.size());
        for (std::size_t j = 0; j < outcomes.size(); ++j) {
            const Outcome& o = outcomes[j];
            if (!o.ok) continue;
            out->add(o.pubkey, o.signature, o.hash);
            const Bytes& script = jobs[j].tx->inputs[jobs[j].input].signature_script;
            proven.push_back({script.data(), script.size(), o.key_hash});
        }
        out->add_inputs(proven);
    }
    if (feature_txs.empty()) return;
    std::vector<std::optional<OwnedSignature>> owned(feature_txs.size());
    platform::parallel_ranges(feature_txs.size(), max_threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            auto sig = feature(*feature_txs[j]);
            if (sig && verify(sig->pubkey, sig->signature, sig->hash)) owned[j] = std::move(sig);
        }
    });
    if (out != nullptr)
        for (auto& o : owned)
            if (o) out->add_owned(std::move(*o));
}

}  // namespace

void preverify_block_signatures(std::span<const Block> blocks, VerifiedSignatures& out,
                                FeatureSignatureOf feature, RememberSignatures remember, unsigned max_threads) {
    std::vector<const Transaction*> txs;
    for (const Block& block : blocks)
        for (std::size_t t = 1; t < block.transactions.size(); ++t) txs.push_back(&block.transactions[t]);
    preverify(txs, &out, feature, remember, max_threads);
}

void preverify_alongside(std::span<const Block> blocks, VerifiedSignatures& out,
                         FeatureSignatureOf feature, const std::function<void()>& work) {
    platform::run_side_by_side([&] { preverify_block_signatures(blocks, out, feature); }, work);
}

void preverify_transaction_signatures(std::span<const Transaction* const> txs, FeatureSignatureOf feature) {
    preverify(txs, nullptr, feature, RememberSignatures::yes);
}

void preverify_input_signatures_in_order(const Transaction& tx) {
    std::optional<SignatureHasher> hasher;
    if (tx.inputs.size() >= kSharedSighashInputs) hasher.emplace(tx);
    std::size_t batch = kFirstSighashBatch;
    for (std::size_t first = 0; first < tx.inputs.size(); first += batch, batch *= 2) {
        const std::size_t count = std::min(batch, tx.inputs.size() - first);
        std::atomic<bool> failed{false};
        platform::parallel_ranges(count, 0, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = first + begin; i < first + end; ++i)
                if (!prove_input(tx, i, hasher ? &*hasher : nullptr, verify_ecdsa_cached).ok) failed = true;
        });
        // The input check fails at this input or before it: nothing later
        // is worth verifying.
        if (failed) return;
    }
}

}  // namespace vove
