// The pools' fold against a plain rebuild written straight from the rules:
// registry, share window and PPLNS weights recomputed from the blocks for
// every block of generated chains, and the first error of the pool pass on
// those chains reopened under other settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/hash.h"
#include "lib/features.h"
#include "pool_chain.h"
#include "pools/block_pass.h"
#include "pools/payouts.h"
#include "pools/rules.h"
#include "pools/share_facts.h"
#include "pools/shares.h"
#include "support/process_memory.h"
#include "support/program_rules.h"

namespace vove {
namespace {

using testing::cheap_pools;
using testing::must;
using testing::PoolChain;

// ---- the plain rebuild ----

Result<PoolRegistry> plain_registry(const Config& config, std::span<const Block> blocks) {
    PoolRegistry registry;
    if (!config.pools.enabled || !config.features.pooled_mining_enabled) return registry;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        if (h < config.pools.activation_height) continue;
        const auto& txs = blocks[h].transactions;
        for (std::size_t i = 1; i < txs.size(); ++i) {
            const PoolTxActions actions = collect_pool_tx_actions(txs[i].outputs, config);
            if (actions.empty()) continue;
            VOVE_CHECK(apply_confirmed_pool_actions(registry, actions, compute_txid(txs[i]),
                                                    static_cast<std::uint32_t>(h), config));
        }
    }
    return registry;
}

struct PlainWindow final : ShareWindowBase {
    std::map<std::string, Hash32> miner_pools;
    std::map<Hash32, std::set<std::string>> pool_miners;
    std::set<Hash32> seen_keys;
    std::map<Hash32, ShareWindow::Weights> weights;

    const Hash32* miner_pool(const std::string& m) const override {
        const auto it = miner_pools.find(m);
        return it == miner_pools.end() ? nullptr : &it->second;
    }
    bool pool_has_miner(const Hash32& p, const std::string& m) const override {
        const auto it = pool_miners.find(p);
        return it != pool_miners.end() && it->second.contains(m);
    }
    std::size_t pool_miner_count(const Hash32& p) const override {
        const auto it = pool_miners.find(p);
        return it == pool_miners.end() ? 0 : it->second.size();
    }
    bool seen(const Hash32& key) const override { return seen_keys.contains(key); }
};

PlainWindow plain_window(std::uint32_t length, std::span<const Block> blocks, std::uint32_t height) {
    PlainWindow w;
    const std::uint32_t low = length > height ? 0 : height - length;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const auto& txs = blocks[h].transactions;
        for (std::size_t i = 1; i < txs.size(); ++i) {
            const auto share = parse_pool_share(txs[i]);
            if (!share) continue;
            w.seen_keys.insert(pool_share_key_digest(*share));
            if (h < low || h >= height) continue;
            w.miner_pools.try_emplace(share->miner_address, share->pool_id);
            w.pool_miners[share->pool_id].insert(share->miner_address);
            ++w.weights[share->pool_id][share->miner_address];
        }
    }
    return w;
}

