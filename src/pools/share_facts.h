#pragma once
// What a share's record decides on its own, before any chain is asked: its
// fields, its work, signature and key hashes, the miner's address, the key
// and signature decoded. A replay prepares these across cores while it
// verifies a window's signatures, so the one thread that checks the blocks
// in order, and the fold after it, read them instead of parsing and hashing
// every record again.
//
// Prepared facts are remembered by the record's buffer and checked against a
// copy of its bytes, so a buffer freed and reused can never lend its facts to
// another record. The memory is bounded (the oldest are forgotten first) and
// the fold takes the facts of each share it folds; a miss only costs the work
// the facts would have spared.

#include <cstddef>
#include <memory>
#include <optional>

#include "ledger/address.h"
#include "ledger/records.h"
#include "pools/shares.h"

namespace vove {

struct ShareFacts {
    Bytes record;  // the signature script the facts were read from
    PoolShare share;
    std::optional<Address> miner;  // the miner text parsed, whatever its prefix
    Hash32 work_hash{};
    Hash32 sig_hash{};
    Hash32 key_digest{};
    std::optional<Bytes> pubkey;     // decoded, when the hex decodes
    std::optional<Bytes> signature;  // likewise
    // HASH160 of the key's compressed form as a key known to parse has it
    // (33 or 65 bytes); what the rules compare once the signature is known to
    // verify.
    std::optional<Hash20> valid_key_hash160;
};

// The facts of a pool-share-form transaction: remembered ones, else made now;
// none when its record is malformed.
std::shared_ptr<const ShareFacts> share_facts_of(const Transaction& tx);

// Makes the facts and remembers them for the rules that follow.
std::shared_ptr<const ShareFacts> prepare_share_facts(const Transaction& tx);

// The remembered facts, forgotten as they are handed out (the fold is their
// last reader); none when nothing is remembered for this record.
std::shared_ptr<const ShareFacts> take_share_facts(const Transaction& tx);

// How many records are remembered at most; tests read and shrink it (0
// restores the default) and can switch remembering off to compare.
inline constexpr std::size_t kRememberedShareFacts = 16384;
void set_remembered_share_facts_for_testing(std::size_t capacity, bool enabled = true);
std::size_t remembered_share_facts_count();

}  // namespace vove
