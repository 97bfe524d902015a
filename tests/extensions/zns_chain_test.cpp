// Names on a chain: the block rule, the mempool rule and the template through
// the ledger, and the fold against a plain replay from the genesis block.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/zns_marker.h"
#include "extensions/zns_name.h"
#include "support/fixture_writers.h"
#include "wallet/zns_register.h"
#include "extensions/zns_registry.h"
#include "extensions/zns_resolve.h"
#include "ledger/chain_fixture.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/tx_checks.h"
#include "mining/block_template.h"
#include "support/chains.h"
#include "wallet/wallet_fixture.h"

namespace vove {
namespace {

using Registry = std::map<std::string, NameRecord>;

// The registry rebuilt from the genesis block, every name and block looked
// at again: what the fold must always equal.
Registry naive_replay(const Config& config, std::span<const Block> blocks) {
    Registry registry;
    const auto& zns = config.zns;
    if (!zns.enabled) return registry;
    const std::string own = validate_zns_name(zns.protocol_name, zns.max_label_chars).value();
    registry[own] = NameRecord{own, zns.protocol_address, zns.protocol_address, {}, 0, 0};
    const auto& pools = config.pools;
    if (pools.enabled && config.features.pooled_mining_enabled &&
        !trim_ws(pools.protocol_address).empty()) {
        if (auto name = validate_zns_name(pools.protocol_name, zns.max_label_chars);
            name && !registry.contains(*name))
            registry[*name] = NameRecord{*name, pools.protocol_address, pools.protocol_address, {}, 0, 0};
    }
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        if (h < zns.activation_height) continue;
        for (std::size_t t = 1; t < blocks[h].transactions.size(); ++t) {
            const Transaction& tx = blocks[h].transactions[t];
            for (const TxOut& out : tx.outputs) {
                auto reg = parse_zns_marker(out.script_pubkey, config);
                if (!reg || registry.contains(reg->name)) continue;
                registry[reg->name] = NameRecord{reg->name, reg->address, zns.protocol_address,
                                                 compute_txid(tx), zns_price(zns, reg->name).value(),
                                                 static_cast<std::uint32_t>(h)};
            }
        }
    }
    return registry;
}

Registry registry_of(const Config& config, const FeatureState& features) {
    Registry out;
    for (auto& r : zns_registry_at(config, features).value().sorted_records()) out[r.name] = r;
    return out;
}

// The first name error of the chain's blocks, judged by a plain replay
// before each block: (height, message), or none.
std::optional<std::pair<std::size_t, std::string>> naive_first_error(
    const Config& config, std::span<const Block> blocks) {
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const Registry before = naive_replay(config, blocks.first(h));
        ZnsNames names;
        for (const auto& [name, record] : before) names.insert(record);
        const NameRegistry registry({}, names, parse_address(config.zns.protocol_address));
        SeenZnsNames seen;
        for (std::size_t t = 1; t < blocks[h].transactions.size(); ++t) {
            auto checked = validate_zns_registrations(blocks[h].transactions[t],
                                                      static_cast<std::uint32_t>(h), registry, seen, config);
            if (!checked) return std::pair{h, checked.error().display()};
        }
    }
    return std::nullopt;
}

struct ZnsChain : ::testing::Test {
    Config config = [] {
        Config c = testing::regtest_config(testing::fresh_dir("zns-chain"));
        c.consensus.coinbase_maturity = 1;
        return c;
    }();
    SyntheticChain chain = testing::quick_chain(config, 12);
    std::size_t next_coin = 1;
    Address owner = testing::other_address(config, 3);

    OutPoint coin() { return outpoint_of(chain.state().blocks[next_coin++].transactions[0], 0); }

