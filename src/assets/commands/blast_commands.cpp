#include "assets/commands/blast_commands.h"

#include <array>
#include <limits>
#include <optional>

#include "assets/commands/commands.h"
#include "config/config.h"
#include "config/fork_heights.h"
#include "extensions/zns_resolve.h"
#include "ledger/amount.h"
#include "ledger/blast_records.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/random.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "wallet/coins.h"
#include "wallet/commands.h"
#include "wallet/payments.h"

namespace vove {
namespace {

constexpr std::uint64_t kPreCommandBudgetMs = 8'000;
constexpr u128 kU64Limit = static_cast<u128>(std::numeric_limits<std::uint64_t>::max()) + 1;

Status check_blast_active(const Config& config, const ChainState& chain) {
    const auto next = static_cast<std::uint32_t>(chain.blocks.size());
    const std::uint32_t from = fork_heights(config).blast;
    if (next < from) return fail(cat("Rurud activates at block #", from));
    return {};
}

// A private code nobody can guess: "b" and 64 hex digits of OS randomness.
std::string random_blast_code() {
    std::array<std::uint8_t, 32> bytes{};
    platform::fill_random(bytes);
    return "b" + encode_hex(bytes);
}

// The vault at `at` when it is one a claim with `code_hash` can draw from.
std::optional<BlastVault> live_vault(const OutPointSet& pending, const OutPoint& at, const CoinRecord& coin,
                                     std::string_view code_hash, std::string_view prefix) {
    if (pending.contains(at)) return std::nullopt;
    auto vault = parse_blast_vault_marker(coin.tx_out.script_pubkey, prefix);
    if (!vault || vault->asset != "ZAV" || vault->code_hash != code_hash ||
        vault->remaining_claims < 1)
        return std::nullopt;
    return vault;
}

}  // namespace

Result<Transaction> build_blast_create_tx(const WalletFile& wallet, const ChainState& chain,
                                          const Config& config, std::uint64_t total_atoms,
                                          std::uint64_t per_claim_atoms, std::uint32_t max_claims,
                                          std::string_view code, std::uint64_t fee_atoms) {
    VOVE_CHECK(check_blast_active(config, chain));
    if (total_atoms == 0 || per_claim_atoms == 0)
        return fail("Rurud total/per-claim amounts must be non-zero");
    if (max_claims < 1 || max_claims > 256) return fail("Rurud max_claims must be 1..256");
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(per_claim_atoms, static_cast<std::uint64_t>(max_claims), &product))
        return fail("Rurud amount overflow");
    if (total_atoms != product) return fail("Rurud total must equal per_claim * max_claims in v1.4.8");
    const WalletKey* key = default_wallet_key(wallet);
    if (key == nullptr) return fail("wallet empty");
    const Address creator = VOVE_TRY(parse_address(key->address));
    if (creator.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    const std::string code_hash = VOVE_TRY(blast_code_hash(code));
    std::uint64_t target = 0;
    if (__builtin_add_overflow(total_atoms, fee_atoms, &target)) return fail("Rurud target overflow");
    const CoinSelection selection = VOVE_TRY(
        select_spendable_coins(wallet.keys, chain, config.consensus.coinbase_maturity, target));
    const std::string record =
        VOVE_TRY(build_blast_vault_marker("ZAV", creator, code_hash, per_claim_atoms, max_claims));
    return build_signed_tx({TxOut{total_atoms, Bytes(record.begin(), record.end())}}, selection,
                           creator, target);
}

Result<BlastClaimCode> parse_blast_claim_code(std::string_view text) {
    const std::vector<std::string_view> fields = split_fields(trim_ws(text), '|');
    if (fields[0] != "ZAVBLAST1") return fail("Rurud code must start with ZAVBLAST1");
    BlastClaimCode claim;
    if (fields.size() < 2) return fail("Rurud code missing txid");
    claim.vault.txid = VOVE_TRY(parse_hash32(fields[1]));
    if (fields.size() < 3) return fail("Rurud code missing vout");
    claim.vault.vout = VOVE_TRY(parse_unsigned<std::uint32_t>(fields[2]));
    if (fields.size() < 4) return fail("Rurud code missing private code");
    if (fields.size() > 4) return fail("Rurud code has extra fields");
    claim.code = std::string(trim_ws(fields[3]));
    VOVE_TRY(blast_code_hash(claim.code));
    return claim;
}

Result<Transaction> build_blast_claim_tx(const ChainState& chain, const Config& config,
                                         const BlastClaimCode& claim, const Address& claimant) {
    const std::string_view prefix = config.network.address_prefix;
    const std::string code_hash = VOVE_TRY(blast_code_hash(claim.code));
    const OutPointSet pending = pending_spent_outpoints(chain.mempool);

    // The vault the code names, else the campaign's one live vault: a claim
    // code keeps working after its own vault was claimed and re-created.
    std::optional<std::pair<OutPoint, BlastVault>> chosen;
    std::uint64_t vault_atoms = 0;
    if (const auto it = chain.utxos.find(claim.vault); it != chain.utxos.end()) {
        if (auto vault = live_vault(pending, it->first, it->second, code_hash, prefix)) {
            chosen.emplace(it->first, std::move(*vault));
            vault_atoms = it->second.tx_out.value;
        }
    }
    if (!chosen) {
        for (const auto& [at, coin] : chain.utxos) {
            auto vault = live_vault(pending, at, coin, code_hash, prefix);
            if (!vault) continue;
            if (chosen) return fail("multiple active Rurud vaults use this code; use a unique Rurud code");
            chosen.emplace(at, std::move(*vault));
            vault_atoms = coin.tx_out.value;
        }
    }
    if (!chosen)
        return fail("active Rurud vault output not found in canonical chain, or it is already pending "
                    "in local mempool");
    const auto& [vault_at, vault] = *chosen;

    if (vault.per_claim >= kU64Limit) return fail("Rurud ZAV amount too large");
    const auto per_claim = static_cast<std::uint64_t>(vault.per_claim);
    if (vault_atoms < per_claim) return fail("Rurud vault has insufficient remaining ZAV");
    if (per_claim > MAX_MONEY) return fail("amount exceeds MAX_MONEY");

    Transaction tx;
    tx.version = 1;
    tx.locktime = 0;
    tx.outputs.push_back(TxOut{per_claim, build_p2pkh_script(claimant)});
    if (vault_atoms != per_claim && vault.remaining_claims >= 2) {
        const Address creator = VOVE_TRY(parse_address(vault.address));
        if (creator.prefix != prefix) return fail("address prefix mismatch");
        const std::uint64_t remainder = vault_atoms - per_claim;
        if (remainder > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
        const std::string record = VOVE_TRY(build_blast_vault_marker(
            vault.asset, creator, vault.code_hash, vault.per_claim, vault.remaining_claims - 1));
        tx.outputs.push_back(TxOut{remainder, Bytes(record.begin(), record.end())});
    }
    VOVE_TRY(blast_code_hash(claim.code));
    const std::string script = cat("BLAST1|claim|", format_address(claimant), "|", claim.code);
    tx.inputs.push_back(TxIn{vault_at, Bytes(script.begin(), script.end()), 0xffffffffu});
    return tx;
}

Status cmd_blast_create(const Config& config, const NodeServices& node, const std::string& total_text,
                        const std::string& per_claim_text, const std::string& max_claims_text,
                        const std::optional<std::string>& private_code, const std::string& fee_text) {
    catch_up_with_warning(config, node, kPreCommandBudgetMs, "pre-blast");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const std::string code = private_code ? *private_code : random_blast_code();
    const auto max_claims = VOVE_TRY(parse_unsigned<std::uint32_t>(max_claims_text));
    const std::uint64_t total = VOVE_TRY(parse_coin_amount(total_text));
    const std::uint64_t per_claim = VOVE_TRY(parse_coin_amount(per_claim_text));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    const Transaction tx = VOVE_TRY(build_blast_create_tx(wallet, stored.loaded.state, config, total,
                                                          per_claim, max_claims, code, fee));
    const SubmittedTx sent =
        VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-blast-create-zav"));
    const std::string claim_code = VOVE_TRY(format_blast_claim_code(sent.txid, code));
    return print_json(
        {{"asset", "ZAV"},
         {"blast_vault_outpoint", hash_to_hex(sent.txid) + ":0"},
         {"claim_code", claim_code},
         {"local_mempooltx", sent.local_mempool},
         {"max_claims", max_claims},
         {"per_claim_zav", per_claim_text},
         {"private_code", code},
         {"qr_payload", claim_code},
         {"relayed_to_peers", sent.relayed},
         {"total_zav", total_text},
         {"txid", hash_to_hex(sent.txid)},
         {"warning",
          "Rurud code is private until first on-chain claim. For public campaigns, generate separate "
          "one-time codes; a single public code can be copied after first claim."}});
}

Status cmd_blast_claim(const Config& config, const NodeServices& node, const std::string& code_text,
                       const std::optional<std::string>& claimant_text) {
    catch_up_with_warning(config, node, kPreCommandBudgetMs, "pre-blast-claim");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    std::optional<Address> resolved;
    if (claimant_text)
        resolved = VOVE_TRY(resolve_recipient(config, stored.loaded.features, *claimant_text));
    VOVE_CHECK(check_blast_active(config, stored.loaded.state));
    const BlastClaimCode claim = VOVE_TRY(parse_blast_claim_code(code_text));
    Address claimant;
    if (resolved) {
        if (resolved->prefix != config.network.address_prefix)
            return fail("Rurud claimant address network mismatch");
        claimant = *resolved;
    } else {
        // Claiming for another address needs no key; claiming for oneself
        // takes the default key's address.
        const WalletKey* key = default_wallet_key(wallet);
        if (key == nullptr) return fail("wallet empty");
        claimant = VOVE_TRY(parse_address(key->address));
        if (claimant.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    }
    const Transaction tx = VOVE_TRY(build_blast_claim_tx(stored.loaded.state, config, claim, claimant));
    const SubmittedTx sent =
        VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-blast-claim-zav"));
    return print_json({{"asset", "ZAV"},
                       {"local_mempooltx", sent.local_mempool},
                       {"relayed_to_peers", sent.relayed},
                       {"txid", hash_to_hex(sent.txid)}});
}

}  // namespace vove
