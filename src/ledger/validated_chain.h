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
//
// Beside the record lies its snapshot (below), bound to the same identity,
// which spares such a reader the text as well: the blocks come from their
// binary form and only the fold is run. A reader tries the snapshot, then
// the record with the text, then the full open.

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
    std::uint32_t version = 2;
    std::string network;
    std::string rules;  // chain_rules_digest of the rules it was validated under, 64 hex digits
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

// SHA-256 of chain_rules_text: what a chain was validated under. A record
// or snapshot vouches only under the very rules it names, so a changed
// genesis or consensus setting always means the full open.
Hash32 chain_rules_digest(const ChainParams& params);

// The record for `state`, validated under the rules of `params` and stored
// as the chain.json of `identity`.
ValidatedChainRecord validated_record_of(const ChainState& state, const platform::FileIdentity& identity,
                                         const ChainParams& params);
// The record's file text.
std::string validated_record_text(const ValidatedChainRecord& record);
// Whether `record` vouches for the chain.json of `identity` on the network
// and under the rules of `params`.
bool record_vouches_for(const ValidatedChainRecord& record, const ChainParams& params,
                        const platform::FileIdentity& identity);

// ---- The snapshot beside the record ----
// What a reader needs to take the file as validated without reading its
// text: chain.json's identity and network, the digest of the rules it was
// validated under (chain_rules_text), the blocks in their consensus
// serialization, the mempool, and the number and total value of the coins.
// The coins themselves are not stored: folding the blocks rebuilds them on
// the way, and for a validated file they are exactly the stored ones (the
// full replay compares the two). Each section carries the SHA-256 of its
// bytes and the header carries its own, so a damaged snapshot is refused,
// never read.

// "<data_dir>/chain-validated.bin".
std::filesystem::path validated_snapshot_path(const StoragePaths& paths);

// What the coins of a chain must add up to.
struct CoinTally {
    std::uint64_t coins = 0;
    std::uint64_t value = 0;  // the sum of their values, wrapping
    bool operator==(const CoinTally&) const = default;
};
CoinTally coin_tally_of(const UtxoMap& utxos);

// The snapshot of `state`, validated under the rules of `params` and
// stored as the chain.json of `identity`: its header, then its sections in
// file order.
struct SnapshotParts {
    Bytes head;
    std::vector<Bytes> bodies;
};
SnapshotParts validated_snapshot_parts(const ChainState& state, const platform::FileIdentity& identity,
                                       const ChainParams& params);
// The same bytes whole.
std::string validated_snapshot_bytes(const ChainState& state, const platform::FileIdentity& identity,
                                     const ChainParams& params);

// A snapshot read back: the state without its coins, their tally, and the
// txid of every transaction of the blocks in order (hashed from the bytes
// read, which are the transactions' serialization).
struct SnapshotChain {
    ChainState state;
    CoinTally coins;
    std::vector<Hash32> txids;
};
// Whether the snapshot's header is whole and vouches for the chain.json of
// `identity` on the network and under the rules of `params` (its sections
// unread).
bool snapshot_vouches_for(std::string_view bytes, const ChainParams& params, const platform::FileIdentity& identity);
// The chain of a snapshot that vouches for the chain.json of `identity`
// under `params`, its sections checked and read across cores; none when
// anything differs, fails its digest or does not read.
std::optional<SnapshotChain> read_validated_snapshot(std::string_view bytes, const ChainParams& params,
                                                     const platform::FileIdentity& identity);

// Writes the snapshot and the record atomically. The caller holds a
// StorageLock and the exclusive data-directory lock, and `identity` is
// chain.json's identity now. A failure only loses the next reader its
// shortcut.
Status write_validated_record_locked(const StoragePaths& paths, const ChainParams& params, const ChainState& state,
                                     const platform::FileIdentity& identity);
// Whether both the record and the snapshot vouch for the chain.json of
// `identity` under `params`.
bool validated_files_vouch_for(const StoragePaths& paths, const ChainParams& params,
                               const platform::FileIdentity& identity);
// The record as stored; none when absent or unreadable in any way.
std::optional<ValidatedChainRecord> read_validated_record(const StoragePaths& paths);

}  // namespace vove
