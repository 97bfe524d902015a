// The pool transaction rules and the registry's replay step, on hand-made
// transactions against a hand-made registry and coin set.

#include "config/config.h"
#include "pools/rules.h"

#include <gtest/gtest.h>

#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "extensions/zns_marker.h"
#include "pool_fixture.h"

namespace vove {
namespace {

using testing::hex_of;
using testing::marker_out;

class PoolRulesTest : public ::testing::Test {
protected:
    Config config = testing::pool_config();
    testing::TestKey manager = testing::test_key(7);
    testing::TestKey stranger = testing::test_key(8);
    Hash32 pool_id = [] { Hash32 h; h.fill(0x11); return h; }();
    PoolRegistry registry;
    UtxoMap coins;
    OutPoint manager_coin{[] { Hash32 h; h.fill(0x21); return h; }(), 0};
    OutPoint stranger_coin{[] { Hash32 h; h.fill(0x22); return h; }(), 0};
    Bytes protocol_script = build_p2pkh_script(*parse_address(config.pools.protocol_address));

    void SetUp() override {
        registry.pools[pool_id] = PoolRecord{"p", manager.text, pool_id, pool_id, 2'500'000'000, 8, 5, 500};
        coins[manager_coin] = CoinRecord{TxOut{10 * COIN, build_p2pkh_script(manager.address)}, 1, false};
        coins[stranger_coin] = CoinRecord{TxOut{10 * COIN, build_p2pkh_script(stranger.address)}, 1, false};
    }

    Transaction tx(std::vector<TxOut> outputs, const OutPoint& spend) const {
        Transaction t;
        t.version = 1;
        t.inputs.push_back(TxIn{spend, {}, 0xffffffffu});
        t.outputs = std::move(outputs);
        return t;
    }
    // The rule's message, or "" when it passed (and then applied).
    std::string judge(const Transaction& t, std::uint64_t fee, std::uint32_t height = 20) {
        PoolRegistryWork work(registry);
        auto done = validate_pool_protocol_tx(t, fee, height, config, work, UtxoMapView(coins),
                                              [](std::span<const TxOut> outs, const ChainParams& c) {
                                                  return !collect_zns_registrations(outs, c).empty();
                                              });
        if (!done) return done.error().display();
        applied = work.find(compute_txid(t)) ? *work.find(compute_txid(t)) : *work.find(pool_id);
        return "";
    }
    std::string create(std::string_view name_hex, std::string_view bps, std::string_view cap) const {
        return cat("POOLCREATE1|", name_hex, "|", manager.text, "|", bps, "|", cap);
    }
    std::string id() const { return hash_to_hex(pool_id); }
    PoolRecord applied;
};

TEST_F(PoolRulesTest, CreateRulesInOrder) {
    const std::string omega = create("6f6d656761", "+150", "16");  // price 3,500,000,000
    const auto pays = [&](std::uint64_t to_protocol, std::string record = "", std::uint64_t marker = 1) {
        return tx({marker_out(record.empty() ? create("6f6d656761", "+150", "16") : record, marker),
                   TxOut{to_protocol, protocol_script}},
                  stranger_coin);
    };
    EXPECT_EQ(judge(pays(1'749'999'999), 1'750'000'001),
              "pool create underpayment: need 17.5 ZAV to protocol, paid 17.49999999 ZAV");
    EXPECT_EQ(judge(pays(1'750'000'000), 1'749'999'999),
              "pool create miner split underpayment: required 1750000000 atoms as block fee, got 1749999999");
    EXPECT_EQ(judge(pays(1'750'000'000, "", 2), 1'750'000'000),
              "pool create marker output must be exactly 1 atom(s)");
    EXPECT_EQ(judge(pays(1'750'000'000, create("61", "2001", "8")), 1'750'000'000),
              "pool commission exceeds max");
    EXPECT_EQ(judge(pays(1'750'000'000, create("61", "0", "12")), 1'750'000'000), "invalid pool capacity");
    EXPECT_EQ(judge(pays(1'750'000'000), 1'750'000'000, 0), "pool transaction before activation height 1");

    // Any payer may create, naming any manager of the network.
    const Transaction good = pays(1'750'000'000);
    ASSERT_EQ(judge(good, 1'750'000'000), "");
    EXPECT_EQ(applied, (PoolRecord{"omega", manager.text, compute_txid(good), compute_txid(good),
                                   3'500'000'000, 16, 20, 150}));

    config.pools.max_active_pools = 1;
    EXPECT_EQ(judge(good, 1'750'000'000), "max active pools reached");
}

TEST_F(PoolRulesTest, OddPriceAndWhatATransactionMayCarry) {
    config.pools.base_create_atoms = 1'001;
    const auto with = [&](std::vector<TxOut> extra, std::uint64_t paid) {
        std::vector<TxOut> outs = {marker_out(create("61", "0", "8")), TxOut{paid, protocol_script}};
        outs.insert(outs.end(), extra.begin(), extra.end());
        return tx(outs, stranger_coin);
    };
    EXPECT_EQ(judge(with({}, 500), 501), "");
    EXPECT_EQ(judge(with({}, 500), 500),
              "pool create miner split underpayment: required 501 atoms as block fee, got 500");
    EXPECT_EQ(judge(with({}, 499), 600), "pool create underpayment: need 0.000005 ZAV to protocol, paid 0.00000499 ZAV");
    // Two protocol outputs add up; a protocol payment in another script does not count.
    Bytes odd = protocol_script;
    odd.push_back(0x51);
    EXPECT_EQ(judge(with({TxOut{250, protocol_script}}, 250), 501), "");
    EXPECT_EQ(judge(with({TxOut{250, odd}}, 250), 501),
              "pool create underpayment: need 0.000005 ZAV to protocol, paid 0.0000025 ZAV");

    EXPECT_EQ(judge(with({marker_out(create("62", "0", "8"))}, 500), 501),
              "a transaction may contain exactly one pool protocol action");
    EXPECT_EQ(judge(with({marker_out(cat("POOLTOPUP1|", id(), "|", manager.text, "|8"))}, 500), 501),
              "a transaction may contain exactly one pool protocol action");
    EXPECT_EQ(judge(with({marker_out(cat("ZNS1|alice|", manager.text))}, 500), 501),
              "pool protocol actions cannot be mixed with ZNS/YOV protocol markers in the same transaction");
    EXPECT_EQ(judge(with({marker_out("LIB1|post|x")}, 500), 501), "");

    Transaction coinbase = with({}, 500);
    coinbase.inputs[0].previous_output = OutPoint::null();
    EXPECT_EQ(judge(coinbase, 501), "coinbase cannot contain pool protocol actions");
    // Without pool actions nothing here applies, whatever the switches.
    config.pools.enabled = false;
    EXPECT_EQ(judge(tx({TxOut{5, protocol_script}}, stranger_coin), 0), "");
}

TEST_F(PoolRulesTest, ManagingActions) {
    struct Case {
        std::string record;
        std::uint64_t paid;
        std::uint64_t fee;
        bool manager_input;
        std::string expect;
    };
    const std::string m = manager.text;
    const std::string upper = m.substr(0, 5) + to_ascii_upper(m.substr(5));
    const std::string other = std::string(64, 'f');
    const std::vector<Case> cases = {
        {cat("POOLTOPUP1|", id(), "|", m, "|16"), 1'000'000'000, 1'000'000'000, true, ""},
        {cat("POOLTOPUP1|", other, "|", m, "|8"), 500'000'000, 500'000'000, true, "unknown pool_id for top-up"},
        {cat("POOLTOPUP1|", id(), "|", upper, "|8"), 500'000'000, 500'000'000, true, "pool top-up manager mismatch"},
        {cat("POOLTOPUP1|", id(), "|", m, "|8"), 500'000'000, 500'000'000, false,
         "pool top-up is not authorized by a manager-owned input"},
        {cat("POOLTOPUP1|", id(), "|", m, "|4"), 500'000'000, 500'000'000, true, "invalid pool top-up capacity"},
        {cat("POOLTOPUP1|", id(), "|", m, "|0"), 0, 0, true, "invalid pool top-up capacity"},
        {cat("POOLTOPUP1|", id(), "|", m, "|128"), 0, 0, true, "pool capacity exceeds max_capacity_slots"},
        {cat("POOLTOPUP1|", id(), "|", m, "|4294967288"), 0, 0, true, "pool capacity overflow"},
        {cat("POOLTOPUP1|", id(), "|", m, "|8"), 499'999'999, 500'000'000, true,
         "pool top-up underpayment: need 5 ZAV to protocol, paid 4.99999999 ZAV"},
        {cat("POOLTOPUP1|", id(), "|", m, "|8"), 500'000'000, 1, true,
         "pool top-up miner split underpayment: required 500000000 atoms as block fee, got 1"},
        {cat("POOLCOMMISSION1|", id(), "|", m, "|500"), 0, 0, true, ""},
        {cat("POOLCOMMISSION1|", id(), "|", m, "|501"), 0, 0, true, "pool commission can only decrease"},
        {cat("POOLCOMMISSION1|", other, "|", m, "|1"), 0, 0, true, "unknown pool_id for commission update"},
        {cat("POOLCOMMISSION1|", id(), "|", upper, "|1"), 0, 0, true, "pool commission manager mismatch"},
        {cat("POOLCOMMISSION1|", id(), "|", m, "|1"), 0, 0, false,
         "pool commission update is not authorized by a manager-owned input"},
        {cat("POOLRENAME1|", id(), "|", m, "|", hex_of(" q ")), 0, 0, true, ""},
        {cat("POOLRENAME1|", other, "|", m, "|71"), 0, 0, true, "unknown pool_id for rename"},
        {cat("POOLRENAME1|", id(), "|", upper, "|71"), 0, 0, true, "pool rename manager mismatch"},
        {cat("POOLRENAME1|", id(), "|", m, "|71"), 0, 0, false, "pool rename is not authorized by a manager-owned input"},
    };
    for (const Case& c : cases) {
        std::vector<TxOut> outs = {marker_out(c.record)};
        if (c.paid) outs.push_back(TxOut{c.paid, protocol_script});
        EXPECT_EQ(judge(tx(outs, c.manager_input ? manager_coin : stranger_coin), c.fee), c.expect) << c.record;
    }
    ASSERT_EQ(judge(tx({marker_out(cat("POOLTOPUP1|", id(), "|", m, "|16"))}, manager_coin), 0),
              "pool top-up underpayment: need 10 ZAV to protocol, paid 0 ZAV");
    ASSERT_EQ(judge(tx({marker_out(cat("POOLRENAME1|", id(), "|", m, "|", hex_of(" q ")))}, manager_coin), 0), "");
    EXPECT_EQ(applied.name, "q");
    // A maximum lowered below a pool's commission refuses even a decrease to above it.
    config.pools.max_commission_bps = 100;
    EXPECT_EQ(judge(tx({marker_out(cat("POOLCOMMISSION1|", id(), "|", m, "|400"))}, manager_coin), 0),
              "pool commission exceeds max");
}

TEST_F(PoolRulesTest, ReplayAppliesWithoutRefusing) {
    const std::string m = manager.text;
    const std::string upper = m.substr(0, 5) + to_ascii_upper(m.substr(5));
    const auto apply = [&](const std::string& record) -> std::string {
        const PoolTxActions actions = collect_pool_tx_actions(std::vector<TxOut>{marker_out(record, 99)}, config);
        auto done = apply_confirmed_pool_actions(registry, actions, Hash32{}, 30, config);
        return done ? "" : done.error().display();
    };
    const PoolRecord& pool = registry.pools.at(pool_id);
    EXPECT_EQ(apply(cat("POOLTOPUP1|", id(), "|", upper, "|8")), "");  // manager not compared
    EXPECT_EQ(pool.capacity_slots, 16u);
    EXPECT_EQ(pool.total_paid_atoms, 3'500'000'000u);
    EXPECT_EQ(apply(cat("POOLTOPUP1|", id(), "|", m, "|800")), "");  // clamps
    EXPECT_EQ(pool.capacity_slots, 128u);
    EXPECT_EQ(apply(cat("POOLTOPUP1|", id(), "|", m, "|3")), "invalid pool top-up capacity slots");
    EXPECT_EQ(apply(cat("POOLTOPUP1|", std::string(64, 'e'), "|", m, "|3")), "");  // unknown: ignored
    EXPECT_EQ(apply(cat("POOLCOMMISSION1|", id(), "|", m, "|501")), "");
    EXPECT_EQ(pool.commission_bps, 500u);
    EXPECT_EQ(apply(cat("POOLCOMMISSION1|", id(), "|", m, "|500")), "");
    EXPECT_EQ(apply(cat("POOLRENAME1|", id(), "|", upper, "|71")), "");
    EXPECT_EQ(pool.name, "p");
    EXPECT_EQ(apply(cat("POOLRENAME1|", id(), "|", m, "|71")), "");
    EXPECT_EQ(pool.name, "q");
    config.pools.capacity_step_atoms = ~std::uint64_t{0};
    EXPECT_EQ(apply(cat("POOLTOPUP1|", id(), "|", m, "|16")), "pool top-up price overflow");

    // The list order: creation height, then pool id.
    PoolRegistry listed;
    const auto add = [&](std::uint8_t fill, std::uint32_t height) {
        Hash32 h;
        h.fill(fill);
        listed.pools[h] = PoolRecord{"x", m, h, h, 1, 8, height, 0};
    };
    add(0x09, 120);
    add(0x05, 100);
    add(0x01, 120);
    std::vector<std::uint8_t> order;
    for (const PoolRecord* r : sorted_pools(listed)) order.push_back(r->pool_id[0]);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0x05, 0x01, 0x09}));
}

}  // namespace
}  // namespace vove
