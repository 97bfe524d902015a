#include "sync/catch_up.h"

#include <algorithm>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "sync/deadline.h"
#include "sync/official_apply.h"
#include "sync/official_seed_fetch.h"
#include "sync/sync_pass.h"
#include "sync/official_tip.h"
#include "sync/peer_agreement.h"
#include "sync/tip_caches.h"
#include "lib/sync_report.h"
#include "util/text.h"

namespace vove {

platform::NamedMutex& catch_up_mutex() {
    static platform::NamedMutex mutex("catch-up");
    return mutex;
}

namespace {


// The local chain as the decisions read it: the tip, a checkpoint and a hash
// at the reference height, never the feature state. So a chain.json that
// another process (or a strategy) rewrote is parsed, not folded; the
// strategies that change the chain load and fold it themselves.
Result<UnfoldedChain> load_local(const Config& config) { return load_unfolded_chain(config, feature_hooks()); }

std::span<const Block> blocks_of(const UnfoldedChain& chain) { return chain->blocks; }

bool official_network(const Config& config) {
    return is_public_network(config.network_kind());
}

Result<SyncReport> unknown_strategy(std::string_view name) { return fail(cat("unknown catch-up strategy ", name)); }

const CatchUpOperation* find_operation(const CatchUpTable& table, std::string_view name) {
    for (const CatchUpOperation& op : table.operations)
        if (op.name == name) return &op;
    return nullptr;
}

bool same_tip(const LocalTip& a, const LocalTip& b) { return a.height == b.height && a.hash == b.hash; }

// The local chain holds the target: at least its height, and its hash there
// when one is named.
bool reaches(std::span<const Block> blocks, std::uint32_t height, const std::string& hash) {
    if (height == 0) return true;
    return local_tip_of(blocks).height >= height && (is_all_ws(hash) || local_hash_at_height_matches(blocks, height, hash));
}

class Planner {
public:
    Planner(const Config& config, std::uint64_t budget_ms, const CatchUpTable& table)
        : config_(config), deadline_(budget_ms), table_(table) {}

    Result<SyncReport> run() {
        std::uint32_t passes = 0;
        std::uint64_t stalls = 0;
        while (deadline_.remaining() >= 3000) {
            UnfoldedChain held = VOVE_TRY(load_local(config_));
            const std::span<const Block> local = blocks_of(held);
            VOVE_CHECK(check_fork_checkpoints(config_.network_kind(), local));
            const OfficialView reference = pass_reference();
            const LocalTip tip = local_tip_of(local);
            const std::uint32_t r = reference.height;
            const bool mismatch = tip.height == r && !is_all_ws(reference.tip_hash) && tip.hash != reference.tip_hash;
            bool success = false;
            if (r == 0) success = table_.validated_tip_fresh(config_, local, 900);
            else if (r <= tip.height)
                success = !mismatch && (is_all_ws(reference.tip_hash) ||
                                        local_hash_at_height_matches(local, r, reference.tip_hash));
            if (success) return succeed(local);

            const std::uint32_t behind = r > tip.height ? r - tip.height : 0;
            std::span<const CatchUpStrategy> plan = table_.plan_a;
            if (stalls != 0 || mismatch || behind >= 4) plan = table_.plan_c;
            else if (passes != 0 || behind > 0) plan = table_.plan_b;
            held.reset();  // the strategies replace the chain: let go of this one

            const LocalTip start = local_tip_of(blocks_of(VOVE_TRY(load_local(config_))));
            auto done = VOVE_TRY(run_plan(plan, reference));
            if (done) return std::move(*done);

            const LocalTip after = local_tip_of(blocks_of(VOVE_TRY(load_local(config_))));
            if (same_tip(after, start)) {
                const std::uint64_t before = stalls;
                add_count(stalls);
                if (before >= 2) break;
            } else {
                stalls = 0;
            }
            if (++passes >= 4) break;
        }
        return final_step();
    }

private:
    // The official view, replaced by the seeds' when they know more; both
    // within what remains.
    OfficialView pass_reference() {
        OfficialView view = table_.official_view(config_, report_, std::min<std::uint64_t>(2800, deadline_.remaining()));
        const SeedTipSummary seeds =
            table_.seeds_summary(config_, seed_probe_timeout_within(config_, deadline_.remaining(), 2800));
        add_count(report_.peers_contacted, seeds.responded);
        report_.best_peer_height = std::max(report_.best_peer_height, seeds.best_height);
        if (seeds.best_height > view.height || (seeds.best_height == view.height && !is_all_ws(seeds.best_tip_hash)))
            view = {seeds.best_height, seeds.best_tip_hash};
        return view;
    }

    Result<SyncReport> succeed(std::span<const Block> blocks) {
        record_validated_tip(config_, blocks);
        return finish_sync_report(config_, report_);
    }

    // The floor of a strategy: what it needs to be of use.
    std::uint64_t floor_of(std::string_view name) const {
        const CatchUpOperation* op = find_operation(table_, name);
        return op ? op->floor_ms : 2500;
    }

