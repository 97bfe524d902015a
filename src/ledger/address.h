#pragma once
// Addresses and the two scripts that move value: the pay-to-public-key-hash
// output script and the signature script that unlocks it.
//
// Address text: prefix, "1", then 48 lowercase hex digits holding the 20-byte
// key hash followed by a 4-byte checksum (first 4 bytes of SHA-256d over the
// prefix bytes and the hash).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ledger/records.h"
#include "util/error.h"

namespace vove {

struct Address {
    std::string prefix;  // one or more of a-z
    Hash20 hash160{};    // HASH160 of the owner's compressed public key
    bool operator==(const Address&) const = default;
};

inline constexpr std::size_t kP2pkhScriptSize = 25;
using P2pkhScript = std::array<std::uint8_t, kP2pkhScriptSize>;

std::array<std::uint8_t, 4> compute_address_checksum(std::string_view prefix, const Hash20& hash);

// Any prefix. Messages: "address missing separator", "invalid address format",
// the hex decoder's, "invalid address checksum".
Result<Address> parse_address(std::string_view text);
// parse_address, then "address prefix mismatch" unless the prefix is `expected_prefix`.
Result<Address> parse_network_address(std::string_view text, std::string_view expected_prefix);

// The text form (also the display form).
std::string format_address(const Address& address);
void append_address(std::string& out, const Address& address);

// 0x76 0xa9 0x14 <hash160> 0x88 0xac.
Bytes build_p2pkh_script(const Address& address);
P2pkhScript p2pkh_script_for_hash(const Hash20& hash160);
// The key hash of a script that is exactly the 25-byte pay-to-public-key-hash
// form; none for any other script.
std::optional<Hash20> p2pkh_script_hash(std::span<const std::uint8_t> script);

// u16 LE 33, the compressed key, u16 LE signature length, the DER signature.
// "signature script too large" when the signature exceeds 65535 bytes.
Result<Bytes> encode_signature_script(std::span<const std::uint8_t, 33> compressed_pubkey,
                                      std::span<const std::uint8_t> signature);

// True when any input spends a coin (found in `utxo`; absent outpoints are
// skipped) whose script is the address's pay-to-public-key-hash script.
bool tx_spends_from_address(std::span<const TxIn> inputs, const UtxoMap& utxo,
                            const Address& address);

}  // namespace vove
