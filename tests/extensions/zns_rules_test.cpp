// The name service's pure rules: price, marker record, and the rule every
// registering transaction passes, on the shipped regtest configuration.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/fee_rules.h"
#include "extensions/zns_marker.h"
#include "extensions/zns_name.h"
#include "extensions/zns_registry.h"
#include "ledger/address.h"
#include "lib/features.h"
#include "support/regtest.h"

namespace vove {
namespace {

using testing::regtest_config;

Config shipped() { return regtest_config("/nonexistent-zns-test"); }

Address address_with(const std::string& prefix, std::uint8_t tag) {
    Hash20 h{};
    h.fill(tag);
    return Address{prefix, h};
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TxOut marker(std::string_view name, const std::string& owner, std::uint64_t value = 1) {
    return TxOut{value, text_bytes(cat("ZNS1|", name, "|", owner))};
}

TEST(ZnsPrice, ShortLabelsCostMore) {
    ZnsSettings zns = shipped().zns;
    EXPECT_EQ(zns_price(zns, " Bob.ZAV. ").value(), 190'000'000u);
    // A name already canonical is priced alike, and a canonical-looking one
    // that breaks the name rule still fails it.
    EXPECT_EQ(zns_price(zns, "bob.zav").value(), 190'000'000u);
    EXPECT_EQ(zns_price(zns, std::string(33, 'z') + ".zav").error().display(), "ZNS label too long; max 32 chars");
    EXPECT_EQ(zns_price(zns, ".zav").error().display(), "ZNS name is empty");

    zns.base_registration_atoms = 100;
    zns.price_coefficient_atoms = 10;
    EXPECT_EQ(zns_price(zns, "a").value(), 10'340u);
    EXPECT_EQ(zns_price(zns, std::string(32, 'z')).value(), 110u);

    const struct {
        std::uint64_t base, coefficient;
        std::string name, message;
    } bad[] = {
        {0, UINT64_MAX / 2, "a", "ZNS price overflow"},       // t * coefficient
        {0, UINT64_MAX / 40, "a", "ZNS price overflow"},      // (t * coefficient) * t
        {UINT64_MAX, 1, std::string(32, 'a'), "ZNS price overflow"},  // base + 1
        {0, 0, "a-b", "ZNS accepts only latin letters a-z and digits 0-9"},
    };
    for (const auto& c : bad) {
        zns.base_registration_atoms = c.base;
        zns.price_coefficient_atoms = c.coefficient;
        const auto price = zns_price(zns, c.name);
        ASSERT_FALSE(price) << c.name;
        EXPECT_EQ(price.error().display(), c.message);
    }
}

TEST(ZnsMarker, ParsesOnlyWellFormedRecords) {
    const Config config = shipped();
    const std::string owner = format_address(address_with("rzav", 3));
    const std::string foreign = format_address(address_with("zav", 3));
    const struct {
        std::string script;
        std::optional<ZnsRegistration> parsed;
    } cases[] = {
        {"ZNS1|alice|" + owner, ZnsRegistration{"alice.zav", owner}},
        {"ZNS1| Alice.ZAV. |  " + owner + "\t", ZnsRegistration{"alice.zav", owner}},
        {"ZNS1|alice|" + owner + "|", std::nullopt},  // a fourth, empty field
        {"ZNS1|alice", std::nullopt},
        {"ZNS1|", std::nullopt},
        {"ZNS1|alice|" + foreign, std::nullopt},      // another network
        {"ZNS1|bad-name|" + owner, std::nullopt},
        {"ZNS1|al\xff" "ce|" + owner, std::nullopt},  // not UTF-8
        {"zns1|alice|" + owner, std::nullopt},
        {"ZNS2|alice|" + owner, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_zns_marker(text_bytes(c.script), config), c.parsed) << c.script;

    const TxOut outs[] = {TxOut{5, text_bytes("hello")}, marker("Bob", owner, 7),
                          marker("x-y", owner), marker("carol.zav", owner, 1)};
    const auto found = collect_zns_registrations(outs, config);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (ZnsMarkerEntry{{"bob.zav", owner}, 1, 7}));
    EXPECT_EQ(found[1], (ZnsMarkerEntry{{"carol.zav", owner}, 3, 1}));
}

// A registration of `name` paying `paid` to the protocol, spending one coin.
Transaction registration(const Config& config, std::string_view name, std::uint64_t paid) {
    Transaction tx;
    tx.version = 1;
    OutPoint spent;
    spent.txid[0] = 9;
    tx.inputs.push_back(TxIn{spent, {}, 0xffffffffu});
    tx.outputs.push_back(
        TxOut{paid, build_p2pkh_script(*parse_address(config.zns.protocol_address))});
    tx.outputs.push_back(marker(name, format_address(address_with("rzav", 3))));
    return tx;
}

TEST(ZnsRegistrations, EachRuleInOrder) {
    const Config base = shipped();  // split from block 1; "bob.zav" costs 1.9 ZAV
    ZnsNames registered;
    NameRecord carol;
    carol.name = "carol.zav";
    registered.insert(carol);

    struct Case {
        std::string what;
        std::function<void(Config&, Transaction&, std::uint32_t&, SeenZnsNames&)> change;
        std::string message;  // empty: passes
    };
    const std::string owner = format_address(address_with("rzav", 3));
    const Case cases[] = {
        {"half the price from the split height", [](auto&...) {}, ""},
        {"no marker", [](Config&, Transaction& tx, auto&...) { tx.outputs.pop_back(); }, ""},
        {"before activation",
         [](Config& c, Transaction&, std::uint32_t&, SeenZnsNames&) { c.zns.activation_height = 11; },
         "ZNS transaction before activation height 11"},
        {"service off",
         [](Config& c, auto&...) { c.zns.enabled = false; },
         "ZNS transaction before activation height 1"},
        {"coinbase",
         [](Config&, Transaction& tx, auto&...) { tx.inputs[0].previous_output = OutPoint::null(); },
         "coinbase cannot register ZNS names"},
        {"two names",
         [&](Config&, Transaction& tx, auto&...) { tx.outputs.push_back(marker("dave", owner)); },
         "a transaction may register exactly one ZNS name"},
        {"marker value",
         [](Config&, Transaction& tx, auto&...) { tx.outputs[1].value = 2; },
         "ZNS marker output must be exactly 1 atom(s)"},
        {"registered",
         [&](Config&, Transaction& tx, auto&...) { tx.outputs[1] = marker("CAROL", owner); },
         "ZNS name already registered: carol.zav"},
        {"reserved",
         [&](Config&, Transaction& tx, auto&...) { tx.outputs[1] = marker("pools", owner); },
         "ZNS name already registered: pools.zav"},
        {"seen in the block",
         [](Config&, Transaction&, std::uint32_t&, SeenZnsNames& seen) { seen.insert("bob.zav"); },
         "duplicate ZNS name in block: bob.zav"},
        {"price",
         [](Config& c, auto&...) { c.zns.price_coefficient_atoms = UINT64_MAX / 2; },
         "ZNS price overflow"},
        {"treasury prefix",
         [](Config& c, auto&...) { c.zns.protocol_address = format_address(address_with("zav", 1)); },
         "address prefix mismatch"},
        {"treasury text",
         [](Config& c, auto&...) { c.zns.protocol_address = "nope"; },
         "address missing separator"},
        {"underpaid",
         [](Config&, Transaction& tx, auto&...) { tx.outputs[0].value = 94'999'999; },
         "ZNS underpayment for bob.zav: need 0.95 ZAV to protocol, paid 0.94999999 ZAV"},
        {"full price before the split",
         [](Config& c, auto&...) { c.zns.miner_split_activation_height = 6; },
         "ZNS underpayment for bob.zav: need 1.9 ZAV to protocol, paid 0.95 ZAV"},
        {"price beyond the money limit",
         [](Config& c, auto&...) { c.zns.base_registration_atoms = 5'000'000'000'000'000; },
         "amount exceeds MAX_MONEY"},
    };
    for (const Case& c : cases) {
        Config config = base;
        Transaction tx = registration(config, "Bob", 95'000'000);
        std::uint32_t height = 5;
        SeenZnsNames seen;
        c.change(config, tx, height, seen);
        const auto registry = build_name_registry(config, registered);
        ASSERT_TRUE(registry) << c.what;
        const auto checked = validate_zns_registrations(tx, height, *registry, seen, config);
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error().display();
        } else {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error().display(), c.message) << c.what;
        }
    }
}

TEST(ZnsRegistrations, NameIsSeenBeforePriceAndPayment) {
    const Config config = shipped();
    const ZnsNames none;
    const auto registry = build_name_registry(config, none).value();
    SeenZnsNames seen;
    // Underpaid: refused, yet the name is taken for the rest of the block.
    EXPECT_FALSE(validate_zns_registrations(registration(config, "bob", 1), 5, registry, seen, config));
    EXPECT_TRUE(seen.contains("bob.zav"));
    const auto again = validate_zns_registrations(registration(config, "BOB.zav", 95'000'000), 5,
                                                  registry, seen, config);
    EXPECT_EQ(again.error().display(), "duplicate ZNS name in block: bob.zav");
}

TEST(ZnsMinerFeeSplit, MinerGetsTheRoundedUpHalfFromTheSplitHeight) {
    Config config = shipped();
    config.zns.base_registration_atoms = 1001;
    config.zns.price_coefficient_atoms = 0;
    config.zns.miner_split_activation_height = 10;
    const std::string owner = format_address(address_with("rzav", 3));
    const TxOut outs[] = {marker("bob", owner), TxOut{1, {}}, marker("carol", owner, 5)};
    EXPECT_EQ(zns_miner_fee_split(config, outs, 10).value(), 1002u);
    EXPECT_EQ(zns_miner_fee_split(config, outs, 9).value(), 0u);
    config.zns.enabled = false;
    EXPECT_EQ(zns_miner_fee_split(config, outs, 10).value(), 0u);

    // A price that cannot be computed fails before the split height too.
    config.zns.price_coefficient_atoms = UINT64_MAX / 2;
    EXPECT_EQ(zns_miner_fee_split(config, outs, 1).error().display(), "ZNS price overflow");
    config.zns.price_coefficient_atoms = 0;
    config.zns.enabled = true;
    config.zns.base_registration_atoms = UINT64_MAX;
    EXPECT_EQ(zns_miner_fee_split(config, outs, 10).error().display(), "ZNS miner split fee overflow");
}

TEST(ZnsRegistry, ReservedNamesFollowTheConfiguration) {
    Config config = shipped();
    const ZnsNames none;
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& r : build_name_registry(config, none).value().sorted_records())
            out.push_back(r.name + "=" + r.address);
        return out;
    };
    const std::string zns = "zns.zav=" + config.zns.protocol_address;
    const std::string pools = "pools.zav=" + config.pools.protocol_address;
    EXPECT_EQ(names(), (std::vector<std::string>{pools, zns}));

