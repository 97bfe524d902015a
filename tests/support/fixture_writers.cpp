#include "support/fixture_writers.h"

#include "ledger/chain_json_write.h"
#include "ledger/storage.h"
#include "platform/durable_files.h"

namespace vove {

Status save_chain_state(const ChainParams& params, const ChainState& state) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(params);
    auto dir = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return write_chain_json(paths.chain, state);
}

Status save_wallet(const Config& config, const WalletFile& wallet) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto dir = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return write_file_atomically(paths.wallet, wallet_json_text(wallet), platform::FileAccess::owner_only);
}

Status save_pending_txs(const Config& config, const PendingTxFile& file) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto dir = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return write_file_atomically(paths.pending_txs, pending_txs_json_text(file));
}

}  // namespace vove
