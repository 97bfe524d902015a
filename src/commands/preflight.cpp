#include "commands/preflight.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "assets/hooks.h"
#include "assets/infusion_state.h"
#include "assets/yov_sale.h"
#include "assets/yov_units.h"
#include "config/chain_params.h"
#include "config/config.h"
#include "config/fork_heights.h"
#include "config/network_params.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"
#include "platform/net.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr u128 kBootstrapUnits = kInfusionBootstrapUnits;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > kU32Max - b ? kU32Max : a + b;
}

// Height and hash text of the last block; a loaded chain always holds its
// genesis block, so the empty case is only a guard.
struct Tip {
    std::uint32_t height = 0;
    std::string hash;
};

Tip tip_of(std::span<const Block> blocks) {
    if (blocks.empty()) return Tip{0, std::string(64, '0')};
    return Tip{static_cast<std::uint32_t>(blocks.size() - 1),
               hash_to_hex(hash_block_header(blocks.back().header))};
}

// A host lies under the official domain when it is the domain itself or one
// of its subdomains; a bare suffix match would let "evil" + domain pass.
bool under_official_domain(std::string_view host) {
    if (host == kOfficialSeedDomain) return true;
    return host.size() > kOfficialSeedDomain.size() && host.ends_with(kOfficialSeedDomain) &&
           host[host.size() - kOfficialSeedDomain.size() - 1] == '.';
}

// What the checks read: the configuration, the chain and its tip, and on
// the public networks the seed list, fetched once for every seed check.
struct PreflightInputs {
    const Config& config;
    std::span<const Block> blocks;
    bool replay_ok = false;
    const FeatureState* features = nullptr;
    const SeedResolver& resolves;
    std::uint32_t tip = 0;
    std::string tip_hash;
    std::vector<std::string> seeds;
    // The infusion state, rebuilt at most once for the two checks that read
    // it; empty inside when the rebuild failed or there is no fold.
    std::optional<std::optional<InfusionState>> infusion;

    const std::optional<InfusionState>& infusion_state() {
        if (!infusion) {
            infusion.emplace();
            if (features != nullptr) {
                if (auto state = replay_infusion_state(config, *features)) *infusion = std::move(*state);
            }
        }
        return *infusion;
    }
};

struct CheckResult {
    bool ok = false;
    std::string detail;
};

// One named check; `applies` (when set) leaves it out of the report.
struct PreflightRule {
    std::string_view name;
    CheckResult (*run)(PreflightInputs&);
    bool (*applies)(const PreflightInputs&) = nullptr;
};

template <std::size_t N>
void run_checks(PreflightChecks& report, const std::array<PreflightRule, N>& rules, PreflightInputs& in) {
    for (const PreflightRule& rule : rules) {
        if (rule.applies != nullptr && !rule.applies(in)) continue;
        CheckResult result = rule.run(in);
        push_preflight_check(report, rule.name, result.ok, std::move(result.detail));
    }
}

constexpr const ForkHeights& kMainnet = kMainnetForkHeights;
constexpr const ForkHeights& kTestnet = kTestnetForkHeights;

// The seed rules over "every" or "no" entry stop at the first entry that
// decides them; an empty list passes.
bool seeds_present(const PreflightInputs& in) { return in.seeds.size() >= 2; }
std::string seeds_count(const PreflightInputs& in) {
    return cat(in.seeds.size(), " DNS seed domain(s) configured");
}
bool seeds_final(const PreflightInputs& in) {
    return std::none_of(in.seeds.begin(), in.seeds.end(),
                        [](const std::string& s) { return looks_like_placeholder(s); });
}
bool seeds_dns(const PreflightInputs& in) {
    return std::none_of(in.seeds.begin(), in.seeds.end(), [](const std::string& s) {
        return platform::parse_ip_literal(peer_address_host(s)).has_value();
    });
}
bool seeds_official(const PreflightInputs& in) {
    return std::all_of(in.seeds.begin(), in.seeds.end(),
                       [](const std::string& s) { return under_official_domain(peer_address_host(s)); });
}
bool seeds_resolve(const PreflightInputs& in) {
    return std::all_of(in.seeds.begin(), in.seeds.end(),
                       [&](const std::string& s) { return in.resolves(s); });
}
bool pools_on(const Config& config) {
    return config.features.pooled_mining_enabled && config.pools.enabled;
}