    config.pools.protocol_name = "bad name";  // reserves nothing more, no error
    EXPECT_EQ(names(), (std::vector<std::string>{zns}));
    config.pools.protocol_name = "ZNS";  // the same name stays the service's
    EXPECT_EQ(names(), (std::vector<std::string>{zns}));
    config.pools.protocol_name = "pools";
    config.pools.protocol_address = " ";
    EXPECT_EQ(names(), (std::vector<std::string>{zns}));

    config.zns.protocol_name = "...";
    EXPECT_EQ(build_name_registry(config, none).error().display(), "ZNS name is empty");
    config.zns.enabled = false;
    EXPECT_TRUE(names().empty());
}

// A fold step that fails leaves the fold as it was (connecting a block keeps
// no copy to roll back to): here the second name's price overflows after the
// first has been read.
TEST(ZnsRegistry, AFailedFoldStepChangesNothing) {
    Config config = shipped();
    config.zns.base_registration_atoms = 0;
    config.zns.price_coefficient_atoms = UINT64_MAX / 40;
    const std::string owner = format_address(address_with(config.network.address_prefix, 9));
    Block block;
    block.transactions.resize(3);
    block.transactions[1].inputs.resize(1);
    block.transactions[1].outputs.push_back(marker(std::string(32, 'z'), owner));
    block.transactions[2] = block.transactions[1];
    block.transactions[2].outputs[0] = marker("a", owner);

    ZnsNames names;
    EXPECT_EQ(fold_zns_block(names, block, 5, config).error().display(), "ZNS price overflow");
    EXPECT_TRUE(names.empty());

    Block genesis;
    FeatureState features = initial_feature_state(genesis, feature_hooks());
    const FeatureState before = features;
    const UtxoMap utxos;
    const std::vector<Block> below(5);
    const auto advanced = advance_feature_state(features, block, ChainBefore{below, before, utxos, 5},
                                                feature_hooks(), config);
    ASSERT_FALSE(advanced);
    EXPECT_TRUE(features == before);
}

// The index against a plain map, through growth, a block's worth of
// registrations taken back, and registrations after that.
TEST(ZnsNamesIndex, AgreesWithAMap) {
    ZnsNames names;
    std::map<std::string, NameRecord> expected;
    const auto record = [](std::size_t i) {
        NameRecord r;
        r.name = "n" + std::to_string(i) + ".zav";
        r.height = static_cast<std::uint32_t>(i);
        return r;
    };
    const auto agree = [&](std::size_t probes) {
        ASSERT_EQ(names.size(), expected.size());
        for (std::size_t i = 0; i < probes; ++i) {
            const NameRecord* found = names.find(record(i).name);
            const auto it = expected.find(record(i).name);
            ASSERT_EQ(found != nullptr, it != expected.end()) << i;
            if (found) {
                EXPECT_EQ(*found, it->second);
            }
        }
    };
    for (std::size_t i = 0; i < 1000; ++i) {
        EXPECT_TRUE(names.insert(record(i)));
        expected.emplace(record(i).name, record(i));
    }
    NameRecord again = record(7);
    again.height = 99;
    EXPECT_FALSE(names.insert(again));  // the first registration stays
    agree(1200);

    names.truncate(600);
    for (std::size_t i = 600; i < 1000; ++i) expected.erase(record(i).name);
    agree(1200);

    for (std::size_t i = 900; i < 1100; ++i) {
        EXPECT_TRUE(names.insert(record(i)));
        expected.emplace(record(i).name, record(i));
    }
    agree(1200);

    ZnsNames reordered;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) reordered.insert(it->second);
    EXPECT_TRUE(reordered == names);
    reordered.truncate(reordered.size() - 1);
    EXPECT_FALSE(reordered == names);
}

}  // namespace
}  // namespace vove
