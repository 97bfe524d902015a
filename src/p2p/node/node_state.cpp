#include "p2p/node/node_state.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "util/text.h"

namespace vove {

namespace {

constexpr std::size_t kDiskRelayLimit = 64;

mpz_class work_of(std::span<const Block> blocks) {
    auto work = compute_chain_work(blocks);
    return work ? *work : mpz_class(0);
}

std::unordered_set<std::string> txid_texts(const std::vector<Transaction>& txs) {
    std::unordered_set<std::string> ids;
    ids.reserve(txs.size());
    for (const Transaction& tx : txs) ids.insert(hash_to_hex(compute_txid(tx)));
    return ids;
}

}  // namespace

NodeState::NodeState(StoredChain loaded, StoredPeerBook stored, std::size_t line_budget_bytes,
                     PartialLineBudget::Clock line_clock, NodeTiming node_timing)
    : timing(std::move(node_timing)), line_budget(line_budget_bytes, std::move(line_clock)), chain_(std::move(loaded)) {
    tip = summarize_tip(chain_.loaded.state.blocks);
    announced_tip = tip.tip_hash;
    work = work_of(chain_.loaded.state.blocks);
    book.peers = std::move(stored.peers);
    book.told_by = std::move(stored.told_by);
    book.written = book.peers;  // the node loaded its book from the file
    book.notices = &stderr_lines;
}

NodeState::NodeState(StoredChain loaded, PeerAddrSet peers, std::size_t line_budget_bytes,
                     PartialLineBudget::Clock line_clock, NodeTiming node_timing)
    : NodeState(std::move(loaded), StoredPeerBook{std::move(peers), {}}, line_budget_bytes, std::move(line_clock),
                std::move(node_timing)) {}

std::uint64_t NodeState::now_ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timing.clock()).count());
}

ActivePeerGuard::ActivePeerGuard(NodeState& state, std::string addr) : state_(state), addr_(std::move(addr)) {
    auto guard = state_.active_mutex.lock();
    admitted_ = state_.active.insert(addr_).second;
}

ActivePeerGuard::~ActivePeerGuard() {
    if (!admitted_) return;
    auto guard = state_.active_mutex.lock();
    state_.active.erase(addr_);
}

void refresh_node_tip(NodeState& state, std::uint32_t previous_height, const std::string& previous_tip) {
    const std::vector<Block>& blocks = state.chain().loaded.state.blocks;
    const std::string tip_hash = blocks.empty() ? std::string(64, '0') : hash_to_hex(hash_block_header(blocks.back().header));
    if (tip_hash == previous_tip) return;
    // A chain that grew on top of the old tip only adds its new blocks' work.
    const bool grew = blocks.size() > std::size_t{previous_height} + 1 &&
                      hash_to_hex(hash_block_header(blocks[previous_height].header)) == previous_tip;
    if (grew) {
        for (std::size_t h = std::size_t{previous_height} + 1; h < blocks.size(); ++h) {
            auto block = block_work(blocks[h].header.bits);
            if (!block) {
                state.work = work_of(blocks);
                break;
            }
            state.work += *block;
        }
    } else {
        state.work = work_of(blocks);
    }
    state.tip.height = blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
    state.tip.tip_hash = tip_hash;
    state.tip.work = state.work.get_str(16);
}

