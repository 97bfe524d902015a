#include "ledger/chain_open.h"

#include <algorithm>
#include <optional>

#include "ledger/chain_json_write.h"
#include "ledger/chain_pipeline.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/signature_cache.h"
#include "ledger/tx_checks.h"
#include "ledger/validated_chain.h"
#include "platform/files.h"

namespace vove {
namespace {

Result<UtxoMap> utxo_map_of(std::vector<PersistedUtxo>& stored) {
    UtxoMap map;
    map.reserve(stored.size());
    for (auto& entry : stored) {
        if (!map.emplace(entry.outpoint, std::move(entry.coin)).second)
            return fail("duplicate persisted UTXO");
    }
    return map;
}

bool same_utxos(const UtxoMap& replayed, const UtxoMap& stored) {
    if (replayed.size() != stored.size()) return false;
    for (const auto& [outpoint, coin] : replayed) {
        const auto it = stored.find(outpoint);
        if (it == stored.end() || !(it->second == coin)) return false;
    }
    return true;
}

// Connects blocks[from..] onto `features` and `utxos` (the fold and coins of
// the blocks below `from`) with every rule of connecting a block.
Status replay_blocks(std::span<const Block> blocks, std::size_t from, FeatureState& features, UtxoMap& utxos,
                     const ChainParams& params, const FeatureHooks& hooks,
                     std::size_t preverify_window = kPreverifyWindow) {
    return check_blocks_preverified(
        blocks, from, [&](std::size_t h) { return replay_block(blocks, h, features, utxos, params, hooks); },
        hooks.feature_signatures(), preverify_window);
}

// The stored record as it was read, or the chain.json just created, or the
// chain the pipelined open already rebuilt, with the identity of the file
// those bytes came from.
struct LoadedRecord {
    std::optional<PersistedChainState> record;
    ChainState fresh;
    std::optional<platform::FileIdentity> identity;
    std::optional<LoadedChain> opened;
};

// The whole record of a mapped chain.json, read through copies of one window
// at a time rather than through the mapping. The data-directory lock keeps
// vove's own writers out, but not one that ignores it (an editor, a restore
// from a backup): truncating the file in place makes every mapped page past
// the new end fault, which kills the process, where a short read is only an
// error. (A whole copy of the file instead would cost a fault per page of a
// fresh buffer.) A text in another layout goes to the whole-text reader,
// whose errors name positions in the whole text.
Result<PersistedChainState> read_whole_record(const platform::MappedFile& mapped) {
    const auto read = [&mapped](std::size_t offset, std::span<char> out) { return mapped.read_at(offset, out); };
    if (auto record = read_chain_text_in_windows(mapped.size(), read, kWholeReadWindowBytes))
        return std::move(*record);
    std::string text;
    bool whole = false;
    text.resize_and_overwrite(mapped.size(), [&](char* out, std::size_t size) {
        whole = mapped.read_at(0, std::span<char>(out, size));
        return whole ? size : 0;
    });
    if (!whole) return fail("chain.json changed while it was read");
    return parse_chain_json(text);
}

// The mapped chain.json: with `replay`, through the pipelined open, which
// rebuilds the chain as it reads; else (or when that gives none) read whole
// across cores. The caller holds a data-directory lock until this returns:
// no writer replaces the bytes in place while they are read, and none are
// left mapped afterwards.
Result<LoadedRecord> read_mapped(platform::MappedFile mapped, const platform::FileIdentity& identity,
                                 const ChainParams& params, const FeatureHooks* replay, const OpenWindows& windows) {
    if (replay != nullptr) {
        if (auto opened = open_chain_pipelined(mapped, params, *replay, nullptr, windows.text_bytes))
            return LoadedRecord{std::nullopt, {}, identity, std::move(*opened)};
    }
    return LoadedRecord{VOVE_TRY(read_whole_record(mapped)), {}, identity, std::nullopt};
}

// Reads chain.json, creating it when (and only when) it does not exist. The
// caller holds a StorageLock and the exclusive data-directory lock.
Result<LoadedRecord> read_or_create_record_locked(const ChainParams& params, const StoragePaths& paths,
                                                  const FeatureHooks* replay = nullptr,
                                                  const OpenWindows& windows = {}) {
    platform::FileIdentity identity;
    auto read = platform::map_file_checked(paths.chain, &identity);
    if (!read) {
        // Only a file that truly does not exist is created; any other
        // failure keeps the stored chain and fails the load.
        if (!read.error().not_found) return fail(std::move(read.error().error));
        LoadedRecord created{std::nullopt, VOVE_TRY(new_chain_state(params)), std::nullopt, std::nullopt};
        VOVE_CHECK(write_chain_json(paths.chain, created.fresh));
        created.identity = VOVE_TRY(platform::file_identity(paths.chain));
        return created;
    }
    return read_mapped(std::move(*read), identity, params, replay, windows);
}

// The caller holds a StorageLock for the whole load, the replay included.
// With `replay`, the chain is rebuilt while it is read (under the shared
// data-directory lock).
Result<LoadedRecord> read_chain_record(const ChainParams& params, const FeatureHooks* replay = nullptr,
                                       const OpenWindows& windows = {}) {
    const StoragePaths paths = storage_paths(params);
    {
        auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
        platform::FileIdentity identity;
        auto read = platform::map_file_checked(paths.chain, &identity);
        if (read) return read_mapped(std::move(*read), identity, params, replay, windows);
        if (!read.error().not_found) return fail(std::move(read.error().error));
    }
    // Absent: created under the exclusive lock (another process may have
    // created it meanwhile, which the second read finds).
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return read_or_create_record_locked(params, paths, replay, windows);
}

Result<LoadedChain> loaded_chain_of(LoadedRecord loaded, const ChainParams& params, const FeatureHooks& hooks,
                                    const OpenWindows& windows = {}) {
    if (loaded.opened) return std::move(*loaded.opened);
    if (!loaded.record) {
        FeatureState features = initial_feature_state(loaded.fresh.blocks.front(), hooks);
        return LoadedChain{&hooks, std::move(loaded.fresh), std::move(features)};
    }
    return rebuild_chain_state(std::move(*loaded.record), params, hooks, windows.preverify_blocks);
}

// After a full load of the chain.json of `identity`: leaves the record that
// vouches for it, when the file is still that one. Only a shortcut for later
// readers is at stake, so nothing here fails the load. The caller holds a
// StorageLock.
void leave_validated_record(const ChainParams& params, const ChainState& state,
                            const std::optional<platform::FileIdentity>& identity) {
    if (!identity) return;
    const StoragePaths paths = storage_paths(params);
    if (validated_files_vouch_for(paths, params, *identity)) return;
    auto exclusive = lock_data_dir(paths, platform::FileLockMode::exclusive);
    if (!exclusive) return;
    const auto now = platform::file_identity(paths.chain);
    if (!now || !*now || **now != *identity) return;
    (void)write_validated_record_locked(paths, params, state, *identity);
}

// The stored record of a file the validated-chain record vouches for, taken
// as it is: the structural checks of the fast loader, the record's block
// count and tip, and the trusted fold. None on any mismatch.
std::optional<LoadedChain> trusted_chain_of(PersistedChainState stored, const ValidatedChainRecord& vouched,
                                            const ChainParams& params, const FeatureHooks& hooks) {
    if (stored.blocks.size() != vouched.blocks) return std::nullopt;
    auto state = restore_chain_from_persisted(std::move(stored), params);
    if (!state || hash_to_hex(chain_tip_hash(*state)) != vouched.tip) return std::nullopt;
    auto folded = fold_chain(std::move(*state), hooks, params);
    if (!folded) return std::nullopt;
    return std::move(*folded);
}

// The chain of a snapshot that vouched for chain.json as it is: its blocks
// folded, rebuilding on the way the coins, which must come to the
// snapshot's tally. None on any mismatch.
std::optional<LoadedChain> snapshot_chain_of(SnapshotChain snapshot, const ChainParams& params,
                                             const FeatureHooks& hooks) {
    // The tally sizes the coin map once; it never asks for more entries
    // than the blocks have outputs.
    std::uint64_t outputs = 0;
    for (const Block& block : snapshot.state.blocks)
        for (const Transaction& tx : block.transactions) outputs += tx.outputs.size();
    UtxoMap coins;
    coins.reserve(static_cast<std::size_t>(std::min(outputs, snapshot.coins.coins)));
    auto features = fold_feature_state(snapshot.state.blocks, hooks, params, coins, snapshot.txids);
    if (!features || coin_tally_of(coins) != snapshot.coins) return std::nullopt;
    snapshot.state.utxos = std::move(coins);
    return LoadedChain{&hooks, std::move(snapshot.state), std::move(*features)};
}

}  // namespace

Result<LoadedChain> open_chain_state(const ChainParams& params, const FeatureHooks& hooks,
                                     const OpenWindows& windows) {
    StorageLock lock;
    LoadedRecord record = VOVE_TRY(read_chain_record(params, &hooks, windows));
    const auto identity = record.identity;
    LoadedChain loaded = VOVE_TRY(loaded_chain_of(std::move(record), params, hooks, windows));
    leave_validated_record(params, loaded.state, identity);
    return loaded;
}

namespace {

// The chain of a chain.json that the validated snapshot (which spares the
// text) or else the validated record vouches for under `params`, with the
// identity of that file; none when neither does or what they vouch for does
// not read back.
Result<std::optional<StoredChain>> vouched_chain(const ChainParams& params, const FeatureHooks& hooks)
    VOVE_EXCLUDES(storage_mutex()) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(params);
    auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
    std::optional<SnapshotChain> snapshot;
    std::optional<PersistedChainState> parsed;
    std::optional<ValidatedChainRecord> vouched;
    platform::FileIdentity identity;
    if (const auto now = platform::file_identity(paths.chain); now && *now) {
        identity = **now;
        if (const auto mapped = platform::map_file_checked(validated_snapshot_path(paths)))
            snapshot = read_validated_snapshot(mapped->text(), params, identity);
    }
    if (!snapshot && (vouched = read_validated_record(paths))) {
        auto mapped = platform::map_file_checked(paths.chain, &identity);
        if (mapped && record_vouches_for(*vouched, params, identity)) {
            if (auto read = read_whole_record(*mapped)) parsed = std::move(*read);
        }
    }
    shared.release();
    std::optional<LoadedChain> trusted;
    if (snapshot) trusted = snapshot_chain_of(std::move(*snapshot), params, hooks);
    else if (parsed) trusted = trusted_chain_of(std::move(*parsed), *vouched, params, hooks);
    if (!trusted) return std::optional<StoredChain>();
    return std::optional<StoredChain>(StoredChain{std::move(*trusted), identity, true});
}

}  // namespace