// The pool pass of the block at blocks.size() on the plain state.
Status plain_block_pass(const Block& block, std::span<const Block> blocks, const UtxoMap& utxos,
                        const Config& config) {
    const auto& txs = block.transactions;
    const auto height = static_cast<std::uint32_t>(blocks.size());
    const auto marker = find_pool_block_marker(txs);
    bool data = marker.has_value();
    for (std::size_t i = 1; i < txs.size(); ++i)
        data = data || is_pool_share_tx(txs[i]) || collect_pool_actions(txs[i].outputs, config) > 0;
    if (!data) return {};
    if (!config.pools.enabled || !config.features.pooled_mining_enabled)
        return fail("block contains pool data but pooled mining is disabled");
    if (height < config.pools.activation_height)
        return fail(cat("pool protocol data before activation height ", config.pools.activation_height));
    const PoolRegistry registry = VOVE_TRY(plain_registry(config, blocks));
    const PlainWindow window = plain_window(config.pools.share_window_blocks, blocks, height);
    PoolRegistryWork work(registry);
    ShareWindowView view(window);
    UtxoMap coins = utxos;
    u128 fees = 0;
    std::uint64_t shares = 0;
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const std::uint64_t fee = VOVE_TRY(check_tx_inputs(txs[i], coins, height, config));
        if (is_pool_share_tx(txs[i])) {
            if (++shares > config.pools.max_share_txs_per_block) return fail("too many pool share txs in block");
            VOVE_CHECK(validate_pool_share(txs[i], config, blocks, height, work, view));
        } else {
            VOVE_CHECK(validate_pool_protocol_tx(txs[i], fee, height, config, work, UtxoMapView(coins), nullptr));
            VOVE_CHECK(apply_tx_to_utxo(txs[i], coins, height, false));
        }
        fees += fee;
    }
    if (!marker) return {};
    const PoolRecord* pool = registry.find(*marker);
    if (!pool) return fail("unknown pool_id for payout");
    const auto w = window.weights.find(*marker);
    const PplnsPayout payout = VOVE_TRY(compute_pplns_payout(
        *pool, w == window.weights.end() ? nullptr : &w->second,
        u128{block_subsidy(config, height)} + fees));
    if (txs[0].outputs != VOVE_TRY(pool_payout_outputs(payout, config))) return fail("pool coinbase payout mismatch");
    return {};
}

// ---- generated chains ----

