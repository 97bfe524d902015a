#pragma once
// Rurud campaign records: the vault record of a vault output's script, the
// claim record of a claim's signature script, the claim code rule and hash,
// the activation height, and the vault record builder. Parsers never fail:
// anything that is not exactly a record is an ordinary output or script.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/chain_params.h"
#include "ledger/address.h"
#include "ledger/records.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// "BLAST1|vault|{asset}|{creator}|{code hash}|{per_claim}|{remaining}"
struct BlastVault {
    std::string asset;    // "ZAV" or "YOV"
    std::string address;  // the creator's address text as written, trimmed
    std::string code_hash;  // 64 lower-case hex digits
    u128 per_claim = 0;     // never 0
    std::uint32_t remaining_claims = 0;  // never 0
    bool operator==(const BlastVault&) const = default;
};

// "BLAST1|claim|{claimant address}|{code}"
struct BlastClaim {
    Address claimant;
    std::string code;  // trimmed
    bool operator==(const BlastClaim&) const = default;
};

// Lower-case hex SHA-256 of the trimmed code. "Rurud code must be 12..128
// characters", "Rurud code may contain only letters, digits, '-' and '_'".
Result<std::string> blast_code_hash(std::string_view code);

std::optional<BlastVault> parse_blast_vault_marker(std::span<const std::uint8_t> script,
                                                   std::string_view address_prefix);
std::optional<BlastClaim> parse_blast_claim_marker(std::span<const std::uint8_t> script,
                                                   std::string_view address_prefix);

// The vault record text. "Rurud asset must be ZAV or YOV", "invalid Rurud code
// hash", "Rurud per-claim amount must be non-zero", "Rurud remaining claims
// must be 1..256".
Result<std::string> build_blast_vault_marker(std::string_view asset, const Address& creator,
                                             std::string_view code_hash, u128 per_claim,
                                             std::uint32_t remaining_claims);

// "ZAVBLAST1|{vault txid}|0|{trimmed code}", or the code's error.
Result<std::string> format_blast_claim_code(const Hash32& vault_txid, std::string_view code);

}  // namespace vove
