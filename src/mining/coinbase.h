#pragma once
// The first transaction of a solo-mined block: pays the reward to one key and
// carries the height and an extra nonce in its input script, so that every
// rebuild with a new extra nonce changes the txid and hence the merkle root.

#include <cstdint>
#include <string_view>

#include "ledger/address.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// Fixed tag at the end of every coinbase script (not the program's version).
inline constexpr std::string_view kCoinbaseTag = "/ZAV Core v1.4.8/";
inline constexpr std::size_t kCoinbaseScriptSize = 4 + 8 + kCoinbaseTag.size();  // 29

// Script: height (u32 LE), extra nonce (u64 LE), the tag. One output paying
// `reward` to the address's key hash (its prefix is not used). Fails with
// "amount exceeds MAX_MONEY" when the reward exceeds 21,000,000 coins.
Result<Transaction> build_coinbase_tx(std::uint32_t height, std::uint64_t reward,
                                      const Address& miner, std::uint64_t extra_nonce);

}  // namespace vove
