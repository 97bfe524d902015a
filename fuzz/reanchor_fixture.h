#pragma once
// The chains of the re-anchor harness (hf114_reanchor_fuzz.cpp) and the
// official files it may serve, as a dial fixture (dial_fixture.h): a "mainnet" configuration on the dial
// fixture's regtest bits (the genesis block, which names the network, its
// own), far below the network's checkpoint height. The local chain, and
// beside it a fork at our height, a deeper fork at our height, a shorter
// fork, our chain cut back, and our chain grown on.
//
//   const ReanchorFixture& r = reanchor_fixture();   // once per process
//   r.reset();                                        // before each input

#include <string>
#include <utility>
#include <vector>

#include "dial_fixture.h"
#include "fixture_chain.h"
#include "sync/official_files.h"

namespace vove::fuzz {

// Indexes of ReanchorFixture::served.
enum ReanchorChain : std::size_t {
    kReLocal,    // heights 0..kLocalHeight, a payment waiting
    kReEven,     // ours to 4, then 2 of its own: our height, another tip
    kReDeep,     // ours to 3, then 3 of its own: our height, another tip
    kReShorter,  // ours to 3, then 2 of its own: below our height
    kReRemote,   // ours and 4 blocks
    kReChains,
};

// A dial fixture (its configuration, chain.json, reset) whose `served`
// chains are by ReanchorChain, with the files the harness may serve.
struct ReanchorFixture : DialFixture {
    // Honest files of every kind (the name a section gives, the body).
    std::vector<std::pair<std::string, std::string>> pool;
};

// `chain` cut to its blocks 0..`height`, its coins those blocks make.
inline ChainState cut_to(const Config& config, const ChainState& chain, std::uint32_t height) {
    return FixtureChain::cut(config, chain, height).state();
}

inline std::string reanchor_tip_file(const std::string& network, const ChainState& chain, std::uint32_t height) {
    return judge::official_tip_text(network, height, oracle_header_hash(chain.blocks[height].header));
}

// Blocks `start`..`end` of `chain` as a tail file ending at `end`.
inline std::string reanchor_tail_file(const std::string& network, const ChainState& chain, std::uint32_t start,
                                      std::uint32_t end) {
    return judge::official_tail_text(network, start, end, oracle_header_hash(chain.blocks[end].header),
                                     std::span(chain.blocks).subspan(start, end - start + 1));
}

inline const ReanchorFixture& reanchor_fixture(DialFixture& dial) {
    static const ReanchorFixture r = [&] {
        ReanchorFixture made;
        made.dir = dial.dir / "reanchor";
        made.config = dial.config;
        made.config.network.name = "mainnet";
        made.config.node.data_dir = (made.dir / "data").string();
        std::error_code ec;
        std::filesystem::create_directories(made.config.node.data_dir, ec);
        if (ec) give_up("cannot make " + made.config.node.data_dir + ": " + ec.message());
        FixtureChain chain(made.config);
        for (std::uint32_t h = 1; h <= kLocalHeight; ++h) chain.add_block();
        const Transaction waiting = chain.pay(chain.coinbase_coin(2), chain.own_script(), {1000000}, 100000);
        FixtureChain remote = chain;
        while (remote.state().blocks.size() <= kRemoteHeight) remote.add_block();
        chain.state().mempool = {waiting};
        const ChainState& ours = chain.state();
        made.served = {ours,
                       fork_of(made.config, ours, kForkFrom, 2, 4444444).state(),
                       fork_of(made.config, ours, 3, 3, 5555555).state(),
                       fork_of(made.config, ours, 3, 2, 6666666).state(),
                       remote.state()};
        made.local = ours;
        made.remote = made.served[kReRemote];
        made.fork = made.served[kReEven];
        made.chain_json = FixtureChain::fixture_chain_json(ours);
        made.genesis_only = {ours.blocks[0]};
        made.rules = chain_rules_of(made.config);
        made.genesis = oracle_header_hash(ours.blocks.front().header);

        const std::string net = made.config.network.name;
        const auto& c = made.served;
        auto& pool = made.pool;
        // Tips that call for a re-anchor (another tip at our height, one of
        // our blocks below the tip) and tips that do not.
        for (const auto& [chain_index, height] : std::vector<std::pair<std::size_t, std::uint32_t>>{
                 {kReLocal, kLocalHeight}, {kReEven, kLocalHeight}, {kReDeep, kLocalHeight}, {kReLocal, kForkFrom},
                 {kReLocal, kLocalHeight - 1}, {kReShorter, kLocalHeight - 1}, {kReRemote, kRemoteHeight},
                 {kReRemote, kLocalHeight + 1}})
            pool.emplace_back("tip", reanchor_tip_file(net, c[chain_index], height));
        pool.emplace_back("tip", reanchor_tip_file("testnet", c[kReEven], kLocalHeight));
        // Tails of each from several heights, under each name.
        const std::vector<std::string> tails{"tail-64", "tail-256", "tail-1024", "tail-2048", "tail-4096"};
        std::size_t next = 0;
        const auto tail = [&](std::size_t chain_index, std::uint32_t start, std::uint32_t end,
                              const std::string& network) {
            pool.emplace_back(tails[next++ % tails.size()], reanchor_tail_file(network, c[chain_index], start, end));
        };
        for (const std::uint32_t start : {1u, kForkFrom, kForkFrom + 1}) tail(kReEven, start, kLocalHeight, net);
        for (const std::uint32_t start : {1u, 3u}) tail(kReDeep, start, kLocalHeight, net);
        for (const std::uint32_t start : {1u, 3u}) tail(kReLocal, start, kForkFrom, net);
        tail(kReLocal, 2, kLocalHeight - 1, net);
        for (const std::uint32_t start : {1u, 4u}) tail(kReShorter, start, kLocalHeight - 1, net);
        for (const std::uint32_t start : {1u, kLocalHeight}) tail(kReRemote, start, kLocalHeight + 1, net);
        tail(kReRemote, kLocalHeight - 1, kRemoteHeight, net);
        tail(kReEven, 1, kLocalHeight, "testnet");
        // Full snapshots.
        pool.emplace_back("chain", FixtureChain::fixture_chain_json(c[kReEven]));
        pool.emplace_back("chain", FixtureChain::fixture_chain_json(cut_to(made.config, c[kReLocal], kForkFrom)));
        pool.emplace_back("canonical-chain", FixtureChain::fixture_chain_json(c[kReRemote]));
        pool.emplace_back("canonical-chain", FixtureChain::fixture_chain_json(c[kReDeep]));
        return made;
    }();
    return r;
}

}  // namespace vove::fuzz
