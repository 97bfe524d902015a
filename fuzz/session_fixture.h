#pragma once
// The small chain the session harness runs every input against, and one
// valid line of every peer message for it. The harness splices these lines
// into its inputs, and `session_seeds` writes them as the seed corpus, so
// both come from the real encoders and fit the same chain. Beside them it
// holds what an input picks by index or name and no seed holds: a pool of
// signed transactions (two spends of one coin among them) and floods of
// peer records and addresses past the registry's and the book's caps.
//
//   Config config = session_config(dir);
//   SessionFixture fixture = make_session_fixture(config);
//   // fixture.chain_json: chain.json of 12 blocks above genesis, one payment waiting

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/config_checks.h"
#include "config/config.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "pools/records.h"
#include "util/text.h"
#include "asset_rule_blocks.h"
#include "chain_forks.h"
#include "claim_fixtures.h"
#include "driver.h"
#include "fixture_chain.h"
#include "peer_floods.h"
#include "pool_rule_blocks.h"
#include "rule_blocks.h"

#ifndef VOVE_FUZZ_SOURCE_DIR
#define VOVE_FUZZ_SOURCE_DIR "."
#endif

namespace vove::fuzz {

// The address the harness's peer connects from; a configured bootnode, so
// its chain segments may replace a tip of equal height.
inline constexpr const char* kSessionPeer = "127.0.0.1:18555";
inline constexpr std::size_t kFixtureBlocks = 12;
// Coinbases are spendable two blocks on: the newest block's is immature for
// the mempool, so a transaction spending it is one the node must refuse.
inline constexpr std::uint32_t kFixtureCoinbaseMaturity = 2;

// The shipped regtest configuration on `data_dir`, with every relay off
// (`p2p.enabled` false makes each relay a no-op, so nothing leaves the
// process; sessions do not look at it) and coinbases spendable two blocks
// on, so the short chain holds payments and one immature coinbase. The
// money range is below two coinbases and a block holds at most six
// transactions, so a block can break either within reach.
inline Config session_config(const std::filesystem::path& data_dir) {
    auto loaded = load_config(std::string(VOVE_FUZZ_SOURCE_DIR) + "/config/regtest.toml");
    if (!loaded) {
        std::fprintf(stderr, "fuzz: %s\n", loaded.error().display_chain().c_str());
        std::exit(2);
    }
    Config config = std::move(*loaded);
    config.node.data_dir = data_dir.string();
    config.p2p.enabled = false;
    config.p2p.bootnodes = {kSessionPeer};
    config.consensus.coinbase_maturity = kFixtureCoinbaseMaturity;
    config.consensus.max_money_atoms = config.consensus.initial_subsidy_atoms / 2 * 3;
    config.consensus.max_block_transactions = 6;
    // A pool priced below one coinbase, so one coin pays for it.
    config.pools.base_create_atoms = config.consensus.initial_subsidy_atoms / 5;
    return config;
}

struct SessionFixture {
    // chain.json: genesis and kFixtureBlocks blocks, one payment in the mempool.
    std::string chain_json;
    // One line (with its line feed) per message type, named by its tag, each
    // fitting the chain: the blocks extend it, the payments spend its coins.
    std::vector<std::pair<std::string, std::string>> lines;
    // A `chain` line from genesis that extends the chain, longer than
    // kWireAcrossCoresBytes.
    std::string long_page;
    // Signed transactions an input sends by index (session_fuzz.cpp's
    // steering lines), none of them in a seed: two spends of one coin (0, 1),
    // a payment (2) and its child (3), which spends an output the chain
    // does not hold yet, a name (4), a YOV purchase (5), a library post (6), a
    // governance vote (7), a pool rename (8), and a spend of the immature
    // coinbase of the newest block (9), a pool share (10), and payments of
    // 2, 7, 8, 17 and 129 inputs (11 to 15), each spending outputs of the
    // chain's fan-out (block kFanHeight, one coinbase paid out to 200 coins).
    std::vector<Transaction> pool;
    // One peer list per sender (kFloodSenders), each of kFloodPeerRecords
    // node ids of its own, with addresses in several /16s.
    std::vector<msg::PeerList> peer_floods;
    // One `addr` line per sender (kFloodSenders), each of kFloodAddrs
    // addresses of its own, kFixtureAddrsPerIp to an IP, the senders' in a
    // few /16s.
    std::vector<std::string> addr_floods;
    // `chain` lines of chains beside the fixture's, each from the first block
    // it does not share with it, an input delivers by index (session_fuzz.cpp's
    // `@f`): a shorter fork (0), a fork of equal work (1), a longer fork (2),
    // all three from below the tip; a block whose payment's signature does not
    // verify (3); and from above the tip, a fork of the `chain` line's
    // chain of equal work with it (4); three blocks from above the tip of
    // 3, 5 and 6 transactions holding the payments of many inputs (5).
    std::vector<std::string> fork_lines;
    // `chain` lines from the height after the tip, each of blocks one of
    // which breaks one rule (rule_blocks.h; session_fuzz.cpp's `@b`), with
    // the rules' names and the breaking blocks' hashes.
    std::vector<std::string> rule_lines;
    std::vector<std::string> rule_names;
    std::set<Hash32> rule_hashes;
    // `chain` lines from the height after the tip of Rurud vaults and claims
    // (claim_fixtures.h), by name: a sound campaign ("campaign"), then pages
    // each ending in a block that breaks one vault or claim rule, whose
    // hashes are among rule_hashes.
    std::vector<std::pair<std::string, std::string>> rurud_lines;
};

// The fan-out's outputs the fixture's payments of many inputs spend, by
// how many inputs each has: one a coin the fan-out made, none shared.
inline constexpr std::size_t kManyInputs[] = {2, 7, 8, 17, 129};
inline constexpr std::size_t kFanOutputs = 200;
inline constexpr std::uint32_t kFanHeight = 4;  // the block holding the fan-out

// The transactions of SessionFixture::pool, from the coinbases of blocks 4
// to 10 and 12 of `chain`, the fan-out's outputs, and a share.
inline std::vector<Transaction> make_transaction_pool(const Config& config, const FixtureChain& chain,
                                                      const RuleBlockMaker& m, const RuleBlockSource& source,
                                                      std::span<const Transaction> many) {
    const auto coinbase = [&](std::uint32_t height) { return chain.coinbase_coin(height); };
    const Bytes& me = chain.own_script();
    const std::string my_text = format_address(chain.own_address());
    std::vector<Transaction> pool;
    pool.push_back(chain.pay(coinbase(4), me, {4000000}, 100000));
    pool.push_back(chain.pay(coinbase(4), me, {4100000}, 200000));
    const Transaction parent = chain.pay(coinbase(5), me, {5000000}, 100000);
    pool.push_back(parent);
    pool.push_back(chain.pay_from(coin_of(parent, 0), 5000000, me, {1000000}, 100000));

    const auto zns_protocol = parse_address(config.zns.protocol_address);
    const auto price = zns_price(config.zns, "fuzz.zav");
    check(zns_protocol && price, "the session fixture's name settings do not read");
    const TxOut name_marker = marker_output(cat("ZNS1|fuzz.zav|", my_text), 1);
    pool.push_back(chain.pay(coinbase(6), *zns_protocol, {*price / 2}, *price - *price / 2 + 1000,
                             std::span(&name_marker, 1)));
    const asset_rules::AssetTxs yov(m, config);
    pool.push_back(yov.purchase(RuleCoin{coinbase(7), chain.value_of(coinbase(7))}));
    const TxOut post_marker = marker_output(cat("LIB1|post|v1|", my_text, "|", record_hex("title"), "|",
                                                record_hex("news"), "|0|1|", record_hex("a post")),
                                            1);
    pool.push_back(chain.pay(coinbase(8), me, {}, 20'000, std::span(&post_marker, 1)));
    const TxOut vote_marker =
        marker_output(cat("VGOV1|vote|", my_text, "|proposal|p1|yes|1|0|", kFixtureBlocks + 20), 1);
    pool.push_back(chain.pay(coinbase(9), me, {}, 20'000, std::span(&vote_marker, 1)));
    Hash32 pool_id{};
    pool_id.fill(0x5e);
    const TxOut rename_marker =
        marker_output(pool_rename_record(pool_id, my_text, "fuzz pool"), config.pools.marker_output_atoms);
    pool.push_back(chain.pay(coinbase(10), me, {}, 20'000, std::span(&rename_marker, 1)));
    pool.push_back(chain.pay(coinbase(kFixtureBlocks), me, {6000000}, 100000));
    const PoolRuleMaker pools(m, source);
    pool.push_back(pools.share(pool_id, chain.state().blocks.back(), static_cast<std::uint32_t>(kFixtureBlocks)));
    pool.insert(pool.end(), many.begin(), many.end());
    return pool;
}

// Writes chain.json into the configuration's data directory on the way.
inline SessionFixture make_session_fixture(const Config& config) {
    FixtureChain chain(config);
    const Bytes& me = chain.own_script();
    // Block kFanHeight pays the coinbase of block 2 out to many coins of the key.
    for (std::uint32_t h = 1; h < kFanHeight; ++h) chain.add_block();
    const Transaction fan = chain.gather(std::vector<OutPoint>{chain.coinbase_coin(2)}, 100000, kFanOutputs);
    chain.add_block({fan});
    while (chain.state().blocks.size() <= kFixtureBlocks) chain.add_block();
    const auto coinbase = [&](std::uint32_t height) { return chain.coinbase_coin(height); };
    std::size_t next_fan = 0;
    const auto fanned = [&](std::size_t n) {
        std::vector<OutPoint> coins;
        for (std::size_t i = 0; i < n; ++i) coins.push_back(coin_of(fan, static_cast<std::uint32_t>(next_fan++)));
        check(next_fan <= kFanOutputs, "the session fixture's fan-out is too small");
        return coins;
    };
    const Transaction waiting = chain.pay(fanned(1).front(), me, {1000000}, 100000);
    const Transaction payment = chain.pay(coinbase(3), me, {2000000}, 100000);
    const Transaction other = chain.pay(coinbase(1), me, {3000000}, 100000);
    std::vector<Transaction> many;
    for (const std::size_t n : kManyInputs) many.push_back(chain.gather(fanned(n), 100000));
    std::vector<Transaction> small;
    for (int i = 0; i < 6; ++i) small.push_back(chain.pay(fanned(1).front(), me, {1000000}, 100000));

    // Every coinbase below the tip but the fanned one is mature at the next
    // height, the tip's is not.
    const ChainState& ours = chain.state();
    constexpr auto tip_height = static_cast<std::uint32_t>(kFixtureBlocks);
    const ChainRules rules = chain_rules_of(config);
    std::vector<std::uint32_t> mature;
    for (std::uint32_t h = 1; h < tip_height; ++h)
        if (h != 2) mature.push_back(h);
    const RuleBlockSource source{config, rules, ours, mature, tip_height, {}};
    const RuleBlockMaker maker(source);

    SessionFixture fixture;
    fixture.pool = make_transaction_pool(config, chain, maker, source, many);

    FixtureChain ahead = chain;
    const Block next = ahead.add_block({payment});
    const Block after = ahead.add_block();
    // Blocks of 3, 5 and 6 transactions (odd merkle levels one and two
    // above the leaves), holding the payments of many inputs.
    FixtureChain shaped = chain;
    shaped.add_block({many[0], many[1]});
    shaped.add_block({many[2], many[3], small[0], small[1]});
    shaped.add_block({many[4], small[2], small[3], small[4], small[5]});
    FixtureChain long_chain = chain;

    chain.state().mempool.push_back(waiting);
    fixture.chain_json = chain.chain_json();
    {
        std::ofstream out(std::filesystem::path(config.node.data_dir) / "chain.json", std::ios::binary | std::ios::trunc);
        out << fixture.chain_json;
        out.close();
        check(static_cast<bool>(out), "cannot write the session fixture's chain.json");
    }

    const auto& blocks = ahead.state().blocks;
    const TipSummary tip = fixture_tip(ahead.state(), rules);
    auto built = build_version(config, tip);
    check(built.has_value(), "the session fixture's version does not build");
    msg::Version version = std::move(*built);
    version.node_id = "5e55f00d5e55f00d5e55f00d5e55f00d";
    version.listen_addr = "127.0.0.1:18556";
    std::vector<IndexedHeader> headers;
    for (std::size_t h = 0; h < blocks.size(); ++h)
        headers.push_back(IndexedHeader{static_cast<std::uint32_t>(h), fixture_hash_hex(blocks[h]), blocks[h].header});
    P2PObservedPeer seen{"0123456789abcdef0123456789abcdef", "10.2.3.4:18444", "10.2.3.4:18444", tip.height,
                         tip.tip_hash, "vove/fuzz", "node", "", registry_now() - 60};
    P2PObservedPeer miner = seen;
    miner.node_id = "fedcba9876543210fedcba9876543210";
    miner.observed_addr = miner.listen_addr = "[2001:db8::7]:18444";
    miner.role = "miner";

    const std::vector<WireMessage> messages{
        version,
        msg::Inv{tip.height, tip.tip_hash, tip.work},
        msg::GetHeaders{0},
        msg::Headers{std::move(headers)},
        msg::GetChain{0},
        msg::Chain{static_cast<std::uint32_t>(kFixtureBlocks + 1), {next, after}},
        msg::Block{next},
        msg::Tx{payment},
        msg::GetMempool{},
        msg::Mempool{{payment, other}},
        msg::GetAddr{},
        msg::Addr{{"127.0.0.1:18556", "10.2.3.4:18444", "[2001:db8::7]:18444"}},
        msg::GetPeerList{},
        msg::PeerList{{seen, miner}},
        msg::Ping{7},
        msg::Pong{7},
        msg::Reject{"bad block"},
    };
    for (const WireMessage& message : messages)
        fixture.lines.emplace_back(std::string(wire_message_tag(message)), encode_wire_line(message));

    const auto fork_line = [](const FixtureChain& fork, std::uint32_t from) {
        const auto& fork_blocks = fork.state().blocks;
        return encode_wire_line(msg::Chain{from, {fork_blocks.begin() + from, fork_blocks.end()}});
    };
    fixture.fork_lines.push_back(fork_line(fork_of(config, ours, tip_height - 3, 1, 1111111), tip_height - 2));
    fixture.fork_lines.push_back(fork_line(fork_of(config, ours, tip_height - 2, 2, 2222222), tip_height - 1));
    fixture.fork_lines.push_back(fork_line(fork_of(config, ours, tip_height - 4, 6, 3333333), tip_height - 3));
    fixture.fork_lines.push_back(
        encode_wire_line(msg::Chain{tip_height + 1, {block_with_bad_signature(chain, payment)}}));
    fixture.fork_lines.push_back(fork_line(fork_of(config, ahead.state(), tip_height + 1, 1, 4444444), tip_height + 1));
    fixture.fork_lines.push_back(fork_line(shaped, tip_height + 1));

    const std::vector<RuleBlock> rule_blocks = rule_breaking_blocks(source);
    for (const RuleBlock& r : rule_blocks) {
        fixture.rule_names.push_back(r.rule);
        fixture.rule_lines.push_back(encode_wire_line(msg::Chain{tip_height + 1, r.page}));
    }
    fixture.rule_hashes = rule_block_hashes(rule_blocks);
    const std::vector<RuleBlock> rurud = rurud_pages(maker, source);
    check_rurud_pages(ours.blocks, rurud, rules);
    for (std::size_t i = 0; i < rurud.size(); ++i) {
        fixture.rurud_lines.emplace_back(rurud[i].rule, encode_wire_line(msg::Chain{tip_height + 1, rurud[i].page}));
        if (i > 0) fixture.rule_hashes.insert(oracle_header_hash(rurud[i].page.back().header));
    }

    for (std::size_t sender = 0; sender < kFloodSenders; ++sender) {
        fixture.peer_floods.push_back(peer_flood(sender, tip));
        fixture.addr_floods.push_back(encode_wire_line(addr_flood(sender)));
    }

    // Blocks are a few hundred bytes: enough of them to pass the size where
    // a line is decoded across cores.
    while (long_chain.state().blocks.size() < config.p2p.max_blocks_per_message &&
           fixture.long_page.size() <= kWireAcrossCoresBytes) {
        long_chain.add_block();
        if (long_chain.state().blocks.size() % 16 == 0)
            fixture.long_page = encode_wire_line(msg::Chain{0, long_chain.state().blocks});
    }
    return fixture;
}

}  // namespace vove::fuzz
