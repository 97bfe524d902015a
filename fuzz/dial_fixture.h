#pragma once
// What the two harnesses of the node's own dials share (dial_reply_fuzz.cpp,
// official_catch_up_fuzz.cpp): a "testnet" configuration on regtest bits, so
// the official strategies run; the local chain every input starts from; the
// chains a remote side may answer with (one that extends ours, forks on
// every side of it, one past a full page, one with a bad signature); the
// network of the harness's own that keeps the built-in seeds out of reach;
// and the properties checked after every input, computed here rather than
// by the node's rules (chain_oracle.h, peer_floods.h).
//
//   DialFixture& f = dial_fixture("dial-reply");      // once per process
//   f.reset();                                          // before each input
//   const ChainBefore before = f.before();
//   ... run a strategy ...
//   check_chain_after(f, before, Growth::work);

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include <gmpxx.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "peers/peer_book.h"
#include "platform/net.h"
#include "support/process_memory.h"
#include "support/temp_dirs.h"
#include "sync/official_files.h"
#include "sync/tip_caches.h"
#include "driver.h"
#include "regtest_config.h"
#include "own_network.h"
#include "chain_forks.h"
#include "fixture_chain.h"
#include "chain_oracle.h"
#include "peer_floods.h"
#include "rule_blocks.h"
#include "signed_edits.h"

namespace vove::fuzz {

// Coinbases spendable three blocks on: the two newest coinbases of the local
// chain are immature, so a mempool that takes a spend of one shows it.
inline constexpr std::uint32_t kDialMaturity = 3;
inline constexpr std::uint32_t kLocalHeight = 6;
inline constexpr std::uint32_t kRemoteHeight = 10;  // the local chain and 4 blocks
inline constexpr std::uint32_t kForkFrom = 4;       // the fork's last block shared with ours
inline constexpr std::uint32_t kForkHeight = 9;
inline constexpr std::uint32_t kFanFrom = 2;        // the coinbase our tip's fan-out pays out

// The chains the remote peers answer from, by index (DialFixture::served).
enum ServedChain : std::size_t {
    kServedRemote,        // ours and 4 blocks
    kServedFork,          // a longer fork from below our tip (kForkFrom to kForkHeight)
    kServedShorter,       // a fork from block 3, 2 blocks of its own: less work than ours
    kServedEven,          // a fork from block 4, 2 blocks of its own: our work, another tip
    kServedAbove,         // kServedRemote's first 2 blocks past ours, then 2 of its own: its work, another tip
    kServedLong,          // ours and more than a full page (max_blocks_per_message)
    kServedBadSignature,  // ours and a block whose one payment's signature does not verify
    kServedCount,
};
inline constexpr std::uint32_t kLongBlocks = 508;

struct DialFixture {
    std::filesystem::path dir;  // the harness's own; the data directory is dir / "data"
    Config config;
    std::string chain_json;          // the local chain as every input finds it
    ChainState local;                // heights 0..kLocalHeight (the tip fans a coinbase out), one payment waiting
    ChainState remote;               // local + 4 blocks: of 3, 4, 3 transactions (payments of many inputs), 1
    ChainState fork;                 // blocks 0..kForkFrom of ours, then 5 of its own
    std::vector<Transaction> offers;  // two spends of one coin, a child of one, an immature spend, ...
    std::vector<Block> genesis_only;
    std::vector<ChainState> served;   // by ServedChain; remote and fork among them
    // What the chains are judged by, the harness's own (chain_oracle.h).
    ChainRules rules;
    Hash32 genesis{};
    // `chain` pages from the height after our tip, each ending in a block
    // that breaks one rule (rule_blocks.h; `@b<i>`), their rules' names and
    // the breaking blocks' hashes, none of which a chain may ever hold.
    std::vector<std::string> rule_lines;
    std::vector<std::string> rule_names;
    std::set<Hash32> rule_hashes;

    ~DialFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The data directory as the fixture left it (chain.json alone), the
    // process's kept chain and tip notes forgotten, so no input sees what the
    // one before it did.
    void reset() const {
        const std::filesystem::path data = config.node.data_dir;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(data, ec)) std::filesystem::remove_all(entry.path(), ec);
        std::ofstream out(data / "chain.json", std::ios::binary | std::ios::trunc);
        out << chain_json;
        out.close();
        if (!out) give_up("cannot write the fixture's chain.json");
        forget_kept_chain();
        // A note names one tip; the genesis block's is never an input's.
        record_validated_tip(config, genesis_only);
        record_liveness_greenlight(config, genesis_only, 1);
    }
};

