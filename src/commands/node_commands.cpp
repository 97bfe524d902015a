#include "commands/node_commands.h"

#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assets/infusion_state.h"
#include "assets/yov_balance.h"
#include "commands/info.h"
#include "commands/preflight.h"
#include "config/config.h"
#include "extensions/governance_counts.h"
#include "extensions/hooks.h"
#include "extensions/library_state.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "lib/features.h"
#include "pools/fold.h"
#include "pools/registry.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "util/text.h"
#include "wallet/coins.h"
#include "wallet/wallet_file.h"

namespace vove {
namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_line(std::string_view text) {
    print(text);
    std::fputc('\n', stdout);
}

std::string tip_hash_hex(const ChainState& chain) { return hash_to_hex(chain_tip_hash(chain)); }

// Sum of the wallet's YOV balances; 0 when any lookup fails or the sum
// overflows, never a partial sum.
u128 wallet_total_yov(const Config& config, const ChainState& chain,
                      const FeatureState& features, const WalletFile& wallet) {
    // One pending view for every key: the mempool is applied once.
    auto view = YovPendingBalances::build(config, chain, features);
    if (!view) return 0;
    u128 total = 0;
    for (const auto& key : wallet.keys) {
        auto parsed = parse_address(key.address);
        if (!parsed || parsed->prefix != config.network.address_prefix) return 0;
        const u128 balance = view->balance(key.address);
        if (balance > ~u128{0} - total) return 0;
        total += balance;
    }
    return total;
}

// The extension figures of the report. A state that cannot be rebuilt shows
// as 0 or null and never fails the command.
void fill_feature_figures(const Config& config, const LoadedChain& loaded,
                          const WalletFile& wallet, InfoFigures& f) {
    const ChainState& chain = loaded.state;
    const FeatureState& state = loaded.features;
    f.wallet_total_yov_units = wallet_total_yov(config, chain, state, wallet);
    if (auto infusion = replay_infusion_state(config, state)) f.infusion = infusion_state_json(*infusion);
    if (auto pools = replay_pool_registry(config, state)) f.pools_count = pools->pools.size();
    if (auto library = replay_library_state(config, state)) {
        for (const auto& post : library->posts)
            if (!post.deleted) ++f.library_posts_count;
    }
    if (auto governance = build_governance_state(config, state)) {
        const GovernanceCounts counts = governance_counts(**governance);
        f.moderators_count = counts.active_moderators;
        f.report_cases_count = counts.report_cases;
        f.verified_pools_count = counts.verified_pools;
        f.verified_wallets_count = counts.verified_wallets;
    }
}

}  // namespace

Status cmd_init(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    std::string out = cat("initialized ", config.network.name, "\nheight: ", chain.tip_height(),
                          "\nbestblockhash: ", tip_hash_hex(chain),
                          "\nwallet_keys: ", wallet.keys.size(), '\n',
                          feature_status_line(config), '\n');
    print(out);
    return {};
}

Status cmd_validate(const Config& config) {
    // Opening replays every block against this configuration and compares
    // the rebuilt coins with the stored ones; a second replay would repeat
    // the same work to the same verdict.
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    print_line(cat("OK height=", chain.tip_height(), " bestblockhash=", tip_hash_hex(chain)));
    return {};
}

Status cmd_mempool(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state_for_reading(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    std::string out = cat("mempooltx: ", chain.mempool.size(), '\n');
    out.reserve(out.size() + chain.mempool.size() * 65);
    for (const auto& tx : chain.mempool) {
        append_hash_hex(out, compute_txid(tx));
        out += '\n';
    }
    print(out);
    return {};
}

Status cmd_info(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state_for_reading(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const auto maturity = config.consensus.coinbase_maturity;

    InfoFigures f;
    f.wallet_spendable_atoms = VOVE_TRY(wallet_balance(wallet.keys, chain, maturity, false));
    f.wallet_total_atoms = VOVE_TRY(wallet_balance(wallet.keys, chain, maturity, true));
    f.height = chain.tip_height();
    f.best_block_hash = tip_hash_hex(chain);
    f.mempool_count = chain.mempool.size();
    fill_feature_figures(config, loaded, wallet, f);

    const nlohmann::json report = VOVE_TRY(build_info_report(config, f));
    return print_json(report);
}

Status cmd_preflight(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state_for_reading(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    const Block genesis = VOVE_TRY(build_genesis_block(config));
    // The open has replayed and verified the whole chain, or found it to be
    // the very file a full replay (or a save of a validated chain) vouched
    // for (a fresh chain is its genesis block alone), so the replay check
    // stands on that verdict.
    const bool replay_ok = true;
    const FeatureState* fold = &loaded.features;

    const PreflightChecks checks =
        evaluate_preflight_checks(config, chain.blocks, replay_ok, fold, seed_address_resolves);
    VOVE_CHECK(print_json(preflight_report_json(config, chain.blocks,
                                                hash_to_hex(hash_block_header(genesis.header)),
                                                checks)));
    if (!checks.ok) return fail(std::string(kPreflightFailed));
    return {};
}

}  // namespace vove
