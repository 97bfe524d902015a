#pragma once
// The chain's records. Plain values: deep copy, deep equality, nothing cached.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/text.h"

namespace vove {

using Hash32 = std::array<std::uint8_t, 32>;
using Hash20 = std::array<std::uint8_t, 20>;

struct OutPoint {
    Hash32 txid{};
    std::uint32_t vout = 0;

    static OutPoint null() { return OutPoint{Hash32{}, 0xffffffffu}; }
    bool is_null() const { return vout == 0xffffffffu && txid == Hash32{}; }
    bool operator==(const OutPoint&) const = default;
};

struct TxIn {
    OutPoint previous_output;
    Bytes signature_script;
    std::uint32_t sequence = 0;
    bool operator==(const TxIn&) const = default;
};

struct TxOut {
    std::uint64_t value = 0;
    Bytes script_pubkey;
    bool operator==(const TxOut&) const = default;
};

struct Transaction {
    std::uint32_t version = 0;
    std::vector<TxIn> inputs;
    std::vector<TxOut> outputs;
    std::uint32_t locktime = 0;
    bool operator==(const Transaction&) const = default;
};

struct BlockHeader {
    std::uint32_t version = 0;
    Hash32 prev_block_hash{};
    Hash32 merkle_root{};
    std::uint32_t time = 0;
    std::uint32_t bits = 0;
    std::uint32_t nonce = 0;
    bool operator==(const BlockHeader&) const = default;
};

struct Block {
    BlockHeader header;
    std::vector<Transaction> transactions;
    bool operator==(const Block&) const = default;
};

// An unspent output with the height of its block and whether a coinbase made it.
struct CoinRecord {
    TxOut tx_out;
    std::uint32_t height = 0;
    bool is_coinbase = false;
    bool operator==(const CoinRecord&) const = default;
};

// Txids are already uniform hashes; mixing in a per-process seed keeps the
// map's layout unpredictable to anyone who grinds txids.
struct OutPointHasher {
    std::size_t operator()(const OutPoint& o) const noexcept {
        std::uint64_t a;
        std::memcpy(&a, o.txid.data(), 8);
        return static_cast<std::size_t>((a ^ seed()) + 0x9e3779b97f4a7c15ull * (o.vout + 1));
    }
    static std::uint64_t seed();
};

struct Hash32Hasher {
    std::size_t operator()(const Hash32& h) const noexcept {
        std::uint64_t a;
        std::memcpy(&a, h.data(), 8);
        return static_cast<std::size_t>(a ^ OutPointHasher::seed());
    }
};

using UtxoMap = std::unordered_map<OutPoint, CoinRecord, OutPointHasher>;

}  // namespace vove
