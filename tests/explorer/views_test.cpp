// The views against slow, literal versions of their rules kept here: a
// whole-chain output and spend index keyed by outpoint text, rebuilt for
// every transaction, and linear walks for every lookup. Both run over one
// small chain with the shapes that trip views up (a coinbase whose first
// output is no address, non-address outputs, a pool-share-shaped
// transaction, spends within one block, mempool chains).

#include "config/config.h"
#include "explorer/views.h"
#include "ledger/loaded_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "explorer/records.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "ledger/tx_checks.h"
#include "pools/hooks.h"
#include "support/chains.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "written.h"

namespace vove {
namespace {

using nlohmann::json;
using testing::written;

// The decoded records of an output script and the pool share of a
// transaction, as the views write them.
json records_json(const Config& config, const Bytes& script) {
    JsonWriter w(JsonStyle::pretty);
    const OutputRecords records = decode_output_records(config, script);
    w.begin_object();
    put_pool_records(w, records);
    put_infusion_and_name_records(w, records);
    w.end_object();
    return json::parse(w.view());
}

json share_json(const Transaction& tx) {
    JsonWriter w(JsonStyle::pretty);
    write_pool_share(w, parse_pool_share(tx));
    return json::parse(w.view());
}

// ---- the literal versions -------------------------------------------------

struct NaiveOutput {
    std::string txid, block_hash;
    std::optional<std::string> address;
    std::uint32_t vout = 0;
    std::uint64_t value = 0;
    std::uint32_t height = 0;
    bool coinbase = false;
};
struct NaiveSpend {
    std::string txid, block_hash;
    std::uint32_t height = 0;
};
struct NaiveIndex {
    std::map<std::string, NaiveOutput> outputs;
    std::map<std::string, NaiveSpend> spends;
};

std::string op_text(const std::string& txid, std::uint32_t vout) { return txid + ":" + std::to_string(vout); }

std::optional<std::string> naive_address(const std::string& prefix, const Bytes& s) {
    if (s.size() != 25 || s[0] != 0x76 || s[1] != 0xa9 || s[2] != 0x14 || s[23] != 0x88 || s[24] != 0xac)
        return std::nullopt;
    Hash20 h;
    std::copy(s.begin() + 3, s.begin() + 23, h.begin());
    return format_address(Address{prefix, h});
}

NaiveIndex naive_index(const std::string& prefix, const std::vector<Block>& blocks) {
    NaiveIndex ix;
    for (std::uint32_t h = 0; h < blocks.size(); ++h) {
        const std::string bh = hash_to_hex(hash_block_header(blocks[h].header));
        for (std::size_t t = 0; t < blocks[h].transactions.size(); ++t) {
            const Transaction& tx = blocks[h].transactions[t];
            const std::string id = hash_to_hex(compute_txid(tx));
            for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
                ix.outputs[op_text(id, v)] = NaiveOutput{id, bh, naive_address(prefix, tx.outputs[v].script_pubkey),
                                                         v, tx.outputs[v].value, h, t == 0};
            for (const auto& in : tx.inputs) {
                if (in.previous_output.is_null()) continue;
                ix.spends[op_text(hash_to_hex(in.previous_output.txid), in.previous_output.vout)] =
                    NaiveSpend{id, bh, h};
            }
        }
    }
    return ix;
}

json null_or(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

std::uint32_t naive_tip(const std::vector<Block>& blocks) {
    return blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
}

json naive_tx_json(const Config& config, const std::vector<Block>& blocks, const Transaction& tx,
                   std::optional<std::uint32_t> height) {
    const NaiveIndex ix = naive_index(config.network.address_prefix, blocks);
    const std::string id = hash_to_hex(compute_txid(tx));
    json outputs = json::array();
    std::uint64_t sum = 0;
    for (std::uint32_t v = 0; v < tx.outputs.size(); ++v) {
        const TxOut& o = tx.outputs[v];
        json obj = records_json(config, o.script_pubkey);
        obj["vout"] = v;
        obj["value_atoms"] = o.value;
        obj["value_zav"] = amount_to_display_string(o.value);
        obj["address"] = null_or(naive_address(config.network.address_prefix, o.script_pubkey));
        obj["script_pubkey_hex"] = encode_hex(o.script_pubkey);
        const auto sp = ix.spends.find(op_text(id, v));
        obj["spent_by"] = sp == ix.spends.end()
                              ? json(nullptr)
                              : json{{"txid", sp->second.txid}, {"height", sp->second.height},
                                     {"block_hash", sp->second.block_hash}};
        outputs.push_back(obj);
        sum = sum > UINT64_MAX - o.value ? UINT64_MAX : sum + o.value;
    }
    const bool share_form = tx.version == 0x5A415653u && tx.inputs.size() == 1 &&
                            tx.inputs[0].previous_output.is_null() && tx.outputs.empty();
    const bool coinbase_form = tx.version != 0x5A415653u && tx.inputs.size() == 1 &&
                               tx.inputs[0].previous_output.is_null();
    json inputs = json::array();
    for (std::uint32_t i = 0; i < tx.inputs.size(); ++i) {
        const TxIn& in = tx.inputs[i];
        json obj = {{"vin", i}, {"sequence", in.sequence}, {"signature_script_hex", encode_hex(in.signature_script)}};
        if (share_form) {
            obj["coinbase"] = false;
            obj["pool_share"] = share_json(tx);
        } else if (in.previous_output.is_null()) {
            obj["coinbase"] = true;
        } else {
            const std::string prev = op_text(hash_to_hex(in.previous_output.txid), in.previous_output.vout);
            obj["coinbase"] = false;
            obj["previous_output"] = prev;
            obj["prev_txid"] = hash_to_hex(in.previous_output.txid);
            obj["prev_vout"] = in.previous_output.vout;
            const auto it = ix.outputs.find(prev);
            obj["prev_value_atoms"] = it == ix.outputs.end() ? json(nullptr) : json(it->second.value);
            obj["prev_value_zav"] =
                it == ix.outputs.end() ? json(nullptr) : json(amount_to_display_string(it->second.value));
            obj["prev_address"] = it == ix.outputs.end() ? json(nullptr) : null_or(it->second.address);
        }
        inputs.push_back(obj);
    }
    std::optional<std::uint64_t> fee;
    if (!coinbase_form) {
        if (tx.inputs.empty()) {
            fee = 0;
        } else {
            std::uint64_t in_sum = 0;
            bool all = true;
            for (const auto& in : tx.inputs) {
                const auto it = ix.outputs.find(op_text(hash_to_hex(in.previous_output.txid), in.previous_output.vout));
                if (it == ix.outputs.end()) {
                    all = false;
                    continue;
                }
                in_sum = in_sum > UINT64_MAX - it->second.value ? UINT64_MAX : in_sum + it->second.value;
            }
            if (all) fee = in_sum > sum ? in_sum - sum : 0;
        }
    }
    const std::uint32_t t = naive_tip(blocks);
    json conf = nullptr;
    if (height) conf = t >= *height ? t - *height + 1 : 1;
    return json{{"txid", id},
                {"version", tx.version},
                {"locktime", tx.locktime},
                {"coinbase", coinbase_form},
                {"pool_share", share_json(tx)},
                {"height", height ? json(*height) : json(nullptr)},
                {"confirmations", conf},
                {"input_count", tx.inputs.size()},
                {"output_count", tx.outputs.size()},
                {"output_sum_atoms", sum},
                {"output_sum_zav", amount_to_display_string(sum)},
                {"fee_atoms", fee ? json(*fee) : json(nullptr)},
                {"fee_zav", fee ? json(amount_to_display_string(*fee)) : json(nullptr)},
                {"inputs", inputs},
                {"outputs", outputs},
                {"raw_hex", encode_hex(serialize_tx(tx))}};
}

// The one name the fixture registers belongs to `zns_owner`.
json naive_address_view(const Config& config, const ChainState& chain, const std::string& text, Paging paging,
                        const std::string& zns_owner) {
    const Address a = *parse_address(text);
    const Bytes script = build_p2pkh_script(a);
    const NaiveIndex ix = naive_index(config.network.address_prefix, chain.blocks);
    const std::uint32_t tip = naive_tip(chain.blocks);
    std::uint64_t received = 0, spent = 0, balance = 0, immature = 0;
    struct Entry {
        std::int64_t height;  // -1 for the mempool
        std::string txid;
        int kind;
        std::string outpoint;
        json value;
    };
    std::vector<Entry> history, coins;
    for (const auto& [op, o] : ix.outputs) {
        if (o.address != text) continue;
        received += o.value;
        if (const auto sp = ix.spends.find(op); sp != ix.spends.end()) {
            spent += o.value;
            history.push_back({sp->second.height, sp->second.txid, 1, op,
                               json{{"kind", "spent"}, {"height", sp->second.height}, {"txid", sp->second.txid},
                                    {"value_atoms", o.value}, {"value_zav", amount_to_display_string(o.value)},
                                    {"spent_outpoint", op}, {"block_hash", sp->second.block_hash}}});
        } else {
            balance += o.value;
            const std::uint32_t age = tip >= o.height ? tip - o.height : 0;
            if (o.coinbase && age < config.consensus.coinbase_maturity) immature += o.value;
            coins.push_back({o.height, o.txid, 0, op,
                             json{{"outpoint", op}, {"txid", o.txid}, {"vout", o.vout}, {"height", o.height},
                                  {"value_atoms", o.value}, {"value_zav", amount_to_display_string(o.value)},
                                  {"coinbase", o.coinbase},
                                  {"mature", !o.coinbase || age >= config.consensus.coinbase_maturity}}});
        }
        history.push_back({o.height, o.txid, 0, op,
                           json{{"kind", "received"}, {"height", o.height}, {"txid", o.txid}, {"vout", o.vout},
                                {"value_atoms", o.value}, {"value_zav", amount_to_display_string(o.value)},
                                {"block_hash", o.block_hash}, {"coinbase", o.coinbase}}});
    }
    std::vector<Entry> pending;
    for (const auto& tx : chain.mempool)
        for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
            if (tx.outputs[v].script_pubkey == script) {
                const std::string id = hash_to_hex(compute_txid(tx));
                pending.push_back({-1, id, 0, op_text(id, v),
                                   json{{"kind", "mempool_received"}, {"height", nullptr}, {"txid", id}, {"vout", v},
                                        {"value_atoms", tx.outputs[v].value},
                                        {"value_zav", amount_to_display_string(tx.outputs[v].value)}}});
            }
    // Outpoint text sorts like (txid, vout) only for equal-length vouts;
    // the fixture's are all single digits.
    const auto order = [](const Entry& x, const Entry& y) {
        return std::tie(y.height, x.txid, x.kind, x.outpoint) < std::tie(x.height, y.txid, y.kind, y.outpoint);
    };
    std::sort(history.begin(), history.end(), order);
    std::sort(coins.begin(), coins.end(), order);
    history.insert(history.begin(), pending.begin(), pending.end());
    json page = json::array();
    for (std::size_t i = paging.offset; i < history.size() && page.size() < paging.limit; ++i)
        page.push_back(history[i].value);
    json utxos = json::array();
    for (std::size_t i = 0; i < coins.size() && i < 100; ++i) utxos.push_back(coins[i].value);
    const std::uint64_t spendable = balance > immature ? balance - immature : 0;
    return json{{"network", config.network.name}, {"address", text}, {"height", tip},
                {"received_atoms", received}, {"received_zav", amount_to_display_string(received)},
                {"spent_atoms", spent}, {"spent_zav", amount_to_display_string(spent)},
                {"balance_atoms", balance}, {"balance_zav", amount_to_display_string(balance)},
                {"spendable_atoms", spendable}, {"spendable_zav", amount_to_display_string(spendable)},
                {"immature_atoms", immature}, {"immature_zav", amount_to_display_string(immature)},
                {"zns_names", text == zns_owner ? json::array({"alice.zav"}) : json::array()},
                {"utxo_count", coins.size()}, {"utxos", utxos},
                {"history_total", history.size()}, {"limit", paging.limit}, {"offset", paging.offset},
                {"history", page}};
}

json naive_search(const Config& config, const ChainState& chain, const std::string& q) {
    if (auto a = parse_address(q); a && a->prefix == config.network.address_prefix)
        return {{"type", "address"}, {"address", q}};
    if (auto n = parse_unsigned<std::uint64_t>(q); n && *n < chain.blocks.size())
        return {{"type", "block"}, {"height", *n}, {"hash", hash_to_hex(hash_block_header(chain.blocks[*n].header))}};
    const bool hex64 = q.size() == 64 && std::all_of(q.begin(), q.end(), ::isxdigit);
    if (hex64) {
        for (std::uint32_t h = 0; h < chain.blocks.size(); ++h) {
            const std::string bh = hash_to_hex(hash_block_header(chain.blocks[h].header));
            if (bh == q) return {{"type", "block"}, {"height", h}, {"hash", q}};
            for (const auto& tx : chain.blocks[h].transactions)
                if (hash_to_hex(compute_txid(tx)) == q)
                    return {{"type", "tx"}, {"txid", q}, {"height", h}, {"block_hash", bh}};
        }
        for (const auto& tx : chain.mempool)
            if (hash_to_hex(compute_txid(tx)) == q) return {{"type", "tx"}, {"txid", q}, {"status", "mempool"}};
    }
    return {{"type", "not_found"}, {"query", q}};
}

// ---- the fixture ----------------------------------------------------------

struct Fixture {
    Config config;
    ChainState state;
    std::shared_ptr<const ExplorerChain> chain;
    Address payee;
    Address miner;
};

Fixture make_fixture() {
    Fixture f;
    f.config = testing::regtest_config(testing::fresh_dir("explorer-views"));
    f.config.consensus.coinbase_maturity = 3;
    auto sc = SyntheticChain::start(f.config);
    EXPECT_TRUE(sc);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sc->add_block());
    f.miner = sc->miner();
    Hash20 h{};
    h.fill(7);
    f.payee = Address{f.config.network.address_prefix, h};

    // Block 4: a payment, and in the same block a spend of its change.
    const Transaction& cb1 = sc->state().blocks[1].transactions[0];
    auto pay1 = sc->pay(outpoint_of(cb1, 0), f.payee, {150'000'000, 20'000'000}, 1000);
    EXPECT_TRUE(pay1);
    Transaction odd;  // outputs no address: a marker-like text and a short script
    odd.version = 1;
    odd.inputs.push_back(TxIn{outpoint_of(*pay1, 2), {0x01, 0x02}, 0xffffffffu});
    odd.outputs.push_back(TxOut{5, Bytes{'Z', 'N', 'S', '1', '|', 'x'}});
    odd.outputs.push_back(TxOut{7, Bytes{0x76, 0xa9}});
    const auto text_script = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const std::string payee_text = format_address(f.payee);
    odd.outputs.push_back(TxOut{1, text_script("ZNS1|Alice.zav|" + payee_text)});
    odd.outputs.push_back(TxOut{1, text_script("ZAVYOV1|infuse-yov|v1|" + payee_text + "|1")});
    odd.outputs.push_back(
        TxOut{1, text_script("ZAVYOV1|melt-zav|v1|" + payee_text + "|250000000|1000000000000000000")});
    Block b4 = *sc->make_block({*pay1, odd});
    // The coinbase's first output pays no address; a later one does.
    b4.transactions[0].outputs.insert(b4.transactions[0].outputs.begin(), TxOut{0, Bytes{0x6a}});
    EXPECT_TRUE(sc->push(b4));
    // Block 5: a pool-share-shaped transaction and one spending payee coins.
    Transaction share;
    share.version = kPoolShareTxVersion;
    share.inputs.push_back(TxIn{OutPoint::null(), {0xaa}, 0});
    Transaction from_payee;
    from_payee.version = 1;
    from_payee.inputs.push_back(TxIn{outpoint_of(*pay1, 0), {}, 0xffffffffu});
    from_payee.outputs.push_back(TxOut{149'000'000, build_p2pkh_script(f.miner)});
    EXPECT_TRUE(sc->add_block({share, from_payee}));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(sc->add_block());

    // Mempool: a payment from a confirmed coin, one spending its output,
    // and one whose outputs overflow a u64 sum.
    const Transaction& cb2 = sc->state().blocks[2].transactions[0];
    auto pending = sc->pay(outpoint_of(cb2, 0), f.payee, {30'000'000}, 500);
    EXPECT_TRUE(pending);
    Transaction child;
    child.version = 1;
    child.inputs.push_back(TxIn{outpoint_of(*pending, 0), {}, 0xffffffffu});
    child.outputs.push_back(TxOut{29'000'000, build_p2pkh_script(f.payee)});
    Transaction huge;
    huge.version = 1;
    huge.inputs.push_back(TxIn{outpoint_of(cb2, 0), {}, 0xffffffffu});
    huge.outputs.push_back(TxOut{UINT64_MAX - 1, Bytes{0x51}});
    huge.outputs.push_back(TxOut{5, Bytes{0x51}});
    sc->state().mempool = {*pending, child, huge};

    f.state = sc->state();
    f.chain = std::make_shared<ExplorerChain>(std::make_shared<LoadedChain>(testing::loaded(f.state, f.config)), f.config);
    return f;
}

class ViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture_ = new Fixture(make_fixture()); }
    static void TearDownTestSuite() { delete fixture_; }
    static const Fixture& f() { return *fixture_; }
    static inline Fixture* fixture_ = nullptr;
};