// The detail of both Protocol Epoch 2 checks.
std::string epoch2_text(const PreflightInputs& in) {
    const std::uint32_t epoch2 = kMainnet.block_version_2;
    if (in.tip < epoch2)
        return cat("HF120 Protocol Epoch 2 activates at #", epoch2, "; current #", in.tip, "; ",
                   epoch2 - in.tip,
                   " block(s) notice remaining; post-activation blocks must use version ",
                   kEpoch2BlockVersion);
    return cat("HF120 Protocol Epoch 2 already active since #", epoch2, "; current #", in.tip,
               "; tip block version ", in.blocks.back().header.version, "; expected next version ",
               expected_block_version(in.config, saturating_add(in.tip, 1)));
}

bool infusion_covers_bootstrap(PreflightInputs& in) {
    const auto& infusion = in.infusion_state();
    return infusion && infusion->lifetime_infused_yov_units >= kBootstrapUnits;
}

bool protocol_reserve_covers_bootstrap(const PreflightInputs& in) {
    if (in.features == nullptr) return false;
    auto balances = replay_yov_balances(in.config, *in.features);
    if (!balances) return false;
    const auto it = balances->find(in.config.yov.protocol_address);
    return it != balances->end() && it->second >= kBootstrapUnits;
}

// Every network, in report order.
const std::array<PreflightRule, 14> kEveryNetworkChecks{{
    {"chain_replay_valid",
     [](PreflightInputs& in) {
         return CheckResult{in.replay_ok, cat("height=", in.tip, " bestblockhash=", in.tip_hash)};
     }},
    {"economics_supply_cap_21m",
     [](PreflightInputs& in) {
         return CheckResult{in.config.consensus.max_money_atoms == 2'100'000'000'000'000ull,
                            "max_money_atoms must be 21,000,000 ZAV"};
     }},
    {"economics_reward_5_zav",
     [](PreflightInputs& in) {
         return CheckResult{in.config.consensus.initial_subsidy_atoms == 500'000'000ull,
                            "initial subsidy must be 5 ZAV"};
     }},
    {"economics_target_spacing_60s",
     [](PreflightInputs& in) {
         return CheckResult{in.config.consensus.target_spacing_secs == 60,
                            "target spacing must be 60 seconds"};
     }},
    {"economics_halving_btc_x10",
     [](PreflightInputs& in) {
         return CheckResult{in.config.consensus.subsidy_halving_interval == 2'100'000,
                            "halving interval must be 2,100,000 blocks"};
     }},
    {"difficulty_adjustment_enabled",
     [](PreflightInputs& in) {
         const auto& c = in.config.consensus;
         return CheckResult{
             c.difficulty_adjustment_interval != 0 && c.difficulty_max_adjustment_factor >= 2,
             "DAA window/factor are non-zero"};
     }},
    {"zns_enabled",
     [](PreflightInputs& in) {
         const auto& zns = in.config.zns;
         return CheckResult{zns.enabled, cat("ZNS enabled=", zns.enabled ? "true" : "false",
                                             " activation_height=", zns.activation_height)};
     }},
    {"zns_max_label_32",
     [](PreflightInputs& in) {
         return CheckResult{in.config.zns.max_label_chars == 32,
                            "ZNS max label chars should be 32 for v1.5.1"};
     }},
    {"zns_protocol_name",
     [](PreflightInputs& in) {
         auto name = validate_zns_name(in.config.zns.protocol_name, in.config.zns.max_label_chars);
         return CheckResult{name && *name == "zns.zav", "reserved first ZNS name must be zns.zav"};
     }},
    {"zns_protocol_address_valid",
     [](PreflightInputs& in) {
         return CheckResult{parse_network_address(in.config.zns.protocol_address,
                                                  in.config.network.address_prefix)
                                .has_value(),
                            "ZNS protocol treasury address must match network prefix"};
     }},
    {"p2p_enabled",
     [](PreflightInputs& in) {
         return CheckResult{in.config.p2p.enabled, "p2p.enabled should be true for testnet/mainnet"};
     }},
    {"p2p_limits_present",
     [](PreflightInputs& in) {
         const auto& p2p = in.config.p2p;
         return CheckResult{p2p.max_inbound_peers != 0 && p2p.max_outbound_peers != 0 &&
                                p2p.max_message_bytes >= 1'048'576,
                            "peer/message limits are configured"};
     }},
    {"yov_native_enabled",
     [](PreflightInputs& in) {
         return CheckResult{in.config.yov.enabled && in.config.features.yov_native_coin_enabled,
                            cat("YOV native coin enabled at #", in.config.yov.activation_height)};
     }},
    {"yov_supply_cap_105m",
     [](PreflightInputs& in) {
         auto supply = parse_yov_units(in.config.yov.total_supply_units);
         return CheckResult{supply && *supply == static_cast<u128>(105'000'000) * kYovUnitsPerYov,
                            "YOV supply cap must be exactly 105,000,000 YOV"};
     }},
}};

