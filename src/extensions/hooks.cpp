#include "extensions/hooks.h"

#include <algorithm>
#include <string_view>

#include "extensions/fold.h"
#include "ledger/encoding.h"
#include "extensions/zns_resolve.h"

namespace vove {
namespace {

// Only a transaction with an output beginning "ZNS1|" can register a name;
// the rest skip building the registry.
bool has_zns_record(const Transaction& tx) {
    constexpr std::string_view kPrefix = "ZNS1|";
    return std::ranges::any_of(tx.outputs, [&](const TxOut& out) {
        return out.script_pubkey.size() >= kPrefix.size() &&
               std::equal(kPrefix.begin(), kPrefix.end(), out.script_pubkey.begin());
    });
}

}  // namespace


Status check_block_zns(std::span<const Transaction> txs, const ChainBefore& before,
                       const ChainParams& params) {
    std::optional<NameRegistry> registry;
    SeenZnsNames seen;
    for (std::size_t i = 1; i < txs.size(); ++i) {
        if (!has_zns_record(txs[i])) continue;
        if (!registry) registry = VOVE_TRY(zns_registry_at(params, before.features));
        VOVE_CHECK(validate_zns_registrations(txs[i], before.height, *registry, seen, params));
    }
    return {};
}

Status ZnsTemplateNames::check_candidate(const Transaction& tx, const ChainBefore& before,
                                         const ChainParams& params) {
    if (!has_zns_record(tx)) return {};
    if (!registry_) registry_ = VOVE_TRY(zns_registry_at(params, before.features));
    return validate_zns_registrations(tx, before.height, *registry_, seen_, params);
}

Status check_block_library(const Block& block, const ChainBefore& before, const ChainParams& params) {
    return check_library_block(block, before.features.get<ExtensionFold>().library, before.utxos,
                               before.height, params);
}

Status LibraryTemplateWork::check_candidate(const Transaction& tx, const CoinView& coins,
                                           const ChainBefore& before, const ChainParams& params) {
    const auto entries = collect_library_actions(tx.outputs, params);
    if (entries.empty()) return {};
    const LibraryFold& fold = before.features.get<ExtensionFold>().library;
    if (fold.error) return fail(*fold.error);
    if (!work_) work_.emplace(fold);
    VOVE_CHECK(validate_library_tx(tx, entries, *work_, coins, before.height, params));
    // The rules never read a record's time, and this work is dropped with the template.
    return apply_library_actions(*work_, hash_to_hex_string(compute_txid(tx)), before.height, 0,
                                 entries, params);
}

Result<LibraryState> replay_library_state(const ChainParams&, const FeatureState& features) {
    return library_state_of(features.get<ExtensionFold>().library);
}

// Against the chain alone: two mempool transactions may register one name,
// and a block takes only the first.
Status validate_zns_tx_in_context(const Transaction& tx, const ChainState&,
                                  const FeatureState& at_tip, std::uint32_t height,
                                  const ChainParams& params) {
    if (!has_zns_record(tx)) return {};
    const NameRegistry registry = VOVE_TRY(zns_registry_at(params, at_tip));
    SeenZnsNames seen;
    return validate_zns_registrations(tx, height, registry, seen, params);
}

// Against the chain's coins alone: an author coin still in the mempool does
// not authorize, and a target still in the mempool is not found.
Status validate_library_tx_in_context(const Transaction& tx, const ChainState& chain,
                                      const FeatureState& at_tip, std::uint32_t height,
                                      const ChainParams& params) {
    const auto entries = collect_library_actions(tx.outputs, params);
    if (entries.empty()) return {};
    const LibraryFold& fold = at_tip.get<ExtensionFold>().library;
    if (fold.error) return fail(*fold.error);
    const LibraryWork work(fold);
    return validate_library_tx(tx, entries, work, UtxoMapView(chain.utxos), height, params);
}


Status advance_extension_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                              const ChainParams& params) {
    ExtensionFold& fold = state.edit<ExtensionFold>();
    // The one step that can fail goes first and changes nothing when it
    // does; the others keep their replay errors instead of failing.
    VOVE_CHECK(fold_zns_block(fold.zns_names, block, before.height, params, before.block_txids));
    advance_governance_state(fold.governance, block.transactions, before.height, params);
    advance_library_fold(fold.library, block, before.height, params);
    return {};
}

}  // namespace vove