// ---- the differential tests -----------------------------------------------

TEST_F(ViewsTest, EveryTransactionMatchesTheLiteralIndex) {
    const auto& blocks = f().state.blocks;
    for (std::uint32_t h = 0; h < blocks.size(); ++h)
        for (const auto& tx : blocks[h].transactions)
            EXPECT_EQ(written(explorer_tx_json, f().config, *f().chain, tx, compute_txid(tx), h),
                      naive_tx_json(f().config, blocks, tx, h))
                << "height " << h;
    for (const auto& tx : f().state.mempool)
        EXPECT_EQ(written(explorer_tx_json, f().config, *f().chain, tx, compute_txid(tx), std::nullopt),
                  naive_tx_json(f().config, blocks, tx, std::nullopt));
}

TEST_F(ViewsTest, EveryAddressAndPageMatchesTheLiteralWalk) {
    std::vector<std::string> texts = {format_address(f().payee), format_address(f().miner)};
    Hash20 h{};
    h.fill(9);
    texts.push_back(format_address(Address{f().config.network.address_prefix, h}));  // never seen
    for (const auto& text : texts)
        for (Paging p : {Paging{25, 0}, Paging{2, 1}, Paging{1, 3}, Paging{100, 50}}) {
            auto got = written(explorer_address, f().config, *f().chain, text, p);
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(*got, naive_address_view(f().config, f().state, text, p, format_address(f().payee))) << text << " " << p.offset;
        }
}

