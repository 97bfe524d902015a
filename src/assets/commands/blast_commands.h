#pragma once
// Rurud campaigns from the wallet: the transaction that locks coins in a
// vault output, and the unsigned claim that draws one share from a vault
// for whoever holds the campaign's code.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "util/error.h"
#include "wallet/wallet_file.h"

namespace vove {

// The vault-creating transaction, signed: output 0 holds `total_atoms` under
// the vault record of the default key, then change to that key. Checks in
// order: "Rurud activates at block #{}", "Rurud total/per-claim amounts must
// be non-zero", "Rurud max_claims must be 1..256", "Rurud amount overflow",
// "Rurud total must equal per_claim * max_claims in v1.4.8", "wallet empty",
// the creator address's, the code's, "Rurud target overflow", coin
// selection's, the record's, "amount exceeds MAX_MONEY".
Result<Transaction> build_blast_create_tx(const WalletFile& wallet, const ChainState& chain,
                                          const Config& config, std::uint64_t total_atoms,
                                          std::uint64_t per_claim_atoms, std::uint32_t max_claims,
                                          std::string_view code, std::uint64_t fee_atoms);

// A claim code handed out off chain: "ZAVBLAST1|{txid}|{vout}|{code}".
struct BlastClaimCode {
    OutPoint vault;
    std::string code;  // trimmed
};

// "Rurud code must start with ZAVBLAST1", "Rurud code missing txid", the
// hash parse's, "Rurud code missing vout", the integer parse's, "Rurud code
// missing private code", "Rurud code has extra fields", then the code rule's.
Result<BlastClaimCode> parse_blast_claim_code(std::string_view text);

// The unsigned claim of one share for `claimant`: output 0 pays the share,
// output 1 re-creates the vault with one claim less while claims and coins
// remain. The vault is the one the code names when it is live (unspent by
// the chain and the mempool, a ZAV vault of the code's hash), else the one
// live vault carrying the code's hash ("multiple active Rurud vaults use this
// code; use a unique Rurud code" for two, the not-found message for none).
// Then "Rurud ZAV amount too large", "Rurud vault has insufficient remaining
// ZAV", "amount exceeds MAX_MONEY", the vault address's and record's errors.
Result<Transaction> build_blast_claim_tx(const ChainState& chain, const Config& config,
                                         const BlastClaimCode& claim, const Address& claimant);

}  // namespace vove