DiskMerge merge_disk_chain(LoadedChain& local, LoadedChain disk, const Config& config) {
    DiskMerge out;
    out.relay = admit_mempool_batch(local, disk.state.mempool, config);
    if (disk.state.blocks.size() > local.state.blocks.size()) {
        std::vector<Transaction> readmit = collect_transactions_to_readmit(local.state, disk.state);
        readmit_transactions(disk, std::move(readmit), config);
        const std::size_t n = std::min(kDiskRelayLimit, disk.state.mempool.size());
        out.relay.insert(out.relay.end(), disk.state.mempool.begin(), disk.state.mempool.begin() + static_cast<std::ptrdiff_t>(n));
        local = std::move(disk);
        out.write = true;
        return out;
    }
    if (chain_tip_hash(disk.state) == chain_tip_hash(local.state)) {
        out.write = txid_texts(disk.state.mempool) != txid_texts(local.state.mempool);
        return out;
    }
    std::vector<Transaction> disk_mempool = disk.state.mempool;
    auto adopted = adopt_candidate_if_more_work(local, std::move(disk.state.blocks), config, false);
    if (adopted && *adopted) {
        auto again = admit_mempool_batch(local, disk_mempool, config);
        out.relay.insert(out.relay.end(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    }
    // Adopted or not, the file now differs from the node's chain.
    out.write = true;
    return out;
}

Status update_node_chain(const Config& config, NodeState& state, const ChainChangeLock& held,
                         const HeldChainChange& change, std::vector<Transaction>* relay, bool overwrite_unloadable,
                         std::string_view source) {
    const std::uint32_t height = state.tip.height;
    const std::string tip = state.tip.tip_hash;
    const std::uint64_t began = state.now_ms();
    // A save a catch-up put off waits while the catch-up goes on.
    const bool holding = state.save_deferred && !catch_up_save_due(state) &&
                         began - state.deferred_at_ms < state.timing.catch_up_quiet_ms;
    bool merged_write = false;
    bool saving = false;
    // Both run by update_held_chain, under the caller's chain mutex.
    auto result = update_held_chain(
        config, state.chain_to_change(held),
        [&](LoadedChain& local, LoadedChain stored) VOVE_REQUIRES(state.chain_mutex) {
            DiskMerge merge = merge_disk_chain(local, std::move(stored), config);
            merged_write = merge.write;
            announce_admitted(config, state, merge.relay, {});
            if (relay) relay->insert(relay->end(), std::make_move_iterator(merge.relay.begin()),
                                     std::make_move_iterator(merge.relay.end()));
        },
        [&](LoadedChain& local) VOVE_REQUIRES(state.chain_mutex) -> Result<bool> {
            const bool wanted = VOVE_TRY(change(local));
            saving = wanted || merged_write || (state.unsaved && !holding);
            return saving;
        },
        overwrite_unloadable);
    refresh_node_tip(state, height, tip);
    if (result && result->skipped) {
        // chain.json is a link to nothing, or no file: left as it is, and the
        // chain goes on in memory and to peers as if saved; once the file is
        // back, the next look at it (the saver's, a pass's, a change's)
        // merges it and writes what it lacks.
        state.stderr_lines.print("chain save skipped", cat("chain save skipped: ", result->skipped->display()));
        state.unsaved = false;
        state.save_deferred = false;
    } else if (result) {
        if (saving) {
            ++state.saves;
            state.unsaved = false;
            state.save_deferred = false;
            state.last_save_ms = state.now_ms();
            state.last_save_cost_ms = state.last_save_ms - began;
            state.last_save_blocks = state.chain().loaded.state.blocks.size();
        }
    } else if (saving || merged_write) {
        // A failed write is retried by the next change, deferred or not.
        state.unsaved = true;
        state.save_deferred = false;
    }
    // A tip leaves the node only once chain.json holds it (or its save was
    // skipped, above).
    if (!state.unsaved && state.tip.tip_hash != state.announced_tip) {
        state.announced_tip = state.tip.tip_hash;
        state.announcer.announce_tip(state.tip, source);
    }
    if (!result) return fail(std::move(result).error());
    return {};
}

Status update_node_chain(const Config& config, NodeState& state, const ChainChangeLock& held,
                         const SelfLockingChange& change, std::vector<Transaction>* relay) {
    VOVE_CHECK(update_node_chain(config, state, held, [](LoadedChain&) -> Result<bool> { return false; }, relay, false));
    if (!VOVE_TRY(change.change(state.chain_to_change(held).loaded))) return {};
    return update_node_chain(config, state, held, [](LoadedChain&) -> Result<bool> { return true; }, relay);
}

void announce_admitted(const Config& config, NodeState& state, std::span<const Transaction> admitted,
                       std::string_view source) {
    if (admitted.empty()) return;
    const LoadedChain& chain = state.chain().loaded;
    const auto txs = announceable_txs(*chain.hooks, config, chain.state.mempool, admitted);
    state.announcer.announce_txs(txs, source);
}

bool take_disk_changes(const Config& config, NodeState& state, std::optional<platform::FileIdentity>& tried) {
    std::optional<platform::FileIdentity> held;
    {
        auto guard = state.chain_mutex.lock();
        held = state.chain().identity;
    }
    // The stat is made without the lock: nobody waits on it.
    const auto on_disk = platform::file_identity(storage_paths(config).chain);
    if (!on_disk || *on_disk == held) return false;
    // A file that would not merge is not read again until it moves.
    if (*on_disk == tried) return false;
    tried = *on_disk;
    const ChainChangeLock guard(state);
    std::vector<Transaction> relay;
    (void)update_node_chain(config, state, guard, [](LoadedChain&) -> Result<bool> { return false; }, &relay, false);
    state.disk_relay.insert(state.disk_relay.end(), std::make_move_iterator(relay.begin()),
                            std::make_move_iterator(relay.end()));
    return true;
}

bool catch_up_save_due(const NodeState& state) {
    const std::uint64_t now = state.now_ms();
    if (state.save_deferred && now - state.deferred_since_ms >= state.timing.max_save_lag_ms) return true;
    const std::uint64_t blocks = state.chain().loaded.state.blocks.size();
    const std::uint64_t cost = state.last_save_cost_ms * std::max<std::uint64_t>(blocks, 1) /
                               std::max<std::uint64_t>(state.last_save_blocks, 1);
    const std::uint64_t wait = std::max(state.timing.catch_up_save_every_ms, kCatchUpSaveCostFactor * cost);
    return now - state.last_save_ms >= wait;
}

void defer_catch_up_save(NodeState& state) {
    state.deferred_at_ms = state.now_ms();
    if (!state.unsaved) {
        state.save_deferred = true;
        state.deferred_since_ms = state.deferred_at_ms;
    }
    state.unsaved = true;
}

bool save_if_overdue(const Config& config, NodeState& state, const ChainChangeLock& held,
                     std::vector<Transaction>& relay) {
    if (!state.save_deferred || !catch_up_save_due(state)) return false;
    const std::uint64_t saves = state.saves;
    (void)update_node_chain(config, state, held, [](LoadedChain&) -> Result<bool> { return true; }, &relay);
    return state.saves != saves;
}

}  // namespace vove
