// One block's library and governance checks (a comment and a moderator
// vote) on folded states of 1,000 and 10,000 earlier actions: the cost
// should follow the block, not the history.

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "extensions/governance_rules.h"
#include "extensions/library_state.h"
#include "extensions/record_memo.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "support/governance.h"

namespace vove {
namespace {

Config bench_config() {
    Config config;
    config.network.address_prefix = "rzav";
    auto& lib = config.library;
    lib.enabled = true;
    lib.activation_height = 1;
    lib.marker_output_atoms = 1;
    lib.max_page_bytes = 64;
    lib.max_pages_per_post = 4;
    lib.max_title_bytes = 16;
    lib.max_category_bytes = 16;
    lib.max_comment_bytes = 64;
    lib.max_comment_depth = 16;
    config.verified_governance = testing::governance_settings({.moderator_bond_units = "100",
                                                               .min_lock_blocks = 1,
                                                               .max_display_name_bytes = 0,
                                                               .max_ref_bytes = 0,
                                                               .max_avatar_bytes = 0});
    return config;
}

Address address_of(std::uint32_t seed) {
    Hash20 hash{};
    hash[0] = static_cast<std::uint8_t>(seed);
    hash[1] = static_cast<std::uint8_t>(seed >> 8);
    return Address{"rzav", hash};
}

std::string id_of(std::uint32_t n, char kind) {
    const std::string digits = std::to_string(n);
    return cat(kind, std::string(63 - digits.size(), '0'), digits);
}

struct World {
    Config config = bench_config();
    LibraryFold library;
    GovernanceState governance;
    UtxoMap utxos;
    Block block;
    Transaction vote;
    YovBalances balances;
};

// `actions` earlier posts, comments, candidacies and votes.
World make_world(std::uint32_t actions) {
    World w;
    for (std::uint32_t i = 0; i < actions; ++i) {
        const std::string author = format_address(address_of(i % 50));
        if (i % 4 == 0) {
            LibraryPost post;
            post.id = id_of(i, 'a');
            post.author = author;
            w.library.posts.emplace(post.id, post);
        } else if (i % 4 == 1) {
            LibraryComment comment;
            comment.id = id_of(i, 'b');
            comment.post_id = id_of(0, 'a');
            comment.author = author;
            w.library.comments.emplace(comment.id, comment);
        } else if (i % 4 == 2) {
            const std::string candidate = format_address(address_of(1000 + i));
            w.governance.moderators.emplace(
                candidate, ModeratorCandidate{candidate, std::string(64, 'a'), "", 100, 1u << 30, 0, 0,
                                              std::nullopt, VerificationStatus::Pending});
        } else {
            w.governance.voted.insert(cat("budget|b", i, "|", author));
            w.governance.active_locks[author].add(1);
        }
    }
    const Address voter = address_of(7);
    OutPoint coin{};
    coin.txid[0] = 0xee;
    w.utxos.emplace(coin, CoinRecord{TxOut{1000, build_p2pkh_script(voter)}, 1, false});
    w.balances[format_address(voter)] = 1'000'000;

    const auto spend = [&](const std::string& record) {
        Transaction tx;
        tx.version = 1;
        tx.inputs.push_back(TxIn{coin, {}, 0xffffffffu});
        tx.outputs.push_back(TxOut{1, Bytes(record.begin(), record.end())});
        return tx;
    };
    w.block.transactions.emplace_back();
    w.block.transactions.push_back(spend(cat("LIB1|comment|v1|", id_of(0, 'a'), "|-|",
                                             format_address(voter), "|6869")));
    const std::string candidate = w.governance.moderators.begin()->first;
    w.vote = spend(cat("VGOV1|vote|", format_address(voter), "|moderator|", candidate, "|yes|50|2|100"));
    return w;
}

void BM_LibraryAndGovernanceBlock(benchmark::State& state) {
    World w = make_world(static_cast<std::uint32_t>(state.range(0)));
    const UtxoMapView coins(w.utxos);
    const PoolManagerLookup pools = [](const Hash32&) -> Result<std::optional<std::string>> {
        return std::optional<std::string>();
    };
    for (auto _ : state) {
        // Each check reads the block's records anew (an increment, timed).
        forget_remembered_records();
        auto library = check_library_block(w.block, w.library, w.utxos, 10, w.config);
        GovernanceWork work(w.governance);
        YovBalances balances = w.balances;
        YovBalanceMap ledger(balances);
        auto governance = check_tx_governance(w.vote, work, ledger, GovernanceContext{coins, 10, pools}, w.config);
        if (!library || !governance) state.SkipWithError("block refused");
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_LibraryAndGovernanceBlock)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace vove
