// The sync client's handlers against a real socket pair: what each message
// does to chain.json and what the peer is sent back.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/framing.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "sync/sync_client.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakeListener;
using vove::testing::FakePeer;
using vove::testing::loopback_v4;

class SyncClient : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vove::testing::fresh_dir("sync-client");
        config_ = vove::testing::regtest_config(dir_);
        chain_ = SyntheticChain::start(config_).value();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Stores the first `height` + 1 blocks of the synthetic chain as ours.
    void store_local(std::uint32_t height) {
        ChainState local = chain_.state();
        local.blocks.resize(height + 1);
        SyntheticChain replay = SyntheticChain::start(config_).value();
        for (std::uint32_t h = 1; h <= height; ++h) ASSERT_TRUE(replay.push(chain_.state().blocks[h]));
        ASSERT_TRUE(save_chain_state(config_, replay.state()));
    }
    void grow(std::uint32_t height) {
        while (chain_.next_height() <= height) ASSERT_TRUE(chain_.add_block());
    }
    std::string chain_bytes() { return testing::read_file(storage_paths(config_).chain).value(); }

    // A handler call whose replies are read back from the other end.
    Status handle(WireMessage message) {
        return handle_sync_message(config_, {"127.0.0.1:1", "127.0.0.0/16"}, std::move(message), ours_, report_);
    }
    std::vector<WireMessage> replies(std::chrono::milliseconds quiet = 150ms) {
        std::vector<WireMessage> out;
        (void)theirs_stream_.set_read_timeout(quiet);
        while (auto message = read_wire_message(theirs_, 1 << 26)) out.push_back(std::move(*message));
        return out;
    }
    static std::vector<WireMessage> pairs(std::initializer_list<std::uint32_t> froms) {
        std::vector<WireMessage> out;
        for (std::uint32_t from : froms) {
            out.emplace_back(msg::GetHeaders{from});
            out.emplace_back(msg::GetChain{from});
        }
        return out;
    }

    std::filesystem::path dir_;
    Config config_;
    SyntheticChain chain_ = SyntheticChain::start(vove::testing::regtest_config("/nonexistent")).value();
    SyncReport report_;
    FakeListener listener_;
    platform::TcpStream ours_ = platform::TcpStream::connect(loopback_v4(listener_.port()), 2s).value();
    platform::TcpStream theirs_stream_ = std::move(listener_.accept().stream());
    LineReader theirs_ = LineReader::over(theirs_stream_).value();
};

TEST_F(SyncClient, ChainSegmentsPagesGapsAndRefusals) {
    grow(40);
    store_local(12);
    config_.p2p.max_blocks_per_message = 5;
    const auto& blocks = chain_.state().blocks;
    auto segment = [&](std::uint32_t from, std::uint32_t n) {
        return msg::Chain{from, std::vector<Block>(blocks.begin() + from, blocks.begin() + from + n)};
    };

    // Over-long: refused before anything is loaded or sent.
    const std::string before = chain_bytes();
    const auto refused = handle(segment(13, 6));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "too many blocks in chain message");
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(chain_bytes(), before);

    // A gap asks from our next height; a full page then asks for the next page.
    ASSERT_TRUE(handle(segment(16, 5)));
    EXPECT_EQ(replies(), (std::vector<WireMessage>{msg::GetChain{13}, msg::GetChain{21}}));

    // A full page that extends us: adopted, counted, and the next page asked for.
    ASSERT_TRUE(handle(segment(13, 5)));
    EXPECT_EQ(replies(), std::vector<WireMessage>{msg::GetChain{18}});
    EXPECT_EQ(report_.chains_adopted, 1u);
    EXPECT_EQ(report_.blocks_connected, 5u);
    EXPECT_EQ(open_chain_state(config_, feature_hooks()).value().state.blocks.size(), 18u);

    // The same page again: nothing changes; it did not start at our next height.
    ASSERT_TRUE(handle(segment(13, 4)));
    EXPECT_TRUE(replies().empty());
    // A segment at our next height that changes nothing (a copy of what we
    // hold, as a full chain) asks from eight below; a broken one asks again
    // deeper, and a full page still asks for the next.
    Block broken = blocks[18];
    broken.header.nonce ^= 1;
    ASSERT_TRUE(handle(msg::Chain{18, {broken, blocks[19], blocks[20], blocks[21], blocks[22]}}));
    EXPECT_EQ(replies(), (std::vector<WireMessage>{msg::GetHeaders{9}, msg::GetChain{9}, msg::GetChain{23}}));
    EXPECT_EQ(report_.chains_adopted, 1u);
}

