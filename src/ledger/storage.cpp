#include "ledger/storage.h"

#include <algorithm>
#include <cstring>

#include "ledger/utxo_order.h"

namespace vove {

StoragePaths storage_paths_for(const std::filesystem::path& data_dir) {
    StoragePaths paths;
    paths.data_dir = data_dir;
    paths.chain = data_dir / "chain.json";
    paths.wallet = data_dir / "wallet.json";
    paths.pending_txs = data_dir / "wallet-pending-txs.json";
    paths.lock_file = data_dir / "storage.lock";
    return paths;
}

StoragePaths storage_paths(const Config& config) {
    return storage_paths_for(std::filesystem::path(config.node.data_dir));
}

platform::NamedMutex& storage_mutex() {
    // Never destroyed: threads may still store while the process exits.
    static platform::NamedMutex* const mutex = new platform::NamedMutex("storage");
    return *mutex;
}

Result<platform::FileLock> lock_data_dir(const StoragePaths& paths, platform::FileLockMode mode) {
    VOVE_CHECK(platform::create_dir_all(paths.data_dir));
    return platform::FileLock::acquire(paths.lock_file, mode);
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    // std::filesystem treats a leading dot as part of the stem, as intended here.
    tmp.replace_extension("tmp");
    return tmp;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             platform::FileAccess access) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) VOVE_CHECK(platform::create_dir_all(parent));
    const std::filesystem::path tmp = temporary_path_for(path);
    VOVE_CHECK(platform::write_file_synced(tmp, bytes, access));
    // The target is never removed first: until the rename lands, readers in
    // other processes still find the previous complete file.
    if (platform::rename_replace(tmp, path)) {
        return platform::sync_directory(parent);
    }
    VOVE_CHECK(platform::write_file_synced(path, bytes, access));
    platform::remove_file_quietly(tmp);
    return {};
}

bool persisted_utxo_less(const PersistedUtxo& a, const PersistedUtxo& b) {
    return UtxoSortKey(a.outpoint) < UtxoSortKey(b.outpoint);
}

}  // namespace vove
