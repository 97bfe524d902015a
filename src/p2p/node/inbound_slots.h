#pragma once
// The inbound sessions as the accept loop sees them when every slot is
// taken: a newcomer gets the slot of an unprotected session, so neither
// silent sockets nor a talking crowd from one network can lock honest peers
// out.
//
// Protected, in this order and each session counted once: the
// kProtectedPerClass sessions that most recently delivered a new valid
// block, the kProtectedPerClass that most recently delivered a new valid
// mempool transaction, the longest connected session of each of up to
// kProtectedPerClass address groups (the groups whose longest connected
// session is oldest), and the kProtectedPerClass longest connected of the
// rest. Protection by group and by length goes only to a session whose peer
// sent a Version that passed its checks and has sent a line within
// `spoken_silence_ms`; sockets that never greet earn none, however many
// networks they come from. Of the others, a silent one goes first: one whose
// peer never sent a Version that passed its checks (one that failed ranks
// with those that never spoke) in the kGreetingGraceMs since it connected
// and has nothing unread waiting, the one silent longest; then such a
// session with bytes waiting (a line that never ends, say); then a session
// that spoke but has been silent past `spoken_silence_ms`. When none is
// silent, the most recently connected session of the address group holding
// the most unprotected sessions goes. Protection covers at most half the
// sessions, rounded up (the classes filled in the order above until that
// many are protected): a full house of two or more slots always has a
// session to end, so a talking crowd from a few networks cannot hold every
// slot of a small one; a house of one slot keeps its session. A newcomer is
// closed unanswered only when every session is protected.
//
//   auto slot = state.inbound.add(stream, remote.ip, now);   // before the thread starts
//   ...
//   if (state.inbound.occupied() >= max && !state.inbound.make_room(now, kSilence))
//       close the newcomer;

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "peers/peer_address.h"
#include "platform/mutex.h"
#include "platform/net.h"

namespace vove {

inline constexpr std::size_t kProtectedPerClass = 4;

// How long a newcomer has to get its Version read before it counts as
// silent. An honest peer's comes at once, but it holds no protection until
// then: without the grace a crowd that keeps dialling would end every
// newcomer in that moment, the silent one heard from longest ago.
inline constexpr std::uint64_t kGreetingGraceMs = 3000;


// What one inbound session has done; the session writes, the accept loop
// reads. Times are monotonic ms, 0 for never.
struct InboundActivity {
    // The peer sent a Version that passed its checks.
    std::atomic<bool> spoke{false};
    // The last whole line received (admission at first).
    std::atomic<std::uint64_t> heard_ms{0};
    // The last new valid block, and new valid mempool transaction, the peer
    // delivered.
    std::atomic<std::uint64_t> block_ms{0};
    std::atomic<std::uint64_t> tx_ms{0};
};

// One session as the choice sees it.
struct InboundFacts {
    std::uint64_t id = 0;  // admission order
    std::uint64_t connected_ms = 0;
    std::uint64_t group = 0;
    bool spoke = false;  // a Version that passed its checks
    bool unread = false;  // bytes wait unread (asked only of sessions that never spoke)
    std::uint64_t heard_ms = 0;
    std::uint64_t block_ms = 0;
    std::uint64_t tx_ms = 0;
};

// The session to end for a newcomer (see above), by id; none when every
// session is protected. `sessions` is the full house: half of it, rounded
// up, is the most protection covers.
std::optional<std::uint64_t> choose_inbound_to_end(std::span<const InboundFacts> sessions, std::uint64_t now_ms,
                                                   std::uint64_t spoken_silence_ms);

class InboundSlots {
public:
    struct Slot {
        std::uint64_t id = 0;
        std::shared_ptr<InboundActivity> activity;
    };

    // Registers a session about to start on `stream` from `remote`; a second
    // handle of the connection is kept to end it from the accept thread.
    // None when no handle is left to take.
    std::optional<Slot> add(const platform::TcpStream& stream, const platform::IpAddress& remote,
                            std::uint64_t now_ms);
    // The session has ended (every path, before its slot is given back).
    void remove(std::uint64_t id);
    // Sessions that hold a slot and are not being ended.
    std::size_t occupied() const;
    // Ends the session choose_inbound_to_end picks by shutting its
    // connection down; its thread then ends at its next read or write.
    // False when every session is protected.
    bool make_room(std::uint64_t now_ms, std::uint64_t spoken_silence_ms);

private:
    struct Entry {
        std::shared_ptr<InboundActivity> activity;
        platform::TcpStream control;
        std::uint64_t connected_ms = 0;
        std::uint64_t group = 0;
        bool ending = false;
    };
    // A leaf: nothing but a connection's shutdown runs under it.
    mutable platform::Mutex mutex_;
    std::map<std::uint64_t, Entry> entries_ VOVE_GUARDED_BY(mutex_);
    std::uint64_t next_id_ VOVE_GUARDED_BY(mutex_) = 1;
    std::size_t ending_ VOVE_GUARDED_BY(mutex_) = 0;
};

}  // namespace vove
