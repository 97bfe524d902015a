#include "ledger/tx_checks.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/fork_heights.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/blast_records.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/signature_cache.h"
#include "platform/threads.h"

namespace vove {
namespace {

constexpr u128 kU64Limit = static_cast<u128>(1) << 64;

std::uint16_t read_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool outpoint_less(const OutPoint& a, const OutPoint& b) {
    if (a.txid != b.txid) return a.txid < b.txid;
    return a.vout < b.vout;
}

bool has_duplicate_input(const std::vector<TxIn>& inputs) {
    const std::size_t n = inputs.size();
    if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (inputs[i].previous_output == inputs[j].previous_output) return true;
        return false;
    }
    std::vector<OutPoint> sorted;
    sorted.reserve(n);
    for (const TxIn& in : inputs) sorted.push_back(in.previous_output);
    std::sort(sorted.begin(), sorted.end(), outpoint_less);
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

Error rurud_inactive(std::uint32_t activation) {
    return Error(cat("Rurud activates at block #", activation));
}

// Every vault output of a transaction must carry exactly its campaign's coins.
Status check_blast_vault_outputs(const Transaction& tx, std::uint32_t height, const ChainParams& params) {
    std::optional<BlastVault> vault;
    std::size_t vault_index = 0;
    std::size_t vaults = 0;
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        auto parsed = parse_blast_vault_marker(tx.outputs[i].script_pubkey, params.network.address_prefix);
        if (!parsed) continue;
        if (vaults++ == 0) {
            vault = std::move(parsed);
            vault_index = i;
        }
    }
    if (vaults == 0) return {};
    const std::uint32_t activation = fork_heights(params).blast;
    if (height < activation) return std::unexpected(rurud_inactive(activation));
    if (vaults > 1) return fail("only one Rurud vault output per tx is allowed in v1.4.8");
    if (vault->remaining_claims > 256) return fail("Rurud entries exceed 256");
    if (vault->asset != "ZAV") return {};
    if (vault->per_claim >= kU64Limit) return fail("Rurud per-claim amount too large");
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vault->per_claim),
                               static_cast<std::uint64_t>(vault->remaining_claims), &total))
        return fail("Rurud total overflow");
    if (tx.outputs[vault_index].value != total)
        return fail("Rurud ZAV vault output must equal per_claim * claims");
    return {};
}

