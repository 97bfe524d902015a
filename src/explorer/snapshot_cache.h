#pragma once
// The one loaded chain the explorer keeps between requests. Each request
// still sees chain.json as it is now: it asks the file's identity (a stat)
// and gets the kept chain only when that identity is the one the chain was
// loaded from. Otherwise one request loads (others asking meanwhile wait for
// that load instead of starting their own), and only a load that succeeded
// replaces the kept chain. The loader reports the identity of exactly the
// bytes it read, so a file replaced during the load is never mistaken for
// the one loaded.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/mutex.h"
#include "util/error.h"

namespace vove {

template <class Identity, class Value>
class SnapshotCache {
public:
    struct Loaded {
        std::shared_ptr<const Value> value;
        std::optional<Identity> identity;  // none: not known, so never reused
    };
    // The file's identity now; none when it does not exist.
    using Probe = std::function<Result<std::optional<Identity>>()>;
    // Loads the file; `previous` is the kept value (null for none), which a
    // loader may build on when the file only grew.
    using Load = std::function<Result<Loaded>(const std::shared_ptr<const Value>& previous)>;

    SnapshotCache(Probe probe, Load load) : probe_(std::move(probe)), load_(std::move(load)) {}

    Result<std::shared_ptr<const Value>> get() {
        if (auto kept = VOVE_TRY(kept_for_current())) return kept;
        const platform::MutexGuard single_flight(load_mutex_);
        // Whoever held the load may have loaded this very file.
        if (auto kept = VOVE_TRY(kept_for_current())) return kept;
        std::shared_ptr<const Value> previous;
        {
            const platform::MutexGuard lock(kept_mutex_);
            previous = kept_;
        }
        Loaded loaded = VOVE_TRY(load_(previous));
        const platform::MutexGuard lock(kept_mutex_);
        ++loads_;
        kept_ = loaded.value;
        kept_identity_ = loaded.identity;
        return loaded.value;
    }

    // Loads that succeeded so far.
    std::uint64_t loads() const {
        const platform::MutexGuard lock(kept_mutex_);
        return loads_;
    }

private:
    // The kept value when the file is still the one it was loaded from.
    Result<std::shared_ptr<const Value>> kept_for_current() {
        const std::optional<Identity> now = VOVE_TRY(probe_());
        const platform::MutexGuard lock(kept_mutex_);
        if (now && kept_ && kept_identity_ && *kept_identity_ == *now) return kept_;
        return std::shared_ptr<const Value>();
    }

    Probe probe_;
    Load load_;
    // Serialises the loads rather than guarding data: while one request
    // loads, the others wait for its result instead of loading too.
    platform::Mutex load_mutex_;
    // Held only to copy the pointer, also by a load in progress.
    mutable platform::Mutex kept_mutex_ VOVE_ACQUIRED_AFTER(load_mutex_);
    std::shared_ptr<const Value> kept_ VOVE_GUARDED_BY(kept_mutex_);
    std::optional<Identity> kept_identity_ VOVE_GUARDED_BY(kept_mutex_);
    std::uint64_t loads_ VOVE_GUARDED_BY(kept_mutex_) = 0;
};

}  // namespace vove
