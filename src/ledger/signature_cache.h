#pragma once
// Signatures already known to verify. A chain replay checks every input of
// every block in order on one thread; before that it verifies the
// signatures of a run of blocks across all cores and installs the ones that
// passed here, so the ordered check finds them without the curve arithmetic.
// Only successes are kept: a bad signature is verified again in order and
// fails exactly where it would have failed anyway.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// A signature a feature's record carries (a pool share's, say): the key and
// signature bytes decoded from the record, and the digest they sign.
struct OwnedSignature {
    Bytes pubkey;
    Bytes signature;
    Hash32 hash{};
};

// What a feature signs inside a transaction, for the parallel
// preverification; none when the transaction carries no such signature.
using FeatureSignatureOf = std::optional<OwnedSignature> (*)(const Transaction& tx);

class VerifiedSignatures {
public:
    // The spans must outlive the set (they point into the blocks replayed).
    void add(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
             const Hash32& hash);
    bool contains(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
                  const Hash32& hash) const;
    // The same for bytes the set keeps itself (decoded from a record).
    void add_owned(OwnedSignature owned);
    // Inputs whose framed key and signature verified as a spend of that
    // key's pay-to-public-key-hash coin, each by where its script's bytes
    // lie (in the blocks replayed, like the spans above) with the key's hash.
    // A coin that is exactly that standard script is signed for by such an
    // input: the ordered check then needs neither the key's hash nor the
    // signing digest again.
    struct ProvenInput {
        const std::uint8_t* script;
        std::size_t size;
        Hash20 key_hash;
    };
    void add_inputs(std::span<const ProvenInput> inputs);
    const Hash20* proven_key_hash(std::span<const std::uint8_t> script) const;
    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    struct Entry {
        Hash32 hash;
        std::span<const std::uint8_t> pubkey;
        std::span<const std::uint8_t> signature;
    };
    std::vector<Entry> entries_;
    std::deque<OwnedSignature> owned_;  // a deque: entries point into it
    std::unordered_multimap<Hash32, std::uint32_t, Hash32Hasher> by_hash_;
    std::vector<ProvenInput> inputs_;  // by script address
};

// Installs a set for verify_ecdsa_cached on the current thread while alive.
class ScopedVerifiedSignatures {
public:
    explicit ScopedVerifiedSignatures(const VerifiedSignatures& set);
    ~ScopedVerifiedSignatures();
    ScopedVerifiedSignatures(const ScopedVerifiedSignatures&) = delete;
    ScopedVerifiedSignatures& operator=(const ScopedVerifiedSignatures&) = delete;

private:
    const VerifiedSignatures* previous_;
};

// True when the set installed on this thread holds the signature.
bool is_known_verified_signature(std::span<const std::uint8_t> pubkey,
                                 std::span<const std::uint8_t> signature, const Hash32& hash);
// The key hash under which the set installed on this thread proved the input
// whose signature script is `script` (these very bytes, not an equal copy);
// none when it holds no such proof.
const Hash20* proven_input_key_hash(std::span<const std::uint8_t> script);

// Signatures this process has found valid outside a replay window: a
// transaction's signatures checked on acceptance are not checked again by
// the template, by connecting the block that carries it, or by the
// readmission after it. Bounded (the oldest generation is forgotten when the
// newest fills), keyed by a digest of key, signature and message, and shared
// by every thread. Only successes are kept, so a lookup can only spare work.
bool is_remembered_signature(std::span<const std::uint8_t> pubkey,
                             std::span<const std::uint8_t> signature, const Hash32& hash);
void remember_verified_signature(std::span<const std::uint8_t> pubkey,
                                 std::span<const std::uint8_t> signature, const Hash32& hash);

// verify_ecdsa for a signature not known to verify already (the set
// installed on this thread, or the process's memory above); a success
// joins that memory. What the ledger's checks call: the same answer as
// verify_ecdsa, the curve spared for a signature seen before.
bool verify_ecdsa_cached(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
                         const Hash32& hash);

// Whether a preverification's successes also join the process's memory of
// verified signatures. A replay's windows do not: their set serves the
// ordered checks that follow at once, and a chain's worth of signatures
// would only push the mempool's out of the memory.
enum class RememberSignatures { no, yes };

// Verifies, across the machine's cores, the signature of every input of the
// blocks' non-coinbase transactions that carries a framed key and signature,
// as a spend of that key's pay-to-public-key-hash coin (the only coin such an
// input can validly spend), and adds those that pass to `out`.
// `feature`, when given, names the signatures of feature records that are
// verified alongside. `max_threads` caps the threads (0: every core; 1: the
// calling thread alone, for a caller that spreads whole windows itself).
void preverify_block_signatures(std::span<const Block> blocks, VerifiedSignatures& out,
                                FeatureSignatureOf feature = nullptr,
                                RememberSignatures remember = RememberSignatures::no, unsigned max_threads = 0);

// The same for loose transactions (mempool candidates, one transaction with
// many inputs), every success remembered for the process; signatures already
// remembered are not verified again.
void preverify_transaction_signatures(std::span<const Transaction* const> txs,
                                      FeatureSignatureOf feature = nullptr);
// The same for the inputs of one transaction, in input order, in batches
// (kFirstSighashBatch, doubling) that stop after one in which an input does
// not verify: each signing hash costs the whole transaction, so one whose
// early input is bad costs a few of them, not one per input.
void preverify_input_signatures_in_order(const Transaction& tx);

// Blocks whose signatures are verified together; bounds the memory of the set.
inline constexpr std::size_t kPreverifyWindow = 2048;

// preverify_block_signatures of `blocks` into `out` while `work` runs on
// another thread; returns when both are done.
void preverify_alongside(std::span<const Block> blocks, VerifiedSignatures& out,
                         FeatureSignatureOf feature, const std::function<void()>& work);

// Runs `check(i)` (a Status) for every i from `from` to the end of `blocks`
// in order, stopping at the first error. Each run of `window_blocks` blocks
// (a short chain crosses runs only with few) is checked with its
// signatures already verified across cores and installed; the next run's
// are verified while this one's checks go on, so the ordered checks and the
// curve arithmetic overlap. `check(i)` may move block i away (the set points
// into the blocks' script buffers, which a move keeps) but must not touch
// the blocks after its window.
template <typename Check>
Status check_blocks_preverified(std::span<const Block> blocks, std::size_t from, Check&& check,
                                FeatureSignatureOf feature = nullptr,
                                std::size_t window_blocks = kPreverifyWindow) {
    if (from >= blocks.size()) return {};
    const std::size_t step = std::max<std::size_t>(1, window_blocks);
    auto window = [&](std::size_t start) {
        return blocks.subspan(start, std::min(blocks.size(), start + step) - start);
    };
    VerifiedSignatures sets[2];
    std::size_t current = 0;
    preverify_block_signatures(window(from), sets[current], feature);
    for (std::size_t start = from; start < blocks.size(); start += step) {
        const std::size_t end = start + window(start).size();
        Status status;
        auto run_checks = [&] {
            const ScopedVerifiedSignatures installed(sets[current]);
            for (std::size_t i = start; i < end; ++i)
                if (status = check(i); !status) return;
        };
        if (end < blocks.size()) {
            sets[1 - current].clear();
            preverify_alongside(window(end), sets[1 - current], feature, run_checks);
        } else {
            run_checks();
        }
        VOVE_CHECK(std::move(status));
        current = 1 - current;
    }
    return {};
}

}  // namespace vove
