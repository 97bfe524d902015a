#pragma once
// A recording stand-in for the network the mining gates ask: every call is
// logged as one line ("quick 8 4500"), so tests read the order of the steps
// and their budgets; answers are scripted per test. Passes default to "did
// nothing" (a finished report of the stored chain); official sources and
// peers default to silence.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/encoding.h"
#include "lib/gate_steps.h"
#include "lib/sync_report.h"
#include "util/text.h"

namespace vove::testing {

class FakeGateSteps : public GateSteps {
public:
    explicit FakeGateSteps(const Config& config) : config_(config) {}

    using Pass = std::function<Result<SyncReport>()>;

    mutable std::vector<std::string> log;
    // Verdicts in call order; false once used up.
    mutable std::deque<bool> agreements;
    // Surveys in call order; an empty survey once used up.
    mutable std::deque<PeerHeightSurvey> surveys;
    SeedTipSummary seeds;
    std::optional<ReportedTip> official_tip;
    std::vector<ReportedTip> handshakes;
    bool greenlit = false;
    // Passes; unset ones change nothing.
    Pass catch_up, quick, full, official_seeds, tail, snapshot, reanchor;
    // Quick passes in call order, before `quick`.
    mutable std::deque<Pass> quick_passes;

    // The report of a pass that changed nothing.
    Result<SyncReport> unchanged() const { return finish_sync_report(config_, {}); }

    bool check_direct_peer_agreement(const Config&, SyncReport&, std::span<const Block>,
                                     std::uint64_t budget_ms) const override {
        log.push_back(cat("agreement ", budget_ms));
        if (agreements.empty()) return false;
        const bool verdict = agreements.front();
        agreements.pop_front();
        return verdict;
    }
    Result<PeerHeightSurvey> survey_direct_peers_at_height(const Config&, std::uint32_t height, std::string_view,
                                                           std::uint64_t peers,
                                                           std::uint32_t per_peer_ms) const override {
        log.push_back(cat("survey ", height, " ", peers, " ", per_peer_ms));
        if (surveys.empty()) return PeerHeightSurvey{};
        PeerHeightSurvey survey = surveys.front();
        surveys.pop_front();
        return survey;
    }
    SeedTipSummary probe_official_seeds_summary(const Config&, std::uint32_t per_seed_ms) const override {
        log.push_back(cat("probe ", per_seed_ms));
        return seeds;
    }
    Result<std::optional<ReportedTip>> fetch_official_tip(const ChainParams&, std::uint64_t budget_ms) const override {
        log.push_back(cat("tip ", budget_ms));
        return official_tip;
    }
    std::vector<ReportedTip> handshake_relay_targets(const Config&, std::size_t count, bool skip_self,
                                                     std::uint64_t per_peer_ms) const override {
        log.push_back(cat("handshakes ", count, skip_self ? " skip-self " : " ", per_peer_ms));
        return handshakes;
    }
    bool mainnet_tip_matches(const ChainParams& params, std::span<const Block> blocks, std::uint32_t height,
                             std::string_view hash) const override {
        const std::uint32_t local = blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
        if (height == 0) return false;
        if (params.is_mainnet()) return height == local && !is_all_ws(hash) && trim_ws(hash) == tip_text(blocks);
        return height <= local && (is_all_ws(hash) || local_hash_at_height_matches(blocks, height, hash));
    }
    bool local_hash_at_height_matches(std::span<const Block> blocks, std::uint32_t height,
                                      std::string_view hash) const override {
        return !is_all_ws(hash) && height < blocks.size() &&
               hash_to_hex(hash_block_header(blocks[height].header)) == hash;
    }
    bool is_liveness_greenlit(const ChainParams&, std::span<const Block>, std::uint32_t height) const override {
        log.push_back(cat("greenlit? ", height));
        return greenlit;
    }
    void record_validated_tip(const ChainParams&, std::span<const Block> blocks) const override {
        log.push_back(cat("validated ", blocks.size() - 1));
    }
    void record_liveness_greenlight(const ChainParams&, std::span<const Block> blocks,
                                    std::uint32_t reported) const override {
        log.push_back(cat("liveness ", blocks.size() - 1, " ", reported));
    }
    Result<SyncReport> run_official_catch_up(const Config&, std::uint64_t budget_ms) const override {
        return run(cat("catch-up ", budget_ms), catch_up);
    }
    Result<SyncReport> run_quick_sync(const Config&, std::uint64_t peers, std::uint64_t budget_ms) const override {
        log.push_back(cat("quick ", peers, " ", budget_ms));
        if (!quick_passes.empty()) {
            Pass pass = quick_passes.front();
            quick_passes.pop_front();
            return pass();
        }
        return quick ? quick() : unchanged();
    }
    Result<SyncReport> run_full_sync(const Config&, std::uint32_t target, std::uint64_t budget_ms) const override {
        return run(cat("full ", target, " ", budget_ms), full);
    }
    Result<SyncReport> fetch_chain_from_official_seeds(const Config&, std::uint64_t budget_ms) const override {
        return run(cat("seed-chain ", budget_ms), official_seeds);
    }
    Result<SyncReport> apply_official_tail(const Config&, std::uint64_t budget_ms) const override {
        return run(cat("tail ", budget_ms), tail);
    }
    Result<SyncReport> apply_official_full_snapshot(const Config&, std::uint64_t budget_ms) const override {
        return run(cat("snapshot ", budget_ms), snapshot);
    }
    Result<SyncReport> run_hf114_reanchor(const Config&, std::uint64_t budget_ms) const override {
        return run(cat("reanchor ", budget_ms), reanchor);
    }
    void pause_ms(std::uint64_t ms) const override { log.push_back(cat("pause ", ms)); }

    // The calls since the last look, and a fresh log.
    std::vector<std::string> take_log() const { return std::exchange(log, {}); }

private:
    static std::string tip_text(std::span<const Block> blocks) {
        return blocks.empty() ? std::string(64, '0') : hash_to_hex(hash_block_header(blocks.back().header));
    }
    Result<SyncReport> run(std::string line, const Pass& pass) const {
        log.push_back(std::move(line));
        return pass ? pass() : unchanged();
    }

    Config config_;
};

}  // namespace vove::testing