// A chain of `blocks` blocks with pools created, managed and shared in, and
// pool blocks, every block accepted by the program's rules (a candidate that
// is refused loses its last transaction until it passes).
std::vector<Block> generate(std::uint32_t seed, int blocks) {
    Config c = cheap_pools();
    c.pools.max_share_txs_per_block = 6;
    PoolChain p(c);
    std::mt19937 rng(seed);
    std::vector<testing::TestKey> miners;
    for (std::uint8_t k = 1; k <= 8; ++k) miners.push_back(testing::test_key(k));
    std::vector<Hash32> pools;
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    while (static_cast<int>(p.tip()) + 1 < blocks) {
        std::vector<Transaction> txs;
        const std::string m = p.manager();
        const std::size_t roll = pick(10);
        if ((pools.empty() || roll == 0) && p.coins.size() > 1) {
            const std::uint32_t cap = 2 + 2 * static_cast<std::uint32_t>(pick(3));
            txs.push_back(p.action(pool_create_record("pool" + std::to_string(pools.size()), m,
                                                      static_cast<std::uint16_t>(pick(500)), cap),
                                   *pool_create_price(p.config, cap)));
        } else if (roll == 1 && p.coins.size() > 1) {
            txs.push_back(p.action(pool_topup_record(pools[pick(pools.size())], m, 2), 4'000));
        } else if (roll == 2 && p.coins.size() > 1) {
            txs.push_back(p.action(pool_commission_record(pools[pick(pools.size())], m,
                                                          static_cast<std::uint16_t>(pick(300))), 0));
        } else if (roll == 3 && p.coins.size() > 1) {
            txs.push_back(p.action(pool_rename_record(pools[pick(pools.size())], m, "r" + std::to_string(pick(9))), 0));
        }
        if (!pools.empty()) {
            for (std::size_t n = pick(5); n > 0; --n) {
                const std::uint32_t parent = p.tip() - static_cast<std::uint32_t>(pick(2));
                txs.push_back(p.share(miners[pick(miners.size())], pools[pick(pools.size())], parent,
                                      rng() % 1000));
            }
        }
        std::optional<Hash32> pool_block;
        if (!pools.empty() && pick(4) == 0) pool_block = pools[pick(pools.size())];
        while (true) {
            Result<Block> block = pool_block
                ? synthetic_pool_block(p.chain, p.config, p.fold(), *pool_block, txs)
                : p.chain.make_block(txs);
            if (block && p.connect(*block)) {
                for (const Transaction& tx : block->transactions)
                    if (!collect_pool_tx_actions(tx.outputs, p.config).creates.empty())
                        pools.push_back(compute_txid(tx));
                break;
            }
            if (pool_block && !block) {
                pool_block.reset();  // no shares in its window yet
                continue;
            }
            if (txs.empty()) pool_block.reset();
            else txs.pop_back();
        }
    }
    return p.chain.state().blocks;
}

// The fold's pass and the plain pass over every block; the first error and
// its block, or none. With `compare_state`, the fold's registry and window
// must equal the plain rebuild after every block.
struct FirstError {
    std::size_t block = 0;
    std::string message;
    bool operator==(const FirstError&) const = default;
    friend void PrintTo(const FirstError& e, std::ostream* os) { *os << "#" << e.block << " " << e.message; }
};

std::optional<FirstError> first_error(std::span<const Block> blocks, const Config& config, bool plain,
                                      bool compare_state) {
    FeatureState features;
    features.edit<PoolFold>();
    UtxoMap utxos;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const auto height = static_cast<std::uint32_t>(h);
        Status pass;
        if (plain) {
            pass = plain_block_pass(blocks[h], blocks.first(h), utxos, config);
        } else {
            const ChainBefore before{blocks.first(h), features, utxos, height};
            pass = check_block_pools(blocks[h].transactions, before, config, nullptr);
            advance_pool_fold(features.edit<PoolFold>(), blocks[h], height, config);
        }
        if (!pass) return FirstError{h, pass.error().display()};
        for (std::size_t i = 0; i < blocks[h].transactions.size(); ++i)
            EXPECT_TRUE(apply_tx_to_utxo(blocks[h].transactions[i], utxos, height, i == 0));
        if (!compare_state || plain) continue;
        const PoolFold& fold = features.get<PoolFold>();
        const auto registry = plain_registry(config, blocks.first(h + 1));
        EXPECT_EQ(fold.registry_error.has_value(), !registry.has_value()) << h;
        if (registry) {
            EXPECT_TRUE(fold.registry == *registry) << "registry differs after block " << h;
        }
        const PlainWindow w = plain_window(config.pools.share_window_blocks, blocks.first(h + 1), height + 1);
        EXPECT_EQ(fold.window.miner_pools(), w.miner_pools) << h;
        EXPECT_EQ(fold.window.all_weights(), w.weights) << h;
        EXPECT_EQ(std::set<Hash32>(fold.window.seen_keys().begin(), fold.window.seen_keys().end()),
                  w.seen_keys) << h;
    }
    return std::nullopt;
}

TEST(PoolFoldDifferential, FoldEqualsPlainRebuildAndFailsAlike) {
    for (const std::uint32_t seed : {1u, 2u}) {
        const std::vector<Block> blocks = generate(seed, 60);
        // The chain holds every kind of pool data.
        std::size_t shares = 0, actions = 0, pool_blocks = 0;
        for (const Block& b : blocks) {
            pool_blocks += find_pool_block_marker(b.transactions).has_value();
            for (const Transaction& tx : b.transactions) {
                shares += is_pool_share_tx(tx);
                actions += collect_pool_actions(tx.outputs, cheap_pools());
            }
        }
        EXPECT_GT(shares, 20u);
        EXPECT_GT(actions, 8u);
        EXPECT_GT(pool_blocks, 5u);
        Config base = cheap_pools();
        base.pools.max_share_txs_per_block = 6;
        // The generated chain passes both ways, state equal after every block.
        EXPECT_EQ(first_error(blocks, base, false, true), std::nullopt) << seed;
        EXPECT_EQ(first_error(blocks, base, true, false), std::nullopt) << seed;

        std::vector<std::pair<std::string, Config>> changed;
        const auto with = [&](std::string name, auto change) {
            Config c = base;
            change(c);
            changed.emplace_back(std::move(name), c);
        };
        with("fewer pools", [](Config& c) { c.pools.max_active_pools = 1; });
        with("lower capacity", [](Config& c) { c.pools.max_capacity_slots = 4; });
        with("later activation", [](Config& c) { c.pools.activation_height = 20; });
        with("pools off", [](Config& c) { c.features.pooled_mining_enabled = false; });
        with("marker atoms", [](Config& c) { c.pools.marker_output_atoms = 2; });
        with("fewer shares", [](Config& c) { c.pools.max_share_txs_per_block = 1; });
        with("shorter window", [](Config& c) { c.pools.share_window_blocks = 3; });
        for (const auto& [name, config] : changed) {
            const auto folded = first_error(blocks, config, false, true);
            const auto rebuilt = first_error(blocks, config, true, false);
            EXPECT_EQ(folded, rebuilt) << name << " seed " << seed;
            EXPECT_TRUE(folded.has_value()) << name;
        }

        // Folded without the block rules (as after the fast loader), a
        // registry that no rule would have let through keeps its replay
        // error for the next reader, as a rebuild from genesis reports it.
        Config steps = base;
        steps.pools.capacity_step_slots = 3;
        FeatureState features;
        for (std::size_t h = 1; h < blocks.size(); ++h)
            advance_pool_fold(features.edit<PoolFold>(), blocks[h], static_cast<std::uint32_t>(h), steps);
        const auto folded = replay_pool_registry(steps, features);
        const auto rebuilt = plain_registry(steps, blocks);
        ASSERT_FALSE(rebuilt);
        ASSERT_FALSE(folded);
        EXPECT_EQ(folded.error().display(), rebuilt.error().display());
    }
}

// ---- facts prepared across cores against the plain path ----

// The record of a share transaction cut into its eight fields, changed, and
// put back.
Transaction with_field(Transaction tx, std::size_t field, const std::string& value) {
    const Bytes& script = tx.inputs[0].signature_script;
    std::vector<std::string> fields{""};
    for (const std::uint8_t c : script) {
        if (c == '|') fields.emplace_back();
        else fields.back() += static_cast<char>(c);
    }
    fields.at(field) = value;
    std::string text = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) text += "|" + fields[i];
    tx.inputs[0].signature_script = testing::bytes_of(text);
    return tx;
}

