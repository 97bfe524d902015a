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
            filled_ = 0;
        }
        if (epoch_ != t_record_memo_epoch) {
            epoch_ = t_record_memo_epoch;
            filled_ = 0;
        }
        const std::size_t hash =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(script.data()), script.size()));
        // Newest first: the rules that read a record after its fee rule find
        // it at once. A miss looks through the hashes alone.
        for (std::size_t k = 1; k <= kSlots; ++k) {
            const std::size_t i = (next_ + kSlots - k) % kSlots;
            if ((filled_ >> i & 1) != 0 && hashes_[i] == hash && std::ranges::equal(slots_[i].script, script))
                return slots_[i].parsed;
        }
        // Oldest first out: a block's records are met again in the order read.
        const std::size_t i = next_;
        next_ = (next_ + 1) % kSlots;
        filled_ &= ~(std::uint64_t{1} << i);  // not a match while it is rewritten
        slots_[i].parsed = read(script);
        slots_[i].script.assign(script.begin(), script.end());
        hashes_[i] = hash;
        filled_ |= std::uint64_t{1} << i;
        return slots_[i].parsed;
    }

private:
    // Room for the records of a large block; a bigger one only reads some
    // twice. One bit of `filled_` per slot.
    static constexpr std::size_t kSlots = 64;
    struct Slot {
        Bytes script;
        Parsed parsed{};
    };
    NetworkSettings network_;
    Settings settings_;
    std::uint64_t epoch_ = 0;
    std::uint64_t filled_ = 0;
    std::array<std::size_t, kSlots> hashes_{};
    std::array<Slot, kSlots> slots_{};
    std::size_t next_ = 0;
};

}  // namespace vove
