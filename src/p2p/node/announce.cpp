#include "p2p/node/announce.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "sync/replies.h"

namespace vove {

SessionNews SessionMailbox::take() {
    const platform::MutexGuard lock(mutex_);
    return std::exchange(news_, SessionNews{});
}

void SessionMailbox::post_tip(const TipSummary& tip) {
    {
        const platform::MutexGuard lock(mutex_);
        news_.tip = tip;
    }
    waker_.wake();
}

void SessionMailbox::post_txs(std::span<const Transaction* const> txs) {
    {
        const platform::MutexGuard lock(mutex_);
        const std::size_t room = kMaxPendingTxs - std::min(news_.txs.size(), kMaxPendingTxs);
        const std::size_t taken = std::min(room, txs.size());
        for (std::size_t i = 0; i < taken; ++i) news_.txs.push_back(*txs[i]);
        dropped_ += txs.size() - taken;
        if (taken == 0) return;
    }
    waker_.wake();
}

std::size_t SessionMailbox::dropped() const {
    const platform::MutexGuard lock(mutex_);
    return dropped_;
}

Announcer::Membership::Membership(Announcer& announcer, std::string addr, const platform::Poller& waker)
    : announcer_(announcer), mailbox_(std::make_shared<SessionMailbox>(std::move(addr), waker)) {
    const platform::MutexGuard lock(announcer_.mutex_);
    announcer_.mailboxes_.push_back(mailbox_);
}

Announcer::Membership::~Membership() {
    // Once out of the list nobody posts to it, so the waker may go.
    const platform::MutexGuard lock(announcer_.mutex_);
    std::erase(announcer_.mailboxes_, mailbox_);
}

void Announcer::announce_tip(const TipSummary& tip, std::string_view source) {
    const platform::MutexGuard lock(mutex_);
    for (const auto& mailbox : mailboxes_)
        if (source.empty() || mailbox->addr() != source) mailbox->post_tip(tip);
}

void Announcer::announce_txs(std::span<const Transaction* const> txs, std::string_view source) {
    if (txs.empty()) return;
    const platform::MutexGuard lock(mutex_);
    for (const auto& mailbox : mailboxes_)
        if (source.empty() || mailbox->addr() != source) mailbox->post_txs(txs);
}

std::size_t Announcer::sessions() const {
    const platform::MutexGuard lock(mutex_);
    return mailboxes_.size();
}

std::vector<const Transaction*> announceable_txs(const FeatureHooks& hooks, const Config& config,
                                                 std::span<const Transaction> mempool,
                                                 std::span<const Transaction> admitted) {
    std::vector<const Transaction*> out;
    if (admitted.empty()) return out;
    const std::vector<bool> held = mempool_reply_holds(hooks, config, mempool, admitted);
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (held[i]) out.push_back(&admitted[i]);
    return out;
}

bool peer_would_want_tip(const TipSummary& tip, std::uint32_t peer_height, std::string_view peer_tip) {
    return tip.height > peer_height || (tip.height == peer_height && tip.tip_hash != peer_tip);
}

}  // namespace vove
