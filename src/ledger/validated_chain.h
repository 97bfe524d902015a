#pragma once
// The record a process leaves beside chain.json when it has fully validated
// (replayed every block of) exactly that file, or saved a chain it had
// validated: chain.json's identity (device, inode, size, modification and
// change times in ns) and the tip it then held. A command that only reads
// the chain may take a chain.json whose identity still matches the record
// as validated and skip the replay; any mismatch, and any record that does
// not read, means the full replay. The change time cannot be set back by a
// user, so a file written since the record was left never matches it; a
// record copied from elsewhere or left half-written only costs the replay.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/chain_state.h"
#include "ledger/storage.h"
#include "platform/files.h"
#include "util/error.h"

namespace vove {

struct ValidatedChainRecord {
    std::uint32_t version = 1;
    std::string network;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;  // the identity's signed times, stored as their bits
    std::uint64_t changed_ns = 0;
    std::uint64_t blocks = 0;       // number of blocks, genesis included
    std::string tip;                // the tip's block hash, 64 hex digits
    bool operator==(const ValidatedChainRecord&) const = default;
};

// "<data_dir>/chain-validated.json".
std::filesystem::path validated_record_path(const StoragePaths& paths);

// The record for `state`, validated and stored as the chain.json of `identity`.
ValidatedChainRecord validated_record_of(const ChainState& state, const platform::FileIdentity& identity);
// The record's file text.
std::string validated_record_text(const ValidatedChainRecord& record);
// Whether `record` vouches for the chain.json of `identity` on `network`.
bool record_vouches_for(const ValidatedChainRecord& record, std::string_view network,
                        const platform::FileIdentity& identity);

// Writes the record atomically. The caller holds a StorageLock and the
// exclusive data-directory lock, and `identity` is chain.json's identity
// now. A failure only loses the next reader its shortcut.
Status write_validated_record_locked(const StoragePaths& paths, const ChainState& state,
                                     const platform::FileIdentity& identity);
// The record as stored; none when absent or unreadable in any way.
std::optional<ValidatedChainRecord> read_validated_record(const StoragePaths& paths);

}  // namespace vove