// A fixture of its own beside `dial`'s, in `dial`'s directory under `name`
// (its data directory made), starting from `dial`'s configuration.
inline DialFixture fixture_beside(const DialFixture& dial, std::string_view name) {
    DialFixture made;
    made.dir = dial.dir / name;
    std::error_code ec;
    std::filesystem::create_directories(made.dir / "data", ec);
    if (ec) give_up("cannot make " + made.dir.string() + ": " + ec.message());
    made.config = dial.config;
    made.config.node.data_dir = (made.dir / "data").string();
    return made;
}

// Built once per process, in "/dev/shm/vove-<harness>-fuzz-<pid>" (or the
// temporary directory); directories of dead owners go first.
inline DialFixture& dial_fixture(std::string_view harness) {
    static DialFixture f = [&] {
        DialFixture made;
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        const std::string name = "vove-" + std::string(harness) + "-fuzz";
        testing::remove_stale_temp_dirs(base, name);
        made.dir = base / (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(made.dir, ec);
        std::filesystem::create_directories(made.dir / "data", ec);
        if (ec) give_up("cannot make " + made.dir.string() + ": " + ec.message());

        made.config = shipped_regtest_config();
        made.config.network.name = "testnet";
        made.config.node.data_dir = (made.dir / "data").string();
        made.config.consensus.coinbase_maturity = kDialMaturity;
        // A money range below two coinbases and blocks of at most four
        // transactions: a block can break either with the chain's coins.
        made.config.consensus.max_money_atoms = made.config.consensus.initial_subsidy_atoms / 2 * 3;
        made.config.consensus.max_block_transactions = 4;
        // A pool priced below one coinbase, so one coin pays for it.
        made.config.pools.base_create_atoms = made.config.consensus.initial_subsidy_atoms / 5;
        made.config.p2p.enabled = true;
        made.config.p2p.bind = "127.0.0.1:1";
        made.config.p2p.bootnodes = {};

        FixtureChain chain(made.config);
        for (std::uint32_t h = 1; h < kLocalHeight; ++h) chain.add_block();
        const auto coinbase = [&](std::uint32_t h) { return chain.coinbase_coin(h); };
        const Bytes& me = chain.own_script();
        // Our tip pays the coinbase of block 2 out to many coins of the key.
        const Transaction fan = chain.gather(std::vector<OutPoint>{coinbase(kFanFrom)}, 100000, 64);
        chain.add_block({fan});
        made.genesis_only = {chain.state().blocks[0]};
        std::uint32_t next_fan = 0;
        const auto fanned = [&](std::size_t n) {
            std::vector<OutPoint> coins;
            for (std::size_t i = 0; i < n; ++i) coins.push_back(coin_of(fan, next_fan++));
            check(next_fan <= fan.outputs.size(), "the dial fixture's fan-out is too small");
            return coins;
        };

        FixtureChain fork = FixtureChain::cut(made.config, chain.state(), kForkFrom);
        fork.add_block({fork.pay(coinbase(1), me, {1234567}, 100000)});
        while (fork.state().blocks.size() <= kForkHeight) fork.add_block();

        const Transaction waiting = chain.pay(coinbase(1), me, {1000000}, 100000);
        const Transaction confirmed = chain.pay(fanned(1).front(), me, {2000000}, 100000);
        const Transaction spend = chain.pay(coinbase(3), me, {3000000}, 100000);
        const Transaction conflict = chain.pay(coinbase(3), me, {3100000}, 100000);
        const Transaction immature = chain.pay(coinbase(kLocalHeight), me, {500000}, 100000);
        const Transaction older = chain.pay(coinbase(4), me, {400000}, 100000);
        // A child of `spend` (its change, the last output): the chain holds no such coin.
        const Transaction child = chain.pay_from(coin_of(spend, static_cast<std::uint32_t>(spend.outputs.size() - 1)),
                                                 spend.outputs.back().value, me, {100000}, 100000);
        made.offers = {spend, conflict, child, immature, older, waiting};

        // Ours and 4 blocks: of 3, 4 and 3 transactions, with payments of
        // 2, 7, 8 and 17 inputs (the session fixture has one of 129: here
        // it would make the official files' seeds longer than an input),
        // then an empty one.
        std::vector<Transaction> many;
        for (const std::size_t n : {2, 7, 8, 17}) many.push_back(chain.gather(fanned(n), 100000));
        FixtureChain remote = chain;
        remote.add_block({confirmed, many[0]});
        remote.add_block({many[1], many[2], many[3]});
        remote.add_block({chain.pay(fanned(1).front(), me, {1000000}, 100000),
                          chain.pay(fanned(1).front(), me, {1000000}, 100000)});
        while (remote.state().blocks.size() <= kRemoteHeight) remote.add_block();
        remote.state().mempool = {spend, older};

        const ChainState& ours = chain.state();
        ChainState bad = ours;
        bad.blocks.push_back(block_with_bad_signature(chain, confirmed));
        FixtureChain long_chain = chain;
        for (std::uint32_t i = 0; i < kLongBlocks; ++i) long_chain.add_block();

        chain.state().mempool = {waiting};
        made.local = chain.state();
        made.remote = remote.state();
        made.fork = fork.state();
        made.fork.mempool = {conflict};
        made.served = {made.remote,
                       made.fork,
                       fork_of(made.config, made.local, 3, 2, 1111111).state(),
                       fork_of(made.config, made.local, kForkFrom, 2, 2222222).state(),
                       fork_of(made.config, made.remote, kLocalHeight + 2, 2, 3333333).state(),
                       long_chain.state(),
                       bad};
        made.chain_json = FixtureChain::fixture_chain_json(made.local);
        made.rules = chain_rules_of(made.config);
        made.genesis = oracle_header_hash(made.local.blocks.front().header);
        // The coinbases of heights 1, 3 and 4 are mature at the next height
        // and unspent (the fan-out spent block 2's), the tip's is not; the
        // fan-out's last output is the fourth coin a full block spends.
        const auto last = static_cast<std::uint32_t>(fan.outputs.size() - 1);
        const std::vector<RuleBlock> rule_blocks = rule_breaking_blocks(
            {made.config, made.rules, made.local, {1, 3, 4}, kLocalHeight, {{coin_of(fan, last), fan.outputs[last].value}}});
        for (const RuleBlock& r : rule_blocks) {
            made.rule_names.push_back(r.rule);
            made.rule_lines.push_back(encode_wire_line(msg::Chain{kLocalHeight + 1, r.page}));
        }
        made.rule_hashes = rule_block_hashes(rule_blocks);
        return made;
    }();
    return f;
}

// The files the operator would publish for the fixture's other chains, each
// with the name of the URL it is served under (its last piece without
// ".json"): tip files, tails from several heights, snapshots (on one line,
// so a seed holding the remote chain's stays within an input), one holding
// a mempool of conflicting spends.
inline std::vector<std::pair<std::string, std::string>> official_file_pool(const DialFixture& f) {
    const Config& c = f.config;
    const auto tip = [&](const ChainState& chain) {
        const Hash32 hash = oracle_header_hash(chain.blocks.back().header);
        return judge::official_tip_text(c.network.name, chain.tip_height(), hash);
    };
    const auto tail = [&](const ChainState& chain, std::uint32_t start) {
        return judge::official_tail_text(c.network.name, start, chain.tip_height(),
                                         oracle_header_hash(chain.blocks.back().header),
                                         std::span(chain.blocks).subspan(start));
    };
    ChainState offered = f.fork;
    offered.mempool = f.offers;
    return {
        {"tip", tip(f.remote)},
        {"tip", tip(f.fork)},
        {"tail-64", tail(f.remote, kLocalHeight + 1)},
        {"tail-64", tail(f.remote, 1)},
        {"tail-256", tail(f.remote, kLocalHeight - 1)},
        {"tail-1024", tail(f.fork, kForkFrom + 1)},
        {"tail-2048", tail(f.fork, 1)},
        {"tail-4096", tail(f.remote, kLocalHeight + 2)},
        {"chain", FixtureChain::fixture_chain_json(f.remote, false)},
        {"chain", FixtureChain::fixture_chain_json(offered, false)},
        {"canonical-chain", FixtureChain::fixture_chain_json(f.fork, false)},
        {"canonical-chain", FixtureChain::fixture_chain_json(f.local, false)},
    };
}

// What an input's strategy may not lower: the stored chain's work (a pass to
// ordinary peers) or its height (an official strategy).
enum class Growth { work, height };

struct ChainBefore {
    std::uint32_t height = 0;
    mpz_class work;
    Hash32 tip{};
};

inline ChainBefore chain_before(const DialFixture& f) {
    const JudgedChain judged = judge_chain(f.local.blocks, f.genesis, f.rules);
    return ChainBefore{f.local.tip_height(), judged.work, judged.tip};
}

// The mempool's properties, without the node's rules: no outpoint spent
// twice (a pool share's null outpoint aside), every input a coin of the
// chain as the harness judged it, no coinbase spent before it is three
// blocks deep at the height the transaction would be mined at; each judged
// as a block's transactions are (signed_edits.h).
inline void check_mempool_sound(const std::vector<Transaction>& mempool, const JudgedChain& chain,
                                std::uint32_t tip_height, const ChainRules& rules) {
    std::set<std::pair<std::string, std::uint32_t>> spent;
    const std::uint32_t next = tip_height + 1;
    for (const Transaction& tx : mempool) {
        const bool claim = rurud::claim_of(tx, rules.address_prefix).has_value();  // waits for no maturity
        for (const TxIn& in : tx.inputs) {
            const OutPoint& out = in.previous_output;
            if (out.is_null()) continue;
            check(spent.emplace(hash_to_hex(out.txid), out.vout).second, "two mempool transactions spend one outpoint");
            const auto coin = chain.coins.find({out.txid, out.vout});
            check(coin != chain.coins.end(), "a mempool transaction spends no coin of the chain");
            if (coin->second.coinbase && !claim)
                check(next >= coin->second.height && next - coin->second.height >= kDialMaturity,
                      "a mempool transaction spends an immature coinbase");
        }
        judge_mempool_transaction(tx, chain, rules, next);
    }
}

// The peer files as written, read as plain JSON: the node's readers cut
// what they read to the very bounds judged here. A file not there is empty;
// none for one that is not JSON of peers.
inline std::optional<std::vector<nlohmann::json>> peer_file_entries(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::vector<nlohmann::json>{};
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("peers") || !json["peers"].is_array())
        return std::nullopt;
    return json["peers"].get<std::vector<nlohmann::json>>();
}