// Network "testnet", after the shared checks.
const std::array<PreflightRule, 12> kTestnetChecks{{
    {"testnet_dns_seeds_present",
     [](PreflightInputs& in) { return CheckResult{seeds_present(in), seeds_count(in)}; }},
    {"testnet_seeds_not_placeholders",
     [](PreflightInputs& in) {
         return CheckResult{seeds_final(in), "seed domains must be final official domains, not placeholders"};
     }},
    {"testnet_seeds_are_dns_not_raw_ip",
     [](PreflightInputs& in) {
         return CheckResult{seeds_dns(in),
                            "publish DNS seed names; do not ship raw IPs in the public testnet GUI"};
     }},
    {"testnet_seed_domains_official",
     [](PreflightInputs& in) {
         return CheckResult{seeds_official(in),
                            cat("official testnet DNS seed domains must be under ", kOfficialSeedDomain)};
     }},
    {"testnet_seed_domains_resolve",
     [](PreflightInputs& in) {
         return CheckResult{
             seeds_resolve(in),
             "all testnet DNS seed domains must resolve before building a public testnet release"};
     }},
    {"testnet_zns_activation_soon",
     [](PreflightInputs& in) {
         const std::uint32_t at = in.config.zns.activation_height;
         return CheckResult{at != 0, cat("ZNS testnet activation #", at)};
     }},
    {"testnet_yov_activation_3365",
     [](PreflightInputs& in) {
         return CheckResult{in.config.yov.activation_height == kTestnet.yov_activation,
                            cat("YOV testnet activation must be #", kTestnet.yov_activation)};
     }},
    {"testnet_pools_activation_dynamic",
     [](PreflightInputs& in) {
         const std::uint32_t at = in.config.pools.activation_height;
         return CheckResult{at != 0 && pools_on(in.config), cat("Pools testnet activation #", at)};
     }},
    {"testnet_daa_v2_activation_3330",
     [](PreflightInputs&) {
         return CheckResult{true, cat("DAA v2 testnet activation #", kTestnet.per_block_retarget)};
     }},
    {"testnet_blast_activation_3420",
     [](PreflightInputs&) { return CheckResult{true, cat("Rurud testnet activation #", kTestnet.blast)}; }},
    {"testnet_library_activation_3440",
     [](PreflightInputs& in) {
         return CheckResult{in.config.library.activation_height == kTestnet.library,
                            cat("Library testnet activation #", kTestnet.library)};
     }},
    {"testnet_yov_sale_activation_3520",
     [](PreflightInputs& in) {
         return CheckResult{in.config.yov_swap.activation_height == kTestnet.yov_sale,
                            cat("YOV public sale testnet activation #", kTestnet.yov_sale)};
     }},
}};