Result<LoadedChain> open_chain_state_for_reading(const ChainParams& params, const FeatureHooks& hooks) {
    if (auto vouched = VOVE_TRY(vouched_chain(params, hooks))) return std::move(vouched->loaded);
    return open_chain_state(params, hooks);
}

Result<StoredChain> open_stored_chain_for_writing(const ChainParams& params, const FeatureHooks& hooks) {
    if (auto vouched = VOVE_TRY(vouched_chain(params, hooks))) return std::move(*vouched);
    return open_stored_chain(params, hooks);
}

Result<StoredChain> open_stored_chain(const ChainParams& params, const FeatureHooks& hooks) {
    StorageLock lock;
    LoadedRecord record = VOVE_TRY(read_chain_record(params, &hooks));
    const auto identity = record.identity;
    StoredChain stored{VOVE_TRY(loaded_chain_of(std::move(record), params, hooks)), identity, true};
    leave_validated_record(params, stored.loaded.state, identity);
    return stored;
}

Result<ChainState> load_chain_state_fast(const ChainParams& params) {
    return std::move(VOVE_TRY(load_chain_state_fast_identified(params)).state);
}

Result<FastLoadedChain> load_chain_state_fast_identified(const ChainParams& params) {
    StorageLock lock;
    LoadedRecord loaded = VOVE_TRY(read_chain_record(params));
    if (!loaded.record) return FastLoadedChain{std::move(loaded.fresh), loaded.identity};
    return FastLoadedChain{VOVE_TRY(restore_chain_from_persisted(std::move(*loaded.record), params)), loaded.identity};
}

