#pragma once
// News for the live sessions: when the node's tip moves or its mempool takes
// a transaction, every connected peer hears of it at once over the session
// it already has, not only at the session's next refresh. That is how a peer
// that cannot be dialled (behind a router, or on loopback with no advertised
// address) learns of news as soon as the relay targets do.
//
// Only a session's own thread writes to its socket. Others leave the news in
// the session's mailbox and wake it (platform/poller.h); the session sends
// what waits when it wakes. Posting never waits for a session: only the
// newest tip waits, and transactions wait in a short queue that drops what
// comes once it is full, so a slow peer costs bounded memory and holds
// nobody up.
//
//   Announcer::Membership member(state.announcer, addr, poller);   // session
//   ... after a change, chain mutex held or not, no socket touched:
//   state.announcer.announce_tip(state.tip, source_addr);
//   ... on the session's thread, when woken:
//   SessionNews news = member.mailbox().take();

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/storage.h"
#include "p2p/handshake.h"
#include "platform/mutex.h"
#include "platform/poller.h"

namespace vove {

// What waits for one session.
struct SessionNews {
    std::optional<TipSummary> tip;
    std::vector<Transaction> txs;
    bool empty() const { return !tip && txs.empty(); }
};

class SessionMailbox {
public:
    // Transactions waiting beyond this are dropped (the peer still gets them
    // from its next GetMempool).
    static constexpr std::size_t kMaxPendingTxs = 128;

    SessionMailbox(std::string addr, const platform::Poller& waker) : addr_(std::move(addr)), waker_(waker) {}

    const std::string& addr() const { return addr_; }
    // Takes what waits, leaving the mailbox empty.
    SessionNews take();
    // Each wakes the session. A newer tip replaces one still waiting.
    void post_tip(const TipSummary& tip);
    void post_txs(std::span<const Transaction* const> txs);
    // Transactions dropped so far for want of room.
    std::size_t dropped() const;

private:
    friend class Announcer;  // whose mutex is declared to come first
    const std::string addr_;
    const platform::Poller& waker_;
    // A leaf: taken under the announcer's mutex, nothing under it.
    mutable platform::Mutex mutex_ VOVE_ACQUIRED_AFTER(storage_mutex());
    SessionNews news_ VOVE_GUARDED_BY(mutex_);
    std::size_t dropped_ VOVE_GUARDED_BY(mutex_) = 0;
};

// The mailboxes of the live sessions. Its lock is taken inside the node's
// chain mutex and the storage lock (p2p/node/node_state.h writes the whole
// order), and a mailbox's inside it.
class Announcer {
public:
    // A session's mailbox for as long as the membership lives; the waker
    // must outlive it.
    class Membership {
    public:
        Membership(Announcer& announcer, std::string addr, const platform::Poller& waker);
        ~Membership();
        Membership(const Membership&) = delete;
        Membership& operator=(const Membership&) = delete;
        SessionMailbox& mailbox() { return *mailbox_; }

    private:
        Announcer& announcer_;
        std::shared_ptr<SessionMailbox> mailbox_;
    };

    // To every session but the source's (a canonical address; empty leaves
    // nobody out).
    void announce_tip(const TipSummary& tip, std::string_view source);
    void announce_txs(std::span<const Transaction* const> txs, std::string_view source);

    std::size_t sessions() const;

private:
    mutable platform::Mutex mutex_ VOVE_ACQUIRED_AFTER(storage_mutex()) VOVE_ACQUIRED_BEFORE(SessionMailbox::mutex_);
    std::vector<std::shared_ptr<SessionMailbox>> mailboxes_ VOVE_GUARDED_BY(mutex_);
};

// Of `admitted` (transactions now in `mempool`), those a GetMempool reply
// would hand out (select_mempool_for_peer): only these are announced.
std::vector<const Transaction*> announceable_txs(const FeatureHooks& hooks, const Config& config,
                                                 std::span<const Transaction> mempool,
                                                 std::span<const Transaction> admitted);

// Whether a peer that announced `peer_height` and `peer_tip` would act on an
// Inv of `tip`: only a tip above its own, or level with it and another,
// makes it ask for blocks, so any other Inv is not sent.
bool peer_would_want_tip(const TipSummary& tip, std::uint32_t peer_height, std::string_view peer_tip);

}  // namespace vove
