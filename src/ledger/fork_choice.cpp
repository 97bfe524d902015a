#include "ledger/fork_choice.h"

#include <algorithm>
#include <memory>

#include "config/network_params.h"
#include "ledger/block_checks.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/signature_cache.h"

namespace vove {
namespace {

constexpr std::uint32_t kMainnetAgreementHeight = kMainnetCheckpointHeight;
constexpr std::uint32_t kMainnetStartLimit = kMainnetCheckpointHeight + 1;

// Connects blocks[from..] onto `chain`, its fold advanced in place; the
// signatures of each run of blocks are verified across cores first.
Status connect_all(LoadedChain& chain, std::vector<Block>& blocks, std::size_t from,
                   const ChainParams& params) {
    return check_blocks_preverified(blocks, from, [&](std::size_t i) -> Status {
        auto connected = connect_block_in_place(chain, std::move(blocks[i]), params);
        if (!connected) return fail(std::move(connected).error());
        return {};
    }, chain.hooks->feature_signatures());
}

void adopt(LoadedChain& state, LoadedChain candidate, const ChainParams& params) {
    std::vector<Transaction> readmit = collect_transactions_to_readmit(state.state, candidate.state);
    readmit_transactions(candidate, std::move(readmit), params);
    state = std::move(candidate);
}

}  // namespace

Result<LoadedChain> build_candidate_chain(std::vector<Block> blocks, const ChainParams& params,
                                          const FeatureHooks& hooks) {
    if (blocks.empty()) return fail("empty candidate chain");
    const Block genesis = VOVE_TRY(build_genesis_block(params));
    if (!(blocks.front() == genesis)) return fail("genesis mismatch");
    LoadedChain candidate{&hooks, VOVE_TRY(new_chain_state(params)), {}};
    candidate.features = initial_feature_state(candidate.state.blocks.front(), hooks);
    VOVE_CHECK(connect_all(candidate, blocks, 1, params));
    return candidate;
}

Result<bool> adopt_candidate_if_more_work(LoadedChain& loaded, std::vector<Block> blocks,
                                          const ChainParams& params, bool trusted) {
    LoadedChain candidate_chain =
        VOVE_TRY(build_candidate_chain(std::move(blocks), params, *loaded.hooks));
    const ChainState& candidate = candidate_chain.state;
    const ChainState& state = loaded.state;
    const mpz_class candidate_work = VOVE_TRY(compute_chain_work(candidate.blocks));
    const mpz_class current_work = VOVE_TRY(compute_chain_work(state.blocks));
    // Tip heights compare as block counts, so a state without blocks (tip
    // height -1) never wraps around to the highest tip.
    const std::size_t candidate_blocks = candidate.blocks.size();
    const std::size_t current_blocks = state.blocks.size();
    bool wins = false;
    if (candidate_work > current_work) {
        wins = true;
    } else if (candidate_work == current_work) {
        if (candidate_blocks > current_blocks) wins = true;
        else if (candidate_blocks == current_blocks &&
                 chain_tip_hash(candidate) != chain_tip_hash(state) && trusted)
            wins = true;
    }
    if (!wins) return false;
    adopt(loaded, std::move(candidate_chain), params);
    return true;
}

namespace {

Result<bool> accept_segment(LoadedChain& loaded, std::uint32_t start_height, std::vector<Block> blocks,
                            const ChainParams& params, bool trusted, bool mainnet_rule);

}  // namespace

Result<bool> accept_chain_segment(LoadedChain& loaded, std::uint32_t start_height,
                                  std::vector<Block> blocks, const ChainParams& params, bool trusted) {
    return accept_chain_segment_after_held(loaded, start_height, 0, std::move(blocks), params, trusted);
}

Result<bool> accept_chain_segment_after_held(LoadedChain& loaded, std::uint32_t start_height, std::size_t held,
                                             std::vector<Block> blocks, const ChainParams& params, bool trusted) {
    if (held == 0 && blocks.empty()) return false;
    const std::size_t len = loaded.state.blocks.size();
    if (start_height > len) return false;
    // The mainnet rule is judged on the segment as sent.
    const bool mainnet_rule = params.is_mainnet() && start_height <= kMainnetStartLimit;
    // Blocks equal to the ones held at their heights change nothing: a peer
    // that resends what the node has (overlapping requests do) costs a
    // comparison, not a replay from genesis. Whatever follows them is judged
    // as if the segment started there, which gives the replay's outcome.
    const std::size_t from = start_height + held;
    std::size_t same = 0;
    while (same < blocks.size() && from + same < len && blocks[same] == loaded.state.blocks[from + same]) ++same;
    if (same == blocks.size()) return false;
    if (same > 0) blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(same));
    return accept_segment(loaded, static_cast<std::uint32_t>(from + same), std::move(blocks), params, trusted,
                          mainnet_rule);
}

