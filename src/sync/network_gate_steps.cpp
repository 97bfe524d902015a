#include "sync/network_gate_steps.h"

#include <chrono>

#include "config/config.h"
#include "peers/dial_targets.h"
#include "peers/peer_address.h"
#include "platform/clock.h"
#include "sync/catch_up.h"
#include "sync/hf114_reanchor.h"
#include "sync/official_apply.h"
#include "sync/official_seed_fetch.h"
#include "sync/official_tip.h"
#include "sync/peer_agreement.h"
#include "sync/seed_probes.h"
#include "sync/sync_client.h"
#include "sync/sync_pass.h"
#include "sync/tip_caches.h"

namespace vove {
namespace {

class NetworkGateSteps final : public GateSteps {
public:
    bool check_direct_peer_agreement(const Config& config, SyncReport& report, std::span<const Block> blocks,
                                     std::uint64_t budget_ms) const override {
        return vove::check_direct_peer_agreement(config, report, blocks, budget_ms);
    }
    Result<PeerHeightSurvey> survey_direct_peers_at_height(const Config& config, std::uint32_t height,
                                                           std::string_view hash, std::uint64_t peers,
                                                           std::uint32_t per_peer_ms) const override {
        return vove::survey_direct_peers_at_height(config, height, hash, peers, per_peer_ms);
    }
    SeedTipSummary probe_official_seeds_summary(const Config& config, std::uint32_t per_seed_ms) const override {
        return vove::probe_official_seeds_summary(config, per_seed_ms);
    }
    Result<std::optional<ReportedTip>> fetch_official_tip(const ChainParams& params,
                                                          std::uint64_t budget_ms) const override {
        auto tip = VOVE_TRY(vove::fetch_official_tip(params, budget_ms));
        if (!tip) return std::optional<ReportedTip>();
        return std::optional<ReportedTip>(ReportedTip{tip->height, tip->tip_hash});
    }
    std::vector<ReportedTip> handshake_relay_targets(const Config& config, std::size_t count, bool skip_self,
                                                     std::uint64_t per_peer_ms) const override {
        std::vector<ReportedTip> answered;
        auto targets = select_relay_targets(config, count);
        if (!targets) return answered;
        for (const std::string& target : *targets) {
            if (skip_self && is_self_addr(config, target)) continue;
            auto version = connect_and_handshake(config, target, std::chrono::milliseconds(per_peer_ms));
            if (version) answered.push_back({version->height, version->tip_hash});
        }
        return answered;
    }
    bool mainnet_tip_matches(const ChainParams& params, std::span<const Block> blocks, std::uint32_t height,
                             std::string_view hash) const override {
        return vove::mainnet_tip_matches(params, blocks, height, hash);
    }
    bool local_hash_at_height_matches(std::span<const Block> blocks, std::uint32_t height,
                                      std::string_view hash) const override {
        return vove::local_hash_at_height_matches(blocks, height, hash);
    }
    bool is_liveness_greenlit(const ChainParams& params, std::span<const Block> blocks,
                              std::uint32_t reported_height) const override {
        return vove::is_liveness_greenlit(params, blocks, reported_height);
    }
    void record_validated_tip(const ChainParams& params, std::span<const Block> blocks) const override {
        vove::record_validated_tip(params, blocks);
    }
    void record_liveness_greenlight(const ChainParams& params, std::span<const Block> blocks,
                                    std::uint32_t reported_height) const override {
        vove::record_liveness_greenlight(params, blocks, reported_height);
    }
    Result<SyncReport> run_official_catch_up(const Config& config, std::uint64_t budget_ms) const override {
        return vove::run_official_catch_up(config, budget_ms);
    }
    Result<SyncReport> run_quick_sync(const Config& config, std::uint64_t peers, std::uint64_t budget_ms) const override {
        return vove::run_quick_sync(config, peers, budget_ms);
    }
    Result<SyncReport> run_full_sync(const Config& config, std::uint32_t target, std::uint64_t budget_ms) const override {
        return vove::run_full_sync(config, target, budget_ms);
    }
    Result<SyncReport> fetch_chain_from_official_seeds(const Config& config, std::uint64_t budget_ms) const override {
        return vove::fetch_chain_from_official_seeds(config, budget_ms);
    }
    Result<SyncReport> apply_official_tail(const Config& config, std::uint64_t budget_ms) const override {
        return vove::apply_official_tail(config, budget_ms);
    }
    Result<SyncReport> apply_official_full_snapshot(const Config& config, std::uint64_t budget_ms) const override {
        return vove::apply_official_full_snapshot(config, budget_ms);
    }
    Result<SyncReport> run_hf114_reanchor(const Config& config, std::uint64_t budget_ms) const override {
        return vove::run_hf114_reanchor(config, budget_ms);
    }
    void pause_ms(std::uint64_t ms) const override { platform::sleep_ms(ms); }
};

}  // namespace

const GateSteps& network_gate_steps() {
    static const NetworkGateSteps steps;
    return steps;
}

}  // namespace vove
