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
//   SessionFixture fixture = make_session_fixture(config).value();
//   // fixture.chain_json: chain.json of 12 blocks above genesis, one payment waiting

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/config_checks.h"
#include "config/config.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/storage.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "ledger/signature.h"
#include "pools/records.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "support/synthetic_extensions.h"
#include "support/synthetic_pools.h"
#include "support/synthetic_yov.h"
#include "util/error.h"
#include "util/text.h"
#include "chain_forks.h"
#include "peer_floods.h"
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
    // coinbase of the newest block (9), a pool share (10).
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
    // chain of equal work with it (4).
    std::vector<std::string> fork_lines;
    // `chain` lines from the height after the tip, each of blocks one of
    // which breaks one rule (rule_blocks.h; session_fuzz.cpp's `@b`), with
    // the rules' names and the breaking blocks' hashes.
    std::vector<std::string> rule_lines;
    std::vector<std::string> rule_names;
    std::set<Hash32> rule_hashes;
};

// The transactions of SessionFixture::pool, from the coinbases of blocks 4
// to 10 and 12 of `chain` (blocks 1 to 3 pay the fixture's own payments),
// and a share.
inline Result<std::vector<Transaction>> make_transaction_pool(const Config& config, const SyntheticChain& chain) {
    const auto coinbase = [&](std::size_t height) { return outpoint_of(chain.state().blocks[height].transactions[0], 0); };
    const Address& me = chain.miner();
    const std::string my_text = format_address(me);
    std::vector<Transaction> pool;
    pool.push_back(VOVE_TRY(chain.pay(coinbase(4), me, {4000000}, 100000)));
    pool.push_back(VOVE_TRY(chain.pay(coinbase(4), me, {4100000}, 200000)));
    const Transaction parent = VOVE_TRY(chain.pay(coinbase(5), me, {5000000}, 100000));
    SyntheticChain mined = chain;
    VOVE_CHECK(mined.add_block({parent}));
    pool.push_back(parent);
    pool.push_back(VOVE_TRY(mined.pay(outpoint_of(parent, 0), me, {1000000}, 100000)));

    const Address zns_protocol = VOVE_TRY(parse_address(config.zns.protocol_address));
    const std::uint64_t price = VOVE_TRY(zns_price(config.zns, "fuzz.zav"));
    const std::string name = cat("ZNS1|fuzz.zav|", my_text);
    const TxOut name_marker{1, Bytes(name.begin(), name.end())};
    pool.push_back(VOVE_TRY(chain.pay(coinbase(6), zns_protocol, {price / 2}, price - price / 2 + 1000,
                                      std::span(&name_marker, 1))));
    pool.push_back(VOVE_TRY(synthetic_yov_purchase(chain, config, coinbase(7), 3, 1'000'000'000'000'000'000, 0)));
    const std::string post = cat("LIB1|post|v1|", my_text, "|", record_hex("title"), "|", record_hex("news"),
                                 "|0|1|", record_hex("a post"));
    const TxOut post_marker{1, Bytes(post.begin(), post.end())};
    pool.push_back(VOVE_TRY(chain.pay(coinbase(8), me, {}, 20'000, std::span(&post_marker, 1))));
    const std::string vote = cat("VGOV1|vote|", my_text, "|proposal|p1|yes|1|0|", kFixtureBlocks + 20);
    const TxOut vote_marker{1, Bytes(vote.begin(), vote.end())};
    pool.push_back(VOVE_TRY(chain.pay(coinbase(9), me, {}, 20'000, std::span(&vote_marker, 1))));
    Hash32 pool_id{};
    pool_id.fill(0x5e);
    pool.push_back(VOVE_TRY(
        synthetic_pool_action(chain, config, coinbase(10), pool_rename_record(pool_id, my_text, "fuzz pool"), 0, 20'000)));
    pool.push_back(VOVE_TRY(chain.pay(coinbase(kFixtureBlocks), me, {6000000}, 100000)));
    // A share (its input the null outpoint) of a miner of its own.
    const std::string seed_text = "session fixture share miner";
    const auto key =
        secret_key_from_bytes(sha256({reinterpret_cast<const std::uint8_t*>(seed_text.data()), seed_text.size()}));
    if (!key) return fail("session fixture: no share key");
    const std::string miner =
        format_address(Address{config.network.address_prefix, hash160(derive_compressed_public_key(*key))});
    pool.push_back(VOVE_TRY(synthetic_pool_share(config, chain.state().blocks, *key, miner, pool_id,
                                                 static_cast<std::uint32_t>(kFixtureBlocks))));
    return pool;
}

// Writes chain.json into the configuration's data directory on the way.
inline Result<SessionFixture> make_session_fixture(const Config& config) {
    SyntheticChain chain = VOVE_TRY(SyntheticChain::start(config));
    for (std::size_t i = 0; i < kFixtureBlocks; ++i) VOVE_CHECK(chain.add_block());
    const auto coinbase = [&](std::size_t height) { return outpoint_of(chain.state().blocks[height].transactions[0], 0); };
    const Transaction waiting = VOVE_TRY(chain.pay(coinbase(1), chain.miner(), {1000000}, 100000));
    const Transaction payment = VOVE_TRY(chain.pay(coinbase(2), chain.miner(), {2000000}, 100000));
    const Transaction other = VOVE_TRY(chain.pay(coinbase(3), chain.miner(), {3000000}, 100000));
    SessionFixture fixture;
    fixture.pool = VOVE_TRY(make_transaction_pool(config, chain));

    SyntheticChain ahead = chain;
    const Block next = VOVE_TRY(ahead.add_block({payment}));
    const Block after = VOVE_TRY(ahead.add_block());
    SyntheticChain long_chain = chain;

    chain.state().mempool.push_back(waiting);
    VOVE_CHECK(save_chain_state(config, chain.state()));
    fixture.chain_json = VOVE_TRY(testing::read_file(std::filesystem::path(config.node.data_dir) / "chain.json"));

    const auto& blocks = ahead.state().blocks;
    const TipSummary tip = summarize_tip(blocks);
    msg::Version version = VOVE_TRY(build_version(config, tip));
    version.node_id = "5e55f00d5e55f00d5e55f00d5e55f00d";
    version.listen_addr = "127.0.0.1:18556";
    std::vector<IndexedHeader> headers;
    for (std::size_t h = 0; h < blocks.size(); ++h)
        headers.push_back(IndexedHeader{static_cast<std::uint32_t>(h), hash_to_hex(hash_block_header(blocks[h].header)),
                                        blocks[h].header});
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

    const auto fork_line = [](const SyntheticChain& fork, std::uint32_t from) {
        const auto& fork_blocks = fork.state().blocks;
        return encode_wire_line(msg::Chain{from, {fork_blocks.begin() + from, fork_blocks.end()}});
    };
    const ChainState& ours = chain.state();
    constexpr auto tip_height = static_cast<std::uint32_t>(kFixtureBlocks);
    fixture.fork_lines.push_back(fork_line(VOVE_TRY(fork_of(config, ours, tip_height - 3, 1, 1111111)), tip_height - 2));
    fixture.fork_lines.push_back(fork_line(VOVE_TRY(fork_of(config, ours, tip_height - 2, 2, 2222222)), tip_height - 1));
    fixture.fork_lines.push_back(fork_line(VOVE_TRY(fork_of(config, ours, tip_height - 4, 6, 3333333)), tip_height - 3));
    fixture.fork_lines.push_back(encode_wire_line(
        msg::Chain{tip_height + 1, {VOVE_TRY(block_with_bad_signature(chain, payment))}}));
    fixture.fork_lines.push_back(
        fork_line(VOVE_TRY(fork_of(config, ahead.state(), tip_height + 1, 1, 4444444)), tip_height + 1));

    // Every coinbase below the tip is mature at the next height, the tip's is not.
    const ChainRules rules = chain_rules_of(config);
    std::vector<std::uint32_t> mature;
    for (std::uint32_t h = 1; h < tip_height; ++h) mature.push_back(h);
    const std::vector<RuleBlock> rule_blocks = rule_breaking_blocks({config, rules, ours, mature, tip_height});
    for (const RuleBlock& r : rule_blocks) {
        fixture.rule_names.push_back(r.rule);
        fixture.rule_lines.push_back(encode_wire_line(msg::Chain{tip_height + 1, r.page}));
    }
    fixture.rule_hashes = rule_block_hashes(rule_blocks);

    for (std::size_t sender = 0; sender < kFloodSenders; ++sender) {
        fixture.peer_floods.push_back(peer_flood(sender, tip));
        fixture.addr_floods.push_back(encode_wire_line(addr_flood(sender)));
    }

    // Blocks are a few hundred bytes: enough of them to pass the size where
    // a line is decoded across cores.
    while (long_chain.state().blocks.size() < config.p2p.max_blocks_per_message &&
           fixture.long_page.size() <= kWireAcrossCoresBytes) {
        VOVE_CHECK(long_chain.add_block());
        if (long_chain.state().blocks.size() % 16 == 0)
            fixture.long_page = encode_wire_line(msg::Chain{0, long_chain.state().blocks});
    }
    return fixture;
}

}  // namespace vove::fuzz
