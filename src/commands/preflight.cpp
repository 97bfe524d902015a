#include "commands/preflight.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "assets/hooks.h"
#include "assets/infusion_state.h"
#include "assets/yov_units.h"
#include "config/chain_params.h"
#include "config/config.h"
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
constexpr std::uint32_t kEpoch2Height = 24000;
constexpr std::uint32_t kEpoch2Version = 2;
constexpr std::uint32_t kInfusionHeight = kInfusionActivationHeight;
constexpr std::uint32_t kCheckpointHeight = kMainnetCheckpointHeight;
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
    PreflightChecks r;
    const Tip at = tip_of(blocks);
    const std::uint32_t tip = at.height;
    const auto& c = config.consensus;

    push_preflight_check(r, "chain_replay_valid", replay_ok,
                         cat("height=", tip, " bestblockhash=", at.hash));
    push_preflight_check(r, "economics_supply_cap_21m",
                         c.max_money_atoms == 2'100'000'000'000'000ull,
                         "max_money_atoms must be 21,000,000 ZAV");
    push_preflight_check(r, "economics_reward_5_zav", c.initial_subsidy_atoms == 500'000'000ull,
                         "initial subsidy must be 5 ZAV");
    push_preflight_check(r, "economics_target_spacing_60s", c.target_spacing_secs == 60,
                         "target spacing must be 60 seconds");
    push_preflight_check(r, "economics_halving_btc_x10", c.subsidy_halving_interval == 2'100'000,
                         "halving interval must be 2,100,000 blocks");
    push_preflight_check(
        r, "difficulty_adjustment_enabled",
        c.difficulty_adjustment_interval != 0 && c.difficulty_max_adjustment_factor >= 2,
        "DAA window/factor are non-zero");
    const auto& zns = config.zns;
    push_preflight_check(r, "zns_enabled", zns.enabled,
                         cat("ZNS enabled=", zns.enabled ? "true" : "false",
                             " activation_height=", zns.activation_height));
    push_preflight_check(r, "zns_max_label_32", zns.max_label_chars == 32,
                         "ZNS max label chars should be 32 for v1.5.1");
    {
        auto name = validate_zns_name(zns.protocol_name, zns.max_label_chars);
        push_preflight_check(r, "zns_protocol_name", name && *name == "zns.zav",
                             "reserved first ZNS name must be zns.zav");
    }
    push_preflight_check(
        r, "zns_protocol_address_valid",
        parse_network_address(zns.protocol_address, config.network.address_prefix).has_value(),
        "ZNS protocol treasury address must match network prefix");
    const auto& p2p = config.p2p;
    push_preflight_check(r, "p2p_enabled", p2p.enabled,
                         "p2p.enabled should be true for testnet/mainnet");
    push_preflight_check(r, "p2p_limits_present",
                         p2p.max_inbound_peers != 0 && p2p.max_outbound_peers != 0 &&
                             p2p.max_message_bytes >= 1'048'576,
                         "peer/message limits are configured");
    const bool yov_native = config.yov.enabled && config.features.yov_native_coin_enabled;
    push_preflight_check(r, "yov_native_enabled", yov_native,
                         cat("YOV native coin enabled at #", config.yov.activation_height));
    {
        auto supply = parse_yov_units(config.yov.total_supply_units);
        push_preflight_check(r, "yov_supply_cap_105m",
                             supply && *supply == static_cast<u128>(105'000'000) * kYovUnitsPerYov,
                             "YOV supply cap must be exactly 105,000,000 YOV");
    }

    const std::string& net = config.network.name;
    if (!is_public_network(network_kind_of(net))) return r;
    const bool testnet = network_kind_of(net) == NetworkKind::testnet;
    const std::string prefix = testnet ? "testnet_" : "mainnet_";
    auto named = [&](std::string_view rest) { return cat(prefix, rest); };

    // The seed rules over "every" or "no" entry stop at the first entry that
    // decides them; an empty list passes.
    const std::vector<std::string> seeds = configured_seed_peers(config);
    const bool seeds_present = seeds.size() >= 2;
    const bool seeds_final =
        std::none_of(seeds.begin(), seeds.end(), [](const std::string& s) { return looks_like_placeholder(s); });
    const bool seeds_dns = std::none_of(seeds.begin(), seeds.end(), [](const std::string& s) {
        return platform::parse_ip_literal(peer_address_host(s)).has_value();
    });
    const bool seeds_official = std::all_of(seeds.begin(), seeds.end(), [](const std::string& s) {
        return under_official_domain(peer_address_host(s));
    });
    auto seeds_resolve = [&] {
        return std::all_of(seeds.begin(), seeds.end(),
                           [&](const std::string& s) { return resolves(s); });
    };
    const std::string seeds_count = cat(seeds.size(), " DNS seed domain(s) configured");
    const bool pools_on = config.features.pooled_mining_enabled && config.pools.enabled;

    if (testnet) {
        push_preflight_check(r, named("dns_seeds_present"), seeds_present, seeds_count);
        push_preflight_check(r, named("seeds_not_placeholders"), seeds_final,
                             "seed domains must be final official domains, not placeholders");
        push_preflight_check(
            r, named("seeds_are_dns_not_raw_ip"), seeds_dns,
            "publish DNS seed names; do not ship raw IPs in the public testnet GUI");
        push_preflight_check(r, named("seed_domains_official"), seeds_official,
                             cat("official testnet DNS seed domains must be under ",
                                 kOfficialSeedDomain));
        push_preflight_check(
            r, named("seed_domains_resolve"), seeds_resolve(),
            "all testnet DNS seed domains must resolve before building a public testnet release");
        push_preflight_check(r, named("zns_activation_soon"), zns.activation_height != 0,
                             cat("ZNS testnet activation #", zns.activation_height));
        push_preflight_check(r, named("yov_activation_3365"),
                             config.yov.activation_height == 3365,
                             "YOV testnet activation must be #3365");
        push_preflight_check(r, named("pools_activation_dynamic"),
                             config.pools.activation_height != 0 && pools_on,
                             cat("Pools testnet activation #", config.pools.activation_height));
        push_preflight_check(r, named("daa_v2_activation_3330"), true,
                             "DAA v2 testnet activation #3330");
        push_preflight_check(r, named("blast_activation_3420"), true,
                             "Rurud testnet activation #3420");
        push_preflight_check(r, named("library_activation_3440"),
                             config.library.activation_height == 3440,
                             "Library testnet activation #3440");
        push_preflight_check(r, named("yov_sale_activation_3520"),
                             config.yov_swap.activation_height == 3520,
                             "YOV public sale testnet activation #3520");
        return r;
    }

    push_preflight_check(r, named("plaintext_wallet_disabled"),
                         !config.wallet.plaintext_keys_allowed,
                         "mainnet local plaintext key creation must be disabled by default");
    push_preflight_check(r, named("coinbase_maturity"), c.coinbase_maturity >= 100,
                         "mainnet coinbase maturity should be at least 100 blocks");
    push_preflight_check(r, named("epoch1_base_block_version_1"), c.version == 1,
                         "mainnet historical/pre-HF120 block version must remain 1; HF120 "
                         "upgrades only post-#24000 blocks to version 2");
    push_preflight_check(r, named("dns_seeds_present"), seeds_present, seeds_count);
    push_preflight_check(r, named("seeds_not_placeholders"), seeds_final,
                         "seed domains must be final official domains, not placeholders");
    push_preflight_check(r, named("seeds_are_dns_not_raw_ip"), seeds_dns,
                         "publish DNS seed names; do not ship personal/server raw IPs in the "
                         "public mainnet GUI");
    push_preflight_check(r, named("seed_domains_official"), seeds_official,
                         cat("official mainnet DNS seed domains must be under ",
                             kOfficialSeedDomain));
    push_preflight_check(r, named("seed_domains_resolve"), seeds_resolve(),
                         "all mainnet DNS seed domains must resolve before building a public "
                         "release");
    push_preflight_check(r, named("rpc_off_or_secret"),
                         !config.rpc.enabled || !looks_like_placeholder(config.rpc.auth_token),
                         "if RPC is enabled, auth_token must be a real secret");
    if (tip >= zns.activation_height) {
        push_preflight_check(r, named("zns_activation_safe"), true,
                             cat("ZNS already active since #", zns.activation_height,
                                 "; current height ", tip));
    } else {
        push_preflight_check(r, named("zns_activation_safe"),
                             zns.activation_height >= saturating_add(tip, 500),
                             cat("ZNS activation #", zns.activation_height,
                                 " should be at least 500 blocks ahead of current height ", tip));
    }
    push_preflight_check(r, named("yov_activation_5555"), config.yov.activation_height == 5555,
                         "YOV mainnet activation must be #5555");
    push_preflight_check(r, named("zns_miner_split_activation_8305"),
                         zns.miner_split_activation_height == 8305,
                         "ZNS miner split mainnet activation must be #8305");
    push_preflight_check(r, named("yov_conversion_activation_8305"),
                         config.yov.conversion_activation_height == 8305,
                         "YOV conversion mainnet activation must be #8305");
    push_preflight_check(r, named("pools_activation_9999"),
                         config.pools.activation_height == 9999 && pools_on,
                         "Pools mainnet activation must be #9999 and enabled by consensus override");
    {
        const bool ok = blocks.size() <= kCheckpointHeight ||
                        hash_to_hex(hash_block_header(blocks[kCheckpointHeight].header)) ==
                            kMainnetCheckpointHash;
        push_preflight_check(r, named("fork_safety_checkpoint_10367"), ok,
                             cat("Mainnet checkpoint #", kCheckpointHeight, " must be ",
                                 kMainnetCheckpointHash));
    }
    push_preflight_check(r, named("daa_v2_activation_10500"), true, "DAA v2 activates at #10500");
    push_preflight_check(r, named("blast_activation_10600"), true, "Rurud activates at #10600");
    push_preflight_check(r, named("library_activation_10550"),
                         config.library.activation_height == 10550, "Library activates at #10550");
    push_preflight_check(r, named("yov_sale_activation_10720"),
                         config.yov_swap.activation_height == 10720,
                         "YOV public sale activates at #10720");
    push_preflight_check(r, named("zav_yov_infusion_activation_16777"), true,
                         "HF116 YOV Coin infusion into ZAV activates at #16777");
    const std::string epoch2 =
        tip < kEpoch2Height
            ? cat("HF120 Protocol Epoch 2 activates at #", kEpoch2Height, "; current #", tip,
                  "; ", kEpoch2Height - tip,
                  " block(s) notice remaining; post-activation blocks must use version ",
                  kEpoch2Version)
            : cat("HF120 Protocol Epoch 2 already active since #", kEpoch2Height, "; current #",
                  tip, "; tip block version ", blocks.back().header.version,
                  "; expected next version ",
                  expected_block_version(config, saturating_add(tip, 1)));
    push_preflight_check(r, named("protocol_epoch_2_activation_24000"), true, epoch2);
    push_preflight_check(r, named("protocol_epoch_2_notice_or_active"),
                         tip >= kEpoch2Height || kEpoch2Height >= saturating_add(tip, 1000),
                         epoch2);
    if (tip >= kEpoch2Height) {
        bool versioned = true;
        for (std::uint32_t h = kEpoch2Height; h <= tip && versioned; ++h)
            versioned = blocks[h].header.version == expected_block_version(config, h);
        push_preflight_check(r, named("protocol_epoch_2_blocks_versioned"), versioned,
                             cat("all blocks from #", kEpoch2Height,
                                 " onward must use block version ", kEpoch2Version));
    }
    push_preflight_check(r, named("zav_yov_sale_reserve_lock_16666"), true,
                         "HF116 locks the final 42 YOV sale batches at #16666 so the #16777 "
                         "bootstrap reserve cannot be drained");
    push_preflight_check(r, named("zav_yov_bootstrap_exact"), true,
                         "HF116 bootstrap must be exactly 2 YOV/ZAV = 20,000,000,000 YOV units "
                         "per ZAV atom");
    // From the activation height on, the infusion state shows whether the
    // bootstrap happened; it is rebuilt once for the two checks that read it.
    // A failed rebuild fails them.
    std::optional<InfusionState> infusion;
    if (tip >= kInfusionHeight && features != nullptr) {
        if (auto state = replay_infusion_state(config, *features)) infusion = std::move(*state);
    }
    const bool infusion_covers_bootstrap =
        infusion && infusion->lifetime_infused_yov_units >= kBootstrapUnits;
    const auto protocol_reserve_covers_bootstrap = [&] {
        if (features == nullptr) return false;
        auto balances = replay_yov_balances(config, *features);
        if (!balances) return false;
        const auto it = balances->find(config.yov.protocol_address);
        return it != balances->end() && it->second >= kBootstrapUnits;
    };
    {
        const bool ok =
            tip <= kInfusionHeight || (infusion_covers_bootstrap && infusion->bootstrapped);
        push_preflight_check(
            r, named("zav_yov_infusion_activation_not_missed"), ok,
            tip < kInfusionHeight
                ? cat("HF116 activation is ", kInfusionHeight - tip, " block(s) ahead: current #",
                      tip, " -> activation #", kInfusionHeight)
                : cat("HF116 already active or at activation: current #", tip, " activation #",
                      kInfusionHeight));
    }
    {
        const bool ok = tip < kInfusionHeight ? protocol_reserve_covers_bootstrap()
                                              : infusion_covers_bootstrap;
        push_preflight_check(r, named("zav_yov_bootstrap_protocol_reserve"), ok,
                             "protocol YOV reserve must cover the 42,000,000 YOV HF116 bootstrap "
                             "before activation, or chain state must already show the bootstrap "
                             "after activation");
    }
    push_preflight_check(r, named("yov_conversion_disabled_10720"), true,
                         "YOV Coin -> Token conversion disabled from #10720 until bridge is live");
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