TEST_F(SyncClient, BlocksAnnouncementsAndSmallMessages) {
    grow(20);
    store_local(12);
    const auto& blocks = chain_.state().blocks;

    // A block that is not on our tip asks from eight below it.
    ASSERT_TRUE(handle(msg::Block{blocks[14]}));
    EXPECT_EQ(replies(), pairs({4}));
    ASSERT_TRUE(handle(msg::Block{blocks[13]}));
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(report_.blocks_connected, 1u);

    // An Inv at our tip asks nothing; another hash at our height or a higher
    // peer starts the fork search; the best height rises first.
    const std::string tip = hash_to_hex(hash_block_header(blocks[13].header));
    ASSERT_TRUE(handle(msg::Inv{13, tip, "1"}));
    EXPECT_TRUE(replies().empty());
    ASSERT_TRUE(handle(msg::Inv{13, std::string(64, 'f'), "1"}));
    EXPECT_EQ(replies(), pairs({14, 11, 9, 5, 0}));
    ASSERT_TRUE(handle(msg::Inv{90, tip, "1"}));
    EXPECT_EQ(report_.best_peer_height, 90u);
    EXPECT_EQ(replies().size(), 10u);

    ASSERT_TRUE(handle(msg::Ping{77}));
    ASSERT_TRUE(handle(msg::GetHeaders{13}));
    const auto got = replies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], WireMessage(msg::Pong{77}));
    EXPECT_EQ(std::get<msg::Headers>(got[1]).headers.size(), 1u);

    // Addresses: only the first 128 are taken.
    msg::Addr addr;
    for (int i = 0; i < 200; ++i) addr.addrs.push_back("127.0.0." + std::to_string(1 + i / 100) + ":" + std::to_string(20000 + i));
    ASSERT_TRUE(handle(addr));
    const std::string book = testing::read_file(dir_ / "peers.json").value();
    EXPECT_NE(book.find("127.0.0.2:20127"), std::string::npos);
    EXPECT_EQ(book.find("127.0.0.2:20128"), std::string::npos);
}

TEST_F(SyncClient, VersionChecksComeFirstAndRecordNothingWhenRefused) {
    store_local(0);
    msg::Version version = vove::testing::peer_version(config_, chain_.state().blocks);
    version.protocol = 3;
    const auto refused = handle(version);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unsupported protocol 3");
    version.protocol = 2;
    version.magic = "nope";
    EXPECT_EQ(handle(version).error().message(), "magic mismatch");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "peer-registry.json"));
}

// Transactions accepted from a peer while another writer adds its own to the
// mempool: each save lands on chain.json as it is, so both sets survive.
TEST_F(SyncClient, AcceptedTransactionsNeverOverwriteAnotherWritersSave) {
    grow(104);
    store_local(104);
    const Address payee{config_.network.address_prefix, Hash20{}};
    auto pay_from = [&](std::uint32_t height) {
        return chain_.pay(outpoint_of(chain_.state().blocks[height].transactions[0], 0), payee, {100000}, 1000).value();
    };
    const Transaction from_peer_1 = pay_from(1), from_other = pay_from(2), from_peer_2 = pay_from(3);

    ASSERT_TRUE(handle(msg::Tx{from_peer_1}));
    StoredChain other = open_stored_chain(config_, feature_hooks()).value();
    ASSERT_TRUE(update_chain(config_, other, [&](LoadedChain& current) -> Status {
        VOVE_TRY(accept_to_mempool(current, from_other, config_));
        return {};
    }));
    ASSERT_TRUE(handle(msg::Mempool{{from_peer_2, from_peer_1}}));
    // A transaction the mempool refuses is dropped without a word.
    const std::string before = chain_bytes();
    ASSERT_TRUE(handle(msg::Tx{from_other}));
    EXPECT_EQ(chain_bytes(), before);
    EXPECT_TRUE(replies().empty());

    EXPECT_EQ(report_.txs_accepted, 2u);
    const auto stored = open_chain_state(config_, feature_hooks()).value();
    std::set<Hash32> mempool;
    for (const Transaction& tx : stored.state.mempool) mempool.insert(compute_txid(tx));
    EXPECT_EQ(mempool, (std::set<Hash32>{compute_txid(from_peer_1), compute_txid(from_other), compute_txid(from_peer_2)}));
}

