#pragma once
// The peer book and the registry are changed by a running node and by
// commands beside it (`sync`, `peers`). Each change of either file is one
// load, change and save under the storage locks of the data directory
// (ledger/storage.h: the process's StorageLock, then the exclusive
// data-directory lock), so what one process wrote is always read by the
// next writer and never written over unseen.
//
// Taken with no node lock held: the storage locks come after every other.

#include <filesystem>
#include <functional>

#include "ledger/storage.h"
#include "util/error.h"

namespace vove {

// Runs `change` under the locks; their failure is the error.
Status with_peer_files_locked(const std::filesystem::path& data_dir, const std::function<Status()>& change)
    VOVE_EXCLUDES(storage_mutex());

}  // namespace vove
