#pragma once
// What every fuzz harness defines and may call. A harness defines run_one()
// (and optionally custom_mutate()); it links either libfuzzer.cpp (the
// libFuzzer entry points, clang build) or replay.cpp (runs given files once,
// any compiler), plus driver.cpp. See fuzz/README.md.

#include <cstdint>
#include <string>
#include <string_view>

namespace vove::fuzz {

// Runs one input. Must not leak state between calls; reports a broken
// property through check().
void run_one(std::string_view input);

// Optional (weak): a structure-aware mutation of `input`; false when it
// cannot mutate this input (libFuzzer's own mutations then run instead).
bool custom_mutate(std::string& input, std::uint64_t random) __attribute__((weak));

// Counts an input the target accepted; the share accepted, printed at exit,
// shows how deep the mutations reach.
void accepted();

// Names something a correct node must take from the input being run (a
// valid chain on its tip, a valid payment): the replay prints each, and the
// summary at exit counts the inputs that held one, beside those accepted.
void must_take(std::string_view what);

// Makes must_take print what it names (the replay of a corpus).
void name_takes();

// Reports a property failure (round-trip mismatch, impossible result):
// prints `what` and aborts, which saves the input as a crash.
void check(bool ok, std::string_view what);

// Runs one input through run_one, counting it for the summary at exit.
void run_counted(std::string_view input);

}  // namespace vove::fuzz
