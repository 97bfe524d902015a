#include <gtest/gtest.h>

#include "config/config.h"
#include "p2p/framing.h"
#include "support/fake_peer.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakePeer;
using vove::testing::loopback_v4;

// The serving peer that the sync tests lean on: greets, answers requests
// from its chain in pages, and records what it was sent.
TEST(FakePeerServing, GreetsAnswersAndRecords) {
    const Config config = vove::testing::regtest_config("/nonexistent");
    auto chain = SyntheticChain::start(config).value();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(chain.add_block());
    const auto& blocks = chain.state().blocks;
    FakePeer peer({.version = vove::testing::peer_version(config, blocks), .blocks = blocks, .max_blocks = 4});

    auto stream = platform::TcpStream::connect(loopback_v4(peer.port()), 2s).value();
    ASSERT_TRUE(stream.set_read_timeout(3s));
    LineReader reader = LineReader::over(stream).value();
    const auto version = std::get<msg::Version>(read_wire_message(reader, 1 << 24).value());
    EXPECT_EQ(version.height, 5u);
    EXPECT_EQ(version.tip_hash, hash_to_hex(hash_block_header(blocks.back().header)));

    ASSERT_TRUE(send_wire_message(stream, msg::GetHeaders{1}));
    ASSERT_TRUE(send_wire_message(stream, msg::GetChain{3}));
    ASSERT_TRUE(send_wire_message(stream, msg::GetChain{9}));
    ASSERT_TRUE(send_wire_message(stream, msg::Ping{7}));
    const auto headers = std::get<msg::Headers>(read_wire_message(reader, 1 << 24).value());
    ASSERT_EQ(headers.headers.size(), 4u);
    EXPECT_EQ(headers.headers.front().height, 1u);
    const auto page = std::get<msg::Chain>(read_wire_message(reader, 1 << 24).value());
    EXPECT_EQ(page.start_height, 3u);
    EXPECT_EQ(page.blocks, std::vector<Block>(blocks.begin() + 3, blocks.end()));
    EXPECT_EQ(read_wire_message(reader, 1 << 24).value(), WireMessage(msg::Chain{9, {}}));
    EXPECT_EQ(read_wire_message(reader, 1 << 24).value(), WireMessage(msg::Pong{7}));
    EXPECT_EQ(peer.tags(), (std::vector<std::string>{"get_headers", "get_chain", "get_chain", "ping"}));
}

TEST(FakePeerServing, ScriptedBehaviours) {
    FakePeer closing({.mode = FakePeer::Mode::close_mid_line});
    auto stream = platform::TcpStream::connect(loopback_v4(closing.port()), 2s).value();
    ASSERT_TRUE(stream.set_read_timeout(3s));
    LineReader reader = LineReader::over(stream).value();
    EXPECT_TRUE(read_wire_message(reader, 1 << 20).error().is_io(IoKind::end_of_stream));

    FakePeer trickling({.mode = FakePeer::Mode::trickle, .trickle_every = 20ms});
    vove::testing::FakeConnection slow = vove::testing::FakeConnection::dial(trickling.address());
    ASSERT_TRUE(slow.write_line("{\"type\":\"get_addr\"}"));
    EXPECT_TRUE(trickling.wait_for([](const auto& lines) { return lines.size() == 1; }));
    EXPECT_FALSE(slow.read_line(200ms));
    EXPECT_GE(slow.pending().size(), 2u);
    EXPECT_EQ(slow.pending().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vove
