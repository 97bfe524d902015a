#pragma once
// What the two harnesses of the node's own dials share (dial_reply_fuzz.cpp,
// official_catch_up_fuzz.cpp): a "testnet" configuration on regtest bits, so
// the official strategies run; the local chain every input starts from; the
// chains a remote side may answer with (one that extends ours, a longer
// fork); the network of the harness's own that keeps the built-in seeds out
// of reach; and the properties checked after every input, computed here
// rather than by the node's rules.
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

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/net.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"
#include "sync/official_files.h"
#include "sync/tip_caches.h"
#include "driver.h"
#include "regtest_config.h"
#include "own_network.h"

namespace vove::fuzz {

// Coinbases spendable three blocks on: the two newest coinbases of the local
// chain are immature, so a mempool that takes a spend of one shows it.
inline constexpr std::uint32_t kDialMaturity = 3;
inline constexpr std::uint32_t kLocalHeight = 6;
inline constexpr std::uint32_t kRemoteHeight = 10;  // the local chain and 4 blocks
inline constexpr std::uint32_t kForkFrom = 4;       // the fork's last block shared with ours
inline constexpr std::uint32_t kForkHeight = 9;

struct DialFixture {
    std::filesystem::path dir;  // the harness's own; the data directory is dir / "data"
    Config config;
    std::string chain_json;          // the local chain as every input finds it
    ChainState local;                // heights 0..kLocalHeight, one payment waiting
    ChainState remote;               // local + 4 blocks (the first carries a payment)
    ChainState fork;                 // blocks 0..kForkFrom of ours, then 5 of its own
    std::vector<Transaction> offers;  // two spends of one coin, a child of one, an immature spend, ...
    std::vector<Block> genesis_only;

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
        made.config.p2p.enabled = true;
        made.config.p2p.bind = "127.0.0.1:1";
        made.config.p2p.bootnodes = {};

        auto started = SyntheticChain::start(made.config);
        if (!started) give_up(started.error().display_chain());
        SyntheticChain chain = std::move(*started);
        const auto must = [](auto result) {
            if (!result) give_up(result.error().display_chain());
            if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
        };
        for (std::uint32_t h = 1; h <= kLocalHeight; ++h) (void)must(chain.add_block());
        const auto coinbase = [&](std::uint32_t h) { return outpoint_of(chain.state().blocks[h].transactions[0], 0); };
        made.genesis_only = {chain.state().blocks[0]};

        SyntheticChain fork = must(SyntheticChain::start(made.config));
        for (std::uint32_t h = 1; h <= kForkFrom; ++h) must(fork.push(chain.state().blocks[h]));
        const Transaction fork_pay = must(fork.pay(coinbase(1), fork.miner(), {1234567}, 100000));
        (void)must(fork.add_block({fork_pay}));
        while (fork.state().blocks.size() <= kForkHeight) (void)must(fork.add_block());

        const Transaction waiting = must(chain.pay(coinbase(1), chain.miner(), {1000000}, 100000));
        const Transaction confirmed = must(chain.pay(coinbase(2), chain.miner(), {2000000}, 100000));
        const Transaction spend = must(chain.pay(coinbase(3), chain.miner(), {3000000}, 100000));
        const Transaction conflict = must(chain.pay(coinbase(3), chain.miner(), {3100000}, 100000));
        const Transaction immature = must(chain.pay(coinbase(kLocalHeight), chain.miner(), {500000}, 100000));
        const Transaction older = must(chain.pay(coinbase(4), chain.miner(), {400000}, 100000));
        // A child of `spend` (its change, the last output): the chain holds no such coin.
        // Signed on a copy of the chain that holds `spend` in a block.
        SyntheticChain with_spend = chain;
        (void)must(with_spend.add_block({spend}));
        const Transaction child = must(with_spend.pay(
            outpoint_of(spend, static_cast<std::uint32_t>(spend.outputs.size() - 1)), chain.miner(), {100000}, 100000));
        made.offers = {spend, conflict, child, immature, older, waiting};