// The tip a sync relays goes with the 128 blocks behind it, not the chain
// from genesis: a page from genesis would hold none of the new blocks.
TEST_F(SyncClient, ANewTipIsRelayedWithTheLast128Blocks) {
    grow(200);
    store_local(170);
    const auto& blocks = chain_.state().blocks;
    FakePeer target({.version = vove::testing::peer_version(config_, blocks), .mode = FakePeer::Mode::silent});
    config_.p2p.enabled = true;
    config_.p2p.bootnodes = {target.address()};
    ASSERT_TRUE(handle(msg::Block{blocks[171]}));
    ASSERT_TRUE(target.wait_for([](const auto& lines) { return lines.size() >= 4; }));
    const auto messages = target.messages();
    ASSERT_EQ(messages.size(), 4u);
    const auto& headers = std::get<msg::Headers>(messages[2]).headers;
    const auto& relayed = std::get<msg::Chain>(messages[3]);
    ASSERT_EQ(headers.size(), 129u);
    EXPECT_EQ(headers.front().height, 43u);
    EXPECT_EQ(relayed.start_height, 43u);
    EXPECT_EQ(relayed.blocks, std::vector<Block>(blocks.begin() + 43, blocks.begin() + 172));
}

TEST(SyncClientHandshake, GreetsAndChecksTheAnswer) {
    const auto dir = vove::testing::fresh_dir("sync-handshake");
    const Config config = vove::testing::regtest_config(dir);
    const auto chain = SyntheticChain::start(config).value();
    msg::Version answer = vove::testing::peer_version(config, chain.state().blocks);
    answer.height = 77;

    {
        FakePeer peer({.version = answer});
        EXPECT_EQ(connect_and_handshake(config, peer.address(), 900ms).value(), answer);
        ASSERT_TRUE(peer.wait_for([](const auto& lines) { return !lines.empty(); }));
        EXPECT_EQ(peer.tags().front(), "version");
        // A prepared line is sent as it is.
        const GreetedPeer greeted =
            connect_and_handshake_with(config, peer.address(), 900ms, "{\"type\":\"get_addr\"}\n").value();
        EXPECT_EQ(greeted.version, answer);
        EXPECT_EQ(greeted.source_group, "127.0.0.0/16");
        ASSERT_TRUE(peer.wait_for([](const auto& lines) { return lines.size() >= 2; }));
        EXPECT_EQ(peer.tags().back(), "get_addr");
    }
    {
        answer.protocol = 1;
        FakePeer peer({.version = answer});
        EXPECT_EQ(connect_and_handshake(config, peer.address(), 900ms).error().message(), "unsupported protocol 1");
    }
    {
        // Other messages do not answer; the wait is twice the timeout.
        FakePeer chatty({.mode = FakePeer::Mode::script, .script = [](auto& connection, FakePeer& self) {
                             while (!self.stopping() && connection.write_line("{\"type\":\"ping\",\"nonce\":1}"))
                                 (void)self.read_line(connection, 100ms);
                         }});
        const std::uint64_t start = platform::monotonic_ms();
        EXPECT_EQ(connect_and_handshake(config, chatty.address(), 300ms).error().message(), "no version response");
        const std::uint64_t took = platform::monotonic_ms() - start;
        EXPECT_GE(took, 590u);
        EXPECT_LT(took, 1500u);
    }
    {
        FakePeer silent({.mode = FakePeer::Mode::silent});
        EXPECT_EQ(connect_and_handshake(config, silent.address(), 200ms).error().message(), "no version response");
        EXPECT_FALSE(connect_and_handshake(config, silent.address(), 0ms));
    }
    std::filesystem::remove_all(dir);
}

TEST(SyncClientErrors, BenignReadErrors) {
    const auto not_json = decode_wire_message("hello");
    ASSERT_FALSE(not_json);
    const auto empty = decode_wire_message("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(is_benign_peer_error(Error::io(IoKind::connection_reset, "reset")));
    EXPECT_TRUE(is_benign_peer_error(Error::io(IoKind::end_of_stream, "peer closed")));
    EXPECT_TRUE(is_benign_peer_error(Error::io(IoKind::invalid_data, not_json.error().message())));
    EXPECT_FALSE(is_benign_peer_error(Error::io(IoKind::invalid_data, empty.error().message())));
    EXPECT_FALSE(is_benign_peer_error(Error::io(IoKind::timed_out, "timed out")));
}

}  // namespace
}  // namespace vove