    // Runs the plan's entries; a report when one reached the target. Each
    // gets min(its budget, what remains); one whose floor no longer remains
    // is passed over, since it could not finish by the deadline.
    Result<std::optional<SyncReport>> run_plan(std::span<const CatchUpStrategy> plan, const OfficialView& reference) {
        for (const CatchUpStrategy& entry : plan) {
            if (deadline_.remaining() < 2500) break;
            const auto budget = deadline_.budget(entry.budget_ms, floor_of(entry.name));
            if (!budget) continue;
            const CatchUpOperation* op = find_operation(table_, entry.name);
            const LocalTip before = local_tip_of(blocks_of(VOVE_TRY(load_local(config_))));
            auto ran = op ? op->run(config_, *budget, reference.height) : unknown_strategy(entry.name);
            if (ran) merge_sync_report(report_, *ran);
            else add_count(report_.peer_errors);
            const UnfoldedChain now = VOVE_TRY(load_local(config_));
            const LocalTip after = local_tip_of(blocks_of(now));
            if (after.height <= before.height && after.hash == before.hash) continue;

            const OfficialView fresh =
                table_.official_view(config_, report_, std::min<std::uint64_t>(1800, deadline_.remaining()));
            const std::uint32_t target = std::max(fresh.height, reference.height);
            const std::string& target_hash =
                fresh.height >= reference.height && !is_all_ws(fresh.tip_hash) ? fresh.tip_hash : reference.tip_hash;
            if (reaches(blocks_of(now), target, target_hash))
                return std::optional<SyncReport>(VOVE_TRY(succeed(blocks_of(now))));
        }
        return std::optional<SyncReport>{};
    }

    // The last attempt, within the same deadline: each repair runs only
    // while its strategy's floor remains.
    Result<SyncReport> final_step() {
        const OfficialView f = table_.reference(config_, deadline_.remaining());
        if (f.height != 0) {
            if (auto local = load_local(config_); local && !local_chain_contains_tip(blocks_of(*local), f.height, f.tip_hash)) {
                if (const auto budget = deadline_.budget(150000, floor_of("official-http-full-snapshot")))
                    if (auto ran = table_.final_snapshot(config_, *budget, f.height)) merge_sync_report(report_, *ran);
                if (auto again = load_local(config_);
                    again && !local_chain_contains_tip(blocks_of(*again), f.height, f.tip_hash))
                    if (const auto budget = deadline_.budget(180000, floor_of("official-direct-full-chain")))
                        if (auto ran = table_.final_full_chain(config_, *budget, f.height))
                            merge_sync_report(report_, *ran);
            }
        }
        const UnfoldedChain held = VOVE_TRY(load_local(config_));
        const std::span<const Block> local = blocks_of(held);
        report_.best_peer_height = std::max(report_.best_peer_height, f.height);
        if (f.height > local_tip_of(local).height) record_liveness_greenlight(config_, local, f.height);
        if (table_.validated_tip_fresh(config_, local, 1200)) record_validated_tip(config_, local);
        return finish_sync_report(config_, report_);
    }

