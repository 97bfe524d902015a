#pragma once
// What the JSON record harnesses share: the record keys for the mutator's
// dictionary and the properties every successful read must keep.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver.h"
#include "ledger/json_reader.h"

namespace vove::fuzz {

inline constexpr std::array<std::string_view, 46> kJsonKeys{
    "\"network\"", "\"blocks\"", "\"utxos\"", "\"mempool\"", "\"header\"", "\"transactions\"",
    "\"version\"", "\"prev_block_hash\"", "\"merkle_root\"", "\"time\"", "\"bits\"", "\"nonce\"",
    "\"inputs\"", "\"outputs\"", "\"locktime\"", "\"previous_output\"", "\"txid\"", "\"vout\"",
    "\"signature_script\"", "\"sequence\"", "\"value\"", "\"script_pubkey\"", "\"outpoint\"",
    "\"coin\"", "\"tx_out\"", "\"height\"", "\"is_coinbase\"", "\"keys\"", "\"default_index\"",
    "\"address\"", "\"public_key_hex\"", "\"secret_key_hex\"", "\"label\"", "\"created_height\"",
    "\"txs\"", "\"tx\"", "\"created_unix\"", "\"last_rebroadcast_unix\"",
    "\"confirmations_required\"", "\"regtest\"", "\"mainnet\"",
    "\"0000000000000000000000000000000000000000000000000000000000000000\"",
    "\"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\"", "[]", "{}", "[[]]"};

// The reader accepts only JSON: whatever it reads, a general JSON parser
// must accept as well.
inline void check_is_json(std::string_view input) {
    check(nlohmann::json::accept(input), "the record reader accepted text that is not JSON");
}

// A record that reads must write back (pretty and compact) to text that
// reads to an equal record.
template <class T, class Write>
void check_round_trip(const T& record, Write write_text, std::string_view what) {
    const std::string text = write_text(record);
    auto again = read_json<T>(text);
    check(again.has_value(), std::string(what) + ": written text does not read back: " +
                                 (again ? std::string() : again.error().display()));
    check(*again == record, std::string(what) + ": round trip changes the record");
}

}  // namespace vove::fuzz
