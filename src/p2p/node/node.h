#pragma once
// The `node` command: start-up (chain, peer book, seeds, listener, shared
// state, threads, banner), the accept loop and the main loop. Threads are
// detached and never joined; the process runs until it is killed. Where
// other parts of the system plug in: node_tasks.h.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/data_dir_files.h"
#include "p2p/node/dial_plan.h"
#include "p2p/node/node_state.h"
#include "platform/durable_files.h"
#include "platform/net.h"
#include "platform/output.h"
#include "sync/node_periodic.h"
#include "util/error.h"

namespace vove {

// `node`. Returns only when start-up fails.
Status run_p2p_node(Config config);

// One node per data directory: the lock file it holds for its life (the
// kernel lets go when the process ends), holding the node's process id.
inline constexpr std::string_view kNodeLockFile = data_dir_file_name(DataDirFile::node_lock);
// Takes that lock; fails naming the data directory and the running node's
// process id when another node holds it. Commands never take it.
Result<platform::FileLock> lock_node_data_dir(const Config& config);

// Accepts connections forever and starts an inbound session for each while
// fewer than `p2p.max_inbound_peers` run. When every slot is taken, an
// unprotected session is ended to make room (inbound_slots.h); a newcomer is
// closed unanswered only when every session is protected. `now_ms` is the
// clock of the slots and of the inbound sessions (monotonic ms; the
// platform's when empty, as in the node; a harness passes its own).
[[noreturn]] void p2p_accept_loop(platform::TcpListener listener, Config config, std::shared_ptr<NodeState> state,
                                  std::function<std::uint64_t()> now_ms = {});

// The node's saver: every kDeferredSaveCheckMs, takes in a chain.json that
// another process changed (take_disk_changes: one stat while it did not), so
// the sessions announce it at once, and makes a save that a catch-up put off
// once it is due (save_if_overdue), so chain.json keeps within
// kMaxSaveLagMs of the chain while the main loop is busy dialling or
// catching up. Runs until `stop` (forever in the node).
inline constexpr std::uint64_t kDeferredSaveCheckMs = 100;
void deferred_save_loop(Config config, std::shared_ptr<NodeState> state, const std::atomic<bool>* stop = nullptr)
    VOVE_EXCLUDES(state->chain_mutex);

// The node's peer-file writer: every kPeerFilesFlushMs, writes the peer
// book and the registry when they changed in memory, merging what another
// process (a `sync` beside the node) wrote meanwhile, and takes in what such
// a process wrote (flush_peer_book, SharedPeerRegistry::flush). A failure
// is a line on stderr (held to a rate) and the next pass tries again. Up to
// a pass of addresses is lost when the node is killed. Runs until `stop`
// (forever in the node).
inline constexpr std::uint64_t kPeerFilesFlushMs = 1000;
void peer_files_loop(Config config, std::shared_ptr<NodeState> state, const std::atomic<bool>* stop = nullptr);

// Announces `txs` in order with relay_tx (no source, the node's own tip) on
// a thread of its own, so a relay whose targets never answer (each costs a
// 2-second connect) holds up neither the main loop nor the saver. At most
// kMaxLoopRelays such relays run at once; a batch beyond that, or one whose
// thread the system refuses, is dropped with a line on stderr (the 6-second
// task announces the mempool again). False when dropped; true for an empty
// batch.
inline constexpr std::uint32_t kMaxLoopRelays = 4;
bool relay_off_loop(const std::shared_ptr<NodeState>& state, const Config& config, std::vector<Transaction> txs,
                    const TipSummary& tip);

// Live outbound sessions to book addresses never exceed this, whatever the
// configuration says; the configured seeds' come on top.
inline constexpr std::uint32_t kMaxLiveOutboundSessions = 128;

// The main loop, pass by pass.
class NodeMainLoop {
public:
    NodeMainLoop(Config config, std::shared_ptr<NodeState> state);

    // Starts dials, each on a thread of its own that runs the session when
    // the connection is made, so the pass never waits for a peer that does
    // not answer. First every configured seed (bootnode) that has neither a
    // session nor a dial under way, past every bound below; then book
    // addresses in the turns of dial_plan.h, none past its teller's or its
    // group's bound there: at most max_outbound_peers a pass, at most
    // 2 * max(max_outbound_peers, 1) under way at once, and their dials and
    // live outbound sessions together within kMaxLiveOutboundSessions.
    // Returns the number of dials started.
    std::size_t dial_peers() VOVE_EXCLUDES(state_->book.mutex);
    // Brings the chain and chain.json into agreement, runs the 6-second task
    // when due and hands what it found to relay_off_loop; false when
    // chain.json could not be read.
    bool sync_with_disk() VOVE_EXCLUDES(state_->chain_mutex);
    // The status line, written whole or dropped without waiting when
    // stdout cannot take it now (a pipe nobody reads); the next line that
    // gets out ends with " dropped=<count>" of those dropped since the last.
    void print_status() VOVE_EXCLUDES(state_->chain_mutex, state_->book.mutex);
    // Any line of the node to stdout, written as the status line is (the
    // start-up lines too: a stdout full before the loop starts holds
    // nothing up).
    void print_line(std::string line);
    // One whole pass without the sleep.
    void run_pass();
    [[noreturn]] void run_forever();

    // Sleep between passes: connect_interval_secs clamped to 1..3 seconds.
    static std::chrono::seconds pass_interval(const Config& config);

private:
    // Starts one dial unless the address has a session or a dial under way;
    // true when its thread started.
    bool start_dial(const std::string& addr, OutboundClaim claim);

    Config config_;
    std::shared_ptr<NodeState> state_;
    DialTurns turns_;
    platform::NonBlockingStdout status_out_;
    std::uint64_t dropped_status_lines_ = 0;
    // Both due on the first pass (the replaceable monotonic clock).
    PeriodicSchedule tick_schedule_{kNodeTickEvery};
    PeriodicSchedule catch_up_schedule_{kNodeCatchUpEvery};
    PeriodicSchedule outbox_notice_schedule_{kNodeOutboxNoticeEvery};
};

// The node's start-up book: loads the book, adds the configured seeds that
// are not the node's own and saves it, as one update_peer_book (the peer
// files' lock taken with no node lock held). The book as saved, with its
// tellers, or the loader's or the writer's error.
Result<StoredPeerBook> seed_peer_book(const Config& config);

}  // namespace vove
