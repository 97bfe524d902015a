#include "wallet/wallet_file.h"

#include <functional>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/storage.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vove {
namespace {

// Stores the text with write_file_atomically (mode 0600). Takes no lock and
// reads nothing: its two callers below, the read-modify-write and the
// creation of a missing file, hold the locks and have read first.
Status write_wallet_json(const std::filesystem::path& path, const WalletFile& wallet) {
    return write_file_atomically(path, wallet_json_text(wallet), platform::FileAccess::owner_only);
}

// Reads the wallet, creating an empty one when the file does not exist.
// The caller holds StorageLock and the exclusive data-directory lock.
Result<WalletFile> load_or_create_locked(const Config& config, const StoragePaths& paths) {
    auto text = platform::read_file_checked(paths.wallet);
    if (!text) {
        // Only a file that truly does not exist is created; any other failure
        // (permissions, I/O) must never replace a wallet holding keys.
        if (!text.error().not_found) return fail(std::move(text.error().error));
        WalletFile wallet = new_wallet_file(config);
        VOVE_CHECK(write_wallet_json(paths.wallet, wallet));
        return wallet;
    }
    WalletFile wallet = VOVE_TRY(parse_wallet_json(*text));
    if (wallet.network != config.network.name) return fail("wallet network mismatch");
    return wallet;
}

bool plaintext_keys_opted_in(const Config& config) {
    if (config.wallet.plaintext_keys_allowed) return true;
    const auto value = platform::environment_variable(kPlaintextOptInVar);
    return value && *value == "1";
}

}  // namespace

WalletFile new_wallet_file(const Config& config) {
    WalletFile wallet;
    wallet.version = 1;
    wallet.network = config.network.name;
    return wallet;
}

std::string wallet_json_text(const WalletFile& wallet) {
    return to_json(wallet, JsonStyle::pretty, 512 + wallet.keys.size() * 384);
}

Result<WalletFile> parse_wallet_json(std::string_view text) { return read_json<WalletFile>(text); }

Result<WalletFile> load_wallet(const Config& config) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    {
        auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
        auto text = platform::read_file_checked(paths.wallet);
        if (text) {
            WalletFile wallet = VOVE_TRY(parse_wallet_json(*text));
            if (wallet.network != config.network.name) return fail("wallet network mismatch");
            return wallet;
        }
        if (!text.error().not_found) return fail(std::move(text.error().error));
    }
    // Absent: create it under the exclusive lock (another process may have
    // created it in between, which the second read finds).
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return load_or_create_locked(config, paths);
}

Result<WalletKey> create_wallet_key(WalletFile& wallet, const Config& config,
                                    std::string_view label, std::uint32_t created_height) {
    if (!plaintext_keys_opted_in(config)) return fail(std::string(kPlaintextKeysDisabled));
    const SecretKey secret = generate_secret_key();
    const CompressedPublicKey public_key = derive_compressed_public_key(secret);
    const Address address{config.network.address_prefix, hash160(public_key)};
    WalletKey key;
    key.address = format_address(address);
    key.public_key_hex = encode_hex(public_key);
    key.secret_key_hex = encode_hex(secret.bytes);
    key.label = std::string(label);
    key.created_height = created_height;
    wallet.keys.push_back(key);
    if (!wallet.default_index) wallet.default_index = 0;
    return key;
}

Result<WalletFile> update_wallet(const Config& config,
                                 const std::function<Status(WalletFile&)>& change) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    WalletFile wallet = VOVE_TRY(load_or_create_locked(config, paths));
    VOVE_CHECK(change(wallet));
    VOVE_CHECK(write_wallet_json(paths.wallet, wallet));
    return wallet;
}

Result<WalletKey> create_and_store_wallet_key(const Config& config, std::string_view label,
                                              std::uint32_t created_height) {
    WalletKey key;
    VOVE_CHECK(update_wallet(config, [&](WalletFile& wallet) -> Status {
        key = VOVE_TRY(create_wallet_key(wallet, config, label, created_height));
        return {};
    }));
    return key;
}

const WalletKey* default_wallet_key(const WalletFile& wallet) {
    if (!wallet.default_index || *wallet.default_index >= wallet.keys.size()) return nullptr;
    return &wallet.keys[static_cast<std::size_t>(*wallet.default_index)];
}

}  // namespace vove