// Network "mainnet", after the shared checks.
const std::array<PreflightRule, 28> kMainnetChecks{{
    {"mainnet_plaintext_wallet_disabled",
     [](PreflightInputs& in) {
         return CheckResult{!in.config.wallet.plaintext_keys_allowed,
                            "mainnet local plaintext key creation must be disabled by default"};
     }},
    {"mainnet_coinbase_maturity",
     [](PreflightInputs& in) {
         return CheckResult{in.config.consensus.coinbase_maturity >= 100,
                            "mainnet coinbase maturity should be at least 100 blocks"};
     }},
    {"mainnet_epoch1_base_block_version_1",
     [](PreflightInputs& in) {
         return CheckResult{in.config.consensus.version == 1,
                            cat("mainnet historical/pre-HF120 block version must remain 1; HF120 "
                                "upgrades only post-#",
                                kMainnet.block_version_2, " blocks to version ", kEpoch2BlockVersion)};
     }},
    {"mainnet_dns_seeds_present",
     [](PreflightInputs& in) { return CheckResult{seeds_present(in), seeds_count(in)}; }},
    {"mainnet_seeds_not_placeholders",
     [](PreflightInputs& in) {
         return CheckResult{seeds_final(in), "seed domains must be final official domains, not placeholders"};
     }},
    {"mainnet_seeds_are_dns_not_raw_ip",
     [](PreflightInputs& in) {
         return CheckResult{seeds_dns(in),
                            "publish DNS seed names; do not ship personal/server raw IPs in the "
                            "public mainnet GUI"};
     }},
    {"mainnet_seed_domains_official",
     [](PreflightInputs& in) {
         return CheckResult{seeds_official(in),
                            cat("official mainnet DNS seed domains must be under ", kOfficialSeedDomain)};
     }},
    {"mainnet_seed_domains_resolve",
     [](PreflightInputs& in) {
         return CheckResult{seeds_resolve(in),
                            "all mainnet DNS seed domains must resolve before building a public release"};
     }},
    {"mainnet_rpc_off_or_secret",
     [](PreflightInputs& in) {
         return CheckResult{!in.config.rpc.enabled || !looks_like_placeholder(in.config.rpc.auth_token),
                            "if RPC is enabled, auth_token must be a real secret"};
     }},
    {"mainnet_zns_activation_safe",
     [](PreflightInputs& in) {
         const std::uint32_t at = in.config.zns.activation_height;
         if (in.tip >= at)
             return CheckResult{true, cat("ZNS already active since #", at, "; current height ", in.tip)};
         return CheckResult{at >= saturating_add(in.tip, 500),
                            cat("ZNS activation #", at,
                                " should be at least 500 blocks ahead of current height ", in.tip)};
     }},
    {"mainnet_yov_activation_5555",
     [](PreflightInputs& in) {
         return CheckResult{in.config.yov.activation_height == kMainnet.yov_activation,
                            cat("YOV mainnet activation must be #", kMainnet.yov_activation)};
     }},
    {"mainnet_zns_miner_split_activation_8305",
     [](PreflightInputs& in) {
         return CheckResult{in.config.zns.miner_split_activation_height == kMainnet.zns_miner_split,
                            cat("ZNS miner split mainnet activation must be #", kMainnet.zns_miner_split)};
     }},
    {"mainnet_yov_conversion_activation_8305",
     [](PreflightInputs& in) {
         return CheckResult{in.config.yov.conversion_activation_height == kMainnet.yov_conversion,
                            cat("YOV conversion mainnet activation must be #", kMainnet.yov_conversion)};
     }},
    {"mainnet_pools_activation_9999",
     [](PreflightInputs& in) {
         return CheckResult{in.config.pools.activation_height == kMainnet.pools && pools_on(in.config),
                            cat("Pools mainnet activation must be #", kMainnet.pools,
                                " and enabled by consensus override")};
     }},
    {"mainnet_fork_safety_checkpoint_10367",
     [](PreflightInputs& in) {
         const bool ok = in.blocks.size() <= kMainnetCheckpointHeight ||
                         hash_to_hex(hash_block_header(in.blocks[kMainnetCheckpointHeight].header)) ==
                             kMainnetCheckpointHash;
         return CheckResult{ok, cat("Mainnet checkpoint #", kMainnetCheckpointHeight, " must be ",
                                    kMainnetCheckpointHash)};
     }},
    {"mainnet_daa_v2_activation_10500",
     [](PreflightInputs&) {
         return CheckResult{true, cat("DAA v2 activates at #", kMainnet.per_block_retarget)};
     }},
    {"mainnet_blast_activation_10600",
     [](PreflightInputs&) { return CheckResult{true, cat("Rurud activates at #", kMainnet.blast)}; }},
    {"mainnet_library_activation_10550",
     [](PreflightInputs& in) {
         return CheckResult{in.config.library.activation_height == kMainnet.library,
                            cat("Library activates at #", kMainnet.library)};
     }},
    {"mainnet_yov_sale_activation_10720",
     [](PreflightInputs& in) {
         return CheckResult{in.config.yov_swap.activation_height == kMainnet.yov_sale,
                            cat("YOV public sale activates at #", kMainnet.yov_sale)};
     }},
    {"mainnet_zav_yov_infusion_activation_16777",
     [](PreflightInputs&) {
         return CheckResult{true, cat("HF116 YOV Coin infusion into ZAV activates at #", kMainnet.infusion)};
     }},
    {"mainnet_protocol_epoch_2_activation_24000",
     [](PreflightInputs& in) { return CheckResult{true, epoch2_text(in)}; }},
    {"mainnet_protocol_epoch_2_notice_or_active",
     [](PreflightInputs& in) {
         const std::uint32_t epoch2 = kMainnet.block_version_2;
         return CheckResult{in.tip >= epoch2 || epoch2 >= saturating_add(in.tip, 1000), epoch2_text(in)};
     }},
    {"mainnet_protocol_epoch_2_blocks_versioned",
     [](PreflightInputs& in) {
         bool versioned = true;
         for (std::uint32_t h = kMainnet.block_version_2; h <= in.tip && versioned; ++h)
             versioned = in.blocks[h].header.version == expected_block_version(in.config, h);
         return CheckResult{versioned, cat("all blocks from #", kMainnet.block_version_2,
                                           " onward must use block version ", kEpoch2BlockVersion)};
     },
     [](const PreflightInputs& in) { return in.tip >= kMainnet.block_version_2; }},
    {"mainnet_zav_yov_sale_reserve_lock_16666",
     [](PreflightInputs&) {
         return CheckResult{true, cat("HF116 locks the final ", kSaleReserveListings,
                                      " YOV sale batches at #", kMainnet.sale_reserve_lock, " so the #",
                                      kMainnet.infusion, " bootstrap reserve cannot be drained")};
     }},
    {"mainnet_zav_yov_bootstrap_exact",
     [](PreflightInputs&) {
         return CheckResult{true,
                            "HF116 bootstrap must be exactly 2 YOV/ZAV = 20,000,000,000 YOV units "
                            "per ZAV atom"};
     }},
    {"mainnet_zav_yov_infusion_activation_not_missed",
     [](PreflightInputs& in) {
         const std::uint32_t at = kMainnet.infusion;
         const bool ok = in.tip <= at || (infusion_covers_bootstrap(in) && in.infusion_state()->bootstrapped);
         return CheckResult{ok, in.tip < at ? cat("HF116 activation is ", at - in.tip,
                                                  " block(s) ahead: current #", in.tip, " -> activation #", at)
                                            : cat("HF116 already active or at activation: current #", in.tip,
                                                  " activation #", at)};
     }},
    {"mainnet_zav_yov_bootstrap_protocol_reserve",
     [](PreflightInputs& in) {
         const bool ok = in.tip < kMainnet.infusion ? protocol_reserve_covers_bootstrap(in)
                                                    : infusion_covers_bootstrap(in);
         return CheckResult{ok,
                            "protocol YOV reserve must cover the 42,000,000 YOV HF116 bootstrap "
                            "before activation, or chain state must already show the bootstrap "
                            "after activation"};
     }},
    {"mainnet_yov_conversion_disabled_10720",
     [](PreflightInputs&) {
         return CheckResult{true, cat("YOV Coin -> Token conversion disabled from #",
                                      kMainnet.yov_conversion_closed, " until bridge is live")};
     }},
}};

}  // namespace

