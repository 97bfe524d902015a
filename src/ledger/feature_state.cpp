#include "ledger/feature_state.h"

#include <algorithm>
#include <vector>

#include "assets/ledger_rules.h"
#include "config/config.h"
#include "extensions/ledger_rules.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/tx_checks.h"
#include "platform/named_mutex.h"
#include "pools/ledger_rules.h"

namespace vove {
namespace {

// A few folds are enough: the live tip, a candidate chain under judgement,
// and the tips a node moves between.
constexpr std::size_t kMemoEntries = 4;

struct MemoEntry {
    Config config;
    std::shared_ptr<const FeatureState> state;
};

struct Memo {
    platform::NamedMutex mutex{"feature state"};
    std::vector<MemoEntry> entries;  // most recent last
};

Memo& memo() {
    static Memo* const instance = new Memo();
    return *instance;
}

std::shared_ptr<const FeatureState> memo_find(const Hash32& tip, std::uint32_t blocks,
                                              const Config& config) {
    Memo& m = memo();
    auto guard = m.mutex.lock();
    for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) {
        if (it->state->tip == tip && it->state->blocks == blocks && it->config == config)
            return it->state;
    }
    return nullptr;
}

}  // namespace

FeatureState initial_feature_state(const Block& genesis) {
    FeatureState state;
    state.blocks = 1;
    state.tip = hash_block_header(genesis.header);
    return state;
}

Status advance_feature_state(FeatureState& state, const Block& block, const ChainBefore& before,
                             const Config& config) {
    VOVE_CHECK(advance_pool_fold(state, block, before, config));
    VOVE_CHECK(advance_asset_fold(state, block, before, config));
    VOVE_CHECK(advance_extension_fold(state, block, before, config));
    state.blocks = before.height + 1;
    state.tip = hash_block_header(block.header);
    return {};
}

Result<FeatureState> fold_feature_state(std::span<const Block> blocks, const Config& config) {
    // Nothing folded yet: the rules judge the chain's first block against
    // an empty state, as they would any block.
    if (blocks.empty()) return FeatureState{};
    FeatureState state = initial_feature_state(blocks.front());
    UtxoMap utxos;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const Block& block = blocks[h];
        const auto height = static_cast<std::uint32_t>(h);
        const ChainBefore before{blocks.first(h), state, utxos, height};
        VOVE_CHECK(advance_feature_state(state, block, before, config));
        for (std::size_t i = 0; i < block.transactions.size(); ++i)
            VOVE_CHECK(apply_tx_to_utxo(block.transactions[i], utxos, height, i == 0));
    }
    return state;
}

Result<std::shared_ptr<const FeatureState>> feature_state_at(const ChainState& chain,
                                                             const Config& config) {
    if (chain.blocks.empty()) return std::make_shared<const FeatureState>();
    const Hash32 tip = hash_block_header(chain.blocks.back().header);
    const auto blocks = static_cast<std::uint32_t>(chain.blocks.size());
    if (auto found = memo_find(tip, blocks, config)) return found;
    auto folded = std::make_shared<const FeatureState>(
        VOVE_TRY(fold_feature_state(chain.blocks, config)));
    remember_feature_state(folded, config);
    return folded;
}

void remember_feature_state(std::shared_ptr<const FeatureState> state, const Config& config) {
    if (!state) return;
    Memo& m = memo();
    auto guard = m.mutex.lock();
    std::erase_if(m.entries, [&](const MemoEntry& e) {
        return e.state->tip == state->tip && e.state->blocks == state->blocks &&
               e.config == config;
    });
    if (m.entries.size() >= kMemoEntries) m.entries.erase(m.entries.begin());
    m.entries.push_back(MemoEntry{config, std::move(state)});
}

void forget_feature_states() {
    Memo& m = memo();
    auto guard = m.mutex.lock();
    m.entries.clear();
}

}  // namespace vove