// Field `field` of a share's record.
std::string field_of(const Transaction& tx, std::size_t field) {
    const Bytes& script = tx.inputs[0].signature_script;
    std::string text(script.begin(), script.end());
    for (std::size_t i = 0; i < field; ++i) text.erase(0, text.find('|') + 1);
    return text.substr(0, text.find('|'));
}

// The chain below `height`, then that block remade with its first share
// replaced by `change(share)`; the fast loader's state of those blocks.
ChainState with_bad_share(const std::vector<Block>& blocks, std::size_t height, const Config& config,
                          const std::function<Transaction(const Transaction&)>& change) {
    SyntheticChain chain = must(SyntheticChain::start(config));
    for (std::size_t h = 1; h < height; ++h) EXPECT_TRUE(chain.push(blocks[h]));
    std::vector<Transaction> txs(blocks[height].transactions.begin() + 1, blocks[height].transactions.end());
    const auto share = std::ranges::find_if(txs, is_pool_share_tx);
    EXPECT_NE(share, txs.end());
    *share = change(*share);
    EXPECT_TRUE(chain.push(must(chain.make_block(std::move(txs)))));
    return chain.state();
}

// Short windows, so bad shares sit in the first window and in later ones.
constexpr std::size_t kWindow = 8;

// The full replay (windows verified across cores, the pool rules and the
// fold), with the facts prepared across cores or with none remembered.
Result<FeatureState> replay(const ChainState& state, const Config& config, bool facts) {
    static const testing::ProgramRules nothing_prepared;
    forget_remembered_share_facts();
    auto replayed = replay_chain(state, config, facts ? feature_hooks() : nothing_prepared, kWindow);
    if (!facts) {
        EXPECT_EQ(remembered_share_facts_count(), 0u);  // none was remembered
    }
    return replayed;
}

