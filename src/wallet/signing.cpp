#include "wallet/signing.h"

#include "ledger/address.h"
#include "ledger/signature.h"
#include "util/text.h"

namespace vove {

Result<Transaction> sign_transaction_inputs(Transaction tx, std::span<const SelectedCoin> coins) {
    for (std::size_t i = 0; i < coins.size(); ++i) {
        const SelectedCoin& coin = coins[i];
        const SecretKey secret = VOVE_TRY(parse_secret_key_hex(coin.key.secret_key_hex));
        const Bytes raw_public = VOVE_TRY(decode_hex(coin.key.public_key_hex));
        const auto public_key = compress_public_key(raw_public);
        if (!public_key) return fail("malformed public key");
        // Every other input's script is empty in the signing form, so scripts
        // written for earlier inputs do not change this hash.
        const Hash32 sighash = VOVE_TRY(compute_signature_hash(tx, i, coin.script_pubkey));
        const Bytes signature = sign_ecdsa_der(secret, sighash);
        tx.inputs[i].signature_script = VOVE_TRY(encode_signature_script(*public_key, signature));
    }
    return tx;
}

}  // namespace vove