    // A registration of `name` that pays the protocol half the price and
    // leaves the miner the rest plus `extra_fee`.
    Transaction registration(std::string_view name, std::uint64_t extra_fee = 1000,
                             std::uint64_t marker_atoms = 1, std::uint64_t moved_to_protocol = 0) {
        const std::uint64_t price = zns_price(config.zns, name).value();
        const Address protocol = parse_address(config.zns.protocol_address).value();
        const TxOut marker{marker_atoms, text_bytes(cat("ZNS1|", name, "|", format_address(owner)))};
        auto tx = chain.pay(coin(), protocol, {price / 2 + moved_to_protocol},
                            price - price / 2 + extra_fee - moved_to_protocol, std::span(&marker, 1));
        EXPECT_TRUE(tx) << (tx ? "" : tx.error().display());
        return *tx;
    }
    static Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(ZnsChain, BlocksMempoolAndTemplateAgreeOnNames) {
    LoadedChain held = testing::loaded(chain.state(), config);
    const Transaction bob = registration("Bob");
    ASSERT_TRUE(connect_block(held, chain.add_block({bob}).value(), config));
    const auto record = lookup_zns_name(config, held.features, "BOB.zav").value();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (NameRecord{"bob.zav", format_address(owner), config.zns.protocol_address,
                                   compute_txid(bob), 190'000'000, 13}));
    EXPECT_EQ(resolve_recipient(config, held.features, " Bob.Zav ").value(), owner);
    EXPECT_EQ(resolve_recipient(config, held.features, "Nobody.Zav").error().display(),
              "ZNS name not found: Nobody.Zav");
    const auto owned = zns_names_for_address(config, held.features, format_address(owner)).value();
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].name, "bob.zav");

    // The block rule: one name per block, fee split, taken names.
    const struct {
        std::vector<Transaction> txs;
        std::string message;
    } bad_blocks[] = {
        {{registration("carol"), registration("CAROL.zav")}, "duplicate ZNS name in block: carol.zav"},
        {{registration("bob")}, "ZNS name already registered: bob.zav"},
        {{registration("dave", 0, 2)}, "ZNS marker output must be exactly 1 atom(s)"},
    };
    for (const auto& c : bad_blocks) {
        const auto connected = connect_block(held, chain.make_block(c.txs).value(), config);
        ASSERT_FALSE(connected) << c.message;
        EXPECT_NE(connected.error().display_chain().find(c.message), std::string::npos)
            << connected.error().display_chain();
    }
    EXPECT_EQ(accept_to_mempool(held, registration("erin", 0, 1, 1), config).error().display(),
              "miner fee underpayment: required 92050000 atoms as block fee, got 92049999");

    // The mempool judges against the chain alone: both registrations of one
    // name enter; the template takes only the first in priority order.
    EXPECT_EQ(accept_to_mempool(held, registration("bob.zav"), config).error().display(),
              "ZNS name already registered: bob.zav");
    const Transaction a = registration("frank");
    const Transaction b = registration("FRANK");
    const Transaction c = registration("gina");
    for (const Transaction& tx : {a, b, c}) ASSERT_TRUE(accept_to_mempool(held, tx, config));
    const auto tmpl = select_block_template_txs(held, config, chain.next_height(), std::nullopt).value();
    ASSERT_EQ(tmpl.transactions.size(), 2u);
    const Transaction& first_frank =
        tx_order_key(feature_hooks(), config, a) < tx_order_key(feature_hooks(), config, b) ? a : b;
    EXPECT_TRUE(std::count(tmpl.transactions.begin(), tmpl.transactions.end(), first_frank) == 1);
    EXPECT_TRUE(std::count(tmpl.transactions.begin(), tmpl.transactions.end(), c) == 1);

    // Mined, the other registration of the name leaves the mempool.
    ASSERT_TRUE(connect_block(held, chain.add_block(tmpl.transactions).value(), config));
    EXPECT_TRUE(held.state.mempool.empty());
    EXPECT_EQ(lookup_zns_name(config, held.features, "frank").value()->txid, compute_txid(first_frank));
}

TEST_F(ZnsChain, FoldEqualsThePlainReplayAtEveryHeight) {
    // Blocks as they come, unchecked: case variants, a reserved name, a name
    // registered twice, a coinbase marker and blocks below the activation.
    config.zns.activation_height = 14;
    std::vector<std::vector<Transaction>> blocks = {
        {registration("early")},                       // 13: below the activation
        {registration("Bob"), registration("pools")},  // 14
        {registration("BOB.zav"), registration("carol")},
        {},
        {registration("zns"), registration("dave.zav.")},
    };
    for (auto& txs : blocks) ASSERT_TRUE(chain.add_block(std::move(txs)));
    Block with_coinbase_marker = chain.make_block({registration("erin")}).value();
    with_coinbase_marker.transactions[0].outputs.push_back(
        TxOut{0, text_bytes("ZNS1|coin|" + format_address(owner))});
    ASSERT_TRUE(chain.push(with_coinbase_marker));

    Config cheaper = config;
    cheaper.zns.price_coefficient_atoms = 7;  // prices follow the configuration
    Config no_pools = config;
    no_pools.pools.enabled = false;  // "pools.zav" can then be registered
    for (const Config& c : {config, cheaper, no_pools}) {
        const std::span<const Block> all = chain.state().blocks;
        for (std::size_t h = 1; h <= all.size(); ++h) {
            const FeatureState fold = fold_feature_state(all.first(h), feature_hooks(), c).value();
            ASSERT_EQ(registry_of(c, fold), naive_replay(c, all.first(h))) << "height " << h - 1;
        }
    }
    const FeatureState fold =
        fold_feature_state(chain.state().blocks, feature_hooks(), no_pools).value();
    const auto names = registry_of(no_pools, fold);
    EXPECT_EQ(names.at("bob.zav").height, 14u);
    EXPECT_EQ(names.at("pools.zav").height, 14u);
    EXPECT_FALSE(names.contains("early.zav"));
    EXPECT_FALSE(names.contains("coin.zav"));
}