TEST(PoolFoldDifferential, PreparedShareFactsChangeNoFoldAndNoFirstError) {
    Config config = cheap_pools();
    config.pools.max_share_txs_per_block = 6;
    const std::vector<Block> blocks = generate(3, 60);
    SyntheticChain whole = must(SyntheticChain::start(config));
    for (std::size_t h = 1; h < blocks.size(); ++h) ASSERT_TRUE(whole.push(blocks[h]));
    const auto prepared = replay(whole.state(), config, true);
    const auto plain = replay(whole.state(), config, false);
    ASSERT_TRUE(prepared) << prepared.error().display();
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_TRUE(*prepared == *plain);
    EXPECT_EQ(remembered_share_facts_count(), 0u);  // the fold took every prepared fact

    std::vector<std::size_t> share_heights;
    for (std::size_t h = 1; h < blocks.size(); ++h)
        if (std::ranges::any_of(blocks[h].transactions, is_pool_share_tx)) share_heights.push_back(h);
    ASSERT_GT(share_heights.size(), 10u);
    const std::size_t early = share_heights[1], late = share_heights[share_heights.size() - 2];
    const std::string other_key = encode_hex(testing::test_key(9).pub);
    const std::string other_prefix = testing::test_key(1, "zav").text;
    const struct {
        std::string name;
        std::function<Transaction(const Transaction&)> change;
        std::string error;  // the rules' own text, in their order
    } cases[] = {
        {"signature", [](const Transaction& tx) {
             Transaction bad = tx;
             Bytes& script = bad.inputs[0].signature_script;
             script[script.size() - 3] = script[script.size() - 3] == '0' ? '1' : '0';
             return bad;
         }, "pool share signature verification failed"},
        {"other key", [&](const Transaction& tx) { return with_field(tx, 6, other_key); },
         "pool share public key does not match miner address"},
        {"key not hex", [](const Transaction& tx) { return with_field(tx, 6, "0x"); },
         "Invalid character 'x' at position 1"},
        {"miner prefix", [&](const Transaction& tx) { return with_field(tx, 2, other_prefix); },
         "address prefix mismatch"},
        {"unknown pool", [](const Transaction& tx) { return with_field(tx, 1, std::string(64, '0')); },
         "unknown pool_id for share"},
        {"parent hash", [](const Transaction& tx) { return with_field(tx, 4, std::string(64, 'f')); },
         "pool share parent hash mismatch"},
        // Hex longer than the facts keep decoded is decoded by the rule.
        {"long signature", [](const Transaction& tx) { return with_field(tx, 7, field_of(tx, 7) + std::string(80, '0')); },
         "pool share signature verification failed"},
        {"odd signature", [](const Transaction& tx) { return with_field(tx, 7, field_of(tx, 7) + "0"); },
         "Odd number of digits"},
        // A record longer than the facts keep inline is still the same share.
        {"padded miner", [](const Transaction& tx) { return with_field(tx, 2, std::string(600, ' ') + field_of(tx, 2)); },
         ""},
    };
    for (const auto& c : cases) {
        for (const std::size_t height : {early, late}) {
            const ChainState bad = with_bad_share(blocks, height, config, c.change);
            const auto with_facts = replay(bad, config, true);
            const auto without = replay(bad, config, false);
            if (c.error.empty()) {
                ASSERT_TRUE(with_facts) << c.name << ": " << with_facts.error().display();
                ASSERT_TRUE(without) << c.name << ": " << without.error().display();
                EXPECT_TRUE(*with_facts == *without) << c.name;
                continue;
            }
            ASSERT_FALSE(with_facts) << c.name << " at " << height;
            ASSERT_FALSE(without) << c.name << " at " << height;
            EXPECT_EQ(with_facts.error().display_chain(), without.error().display_chain()) << c.name;
            EXPECT_EQ(with_facts.error().display(), c.error) << c.name << " at " << height;
        }
    }
}

}  // namespace
}  // namespace vove

