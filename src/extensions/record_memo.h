#pragma once
// A thread's last reads of marker records, by their script bytes and the
// settings the reader used. One block's records are read by its fee rule,
// its block rule and the fold in turn, each read checking an owner address
// (a base58 decode and a double hash): with the memo a record is read once.
// Reading is a pure function of the bytes and those settings, so a
// remembered result is the result; the memo only spares the work.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "config/chain_params.h"
#include "ledger/records.h"

namespace vove {

// Bumped to forget every record this thread remembers.
inline thread_local std::uint64_t t_record_memo_epoch = 0;

// Forgets every record this thread remembers, for a measure of a block's
// first read (benchmarks, as a block arriving from a peer meets them).
inline void forget_remembered_records() { ++t_record_memo_epoch; }

template <class Parsed, class Settings>
class RecordMemo {
public:
    // `read(script)` as `network` and `settings` make it, remembered. The
    // reference holds until this memo's next read.
    template <class Read>
    const Parsed& get(std::span<const std::uint8_t> script, const NetworkSettings& network,
               const Settings& settings, Read&& read) {
        // One set of settings at a time: a replay reads every record under
        // one configuration, so a read compares them once and a new record
        // copies none of them.
        if (!(network_ == network && settings_ == settings)) {
            network_ = network;
            settings_ = settings;
            ++generation_;
        }
        const std::size_t hash =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(script.data()), script.size()));
        for (const Slot& slot : slots_)
            if (slot.epoch == t_record_memo_epoch && slot.generation == generation_ && slot.hash == hash &&
                std::ranges::equal(slot.script, script))
                return slot.parsed;
        // Oldest first out: a block's records are met again in the order read.
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot.epoch = ~std::uint64_t{0};  // not a match while it is rewritten
        slot.parsed = read(script);
        slot.script.assign(script.begin(), script.end());
        slot.hash = hash;
        slot.generation = generation_;
        slot.epoch = t_record_memo_epoch;
        return slot.parsed;
    }

private:
    // Room for the records of a large block; a bigger one only reads some twice.
    static constexpr std::size_t kSlots = 64;
    struct Slot {
        std::uint64_t epoch = ~std::uint64_t{0};  // none: never filled
        std::uint64_t generation = 0;             // of the settings it was read under
        std::size_t hash = 0;
        Bytes script;
        Parsed parsed{};
    };
    NetworkSettings network_;
    Settings settings_;
    std::uint64_t generation_ = 0;
    std::array<Slot, kSlots> slots_{};
    std::size_t next_ = 0;
};

}  // namespace vove