TEST_F(ZnsChain, ChangedConfigurationFailsAtTheSameBlockAsThePlainRules) {
    // A valid chain: names from block 14 on.
    for (auto txs : std::vector<std::vector<Transaction>>{
             {}, {registration("bob")}, {}, {registration("carol"), registration("dave")}}) {
        ASSERT_TRUE(chain.add_block(std::move(txs)));
    }
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    ASSERT_TRUE(open_chain_state(config, feature_hooks()));

    Config marker_two = config;
    marker_two.zns.marker_output_atoms = 2;
    Config later = config;
    later.zns.activation_height = 16;
    Config off = config;
    off.zns.enabled = false;
    for (const Config& changed : {marker_two, later, off}) {
        const auto expected = naive_first_error(changed, chain.state().blocks);
        ASSERT_TRUE(expected);
        const auto opened = open_chain_state(changed, feature_hooks());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), expected->second);

        // The blocks below the failing one open; with it, the same error.
        ChainState prefix = chain.state();
        prefix.mempool.clear();
        const auto rebuilt_to = [&](std::size_t blocks) {
            ChainState s = prefix;
            s.blocks.resize(blocks);
            s.utxos.clear();
            for (std::size_t h = 0; h < blocks; ++h)
                for (std::size_t i = 0; i < s.blocks[h].transactions.size(); ++i)
                    EXPECT_TRUE(apply_tx_to_utxo(s.blocks[h].transactions[i], s.utxos,
                                                 static_cast<std::uint32_t>(h), i == 0));
            return s;
        };
        EXPECT_TRUE(replay_chain(rebuilt_to(expected->first), changed, feature_hooks()));
        const auto failing = replay_chain(rebuilt_to(expected->first + 1), changed, feature_hooks());
        ASSERT_FALSE(failing);
        EXPECT_EQ(failing.error().display(), expected->second);
    }
}

TEST_F(ZnsChain, RegisterBuilderPaysProtocolMarkerAndChange) {
    config.zns.base_registration_atoms = 100;
    config.zns.price_coefficient_atoms = 10;  // "a" costs 10,340 atoms
    config.zns.marker_output_atoms = 1000;
    const WalletKey key = testing::test_key(1);
    const Address mine = parse_address(key.address).value();
    const std::uint64_t exact = 10'340 + 1000 + 1000;
    ASSERT_TRUE(chain.add_block({chain.pay(coin(), mine, {exact}, 1000).value()}));
    ASSERT_TRUE(chain.add_block());
    const WalletFile wallet{1, "regtest", {key}, 0};
    const LoadedChain held = testing::loaded(chain.state(), config);

    // The coin of exactly the needed amount: no change output.
    const Transaction tx = build_zns_register_tx(wallet, held, config, "A", mine, 1000).value();
    ASSERT_EQ(tx.outputs.size(), 2u);
    EXPECT_EQ(tx.outputs[0].value, 5170u);
    const std::string marker = "ZNS1|a.zav|" + key.address;
    EXPECT_EQ(tx.outputs[1], (TxOut{1000, Bytes(marker.begin(), marker.end())}));
    EXPECT_EQ(check_tx_inputs(tx, held.state.utxos, chain.next_height(), config).value(), 6170u);

    const struct {
        std::function<void(Config&, Address&, std::string&)> change;
        std::string message;
    } refusals[] = {
        {[](Config& c, Address&, std::string&) { c.zns.enabled = false; }, "ZNS is disabled on this network"},
        {[&](Config& c, Address&, std::string&) { c.zns.activation_height = chain.next_height() + 1; },
         cat("ZNS activates at block #", chain.next_height() + 1)},
        {[](Config&, Address&, std::string& n) { n = "ZNS.zav"; }, "ZNS name already registered"},
        {[](Config&, Address&, std::string& n) { n = "a_b"; }, "ZNS accepts only latin letters a-z and digits 0-9"},
        {[](Config&, Address& t, std::string&) { t.prefix = "zav"; }, "ZNS target address network mismatch"},
        {[](Config&, Address&, std::string& n) { n = ""; }, "ZNS name is empty"},
        {[](Config& c, Address&, std::string&) { c.zns.price_coefficient_atoms = 1'000'000; },
         "insufficient spendable balance for ZNS registration"},
    };
    for (const auto& r : refusals) {
        Config c = config;
        Address target = mine;
        std::string name = "a";
        r.change(c, target, name);
        const LoadedChain under = testing::loaded(chain.state(), c);
        const auto built = build_zns_register_tx(wallet, under, c, name, target, 1000);
        ASSERT_FALSE(built) << r.message;
        EXPECT_EQ(built.error().display(), r.message);
    }
}

}  // namespace
}  // namespace vove
