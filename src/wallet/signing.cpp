#include "wallet/signing.h"

#include <optional>
#include <vector>

#include "ledger/address.h"
#include "ledger/signature.h"
#include "platform/threads.h"
#include "util/text.h"

namespace vove {
namespace {

// Inputs from which on the signatures are made across cores.
constexpr std::size_t kParallelInputs = 8;

// The signature script of input `i`, signed by coin `i`'s key over `tx` as
// given: every other input's script is empty in the signing form, so the
// scripts written for the other inputs do not change this hash, and the
// inputs can be signed in any order, or at once.
Result<Bytes> signed_script(const Transaction& tx, const SignatureHasher* hasher, std::size_t i,
                            const SelectedCoin& coin) {
    const SecretKey secret = VOVE_TRY(parse_secret_key_hex(coin.key.secret_key_hex));
    const Bytes raw_public = VOVE_TRY(decode_hex(coin.key.public_key_hex));
    const auto public_key = compress_public_key(raw_public);
    if (!public_key) return fail("malformed public key");
    const Hash32 sighash = VOVE_TRY(hasher != nullptr ? hasher->hash(i, coin.script_pubkey)
                                                      : compute_signature_hash(tx, i, coin.script_pubkey));
    const Bytes signature = sign_ecdsa_der(secret, sighash);
    return encode_signature_script(*public_key, signature);
}

}  // namespace

Result<Transaction> sign_transaction_inputs(Transaction tx, std::span<const SelectedCoin> coins) {
    // Each input's script is made from the transaction as given; the first
    // failure in input order is the one reported, however many inputs ran.
    std::vector<std::optional<Result<Bytes>>> scripts(coins.size());
    const unsigned threads = coins.size() >= kParallelInputs ? 0 : 1;
    // The signing hashes of many inputs share one layout of the transaction
    // (a hash per input of the whole transaction would grow with its square).
    std::optional<SignatureHasher> hasher;
    if (tx.inputs.size() >= kSharedSighashInputs) hasher.emplace(tx);
    const SignatureHasher* shared = hasher ? &*hasher : nullptr;
    platform::parallel_ranges(coins.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) scripts[i] = signed_script(tx, shared, i, coins[i]);
    });
    for (std::size_t i = 0; i < coins.size(); ++i) {
        if (!*scripts[i]) return fail(std::move(*scripts[i]).error());
        tx.inputs[i].signature_script = std::move(**scripts[i]);
    }
    return tx;
}

}  // namespace vove
