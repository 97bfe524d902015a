#pragma once
// The bounded official catch-up of the public networks, and the smaller one
// the transaction commands and `sync` run first. At most one runs per
// process: both only try the catch-up mutex, and a caller that finds it held
// (or poisoned) gets the local report at once.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "lib/node_services.h"
#include "platform/named_mutex.h"
#include "sync/official_view.h"
#include "sync/seed_probes.h"
#include "util/error.h"

namespace vove {

// The process-wide catch-up mutex, only ever tried. It guards no data: it
// serialises the catch-ups, so a second one that finds it taken reports
// nothing rather than fetch the same blocks again beside the first.
platform::NamedMutex& catch_up_mutex();

// One entry of a plan: a strategy name and its budget.
struct CatchUpStrategy {
    std::string_view name;
    std::uint64_t budget_ms;
};

inline constexpr std::array<CatchUpStrategy, 3> kCatchUpPlanA = {{
    {"official-suffix-strong", 25000},
    {"official-http-tail-strong", 24000},
    {"adaptive-direct-peers", 24000},
}};
inline constexpr std::array<CatchUpStrategy, 5> kCatchUpPlanB = {{
    {"official-suffix-strong", 35000},
    {"official-http-tail-strong", 32000},
    {"official-direct-full-chain", 80000},
    {"official-p2p-overlap-snapshot", 90000},
    {"adaptive-direct-peers", 35000},
}};
inline constexpr std::array<CatchUpStrategy, 7> kCatchUpPlanC = {{
    {"official-http-tail-strong", 45000},
    {"official-http-full-snapshot", 130000},
    {"official-direct-full-chain", 160000},
    {"official-suffix-strong", 35000},
    {"official-p2p-overlap-snapshot", 120000},
    {"direct-force-anchor", 90000},
    {"adaptive-direct-peers", 45000},
}};

// A strategy as the planner runs it: budget in ms, and the pass's reference
// height (the target of "direct-force-anchor").
using CatchUpRun = std::function<Result<SyncReport>(const Config&, std::uint64_t budget_ms, std::uint32_t reference)>;

struct CatchUpOperation {
    std::string_view name;
    std::uint64_t floor_ms;
    CatchUpRun run;
};

// Everything the planner calls, so tests can drive passes, stalls and plan
// choice with recording fakes. production_catch_up_table() is the real one.
struct CatchUpTable {
    std::span<const CatchUpStrategy> plan_a = kCatchUpPlanA;
    std::span<const CatchUpStrategy> plan_b = kCatchUpPlanB;
    std::span<const CatchUpStrategy> plan_c = kCatchUpPlanC;
    std::vector<CatchUpOperation> operations;
    // The final step's two repairs (at most 150,000 and 180,000 ms).
    CatchUpRun final_snapshot;
    CatchUpRun final_full_chain;
    // The official sources.
    std::function<OfficialView(const Config&, SyncReport&, std::uint64_t)> official_view;
    std::function<SeedTipSummary(const Config&, std::uint32_t)> seeds_summary;
    std::function<bool(const Config&, std::span<const Block>, std::uint64_t)> validated_tip_fresh;
    std::function<OfficialView(const Config&, std::uint64_t budget_ms)> reference;
};
const CatchUpTable& production_catch_up_table();

// The planner: passes of plans A, B or C against a reference tip taken from
// the official view and seeds, at most four passes, then a final attempt
// with the full snapshot and a seed's full chain. One deadline for the whole
// call: every probe and strategy takes what remains of it, and a strategy
// (final repairs included) whose floor no longer remains is not started, so
// the call ends within its budget (a download may run on to its client's
// whole-second limit and grace). Height and tip from chain.json at the end.
Result<SyncReport> run_official_catch_up(const Config& config, std::uint64_t budget_ms);
Result<SyncReport> run_official_catch_up(const Config& config, std::uint64_t budget_ms, const CatchUpTable& table);

// Before a transaction command (8,000 ms, no snapshot) or `sync` (45,000 ms
// with the snapshot): the seeds' suffix, the official tip and a tail when we
// are behind or on another tip, a quick peer pass, and the full snapshot when
// allowed and 10,000 ms remain; it stops early once the local tip is a fresh
// validated tip. The steps share one deadline: each gets what remains (up to
// its own cap) and one whose floor no longer remains is not started. Failing
// steps are dropped. May rewrite chain.json.
Result<SyncReport> catch_up_before_command(const Config& config, std::uint64_t budget_ms, bool full_snapshot);

// The final step's reference: the seeds, the tip file when higher (or as
// high with a hash), and off mainnet direct peers when both are silent; all
// within `budget_ms` (the tip file only while its floor remains).
OfficialView probe_official_reference(const Config& config, std::uint64_t budget_ms);

}  // namespace vove