// A claim spends a vault with its code: one share to the claimant, and the
// rest of the vault re-created with one claim fewer.
Result<std::uint64_t> check_blast_claim(const Transaction& tx, const BlastClaim& claim,
                                        const CoinView& coins, std::uint32_t height,
                                        const ChainParams& params) {
    const std::uint32_t activation = fork_heights(params).blast;
    if (height < activation) return std::unexpected(rurud_inactive(activation));
    if (tx.outputs.size() != 1 && tx.outputs.size() != 2)
        return fail("Rurud claim must have claimant output and optional remaining vault output");
    const CoinRecord* found = coins.find(tx.inputs[0].previous_output);
    if (found == nullptr) return fail("missing Rurud vault input");
    const CoinRecord& coin = *found;
    const auto vault = parse_blast_vault_marker(coin.tx_out.script_pubkey, params.network.address_prefix);
    if (!vault) return fail("Rurud claim input is not a vault");
    if (vault->asset != "ZAV") return fail("only ZAV Rurud claims are supported in v1.4.8");
    const std::string code_hash = VOVE_TRY(blast_code_hash(claim.code));
    if (code_hash != vault->code_hash) return fail("invalid Rurud code");
    if (vault->per_claim >= kU64Limit) return fail("Rurud claim amount too large");
    const auto per_claim = static_cast<std::uint64_t>(vault->per_claim);
    if (coin.tx_out.value < per_claim) return fail("Rurud vault insufficient value");

    const TxOut& paid = tx.outputs[0];
    if (paid.value != per_claim) return fail("Rurud claimant output amount mismatch");
    const P2pkhScript claimant_script = p2pkh_script_for_hash(claim.claimant.hash160);
    if (!std::ranges::equal(paid.script_pubkey, claimant_script))
        return fail("Rurud claimant output address mismatch");

    if (vault->remaining_claims < 2 || coin.tx_out.value == per_claim) {
        if (tx.outputs.size() != 1) return fail("Rurud fully-claimed tx must not recreate vault");
        return std::uint64_t{0};
    }
    if (tx.outputs.size() != 2) return fail("Rurud claim must recreate remaining vault");
    const TxOut& rest = tx.outputs[1];
    if (rest.value != coin.tx_out.value - per_claim) return fail("Rurud remaining vault amount mismatch");
    const Address creator = VOVE_TRY(parse_address(vault->address));
    if (creator.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    const std::string expected = VOVE_TRY(build_blast_vault_marker(
        vault->asset, creator, vault->code_hash, vault->per_claim, vault->remaining_claims - 1));
    if (!std::ranges::equal(rest.script_pubkey, expected,
                            [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }))
        return fail("Rurud remaining vault script mismatch");
    return std::uint64_t{0};
}

// Whether the replay's preverification proved this input's signature as a
// spend of exactly this coin's script.
bool proven_spend(const TxIn& in, const CoinRecord& coin) {
    const Hash20* proven = proven_input_key_hash(in.signature_script);
    if (proven == nullptr) return false;
    const auto key_hash = p2pkh_script_hash(coin.tx_out.script_pubkey);
    return key_hash && *key_hash == *proven;
}

Result<std::uint64_t> check_ordinary_spend(const Transaction& tx, const CoinView& coins,
                                           std::uint32_t height, const ChainParams& params) {
    u128 output_total = 0;
    for (const TxOut& out : tx.outputs) output_total += out.value;
    u128 input_total = 0;
    // Many inputs share one layout of the signing form (same hashes).
    std::optional<SignatureHasher> hasher;
    if (tx.inputs.size() >= kSharedSighashInputs) hasher.emplace(tx);
    // Very many: their signing hashes are worked out across cores, a batch
    // (kFirstSighashBatch, doubling) ahead of the checks below, which still
    // run in input order, so the first failure reported is the same.
    const bool across_cores = tx.inputs.size() >= kParallelSighashInputs;
    std::vector<std::optional<Hash32>> sighashes(across_cores ? tx.inputs.size() : 0);
    std::size_t hashed = 0;
    std::size_t batch = kFirstSighashBatch;
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const TxIn& in = tx.inputs[i];
        if (across_cores && i == hashed) {
            const std::size_t end = std::min(tx.inputs.size(), hashed + batch);
            std::vector<const Bytes*> spent(end - hashed, nullptr);
            for (std::size_t j = hashed; j < end; ++j)
                if (const CoinRecord* coin = coins.find(tx.inputs[j].previous_output);
                    coin != nullptr && !proven_spend(tx.inputs[j], *coin))
                    spent[j - hashed] = &coin->tx_out.script_pubkey;
            platform::parallel_ranges(end - hashed, 0, [&, first = hashed](std::size_t begin, std::size_t stop) {
                for (std::size_t j = begin; j < stop; ++j)
                    if (spent[j] != nullptr)
                        if (auto hash = hasher->hash(first + j, *spent[j])) sighashes[first + j] = *hash;
            });
            hashed = end;
            batch *= 2;
        }
        const CoinRecord* found = coins.find(in.previous_output);
        if (found == nullptr)
            return fail(cat("missing UTXO ", hash_to_hex(in.previous_output.txid), ":", in.previous_output.vout));
        const CoinRecord& coin = *found;
        if (coin.is_coinbase) {
            const std::uint32_t age = height >= coin.height ? height - coin.height : 0;
            if (age < params.consensus.coinbase_maturity) return fail("premature coinbase spend");
        }
        const auto key_hash = p2pkh_script_hash(coin.tx_out.script_pubkey);
        if (!key_hash) return fail("unsupported script_pubkey");

        const Bytes& script = in.signature_script;
        if (script.size() < 4) return fail("signature script too short");
        const std::size_t key_len = read_le16(script.data());
        if (script.size() < key_len + 4) return fail("bad public key length");
        const std::size_t sig_len = read_le16(script.data() + 2 + key_len);
        if (script.size() != key_len + sig_len + 4) return fail("bad signature length");
        const std::span<const std::uint8_t> pubkey(script.data() + 2, key_len);
        const std::span<const std::uint8_t> signature(script.data() + 4 + key_len, sig_len);
        if (const Hash20* proven = proven_input_key_hash(script); proven != nullptr && *proven == *key_hash) {
            // Signed over the standard script of this very key hash, which
            // is the coin's script: both checks below already passed.
            input_total += coin.tx_out.value;
            continue;
        }

        if (hash160(pubkey) != *key_hash) return fail("pubkey hash mismatch");
        Hash32 sighash;
        if (!sighashes.empty() && sighashes[i]) sighash = *sighashes[i];
        else if (hasher) sighash = VOVE_TRY(hasher->hash(i, coin.tx_out.script_pubkey));
        else sighash = VOVE_TRY(compute_signature_hash(tx, i, coin.tx_out.script_pubkey));
        if (!verify_ecdsa_cached(pubkey, signature, sighash)) return fail("signature verification failed");
        input_total += coin.tx_out.value;
    }
    if (input_total < output_total) return fail("insufficient input value");
    const u128 fee = input_total - output_total;
    // Coins come from outputs of at most the money ceiling each, so a fee
    // beyond u64 needs more coins than exist; saturate rather than wrap.
    return fee > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(fee);
}

}  // namespace

bool is_pool_share_tx(const Transaction& tx) {
    return tx.version == kPoolShareTxVersion && tx.inputs.size() == 1 &&
           tx.inputs[0].previous_output.is_null() && tx.outputs.empty();
}

bool tx_spends_from_address(std::span<const TxIn> inputs, const CoinView& coins,
                            const Address& address) {
    const P2pkhScript script = p2pkh_script_for_hash(address.hash160);
    for (const TxIn& in : inputs) {
        const CoinRecord* coin = coins.find(in.previous_output);
        if (coin == nullptr) continue;
        const Bytes& spk = coin->tx_out.script_pubkey;
        if (spk.size() == script.size() && std::equal(spk.begin(), spk.end(), script.begin()))
            return true;
    }
    return false;
}

