#pragma once
// The POOLSHARE1 record of a share transaction: its fields, its key and the
// work and signature hashes it commits to. What a share says on its own,
// before any chain or window is asked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ledger/records.h"

namespace vove {

struct PoolShare {
    std::string miner_address;  // trimmed, as written (not re-formatted)
    std::string pubkey_hex;
    std::string signature_hex;
    Hash32 pool_id{};
    Hash32 parent_hash{};
    std::uint64_t nonce = 0;
    std::uint32_t parent_height = 0;
    bool operator==(const PoolShare&) const = default;
};

// A share record's fields as views into the record's bytes (which must
// outlive it): what the rules read without copying the texts out.
struct PoolShareView {
    std::string_view miner_address;  // trimmed, as written
    std::string_view pubkey_hex;
    std::string_view signature_hex;
    Hash32 pool_id{};
    Hash32 parent_hash{};
    std::uint64_t nonce = 0;
    std::uint32_t parent_height = 0;
};

// The fields of a POOLSHARE1 record (a share transaction's input script);
// none for a malformed record.
std::optional<PoolShareView> parse_pool_share_record(std::span<const std::uint8_t> record);

// The share record of a transaction of the pool-share form; none for any
// other transaction and for a malformed record.
std::optional<PoolShare> parse_pool_share(const Transaction& tx);

// "<pool id hex>|<miner>|<parent height>|<parent hash hex>|<nonce>": two
// shares are the same share when their keys are equal.
std::string pool_share_key(const PoolShare& share);
// What the window remembers of a key: its SHA-256.
Hash32 pool_share_key_digest(const PoolShare& share);
Hash32 pool_share_key_digest(const PoolShareView& share);

Hash32 pool_share_work_hash(const Hash32& pool_id, std::string_view miner,
                            std::uint32_t parent_height, const Hash32& parent_hash,
                            std::uint64_t nonce);
Hash32 pool_share_sig_hash(const Hash32& pool_id, std::string_view miner,
                           std::uint32_t parent_height, const Hash32& parent_hash,
                           std::uint64_t nonce);

// The work and signature hashes and the key digest of one record at once.
struct ShareDigests {
    Hash32 work{};
    Hash32 sig{};
    Hash32 key{};
};
ShareDigests pool_share_digests(const PoolShareView& share);

}  // namespace vove
