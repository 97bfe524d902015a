#pragma once
// The small chain the session harness runs every input against, and one
// valid line of every peer message for it. The harness splices these lines
// into its inputs, and `session_seeds` writes them as the seed corpus, so
// both come from the real encoders and fit the same chain.
//
//   Config config = session_config(dir);
//   SessionFixture fixture = make_session_fixture(config).value();
//   // fixture.chain_json: chain.json of 4 blocks above genesis, one payment waiting

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commands/config_checks.h"
#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/storage.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "support/files.h"
#include "support/synthetic_chain.h"
#include "util/error.h"

#ifndef VOVE_FUZZ_SOURCE_DIR
#define VOVE_FUZZ_SOURCE_DIR "."
#endif

namespace vove::fuzz {

// The address the harness's peer connects from; a configured bootnode, so
// its chain segments may replace a tip of equal height.
inline constexpr const char* kSessionPeer = "127.0.0.1:18555";
inline constexpr std::size_t kFixtureBlocks = 4;

// The shipped regtest configuration on `data_dir`, with every relay off
// (`p2p.enabled` false makes each relay a no-op, so nothing leaves the
// process; sessions do not look at it) and coinbases spendable one block on,
// so the short chain holds payments.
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
    config.consensus.coinbase_maturity = 1;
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
};

// Writes chain.json into the configuration's data directory on the way.
inline Result<SessionFixture> make_session_fixture(const Config& config) {
    SyntheticChain chain = VOVE_TRY(SyntheticChain::start(config));
    for (std::size_t i = 0; i < kFixtureBlocks; ++i) VOVE_CHECK(chain.add_block());
    const auto coinbase = [&](std::size_t height) { return outpoint_of(chain.state().blocks[height].transactions[0], 0); };
    const Transaction waiting = VOVE_TRY(chain.pay(coinbase(1), chain.miner(), {1000000}, 100000));
    const Transaction payment = VOVE_TRY(chain.pay(coinbase(2), chain.miner(), {2000000}, 100000));
    const Transaction other = VOVE_TRY(chain.pay(coinbase(3), chain.miner(), {3000000}, 100000));

    SyntheticChain ahead = chain;
    const Block next = VOVE_TRY(ahead.add_block({payment}));
    const Block after = VOVE_TRY(ahead.add_block());
    SyntheticChain long_chain = chain;

    chain.state().mempool.push_back(waiting);
    VOVE_CHECK(save_chain_state(config, chain.state()));
    SessionFixture fixture;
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
