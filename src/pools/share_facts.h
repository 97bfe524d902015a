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

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ledger/address.h"
#include "ledger/records.h"
#include "pools/share_record.h"

namespace vove {

// Bytes decoded from a record's hex, kept inline: a key (33 or 65 bytes) or
// a DER signature (at most 72). `kept` is false when the hex does not decode
// or decodes to more than the buffer holds; the rules then decode it again
// where their order asks, for the decoder's own error or the long value.
template <std::size_t N>
struct DecodedHex {
    std::array<std::uint8_t, N> bytes;  // the first `size` written
    std::uint8_t size = 0;
    bool kept = false;
    std::span<const std::uint8_t> span() const { return {bytes.data(), size}; }
};

// Made once by the thread that prepares them and never moved: the share's
// views point into the record kept here, inline when it fits, so a
// share's facts cost one allocation.
struct ShareFacts {
    explicit ShareFacts(std::span<const std::uint8_t> record);
    ShareFacts(const ShareFacts&) = delete;
    ShareFacts& operator=(const ShareFacts&) = delete;

    // The signature script the facts were read from.
    std::span<const std::uint8_t> record() const { return {record_data_, record_size_}; }

    PoolShareView share;            // views into record()
    std::optional<Address> miner;   // the miner text parsed, whatever its prefix
    ShareDigests digests;
    DecodedHex<65> pubkey;
    DecodedHex<72> signature;
    // HASH160 of the key's compressed form as a key known to parse has it
    // (33 or 65 bytes); what the rules compare once the signature is known to
    // verify.
    std::optional<Hash20> valid_key_hash160;

private:
    static constexpr std::size_t kInlineRecord = 512;
    std::array<std::uint8_t, kInlineRecord> inline_record_;  // the first record_size_ written
    Bytes long_record_;  // a record longer than the inline buffer
    const std::uint8_t* record_data_ = nullptr;
    std::size_t record_size_ = 0;
};

// The facts of a pool-share-form transaction: remembered ones, else made now;
// none when its record is malformed.
std::shared_ptr<const ShareFacts> share_facts_of(const Transaction& tx);

// How many records are remembered at most.
inline constexpr std::size_t kRememberedShareFacts = 16384;

// Makes the facts and remembers them for the rules that follow, the oldest
// forgotten first so that about `remembered_at_most` stay.
std::shared_ptr<const ShareFacts> prepare_share_facts(const Transaction& tx,
                                                      std::size_t remembered_at_most = kRememberedShareFacts);

// The remembered facts, forgotten as they are handed out (the fold is their
// last reader); none when nothing is remembered for this record.
std::shared_ptr<const ShareFacts> take_share_facts(const Transaction& tx);

// How many records are remembered now.
std::size_t remembered_share_facts_count();

}  // namespace vove
