#pragma once
// Two process-wide notes about the local tip, each behind its own lock and
// never held across network traffic:
// - the validated tip: the last local tip an official source or a quorum of
//   peers acknowledged, trusted for 45 s;
// - the liveness greenlight (testnet): the last local tip found behind a
//   reported official height, trusted for 900 s.
// Both are best effort: a poisoned lock stores nothing and finds nothing
// fresh, and never ends the process. Time is the replaceable monotonic
// clock, compared as durations: exactly the limit still counts.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "platform/named_mutex.h"

namespace vove {

inline constexpr std::chrono::seconds kValidatedTipFreshFor{45};
inline constexpr std::chrono::seconds kLivenessGreenlightFor{900};

// On "mainnet" and "testnet" only: replaces the note with the network and
// the local tip of `blocks`, validated now.
void record_validated_tip(const ChainParams& params, std::span<const Block> blocks);

// The note holds a validation time at most 45 s old, for this network and
// exactly the local tip of `blocks`.
bool validated_tip_recent(std::string_view network_name, std::span<const Block> blocks);

// On "testnet" only, and only when `reported_height` is above the local tip
// height: replaces the note with the network, the local tip and the height.
void record_liveness_greenlight(const ChainParams& params, std::span<const Block> blocks,
                                std::uint32_t reported_height);

// The note is at most 900 s old and names this network, exactly the local
// tip of `blocks` and a reported height of at least `reported_height`.
bool liveness_greenlight_covers(std::string_view network_name, std::span<const Block> blocks,
                                std::uint32_t reported_height);

// One note behind its own lock, best effort: once a holder has left the
// lock by an exception (poisoned it), `replace` stores nothing and `holds`
// finds nothing, and neither ends the process.
template <class Record>
class TipNote {
public:
    explicit TipNote(std::string name) : mutex_(std::move(name)) {}

    void replace(Record record) {
        auto guard = mutex_.lock_unless_poisoned();
        if (guard) held(*guard) = std::move(record);
    }

    // `test(record)`, under the lock; false when the lock is poisoned.
    template <class Test>
    bool holds(Test&& test) {
        auto guard = mutex_.lock_unless_poisoned();
        return guard && std::forward<Test>(test)(std::as_const(held(*guard)));
    }

private:
    // The record, for the holder of `guard`: the guard that
    // lock_unless_poisoned hands back in an std::optional, which the
    // analysis cannot follow.
    Record& held(const platform::NamedMutex::Guard& /*guard*/) VOVE_NO_THREAD_SAFETY_ANALYSIS { return record_; }

    platform::NamedMutex mutex_;
    Record record_ VOVE_GUARDED_BY(mutex_){};
};

}  // namespace vove