Result<StoredChain> load_stored_chain_fast(const ChainParams& params, const FeatureHooks& hooks) {
    ChainState state;
    std::optional<platform::FileIdentity> identity;
    {
        StorageLock lock;
        LoadedRecord loaded = VOVE_TRY(read_chain_record(params));
        identity = loaded.identity;
        state = loaded.record ? VOVE_TRY(restore_chain_from_persisted(std::move(*loaded.record), params))
                              : std::move(loaded.fresh);
    }
    return StoredChain{VOVE_TRY(fold_chain(std::move(state), hooks, params)), identity};
}

Result<LoadedChain> rebuild_chain_state(PersistedChainState record, const ChainParams& params,
                                        const FeatureHooks& hooks, std::size_t preverify_window) {
    if (record.network != params.network.name) return fail("network mismatch");
    ChainState state;
    state.utxos = VOVE_TRY(utxo_map_of(record.utxos));
    state.network = std::move(record.network);
    state.blocks = std::move(record.blocks);
    state.mempool = std::move(record.mempool);
    FeatureState folded = VOVE_TRY(replay_chain(state, params, hooks, preverify_window));
    return LoadedChain{&hooks, std::move(state), std::move(folded)};
}

Status replay_and_verify_chain(const ChainState& state, const ChainParams& params,
                               const FeatureHooks& hooks) {
    auto replayed = replay_chain(state, params, hooks);
    if (!replayed) return fail(std::move(replayed).error());
    return {};
}

