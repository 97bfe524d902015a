// The name commands end to end through the built executable: price without a
// chain, the reserved names of a fresh directory, a registration mined and
// resolved, a second one on other coins while the first waits, and payments
// to names.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "support/run_vove.h"

namespace vove {
namespace {

using testing::RunResult;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";
constexpr const char* kProtocol = "rzav10fd621daa3e55d2746efe946c7e9aaff9fea5243a237e0fe";

class ZnsBinary : public testing::RegtestBinaryTest {
protected:
    PersistedChainState chain() const { return parse_chain_json(data("chain.json")).value(); }

    static std::string field(const std::string& out, const std::string& key) {
        return testing::pretty_field(out, key);
    }
};

TEST_F(ZnsBinary, PriceAndReservedNamesOfAFreshDirectory) {
    const RunResult price = vove("zns-price ' Bob.ZAV. '");
    ASSERT_EQ(price.status, 0) << price.err;
    EXPECT_EQ(price.out, std::string("{\n  \"activation_height\": 1,\n  \"marker_atoms\": 1,\n"
                                     "  \"name\": \"bob.zav\",\n  \"price_atoms\": 190000000,\n"
                                     "  \"price_zav\": \"1.9\",\n  \"protocol_address\": \"") +
                             kProtocol + "\",\n  \"protocol_name\": \"zns.zav\"\n}\n");
    EXPECT_EQ(data("chain.json"), "(absent)");

    const RunResult list = vove("zns-list");
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string zero(64, '0');
    EXPECT_EQ(list.out,
              "{\n  \"count\": 2,\n  \"height\": 0,\n  \"names\": [\n"
              "    {\n      \"address\": \"rzav13e0e7a51dbdb958303b8f45bc0fb1b0bae99baeb9b6705b4\",\n"
              "      \"height\": 0,\n      \"name\": \"pools.zav\",\n      \"price_zav\": \"0\",\n"
              "      \"txid\": \"" + zero + "\"\n    },\n"
              "    {\n      \"address\": \"" + std::string(kProtocol) + "\",\n"
              "      \"height\": 0,\n      \"name\": \"zns.zav\",\n      \"price_zav\": \"0\",\n"
              "      \"txid\": \"" + zero + "\"\n    }\n  ],\n  \"network\": \"regtest\"\n}\n");

    const RunResult unknown = vove("zns-resolve Nobody");
    EXPECT_EQ(unknown.out, "{\n  \"found\": false,\n  \"name\": \"nobody.zav\"\n}\n");
    EXPECT_EQ(vove("zns-resolve bad-name").err, "error: ZNS accepts only latin letters a-z and digits 0-9\n");
    EXPECT_EQ(vove("zns-register bob").err,
              "error: wallet empty; pass target-address or create a wallet key\n");
    EXPECT_EQ(vove("zns-price").err, "error: usage: zns-price <name.zav>\n");
}

TEST_F(ZnsBinary, RegisterMineResolveAndPayAName) {
    const RunResult made = vove("wallet-new", kOptIn);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string a = made.out.substr(9, made.out.find('\n') - 9);  // "address: A"
    ASSERT_EQ(vove("mine 3").status, 0);  // two coinbases mature at once

    // The target of another network is refused before anything is built.
    const std::string before = data("chain.json");
    const Address own = parse_address(a).value();
    EXPECT_EQ(vove("zns-register bob " + format_address(Address{"zav", own.hash160})).err,
              "error: address prefix mismatch\n");
    EXPECT_EQ(data("chain.json"), before);

    const RunResult first = vove("zns-register Bob");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(field(first.out, "name"), "bob.zav");
    EXPECT_EQ(field(first.out, "price_zav"), "1.9");
    EXPECT_EQ(field(first.out, "local_mempooltx"), "1");
    EXPECT_EQ(field(first.out, "relayed_to_peers"), "0");
    EXPECT_EQ(field(first.out, "target_address"), a);
    {
        const PersistedChainState state = chain();
        ASSERT_EQ(state.mempool.size(), 1u);
        const Transaction& tx = state.mempool[0];
        ASSERT_EQ(tx.inputs.size(), 1u);  // one 5 ZAV coinbase coin
        ASSERT_GE(tx.outputs.size(), 2u);
        EXPECT_EQ(tx.outputs[0], (TxOut{95'000'000, build_p2pkh_script(parse_address(kProtocol).value())}));
        const std::string marker = "ZNS1|bob.zav|" + a;
        EXPECT_EQ(tx.outputs[1], (TxOut{1, Bytes(marker.begin(), marker.end())}));
        std::uint64_t out_sum = 0;
        for (const TxOut& o : tx.outputs) out_sum += o.value;
        EXPECT_EQ(500'000'000 - out_sum, 95'001'000u);  // the miner's half and the fee
        EXPECT_EQ(hash_to_hex(compute_txid(tx)), field(first.out, "txid"));
    }

    // A second registration while the first waits spends the other coin.
    const RunResult second = vove("zns-register bob");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(field(second.out, "local_mempooltx"), "2");

    ASSERT_EQ(vove("mine 1").status, 0);
    EXPECT_TRUE(chain().mempool.empty());
    const std::string winner = std::min(field(first.out, "txid"), field(second.out, "txid"));
    const RunResult resolved = vove("zns-resolve BOB");
    EXPECT_EQ(field(resolved.out, "found"), "true");
    EXPECT_EQ(field(resolved.out, "txid"), winner);
    EXPECT_EQ(field(resolved.out, "height"), "4");
    const std::string files = data("chain.json") + data("wallet-pending-txs.json");
    EXPECT_EQ(vove("zns-register bob.zav").err, "error: ZNS name already registered\n");
    EXPECT_EQ(data("chain.json") + data("wallet-pending-txs.json"), files);  // a refusal changes nothing

    // Names as payment recipients.
    ASSERT_EQ(vove("send bob.zav 0.5").status, 0);
    const PersistedChainState paid = chain();
    ASSERT_EQ(paid.mempool.size(), 1u);
    EXPECT_EQ(paid.mempool[0].outputs[0], (TxOut{50'000'000, build_p2pkh_script(own)}));
    EXPECT_EQ(vove("send nobody.zav 1").err, "error: ZNS name not found: nobody.zav\n");
    EXPECT_EQ(vove("send bad_name.zav 1").err,
              "error: ZNS accepts only latin letters a-z and digits 0-9\n");

    // Owners as typed.
    EXPECT_EQ(field(vove("zns-list " + a).out, "count"), "1");
    EXPECT_NE(vove("zns-list " + a).out.find("\"name\": \"bob.zav\""), std::string::npos);
    EXPECT_EQ(field(vove("zns-list ' " + a + "'").out, "count"), "0");
}

}  // namespace
}  // namespace vove
