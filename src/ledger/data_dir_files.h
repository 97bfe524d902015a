#pragma once
// Every file vove keeps in a data directory, by name. The code that reads or
// writes each one takes its name from here, and the configuration check
// refuses a peer file that would land on any of them (the peer book is
// rewritten whole, so it would replace the file). A new file of the data
// directory is a new entry here, and is protected from then on.
//
// Names written under a random suffix (a save's "<name>.tmp-<pid>-<hex>", a
// node id moved aside) are created exclusively and never replace a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vove {

enum class DataDirFile : std::uint8_t {
    chain,               // chain.json (ledger/storage.h)
    wallet,              // wallet.json
    pending_txs,         // the wallet's outbox
    storage_lock,        // the lock of the storage files between processes
    validated_record,    // the validated-chain record (ledger/validated_chain.h)
    validated_snapshot,  // its binary snapshot of the blocks and mempool
    peer_registry,       // observed peers (peers/peer_registry.h)
    default_peer_book,   // the peer book when `p2p.peer_file` is blank
    node_id,             // this node's id (peers/node_identity.h)
    node_identity,       // the operator's node-identity.json, read only
    node_lock,           // held by a running node for its life
};

struct DataDirFileName {
    DataDirFile file;
    std::string_view name;
};

inline constexpr std::array kDataDirFiles{
    DataDirFileName{DataDirFile::chain, "chain.json"},
    DataDirFileName{DataDirFile::wallet, "wallet.json"},
    DataDirFileName{DataDirFile::pending_txs, "wallet-pending-txs.json"},
    DataDirFileName{DataDirFile::storage_lock, "storage.lock"},
    DataDirFileName{DataDirFile::validated_record, "chain-validated.json"},
    DataDirFileName{DataDirFile::validated_snapshot, "chain-validated.bin"},
    DataDirFileName{DataDirFile::peer_registry, "peer-registry.json"},
    DataDirFileName{DataDirFile::default_peer_book, "peers.json"},
    DataDirFileName{DataDirFile::node_id, "node_id"},
    DataDirFileName{DataDirFile::node_identity, "node-identity.json"},
    DataDirFileName{DataDirFile::node_lock, "node.lock"},
};

// The table holds every file, in the order of the enum.
consteval bool data_dir_files_in_order() {
    for (std::size_t i = 0; i < kDataDirFiles.size(); ++i)
        if (static_cast<std::size_t>(kDataDirFiles[i].file) != i) return false;
    return static_cast<std::size_t>(DataDirFile::node_lock) + 1 == kDataDirFiles.size();
}
static_assert(data_dir_files_in_order());

constexpr std::string_view data_dir_file_name(DataDirFile file) {
    return kDataDirFiles[static_cast<std::size_t>(file)].name;
}

inline std::filesystem::path data_dir_file(const std::filesystem::path& data_dir, DataDirFile file) {
    return data_dir / data_dir_file_name(file);
}

}  // namespace vove