TEST_F(ViewsTest, SearchMatchesTheLiteralWalk) {
    const auto& s = f().state;
    std::vector<std::string> queries = {"0", "+3", "7", "8", "007", "-1", "18446744073709551616",
                                        std::string(64, '1'), hash_to_hex(hash_block_header(s.blocks[5].header)),
                                        hash_to_hex(compute_txid(s.blocks[4].transactions[1])),
                                        hash_to_hex(compute_txid(s.blocks[0].transactions[0])),
                                        hash_to_hex(compute_txid(s.mempool[1])), format_address(f().payee),
                                        "zz1" + std::string(48, '0')};
    std::string upper = hash_to_hex(hash_block_header(s.blocks[2].header));
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    queries.push_back(upper);
    queries.push_back(upper.substr(1));
    for (const auto& q : queries) {
        auto got = written(explorer_search, f().config, *f().chain, q);
        ASSERT_TRUE(got) << q;
        EXPECT_EQ(*got, naive_search(f().config, s, q)) << q;
    }
}

// ---- the traps, spelled out -----------------------------------------------

TEST_F(ViewsTest, TransactionShapes) {
    const auto& blocks = f().state.blocks;
    const Config& c = f().config;
    const auto view = [&](const Transaction& tx, std::optional<std::uint32_t> h) {
        return written(explorer_tx_json, c, *f().chain, tx, compute_txid(tx), h);
    };
    const json coinbase = view(blocks[4].transactions[0], 4);
    EXPECT_TRUE(coinbase["coinbase"].get<bool>());
    EXPECT_TRUE(coinbase["fee_atoms"].is_null());
    EXPECT_FALSE(coinbase["inputs"][0].contains("prev_value_atoms"));

    const json share = view(blocks[5].transactions[1], 5);
    EXPECT_FALSE(share["coinbase"].get<bool>());
    EXPECT_FALSE(share["inputs"][0]["coinbase"].get<bool>());
    EXPECT_TRUE(share["inputs"][0].contains("pool_share"));
    EXPECT_TRUE(share["fee_atoms"].is_null());
    EXPECT_EQ(share["output_sum_zav"], "0");

    // Unsigned spend of a known coin: its fee is inputs minus outputs.
    const json odd = view(blocks[4].transactions[2], 4);
    const std::uint64_t change = blocks[4].transactions[1].outputs[2].value;
    EXPECT_EQ(odd["fee_atoms"], change - 15);
    EXPECT_TRUE(odd["outputs"][0]["address"].is_null());
    EXPECT_EQ(odd["outputs"][0]["script_pubkey_hex"], "5a4e53317c78");
    // The change output of pay1 is spent in its own block.
    const json pay = view(blocks[4].transactions[1], 4);
    EXPECT_EQ(pay["outputs"][2]["spent_by"]["height"], 4);
    EXPECT_EQ(pay["confirmations"], 4);

    const auto& mempool = f().state.mempool;
    const json child = view(mempool[1], std::nullopt);
    EXPECT_TRUE(child["fee_atoms"].is_null());
    EXPECT_TRUE(child["inputs"][0]["prev_value_atoms"].is_null());
    EXPECT_TRUE(child["confirmations"].is_null());
    const json huge = view(mempool[2], std::nullopt);
    EXPECT_EQ(huge["output_sum_atoms"], UINT64_MAX);
    EXPECT_EQ(huge["fee_atoms"], 0);
}