// The registry file's records as written: their ids and groups; none for a
// file that is no registry.
inline std::optional<std::vector<P2PObservedPeer>> read_registry_file(const std::filesystem::path& file) {
    const auto entries = peer_file_entries(file);
    if (!entries) return std::nullopt;
    std::vector<P2PObservedPeer> records;
    for (const nlohmann::json& record : *entries) {
        if (!record.is_object() || !record.value("node_id", nlohmann::json()).is_string() ||
            !record.value("source_group", nlohmann::json()).is_string())
            return std::nullopt;
        P2PObservedPeer peer;
        peer.node_id = record["node_id"].get<std::string>();
        peer.source_group = record["source_group"].get<std::string>();
        records.push_back(std::move(peer));
    }
    return records;
}

// The book file's addresses as written; none for a file that is no book.
inline std::optional<std::vector<std::string>> read_book_file(const std::filesystem::path& file) {
    const auto entries = peer_file_entries(file);
    if (!entries) return std::nullopt;
    std::vector<std::string> book;
    for (const nlohmann::json& addr : *entries) {
        if (!addr.is_string()) return std::nullopt;
        book.push_back(addr.get<std::string>());
    }
    return book;
}

// The book within its bounds, the registry within its cap, and no group
// below its share of the registry lost a record `watch` saw filed.
inline void check_peer_files(const Config& config, const RegistryWatch& watch) {
    const std::filesystem::path data = config.node.data_dir;
    const auto book = read_book_file(peer_book_path(config));
    check(book.has_value(), "peers.json is not JSON of peers");
    check_book(config, *book);
    const auto records = read_registry_file(data / "peer-registry.json");
    check(records.has_value(), "the peer registry file is not JSON of records with ids and groups");
    check_registry(*records, watch);
}

