#pragma once
// ECDSA over secp256k1: what an input signs, secret keys, signing (RFC 6979,
// low-S, DER) and strict verification.
//
// Verification uses one process-wide context, created and randomised once
// (libsecp256k1 contexts are safe to share for verification). Signing uses
// one randomised context per thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <vector>

#include "ledger/hash.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// A valid secp256k1 secret key (non-zero, below the group order).
struct SecretKey {
    std::array<std::uint8_t, 32> bytes{};
    bool operator==(const SecretKey&) const = default;
};

using CompressedPublicKey = std::array<std::uint8_t, 33>;

// SHA-256d of the transaction in signing mode for input `input_index` (that
// input carries `spent_script`, the others an empty script), followed by the
// u32 LE 1. "sighash input index out of range" when the index is too large.
Result<Hash32> compute_signature_hash(const Transaction& tx, std::size_t input_index,
                                      std::span<const std::uint8_t> spent_script);

// compute_signature_hash for every input of one transaction, sharing the
// work: a fresh serialization per input makes a transaction of n inputs
// cost n serializations and n whole hashes. Here the signing form is laid
// out once with every input script empty, and the SHA-256 state at each
// input's script is kept, so input i hashes only its own script and the
// bytes after it. The hashes are the same, byte for byte. Worth it from a
// few inputs on; const, so threads may share one.
class SignatureHasher {
public:
    explicit SignatureHasher(const Transaction& tx);
    // As compute_signature_hash(tx, input_index, spent_script), errors included.
    Result<Hash32> hash(std::size_t input_index, std::span<const std::uint8_t> spent_script) const;

private:
    Bytes blank_;                     // signing form, every script empty, then the hash type
    std::vector<std::size_t> at_;     // offset of input i's script length in blank_
    std::vector<Sha256> before_;      // SHA-256 state over blank_[0, at_[i])
};

// Inputs from which the ledger and the wallet hash through a SignatureHasher,
// and from which the input checks work those hashes out across cores.
inline constexpr std::size_t kSharedSighashInputs = 8;
inline constexpr std::size_t kParallelSighashInputs = 128;
// A signing hash costs the whole transaction, so checks that work them out
// ahead do so in input order, in batches that start at this many inputs and
// double, stopping at a failure: a transaction whose early input is bad
// costs a few hashes, not one per input.
inline constexpr std::size_t kFirstSighashBatch = 16;

// 64 hex digits, trimmed. Messages: the hex decoder's, "secret key must be
// 32 bytes", "malformed or out-of-range secret key".
Result<SecretKey> parse_secret_key_hex(std::string_view text);
// None when the bytes are zero or not below the group order.
std::optional<SecretKey> secret_key_from_bytes(std::span<const std::uint8_t, 32> bytes);
// A fresh key from the operating system's random source (redrawn until valid).
SecretKey generate_secret_key();

CompressedPublicKey derive_compressed_public_key(const SecretKey& key);
// Parses any encoding the library accepts (33-byte compressed, 65-byte
// uncompressed or hybrid) and gives the compressed form; none when unparsable.
std::optional<CompressedPublicKey> compress_public_key(std::span<const std::uint8_t> pubkey);

// Deterministic (RFC 6979) low-S signature in DER, at most 72 bytes.
Bytes sign_ecdsa_der(const SecretKey& key, const Hash32& hash);

// Strict DER, no normalisation: a high-S signature is false. Every parse
// failure is false. The curve check alone: nothing consulted, nothing
// remembered (verify_ecdsa_cached in signature_cache.h spares the work for
// a signature already known to verify).
bool verify_ecdsa(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
                  const Hash32& hash);

}  // namespace vove
