#pragma once
// Chains carrying name, library and governance records, for the chain
// generator and the benchmarks, each with a twin of the same shape: with
// `records` false every record's script has its first byte changed, so the
// twin holds the same blocks, transactions, signatures and bytes, and no
// record.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "support/synthetic_chain.h"
#include "util/error.h"

namespace vove {

// One signed payment a block once the first coinbase matures; from then on
// every tenth block holds a post, a comment on the previous post, a library
// vote on it and a governance vote instead (the first of them without the
// comment and the library vote), each its own transaction, one coin feeding
// the next. The block after the first payment buys the YOV the votes lock.
Result<SyntheticChain> make_synthetic_library_chain(const Config& config, std::uint32_t blocks,
                                                    bool records = true);

// From the first mature coinbase on, each block spends the coinbase
// `coinbase_maturity` blocks below it, paying the protocol half a name's
// price beside the name's marker ("name{height}.zav").
Result<SyntheticChain> make_synthetic_names_chain(const Config& config, std::uint32_t blocks,
                                                  bool records = true);

// The hex of a text, as the library records carry their texts.
std::string record_hex(std::string_view text);
// The miner's change: the last output of every synthetic payment.
OutPoint change_of(const Transaction& tx);

}  // namespace vove