    const Config& config_;
    Deadline deadline_;
    const CatchUpTable& table_;
    SyncReport report_;
};

}  // namespace

OfficialView probe_official_reference(const Config& config, std::uint64_t budget_ms) {
    const Deadline deadline(budget_ms);
    const SeedTipSummary seeds =
        probe_official_seeds_summary(config, seed_probe_timeout_within(config, deadline.remaining(), 1200));
    OfficialView candidate{seeds.best_height, seeds.best_tip_hash};
    if (const auto budget = deadline.budget(1200, kOfficialTipFloorMs)) {
        if (auto tip = fetch_official_tip(config, *budget);
            tip && *tip &&
            ((*tip)->height > candidate.height || ((*tip)->height == candidate.height && !is_all_ws((*tip)->tip_hash))))
            candidate = {(*tip)->height, (*tip)->tip_hash};
    }
    if (const std::uint64_t per_peer = std::min<std::uint64_t>(1200, deadline.remaining() / 8);
        candidate.height == 0 && !config.is_mainnet() && per_peer != 0) {
        if (auto peers = probe_peers_with_deadline(config, 8, per_peer);
            peers && (peers->best_height != 0 || !is_all_ws(peers->best_tip_hash)))
            candidate = {peers->best_height, peers->best_tip_hash};
    }
    return candidate;
}

const CatchUpTable& production_catch_up_table() {
    static const CatchUpTable table = [] {
        CatchUpTable t;
        t.operations = {
            {"official-suffix-strong", 2500,
             [](const Config& c, std::uint64_t ms, std::uint32_t) { return fetch_chain_from_official_seeds(c, ms); }},
            {"official-http-tail-strong", 2500,
             [](const Config& c, std::uint64_t ms, std::uint32_t) { return apply_official_tail(c, ms); }},
            {"official-http-full-snapshot", 16000,
             [](const Config& c, std::uint64_t ms, std::uint32_t) { return apply_official_full_snapshot(c, ms); }},
            {"official-direct-full-chain", 18000,
             [](const Config& c, std::uint64_t ms, std::uint32_t) { return fetch_full_chain_from_official_seed(c, ms); }},
            {"official-p2p-overlap-snapshot", 2500,
             [](const Config& c, std::uint64_t ms, std::uint32_t) {
                 return fetch_overlap_snapshot_from_official_seeds(c, ms);
             }},
            {"adaptive-direct-peers", 2500,
             [](const Config& c, std::uint64_t ms, std::uint32_t) {
                 return run_quick_sync(c, std::clamp<std::uint64_t>(c.p2p.max_outbound_peers, 12, 24), ms);
             }},
            {"direct-force-anchor", 2500,
             [](const Config& c, std::uint64_t ms, std::uint32_t reference) { return run_full_sync(c, reference, ms); }},
        };
        t.final_snapshot = [](const Config& c, std::uint64_t ms, std::uint32_t) {
            return apply_official_full_snapshot(c, ms);
        };
        t.final_full_chain = [](const Config& c, std::uint64_t ms, std::uint32_t) {
            return fetch_full_chain_from_official_seed(c, ms);
        };
        t.official_view = probe_official_view;
        t.seeds_summary = probe_official_seeds_summary;
        t.validated_tip_fresh = is_validated_tip_fresh;
        t.reference = probe_official_reference;
        return t;
    }();
    return table;
}

Result<SyncReport> run_official_catch_up(const Config& config, std::uint64_t budget_ms) {
    return run_official_catch_up(config, budget_ms, production_catch_up_table());
}

Result<SyncReport> run_official_catch_up(const Config& config, std::uint64_t budget_ms, const CatchUpTable& table) {
    if (!config.p2p.enabled || !official_network(config)) return finish_sync_report(config, SyncReport{});
    const auto held = catch_up_mutex().try_lock();
    if (held.state != platform::NamedMutex::TryState::taken) return finish_sync_report(config, SyncReport{});
    Planner planner(config, budget_ms, table);
    return planner.run();
}

}  // namespace vove

namespace vove {

Result<SyncReport> catch_up_before_command(const Config& config, std::uint64_t budget_ms, bool full_snapshot) {
    if (!config.p2p.enabled || !official_network(config)) return finish_sync_report(config, SyncReport{});
    const auto held = catch_up_mutex().try_lock();
    if (held.state != platform::NamedMutex::TryState::taken) return finish_sync_report(config, SyncReport{});
    const Deadline deadline(budget_ms);
    SyncReport report;
    auto fold = [&](Result<SyncReport> step) {
        if (step) merge_sync_report(report, *step);
    };
    // The local chain, its checkpoints checked; and whether its tip was
    // validated a moment ago (then the steps after are skipped).
    auto checked_local = [&]() -> Result<UnfoldedChain> {
        UnfoldedChain local = VOVE_TRY(load_local(config));
        VOVE_CHECK(check_fork_checkpoints(config.network_kind(), blocks_of(local)));
        return local;
    };
    auto validated = [&](const UnfoldedChain& local) -> Result<SyncReport> {
        record_validated_tip(config, blocks_of(local));
        return finish_sync_report(config, report);
    };

    // Every step takes what remains of the one deadline, and a step whose
    // floor no longer remains is not started.
    (void)VOVE_TRY(checked_local());
    if (const auto budget = deadline.budget(5500, 1500)) fold(fetch_chain_from_official_seeds(config, *budget));

    UnfoldedChain local = VOVE_TRY(checked_local());
    if (is_validated_tip_fresh(config, blocks_of(local), 320)) return validated(local);
    if (const auto budget = deadline.budget(2200, 2000)) {
        if (auto tip = fetch_official_tip(config, *budget); tip && *tip) {
            report.best_peer_height = std::max(report.best_peer_height, (*tip)->height);
            const LocalTip at = local_tip_of(blocks_of(local));
            const bool other_tip = (*tip)->height == at.height && !is_all_ws((*tip)->tip_hash) && (*tip)->tip_hash != at.hash;
            if ((*tip)->height > at.height || other_tip)
                if (const auto tail = deadline.budget(8500, 2000)) fold(apply_official_tail(config, *tail));
        }
    }

    local = VOVE_TRY(checked_local());
    if (is_validated_tip_fresh(config, blocks_of(local), 320)) return validated(local);
    if (const auto budget = deadline.budget(7500, 2000))
        fold(run_quick_sync(config, std::clamp<std::uint64_t>(config.p2p.max_outbound_peers, 6, 12), *budget));

    local = VOVE_TRY(checked_local());
    if (is_validated_tip_fresh(config, blocks_of(local), 320)) return validated(local);
    if (const auto budget = deadline.budget(45000, 10000); full_snapshot && budget)
        fold(apply_official_full_snapshot(config, *budget));
    return finish_sync_report(config, report);
}

}  // namespace vove
