#pragma once
// The byte encoding that gives records their identity: CompactSize, the
// transaction serialization (plain and signing mode), txids, the 80-byte
// header and its hash, Merkle roots, and the text form of hashes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ledger/records.h"
#include "util/error.h"

namespace vove {

void write_compact_size(Bytes& out, std::uint64_t n);
// Little-endian integers, as the serialization stores them.
void put_u32(Bytes& out, std::uint32_t v);
void put_u64(Bytes& out, std::uint64_t v);

// Signing mode: input `index` carries `script`, every other input the empty script.
struct SigningSubstitution {
    std::size_t index;
    std::span<const std::uint8_t> script;
};

void serialize_tx_into(Bytes& out, const Transaction& tx,
                       std::optional<SigningSubstitution> substitution = std::nullopt);
Bytes serialize_tx(const Transaction& tx,
                   std::optional<SigningSubstitution> substitution = std::nullopt);
Hash32 compute_txid(const Transaction& tx);

std::array<std::uint8_t, 80> header_bytes(const BlockHeader& header);
Hash32 hash_block_header(const BlockHeader& header);

// The readers of those forms, for bytes this program wrote: each takes its
// record from the front of `in` and drops the bytes it read; false (with
// `in` and `out` unspecified) when they hold no record in the canonical
// form (a CompactSize longer than needed, a count the bytes left cannot
// hold, too few bytes).
bool read_u32(std::span<const std::uint8_t>& in, std::uint32_t& out);
bool read_u64(std::span<const std::uint8_t>& in, std::uint64_t& out);
bool read_compact_size(std::span<const std::uint8_t>& in, std::uint64_t& out);
bool read_header(std::span<const std::uint8_t>& in, BlockHeader& out);
bool read_tx(std::span<const std::uint8_t>& in, Transaction& out);

Hash32 compute_merkle_root(std::span<const Hash32> hashes);
// Merkle root over the txids of the transactions, in order.
Hash32 compute_block_merkle_root(std::span<const Transaction> txs);

// 64 lowercase hex digits, byte 0 first (never reversed).
std::string hash_to_hex(const Hash32& hash);
inline std::string hash_to_hex_string(const Hash32& hash) { return hash_to_hex(hash); }
void append_hash_hex(std::string& out, const Hash32& hash);

Result<Hash32> parse_hash32(std::string_view text);
// "0x" hexadecimal (lowercase x) or decimal u32, trimmed.
Result<std::uint32_t> parse_hex_u32(std::string_view text);

}  // namespace vove
