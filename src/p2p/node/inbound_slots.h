#pragma once
// The inbound sessions as the accept loop sees them when every slot is
// taken: a newcomer gets the slot of the session that has done least, so
// sockets that hold a slot and say nothing cannot lock honest peers out.
// Least is, first, a session whose peer never sent a Version (one that
// failed its checks still counts as spoken) and has nothing unread waiting,
// the one silent longest; then such a session with bytes waiting (a
// newcomer whose Version its session has not read yet); then a session that
// spoke but has been silent past `spoken_silence_ms` (an honest peer sends
// its tip again every few seconds). A session that spoke and is still
// talking is never ended for a newcomer.
//
//   auto slot = state.inbound.add(stream);          // before the thread starts
//   ...
//   if (state.inbound.occupied() >= max && !state.inbound.end_least_active(now, kSilence))
//       close the newcomer;

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/net.h"

namespace vove {

// What one inbound session has done; the session writes, the accept loop
// reads.
struct InboundActivity {
    std::atomic<bool> spoke{false};
    // Monotonic ms of the last whole line received (admission at first).
    std::atomic<std::uint64_t> heard_ms{0};
};

class InboundSlots {
public:
    struct Slot {
        std::uint64_t id = 0;
        std::shared_ptr<InboundActivity> activity;
    };

    // Registers a session about to start on `stream`; a second handle of
    // the connection is kept to end it from the accept thread. None when no
    // handle is left to take.
    std::optional<Slot> add(const platform::TcpStream& stream, std::uint64_t now_ms);
    // The session has ended (every path, before its slot is given back).
    void remove(std::uint64_t id);
    // Sessions that hold a slot and are not being ended.
    std::size_t occupied() const;
    // Ends the session that has done least (see above) by shutting its
    // connection down; its thread then ends at its next read or write.
    // False when every session spoke and is still talking.
    bool end_least_active(std::uint64_t now_ms, std::uint64_t spoken_silence_ms);

private:
    struct Entry {
        std::shared_ptr<InboundActivity> activity;
        platform::TcpStream control;
        bool ending = false;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
    std::size_t ending_ = 0;
};

}  // namespace vove
