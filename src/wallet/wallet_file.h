#pragma once
// wallet.json: the wallet's plaintext secp256k1 keys, each with its address,
// label and creation height, and the index of the default key.
//
// Every read and write happens under the process's storage lock and the
// data directory's inter-process lock. The file holds secret keys, so it and
// its temporary file are written with mode 0600.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/storage.h"
#include "util/error.h"
#include "util/json_reader.h"

namespace vove {

struct WalletKey {
    std::string address;
    std::string public_key_hex;  // 33-byte compressed key, lowercase hex
    std::string secret_key_hex;  // 32 bytes, lowercase hex
    std::string label;
    std::uint32_t created_height = 0;
    bool operator==(const WalletKey&) const = default;
};

struct WalletFile {
    std::uint32_t version = 1;  // never interpreted
    std::string network;
    std::vector<WalletKey> keys;  // creation order
    std::optional<std::uint64_t> default_index;
    bool operator==(const WalletFile&) const = default;
};

template <>
struct JsonRecord<WalletKey> {
    static constexpr std::string_view name = "WalletKey";
    static constexpr std::array fields{json_field<&WalletKey::address>("address"),
                                       json_field<&WalletKey::public_key_hex>("public_key_hex"),
                                       json_field<&WalletKey::secret_key_hex>("secret_key_hex"),
                                       json_field<&WalletKey::label>("label"),
                                       json_field<&WalletKey::created_height>("created_height")};
};

template <>
struct JsonRecord<WalletFile> {
    static constexpr std::string_view name = "WalletFile";
    static constexpr std::array fields{json_field<&WalletFile::version>("version"),
                                       json_field<&WalletFile::network>("network"),
                                       json_field<&WalletFile::keys>("keys"),
                                       json_field<&WalletFile::default_index>("default_index")};
};

inline constexpr std::string_view kPlaintextOptInVar = "ZAV_ALLOW_PLAINTEXT_WALLET";
inline constexpr std::string_view kPlaintextKeysDisabled =
    "plaintext local wallet keys disabled; set ZAV_ALLOW_PLAINTEXT_WALLET=1 only if you accept "
    "the v1 risk";

// An empty wallet of the configured network: version 1, no keys, no default.
WalletFile new_wallet_file(const Config& config);

// The pretty file text (no trailing newline).
std::string wallet_json_text(const WalletFile& wallet);
// Parses file text; the network is not checked here.
Result<WalletFile> parse_wallet_json(std::string_view text);

// Loads wallet.json, creating an empty one when (and only when) the file
// does not exist. "wallet network mismatch" for another network's file.
Result<WalletFile> load_wallet(const Config& config) VOVE_EXCLUDES(storage_mutex());

// Appends a fresh key (from the OS random source) to the wallet in memory and
// returns a copy; sets default_index to 0 when unset. Needs the opt-in:
// `wallet.plaintext_keys_allowed`, or the environment variable
// ZAV_ALLOW_PLAINTEXT_WALLET exactly "1". Does not save.
Result<WalletKey> create_wallet_key(WalletFile& wallet, const Config& config,
                                    std::string_view label, std::uint32_t created_height);

// The read-modify-write of wallet.json: load (creating an empty wallet when
// the file does not exist), change, save, all under the storage lock and the
// exclusive data-directory lock, so two processes changing the wallet at the
// same time never erase each other's change. A failing change saves nothing.
// Returns the wallet as saved.
Result<WalletFile> update_wallet(const Config& config, const std::function<Status(WalletFile&)>& change)
    VOVE_EXCLUDES(storage_mutex());

// Load, create and save as one step under the storage lock and the
// exclusive data-directory lock, so that two processes creating keys at the
// same time never erase each other's new key. What wallet-new, mine and
// pool-mine use. Returns the new key; the wallet is unchanged on error.
Result<WalletKey> create_and_store_wallet_key(const Config& config, std::string_view label,
                                              std::uint32_t created_height) VOVE_EXCLUDES(storage_mutex());

// The default key: default_index set and inside the key list; else none.
const WalletKey* default_wallet_key(const WalletFile& wallet);

}  // namespace vove