TEST_F(ViewsTest, BlockViews) {
    const Config& c = f().config;
    const auto& chain = *f().chain;
    const auto count = f().state.blocks.size();
    const auto hash_at = [&](std::uint32_t h) { return hash_to_hex(chain.block_hash(h)); };
    struct Case {
        std::string id;
        std::optional<std::uint32_t> height;
    };
    std::string upper = hash_at(3);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    const Case cases[] = {{"0", 0}, {"+5", 5}, {"007", 7}, {hash_at(6), 6}, {"-5", {}}, {"5a", {}}, {"+", {}},
                          {"", {}}, {std::to_string(count), {}}, {std::string(64, '9'), {}}, {upper, {}}};
    for (const auto& cs : cases) {
        auto got = written(explorer_block, c, chain, cs.id);
        if (!cs.height) {
            ASSERT_FALSE(got) << cs.id;
            EXPECT_EQ(got.error().message(), "block not found");
            continue;
        }
        ASSERT_TRUE(got) << cs.id;
        EXPECT_EQ((*got)["height"], *cs.height);
        EXPECT_EQ((*got)["hash"], hash_at(*cs.height));
    }
    const json tip = *written(explorer_block, c, chain, std::to_string(count - 1));
    EXPECT_TRUE(tip["next"].is_null());
    EXPECT_EQ(tip["confirmations"], 1);
    const json genesis = *written(explorer_block, c, chain, "0");
    EXPECT_TRUE(genesis["prev"].is_null());
    EXPECT_EQ(genesis["confirmations"], count);
    EXPECT_EQ(genesis["next"], hash_at(1));

    const json b4 = written(block_summary_json, chain, 4);
    EXPECT_EQ(b4["miner_address"], "unknown");
    EXPECT_FALSE(b4["pool_block"].get<bool>());
    EXPECT_EQ(b4["bits"].get<std::string>().size(), 10u);
    EXPECT_EQ(written(block_summary_json, chain, 1)["miner_address"], format_address(f().miner));

    const auto heights = [&](Paging p) {
        std::vector<std::uint32_t> out;
        const json list = written(explorer_blocks, c, chain, p);
        for (const auto& b : list["blocks"]) out.push_back(b["height"]);
        return out;
    };
    EXPECT_EQ(heights({3, 0}), (std::vector<std::uint32_t>{7, 6, 5}));
    EXPECT_EQ(heights({100, 6}), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_TRUE(heights(Paging{25, count}).empty());
    EXPECT_EQ(written(explorer_blocks, c, chain, Paging{25, count})["total"], count);
}

TEST_F(ViewsTest, AddressSumsAndMaturity) {
    const Config& c = f().config;
    auto payee = written(explorer_address, c, *f().chain, format_address(f().payee), Paging{});
    ASSERT_TRUE(payee);
    EXPECT_EQ((*payee)["received_atoms"], 170'000'000);
    EXPECT_EQ((*payee)["spent_atoms"], 150'000'000);
    EXPECT_EQ((*payee)["balance_atoms"], 20'000'000);
    // Two mempool payments lead the history and change no sum.
    EXPECT_EQ((*payee)["history"][0]["kind"], "mempool_received");
    EXPECT_EQ((*payee)["history"][1]["kind"], "mempool_received");
    EXPECT_EQ((*payee)["history_total"], 5);

    // Tip 7, maturity 3: coinbases of blocks 5..7 are immature.
    auto miner = written(explorer_address, c, *f().chain, format_address(f().miner), Paging{});
    ASSERT_TRUE(miner);
    std::uint64_t immature = 0;
    for (const auto& coin : (*miner)["utxos"])
        if (!coin["mature"].get<bool>()) immature += coin["value_atoms"].get<std::uint64_t>();
    EXPECT_EQ((*miner)["immature_atoms"], immature);
    EXPECT_GT(immature, 0u);

    std::string upper = format_address(f().payee);  // the prefix kept, the hex in capitals
    for (std::size_t i = c.network.address_prefix.size(); i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    auto typed = written(explorer_address, c, *f().chain, upper, Paging{});
    ASSERT_TRUE(typed) << typed.error().display();
    EXPECT_EQ((*typed)["address"], upper);
    EXPECT_EQ((*typed)["received_atoms"], 0);
    EXPECT_EQ((*typed)["history_total"], 2);  // only the mempool, matched by script

    const std::pair<std::string, std::string> refused[] = {
        {"nothing", "address missing separator"},
        {format_address(Address{"xy", f().payee.hash160}), "address prefix mismatch"},
    };
    for (const auto& [text, message] : refused) {
        auto r = written(explorer_address, c, *f().chain, text, Paging{});
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), message);
    }
}