Result<FeatureState> replay_chain(const ChainState& state, const ChainParams& params,
                                  const FeatureHooks& hooks, std::size_t preverify_window) {
    const Block genesis = VOVE_TRY(build_genesis_block(params));
    if (state.blocks.empty() || !(state.blocks.front() == genesis)) return fail("genesis mismatch");

    FeatureState features = initial_feature_state(state.blocks.front(), hooks);
    UtxoMap utxos;
    utxos.reserve(state.utxos.size());
    VOVE_CHECK(replay_blocks(state.blocks, 1, features, utxos, params, hooks, preverify_window));
    if (!same_utxos(utxos, state.utxos)) return fail("UTXO mismatch after replay");
    return features;
}

namespace {

// The chain of a record read after `base` was loaded from the same
// directory: when the record's blocks begin with every block of `base`, only
// the blocks after them are replayed (then the coins are compared as in a
// full load); any other record gets the full load.
Result<StoredChain> stored_chain_after(LoadedRecord loaded, const ChainParams& params,
                                       const FeatureHooks& hooks, const LoadedChain& base) {
    const auto identity = loaded.identity;
    const auto& old_blocks = base.state.blocks;
    if (!loaded.record || loaded.record->network != params.network.name || old_blocks.empty() ||
        loaded.record->blocks.size() < old_blocks.size() ||
        !std::equal(old_blocks.begin(), old_blocks.end(), loaded.record->blocks.begin()))
        return StoredChain{VOVE_TRY(loaded_chain_of(std::move(loaded), params, hooks)), identity, true};

    // The blocks `base` holds were replayed when it was loaded, and its coins
    // are their replay: only the blocks after them need the rules.
    PersistedChainState& record = *loaded.record;
    ChainState state;
    UtxoMap stored = VOVE_TRY(utxo_map_of(record.utxos));
    state.network = std::move(record.network);
    state.blocks = std::move(record.blocks);
    state.mempool = std::move(record.mempool);
    FeatureState features = base.features;
    UtxoMap utxos = base.state.utxos;
    VOVE_CHECK(replay_blocks(state.blocks, old_blocks.size(), features, utxos, params, hooks));
    if (!same_utxos(utxos, stored)) return fail("UTXO mismatch after replay");
    state.utxos = std::move(stored);
    return StoredChain{LoadedChain{&hooks, std::move(state), std::move(features)}, identity};
}

}  // namespace

Result<StoredChain> open_stored_chain_after(const ChainParams& params, const FeatureHooks& hooks,
                                            const LoadedChain& base) {
    StorageLock lock;
    return stored_chain_after(VOVE_TRY(read_chain_record(params)), params, hooks, base);
}

Result<StoredChain> load_stored_chain_after_locked(const ChainParams& params, const FeatureHooks& hooks,
                                                   const StoragePaths& paths, const LoadedChain& base) {
    return stored_chain_after(VOVE_TRY(read_or_create_record_locked(params, paths)), params, hooks, base);
}

Result<ChainState> restore_chain_from_persisted(PersistedChainState record, const ChainParams& params) {
    if (record.network != params.network.name) return fail("network mismatch");
    if (record.blocks.empty()) return fail("empty persisted chain");
    const Block genesis = VOVE_TRY(build_genesis_block(params));
    if (!(record.blocks.front() == genesis)) return fail("genesis mismatch");
    const std::size_t n = record.blocks.size();
    if (const auto checkpoint = params.checkpoint(); checkpoint && n > checkpoint->height) {
        const std::string got = hash_to_hex(hash_block_header(record.blocks[checkpoint->height].header));
        if (got != checkpoint->hash)
            return fail(cat("fork-safety checkpoint mismatch at #", checkpoint->height,
                            ": expected ", checkpoint->hash, ", got ", got));
    }
    const std::size_t first = std::max<std::size_t>(1, n > kRecentLinkWindow ? n - kRecentLinkWindow : 1);
    for (std::size_t h = first; h < n; ++h) {
        if (hash_block_header(record.blocks[h - 1].header) != record.blocks[h].header.prev_block_hash)
            return fail(cat("recent chain link mismatch at #", h));
    }
    ChainState state;
    state.utxos = VOVE_TRY(utxo_map_of(record.utxos));
    state.network = std::move(record.network);
    state.blocks = std::move(record.blocks);
    state.mempool = std::move(record.mempool);
    return state;
}

}  // namespace vove