bool is_coinbase_shaped(const Transaction& tx) {
    return tx.version != kPoolShareTxVersion && tx.inputs.size() == 1 &&
           tx.inputs[0].previous_output.is_null();
}

Status check_transaction_sanity(const Transaction& tx, std::uint64_t max_money) {
    const std::size_t inputs = tx.inputs.size();
    const std::size_t outputs = tx.outputs.size();
    bool limit_outputs = true;
    if (tx.version == kPoolShareTxVersion) {
        if (inputs == 1 && tx.inputs[0].previous_output.is_null() && outputs == 0) return {};
        if (inputs == 0 || outputs == 0) return fail("tx must have inputs and outputs");
    } else {
        if (inputs == 0) return fail("tx must have inputs and outputs");
        const bool coinbase = is_coinbase_shaped(tx);
        if (outputs == 0) {
            if (coinbase) return {};
            return fail("tx must have inputs and outputs");
        }
        limit_outputs = !coinbase;
    }
    if (limit_outputs && outputs > kMaxTxOutputs)
        return fail("tx has too many outputs; max send/blast entries is 256");
    if (has_duplicate_input(tx.inputs)) return fail("duplicate input");
    const std::uint64_t ceiling = std::min(max_money, MAX_MONEY);
    u128 total = 0;
    for (const TxOut& out : tx.outputs) {
        if (out.value < 1 || out.value > ceiling) return fail("amount out of range");
        total += out.value;
        if (total > max_money) return fail("output total exceeds max money");
    }
    return {};
}

Result<std::uint64_t> check_tx_inputs(const Transaction& tx, const UtxoMap& utxos,
                                      std::uint32_t height, const ChainParams& params) {
    return check_tx_inputs(tx, UtxoMapView(utxos), height, params);
}

Result<std::uint64_t> check_tx_inputs(const Transaction& tx, const CoinView& coins,
                                      std::uint32_t height, const ChainParams& params) {
    VOVE_CHECK(check_transaction_sanity(tx, params.consensus.max_money_atoms));
    if (is_coinbase_shaped(tx) || is_pool_share_tx(tx)) return std::uint64_t{0};
    VOVE_CHECK(check_blast_vault_outputs(tx, height, params));
    if (tx.inputs.size() == 1) {
        if (auto claim = parse_blast_claim_marker(tx.inputs[0].signature_script, params.network.address_prefix))
            return check_blast_claim(tx, *claim, coins, height, params);
    }
    return check_ordinary_spend(tx, coins, height, params);
}

bool is_blast_claim_tx(std::span<const TxIn> inputs, std::string_view address_prefix) {
    return inputs.size() == 1 && parse_blast_claim_marker(inputs[0].signature_script, address_prefix);
}

Status apply_tx_to_utxo(const Transaction& tx, UtxoMap& utxos, std::uint32_t height,
                        bool is_coinbase, const Hash32* txid) {
    if (is_pool_share_tx(tx)) return {};
    if (!is_coinbase) {
        for (const TxIn& in : tx.inputs)
            if (utxos.erase(in.previous_output) == 0) return fail("missing UTXO during connect");
    }
    const Hash32 id = txid ? *txid : compute_txid(tx);
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        const auto [it, inserted] = utxos.try_emplace(OutPoint{id, static_cast<std::uint32_t>(i)},
                                                      CoinRecord{tx.outputs[i], height, is_coinbase});
        if (!inserted) return fail("duplicate created outpoint");
    }
    return {};
}

const CoinRecord* UtxoOverlay::find(const OutPoint& outpoint) const {
    if (const auto it = created_.find(outpoint); it != created_.end()) return &it->second;
    if (spent_.contains(outpoint)) return nullptr;
    const auto it = base_.find(outpoint);
    return it == base_.end() ? nullptr : &it->second;
}

Status UtxoOverlay::apply(const Transaction& tx, std::uint32_t height, bool is_coinbase,
                          const Hash32* txid) {
    if (is_pool_share_tx(tx)) return {};
    if (!is_coinbase) {
        for (const TxIn& in : tx.inputs) {
            if (created_.erase(in.previous_output) != 0) continue;
            if (spent_.contains(in.previous_output) || !base_.contains(in.previous_output))
                return fail("missing UTXO during connect");
            spent_.insert(in.previous_output);
        }
    }
    const Hash32 id = txid ? *txid : compute_txid(tx);
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        const OutPoint key{id, static_cast<std::uint32_t>(i)};
        if (find(key) != nullptr) return fail("duplicate created outpoint");
        created_.emplace(key, CoinRecord{tx.outputs[i], height, is_coinbase});
    }
    return {};
}

void UtxoOverlay::commit_to(UtxoMap& map) const {
    for (const OutPoint& o : spent_) map.erase(o);
    for (const auto& [o, coin] : created_) map.insert_or_assign(o, coin);
}

}  // namespace vove