TEST_F(ViewsTest, RecordsAndNames) {
    const Config& c = f().config;
    const Transaction& odd = f().state.blocks[4].transactions[2];
    const json tx = written(explorer_tx_json, c, *f().chain, odd, compute_txid(odd), 4);
    const std::string payee = format_address(f().payee);
    const json& outs = tx["outputs"];
    EXPECT_TRUE(outs[0]["zns_registration"].is_null());  // "ZNS1|x": too few fields
    EXPECT_EQ(outs[2]["zns_registration"], (json{{"name", "alice.zav"}, {"address", payee}}));
    EXPECT_TRUE(outs[2]["zav_yov_infusion"].is_null());
    EXPECT_EQ(outs[3]["zav_yov_infusion"],
              (json{{"kind", "infuse_yov_into_zav"}, {"from", payee}, {"amount_units", "1"},
                    {"amount_yov", outs[3]["zav_yov_infusion"]["amount_yov"]}}));
    EXPECT_EQ(outs[4]["zav_yov_infusion"]["min_yov_units"], "1000000000000000000");
    EXPECT_EQ(outs[4]["zav_yov_infusion"]["min_yov"], "1");
    EXPECT_EQ(outs[4]["zav_yov_infusion"]["zav"], "2.5");
    for (const char* key : {"pool_create", "pool_top_up", "pool_commission", "pool_rename"})
        EXPECT_TRUE(outs[2][key].is_null()) << key;

    auto list = written(explorer_names, c, *f().chain, Paging{});
    ASSERT_TRUE(list);
    const auto reserved = reserved_zns_names(c);
    ASSERT_TRUE(reserved);
    ASSERT_EQ((*list)["total"], reserved->size() + 1);
    std::vector<std::string> order;
    for (const auto& entry : (*list)["names"]) {
        order.push_back(entry["name"]);
        if (entry["name"] == "alice.zav") {
            EXPECT_EQ(entry["height"], 4);
            EXPECT_EQ(entry["txid"], hash_to_hex(compute_txid(odd)));
        } else {
            EXPECT_EQ(entry["txid"], std::string(64, '0'));  // reserved
            EXPECT_EQ(entry["price_atoms"], 0);
        }
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ((*written(explorer_names, c, *f().chain, Paging{25, order.size()}))["names"], json::array());

    const json alice = *written(explorer_name, c, *f().chain, " ALICE ");
    EXPECT_TRUE(alice["found"].get<bool>());
    EXPECT_EQ(alice["name"], "alice.zav");
    EXPECT_EQ(alice["address"], payee);
    const json free = *written(explorer_name, c, *f().chain, "bob.ZAV");
    EXPECT_FALSE(free["found"].get<bool>());
    EXPECT_EQ(free["name"], "bob.zav");
    EXPECT_TRUE(free["available_after_activation"].get<bool>());
    EXPECT_EQ(free["price_atoms"], *zns_price(c.zns, "bob.zav"));
    EXPECT_EQ(written(explorer_name, c, *f().chain, "").error().message(), "ZNS name is empty");

    const json found = *written(explorer_search, c, *f().chain, "ALICE.ZAV");
    EXPECT_EQ(found["type"], "zns");
    EXPECT_EQ(found["name"], "alice.zav");
    EXPECT_EQ((*written(explorer_address, c, *f().chain, payee, Paging{}))["zns_names"], json::array({"alice.zav"}));

    EXPECT_EQ((*explorer_pools(c, *f().chain, Paging{}))["total"], 0);
    EXPECT_EQ(explorer_pool(c, *f().chain, std::string(63, 'a')).error().message(), "Odd number of digits");
    EXPECT_EQ(explorer_pool(c, *f().chain, std::string(62, 'a')).error().message(), "expected 32-byte hash");
    EXPECT_EQ(explorer_pool(c, *f().chain, std::string(64, 'a')).error().message(), "pool not found");
}

TEST_F(ViewsTest, TxLookupAndSummary) {
    const Config& c = f().config;
    const auto& s = f().state;
    const std::string confirmed = hash_to_hex(compute_txid(s.blocks[4].transactions[1]));
    auto tx = written(explorer_tx, c, *f().chain, confirmed);
    ASSERT_TRUE(tx);
    EXPECT_EQ((*tx)["status"], "confirmed");
    EXPECT_EQ((*tx)["confirmations"], 4);
    auto pending = written(explorer_tx, c, *f().chain, hash_to_hex(compute_txid(s.mempool[0])));
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)["status"], "mempool");
    EXPECT_EQ((*pending)["confirmations"], 0);
    EXPECT_TRUE((*pending)["tx"]["confirmations"].is_null());
    std::string upper = confirmed;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(written(explorer_tx, c, *f().chain, upper).error().message(), "transaction not found");

    const json summary = written(explorer_summary, c, *f().chain, PeerCounts{0, 0});
    EXPECT_EQ(summary["height"], 7);
    EXPECT_EQ(summary["best_blocks"].size(), 8u);
    EXPECT_EQ(summary["best_blocks"][0]["height"], 7);
    EXPECT_EQ(summary["mempooltx"], 3);
    EXPECT_EQ(summary["utxo_count"], s.utxos.size());
    std::uint64_t txs = 0;
    for (const auto& b : s.blocks) txs += b.transactions.size();
    EXPECT_EQ(summary["confirmed_txs"], txs);
    EXPECT_EQ(summary["peer_snapshot"], (json{{"known_peers", 0}, {"reachable_peers", 0}}));
    EXPECT_EQ(summary["zav_yov_infusion"]["activation_height"], 4294967295u);
    EXPECT_FALSE(summary["zav_yov_infusion"]["active_next_block"].get<bool>());
    EXPECT_NE(summary["total_work_hex"], "0");
    EXPECT_TRUE(written(explorer_summary, c, *f().chain, std::nullopt)["peer_snapshot"].is_null());

    EXPECT_EQ(written(explorer_search, c, *f().chain, "").error().message(), "empty search query");
    EXPECT_EQ(written(explorer_search, c, *f().chain, "Bad_Name.ZAV").error().message(),
              "ZNS accepts only latin letters a-z and digits 0-9");
    EXPECT_EQ((*written(explorer_search, c, *f().chain, "FREE.ZAV"))["type"], "not_found");
}

}  // namespace
}  // namespace vove