namespace {

// The checks of each block of a segment on `held` that ask nothing of the
// coins (link, bits, proof of work, merkle root, ...): a block that fails
// them fails its connection the same way, and finding it first keeps a page
// that can never be taken from costing more than its own size (the
// signatures of a whole page are verified before its blocks are connected,
// and a fork is rebuilt from genesis). Returns the work of the segment.
Result<mpz_class> check_segment_alone(std::span<const Block> held, std::uint32_t start_height,
                                      const std::vector<Block>& blocks, const ChainParams& params) {
    // The bits a block needs depend on the blocks below it, at most a
    // retarget window back: past the segment's first block, the headers of
    // that window and of the segment so far stand in for the chain.
    const std::size_t window = std::max<std::size_t>(params.consensus.difficulty_adjustment_interval, 21) + 1;
    std::vector<Block> below;
    mpz_class work = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::uint32_t height = static_cast<std::uint32_t>(start_height + i);
        const std::span<const Block> chain = i == 0 ? held.first(start_height) : std::span<const Block>(below);
        const std::uint32_t bits = VOVE_TRY(next_required_bits(params, chain, height));
        const Hash32 prev = hash_block_header(chain.back().header);
        const Hash32 hash = hash_block_header(blocks[i].header);
        if (auto alone = check_block_alone(blocks[i], prev, height, bits, params, PowCheck::required, &hash); !alone)
            return fail(std::move(alone).error());
        work += VOVE_TRY(block_work(bits));
        if (i + 1 == blocks.size()) break;
        if (below.empty()) {
            below.reserve(window + blocks.size());
            for (std::size_t h = start_height - std::min<std::size_t>(start_height, window); h < start_height; ++h)
                below.push_back(Block{held[h].header, {}});
        }
        below.push_back(Block{blocks[i].header, {}});
    }
    return work;
}

// A fork inside the chain is judged by rebuilding the candidate from
// genesis, which costs the whole chain however short the segment: one whose
// headers carry too little work to win, were every block valid, is a no
// without it. True when the rebuild must decide.
Result<bool> fork_may_win(const ChainState& state, std::uint32_t start_height, const std::vector<Block>& blocks,
                          const ChainParams& params, bool trusted, bool mainnet_rule) {
    const std::span<const Block> held(state.blocks);
    const mpz_class segment_work = VOVE_TRY(check_segment_alone(held, start_height, blocks, params));
    // The work of the held blocks the segment would replace (the first
    // block of the span counts nothing).
    const mpz_class replaced_work = VOVE_TRY(compute_chain_work(held.subspan(start_height - 1)));
    const std::size_t candidate_blocks = start_height + blocks.size();
    if (segment_work > replaced_work) return true;
    // The mainnet rule takes a longer candidate whatever its work.
    if (candidate_blocks > held.size() && (segment_work == replaced_work || mainnet_rule)) return true;
    return segment_work == replaced_work && candidate_blocks == held.size() && trusted &&
           hash_block_header(blocks.back().header) != hash_block_header(held.back().header);
}

Result<bool> accept_segment(LoadedChain& loaded, std::uint32_t start_height, std::vector<Block> blocks,
                            const ChainParams& params, bool trusted, bool mainnet_rule) {
    if (start_height == 0)
        return adopt_candidate_if_more_work(loaded, std::move(blocks), params, trusted);
    ChainState& state = loaded.state;
    const std::size_t len = state.blocks.size();
    if (start_height == len) {
        VOVE_TRY(check_segment_alone(state.blocks, start_height, blocks, params));
        // Connected on the state itself, with what a failure must restore
        // kept aside: the blocks below the segment are never touched, so
        // only the coins, the mempool and the fold are copied, not the
        // whole chain.
        FeatureState features_before = loaded.features;
        UtxoMap utxos_before = state.utxos;
        std::vector<Transaction> mempool_before = state.mempool;
        if (auto connected = connect_all(loaded, blocks, 0, params); !connected) {
            state.blocks.resize(len);
            state.utxos = std::move(utxos_before);
            state.mempool = std::move(mempool_before);
            loaded.features = std::move(features_before);
            return fail(std::move(connected).error());
        }
        return true;
    }

    if (!VOVE_TRY(fork_may_win(state, start_height, blocks, params, trusted, mainnet_rule))) return false;

    auto candidate_list = [&](std::vector<Block> segment) {
        std::vector<Block> list;
        list.reserve(start_height + segment.size());
        list.assign(state.blocks.begin(), state.blocks.begin() + start_height);
        list.insert(list.end(), std::make_move_iterator(segment.begin()),
                    std::make_move_iterator(segment.end()));
        return list;
    };
    // The mainnet rule builds the candidate a second time; keep the segment
    // (a "no" leaves the state, and so the blocks below it, as they were).
    std::vector<Block> segment_again;
    if (mainnet_rule) segment_again = blocks;
    const bool adopted = VOVE_TRY(
        adopt_candidate_if_more_work(loaded, candidate_list(std::move(blocks)), params, trusted));
    if (adopted || !mainnet_rule) return adopted;

    LoadedChain candidate_chain = VOVE_TRY(build_candidate_chain(
        candidate_list(std::move(segment_again)), params, *loaded.hooks));
    const ChainState& candidate = candidate_chain.state;
    if (candidate.blocks.size() <= kMainnetAgreementHeight ||
        state.blocks.size() <= kMainnetAgreementHeight)
        return false;
    if (hash_block_header(candidate.blocks[kMainnetAgreementHeight].header) !=
        hash_block_header(state.blocks[kMainnetAgreementHeight].header))
        return false;
    if (candidate.blocks.size() <= state.blocks.size()) return false;
    adopt(loaded, std::move(candidate_chain), params);
    return true;
}

}  // namespace

}  // namespace vove