        SyntheticChain remote = chain;
        (void)must(remote.add_block({confirmed}));
        while (remote.state().blocks.size() <= kRemoteHeight) (void)must(remote.add_block());
        remote.state().mempool = {spend, older};

        chain.state().mempool = {waiting};
        made.local = chain.state();
        made.remote = remote.state();
        made.fork = fork.state();
        made.fork.mempool = {conflict};
        made.chain_json = chain_json_text(made.local);
        return made;
    }();
    return f;
}

// The files the operator would publish for the fixture's other chains, each
// with the name of the URL it is served under (its last piece without
// ".json"): tip files, tails from several heights, snapshots, one holding a
// mempool of conflicting spends.
inline std::vector<std::pair<std::string, std::string>> official_file_pool(const DialFixture& f) {
    const Config& c = f.config;
    const auto tip = [&](const ChainState& chain) {
        return to_json(OfficialTipSnapshot{c.network.name, chain.tip_height(),
                                           hash_to_hex(hash_block_header(chain.blocks.back().header)), std::nullopt,
                                           std::nullopt},
                       JsonStyle::pretty);
    };
    const auto tail = [&](const ChainState& chain, std::uint32_t start) {
        OfficialTailSnapshot t{c.network.name, start, chain.tip_height(),
                               hash_to_hex(hash_block_header(chain.blocks.back().header)), {}};
        t.blocks.assign(chain.blocks.begin() + start, chain.blocks.end());
        return to_json(t, JsonStyle::compact);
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
        {"chain", chain_json_text(f.remote)},
        {"chain", chain_json_text(offered)},
        {"canonical-chain", chain_json_text(f.fork)},
        {"canonical-chain", chain_json_text(f.local)},
    };
}

// What an input's strategy may not lower: the stored chain's work (a pass to
// ordinary peers) or its height (an official strategy).
enum class Growth { work, height };

struct ChainBefore {
    std::uint32_t height = 0;
    mpz_class work;
};

inline ChainBefore chain_before(const DialFixture& f) {
    auto work = compute_chain_work(f.local.blocks);
    if (!work) give_up(work.error().display_chain());
    return ChainBefore{f.local.tip_height(), *work};
}

// The mempool's properties, without the node's rules: no outpoint spent
// twice (a pool share's null outpoint aside), every input a coin of the
// chain, no coinbase spent before it is three blocks deep at the height the
// transaction would be mined at.
inline void check_mempool_sound(const ChainState& chain) {
    std::set<std::pair<std::string, std::uint32_t>> spent;
    const std::uint32_t next = chain.tip_height() + 1;
    for (const Transaction& tx : chain.mempool) {
        for (const TxIn& in : tx.inputs) {
            const OutPoint& out = in.previous_output;
            if (out.is_null()) continue;
            check(spent.emplace(hash_to_hex(out.txid), out.vout).second, "two mempool transactions spend one outpoint");
            const auto coin = chain.utxos.find(out);
            check(coin != chain.utxos.end(), "a mempool transaction spends no coin of the chain");
            if (coin->second.is_coinbase)
                check(next >= coin->second.height && next - coin->second.height >= kDialMaturity,
                      "a mempool transaction spends an immature coinbase");
        }
    }
}

// chain.json opens with every block replayed, its mempool is sound, and the
// chain kept its work or its height.
inline void check_chain_after(const DialFixture& f, const ChainBefore& before, Growth growth) {
    forget_kept_chain();
    auto opened = open_stored_chain(f.config, feature_hooks());
    check(opened.has_value(), "chain.json does not load and validate afterwards");
    const ChainState& after = opened->loaded.state;
    check_mempool_sound(after);
    if (growth == Growth::height) {
        check(after.tip_height() >= before.height, "an official strategy left a lower chain");
    } else {
        auto work = compute_chain_work(after.blocks);
        check(work.has_value() && *work >= before.work, "a pass to peers left a chain of less work");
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