void push_preflight_check(PreflightChecks& report, std::string_view name, bool ok,
                          std::string detail) {
    report.checks.push_back(PreflightCheck{std::string(name), ok, std::move(detail)});
    if (!ok) report.ok = false;
}

std::string peer_address_host(std::string_view entry) {
    const std::string normalized = normalize_peer_addr(entry);
    std::string_view rest = normalized;
    std::string_view host;
    if (rest.starts_with('[')) {
        rest.remove_prefix(1);
        host = rest.substr(0, rest.find(']'));
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    return to_ascii_lower(host);
}

bool looks_like_placeholder(std::string_view text) {
    const std::string_view trimmed = trim_ws(text);
    if (trimmed.empty()) return true;
    const std::string upper = to_ascii_upper(trimmed);
    for (std::string_view word : {"YOUR_", "SEED_", "CHANGE_THIS", "PASTE_", "EXAMPLE"}) {
        if (upper.find(word) != std::string::npos) return true;
    }
    return false;
}

bool seed_address_resolves(std::string_view entry) {
    const auto resolved = platform::resolve_socket_address(normalize_peer_addr(entry));
    return resolved && !resolved->empty();
}

PreflightChecks evaluate_preflight_checks(const Config& config, std::span<const Block> blocks,
                                          bool replay_ok, const FeatureState* features,
                                          const SeedResolver& resolves) {
    const Tip tip = tip_of(blocks);
    PreflightInputs in{config, blocks, replay_ok, features, resolves, tip.height, tip.hash, {}, {}};
    PreflightChecks r;
    run_checks(r, kEveryNetworkChecks, in);
    switch (config.network_kind()) {
        case NetworkKind::testnet:
            in.seeds = configured_seed_peers(config);
            run_checks(r, kTestnetChecks, in);
            break;
        case NetworkKind::mainnet:
            in.seeds = configured_seed_peers(config);
            run_checks(r, kMainnetChecks, in);
            break;
        default: break;
    }
    return r;
}

nlohmann::json preflight_report_json(const Config& config, std::span<const Block> blocks,
                                     std::string_view genesis_hash,
                                     const PreflightChecks& checks) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& check : checks.checks) {
        list.push_back(nlohmann::json{{"detail", to_valid_utf8(check.detail)},
                                      {"name", check.name},
                                      {"ok", check.ok}});
    }
    Tip tip = tip_of(blocks);
    return nlohmann::json{{"bestblockhash", std::move(tip.hash)},
                          {"checks", std::move(list)},
                          {"genesis_hash", std::string(genesis_hash)},
                          {"height", tip.height},
                          {"network", to_valid_utf8(config.network.name)},
                          {"ok", checks.ok}};
}

}  // namespace vove
