#pragma once
// SHA-256, SHA-256d and HASH160 over OpenSSL's low-level block functions
// (no per-call digest fetch), plus a header hasher that keeps the midstate of
// the first 64 header bytes for the nonce search.

#include <cstdint>
#include <span>

#include "ledger/records.h"

namespace vove {

Hash32 sha256(std::span<const std::uint8_t> data);
Hash32 sha256d(std::span<const std::uint8_t> data);
// SHA-256d of the 64 bytes a || b (Merkle pairs).
Hash32 sha256d_pair(const Hash32& a, const Hash32& b);
// RIPEMD-160 of SHA-256.
Hash20 hash160(std::span<const std::uint8_t> data);

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    Sha256& update(std::span<const std::uint8_t> data);
    Hash32 finish();

private:
    alignas(16) std::uint8_t ctx_[112];
};

// SHA-256d of 80-byte headers that share their first 64 bytes: the midstate
// is computed once, and each hash costs two compressions, no allocation.
class HeaderHasher {
public:
    explicit HeaderHasher(std::span<const std::uint8_t, 80> header);
    // The hash of the header with bytes 76..80 replaced by `nonce` (LE).
    Hash32 hash_with_nonce(std::uint32_t nonce) const;

private:
    std::uint32_t mid_[8];
    std::uint8_t tail_[64];  // bytes 64..80, SHA-256 padding for 80 bytes
};

// SHA-256d of messages that share a prefix, for a search over text (the
// pool share nonce): the prefix's whole 64-byte blocks are compressed once,
// and each hash compresses only the caller's padded remainder and the digest.
class Sha256dMidstate {
public:
    // The state after the whole 64-byte blocks of `prefix`; the bytes past
    // them (prefix.size() % 64) are the caller's to put before the rest.
    explicit Sha256dMidstate(std::span<const std::uint8_t> prefix);
    // Bytes hashed into the midstate.
    std::uint64_t hashed_bytes() const { return hashed_; }
    // SHA-256d of the message whose first hashed_bytes() bytes made this
    // state and whose remainder, SHA-256 padding and length included, is
    // `padded` (one or more whole 64-byte blocks).
    Hash32 hash_padded_tail(std::span<const std::uint8_t> padded) const;

private:
    std::uint32_t mid_[8];
    std::uint64_t hashed_ = 0;
};

}  // namespace vove
