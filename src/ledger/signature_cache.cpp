#include "ledger/signature_cache.h"

#include <algorithm>
#include <cstring>

#include "ledger/address.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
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
};

struct Outcome {
    Hash32 hash{};
    std::span<const std::uint8_t> pubkey;
    std::span<const std::uint8_t> signature;
    bool ok = false;
};

constexpr std::uint32_t kPoolShareVersion = 0x5A415653u;

bool null_input_only(const Transaction& tx) {
    return tx.inputs.size() == 1 && tx.inputs[0].previous_output.is_null();
}

}  // namespace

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

void VerifiedSignatures::clear() {
    entries_.clear();
    by_hash_.clear();
    owned_.clear();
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

void preverify_block_signatures(std::span<const Block> blocks, VerifiedSignatures& out,
                                FeatureSignatureOf feature) {
    std::vector<Job> jobs;
    std::vector<const Transaction*> feature_txs;
    for (const Block& block : blocks) {
        for (std::size_t t = 1; t < block.transactions.size(); ++t) {
            const Transaction& tx = block.transactions[t];
            if (feature != nullptr && tx.version == kPoolShareVersion && null_input_only(tx) &&
                tx.outputs.empty())
                feature_txs.push_back(&tx);
            if (null_input_only(tx) && (tx.version != kPoolShareVersion || tx.outputs.empty()))
                continue;  // coinbase-shaped or a pool share: nothing is signed
            for (std::size_t i = 0; i < tx.inputs.size(); ++i)
                jobs.push_back(Job{&tx, static_cast<std::uint32_t>(i)});
        }
    }
    std::vector<Outcome> outcomes(jobs.size());
    platform::parallel_ranges(jobs.size(), 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            const Transaction& tx = *jobs[j].tx;
            const Bytes& script = tx.inputs[jobs[j].input].signature_script;
            // The framing of the input check: key length, key, signature
            // length, signature, nothing else.
            if (script.size() < 4) continue;
            const std::size_t p = le16(script.data());
            if (script.size() < p + 4) continue;
            const std::size_t s = le16(script.data() + 2 + p);
            if (script.size() != p + s + 4) continue;
            const std::span<const std::uint8_t> key(script.data() + 2, p);
            const std::span<const std::uint8_t> sig(script.data() + 4 + p, s);
            const P2pkhScript spent = p2pkh_script_for_hash(hash160(key));
            auto sighash = compute_signature_hash(tx, jobs[j].input, spent);
            if (!sighash) continue;
            if (!verify_ecdsa(key, sig, *sighash)) continue;
            outcomes[j] = Outcome{*sighash, key, sig, true};
        }
    });
    for (const Outcome& o : outcomes)
        if (o.ok) out.add(o.pubkey, o.signature, o.hash);
    if (feature_txs.empty()) return;
    std::vector<std::optional<OwnedSignature>> owned(feature_txs.size());
    platform::parallel_ranges(feature_txs.size(), 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            auto sig = feature(*feature_txs[j]);
            if (sig && verify_ecdsa(sig->pubkey, sig->signature, sig->hash)) owned[j] = std::move(sig);
        }
    });
    for (auto& o : owned)
        if (o) out.add_owned(std::move(*o));
}

}  // namespace vove
