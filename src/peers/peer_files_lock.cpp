#include "peers/peer_files_lock.h"

#include "ledger/storage.h"

namespace vove {

Status with_peer_files_locked(const std::filesystem::path& data_dir, const std::function<Status()>& change) {
    const StorageLock lock;
    const platform::FileLock dir = VOVE_TRY(lock_data_dir(storage_paths_for(data_dir), platform::FileLockMode::exclusive));
    return change();
}

}  // namespace vove