// chain.json opens with every block replayed, its mempool is sound, and the
// chain kept its work or its height.
inline void check_chain_after(const DialFixture& f, const ChainBefore& before, Growth growth) {
    forget_kept_chain();
    auto opened = open_stored_chain(f.config, feature_hooks());
    check(opened.has_value(), "chain.json does not load and validate afterwards");
    const ChainState& after = opened->loaded.state;
    const JudgedChain judged =
        judge_stored_chain(std::filesystem::path(f.config.node.data_dir) / "chain.json", f.genesis, f.rules);
    check_mempool_sound(judged.mempool, judged, after.tip_height(), f.rules);
    check_no_rule_block(after.blocks, f.rule_hashes);
    if (growth == Growth::height) {
        check(after.tip_height() >= before.height, "an official strategy left a lower chain");
    } else {
        check(judged.work >= before.work, "a pass to peers left a chain of less work");
        // The peers are bootnodes, but only a regtest node trusts its
        // bootnodes to move the tip to a fork of equal work.
        check(judged.work > before.work || judged.tip == before.tip || f.config.is_regtest_family(),
              "a pass to peers it does not trust swapped the tip for a fork of equal work");
    }
    if (after.blocks != f.local.blocks) accepted();
}

// A listener on a free loopback port, for a peer the harness plays, and its
// address as the node's configuration names it.
inline std::pair<platform::TcpListener, std::string> loopback_listener() {
    auto listener = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
    if (!listener) give_up("no loopback listener: " + listener.error().display_chain());
    std::string addr = platform::format_socket_address(*listener->local_address());
    return {std::move(*listener), std::move(addr)};
}

}  // namespace vove::fuzz
