#include <gtest/gtest.h>

#include <sys/socket.h>

#include "config/config.h"
#include "support/synthetic_chain.h"
#include "support/fake_peer.h"
#include "support/regtest.h"
#include "sync/relay.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakeConnection;
using vove::testing::FakePeer;

TEST(Relay, OfflineCallsDoNothing) {
    Config config;
    config.p2p.enabled = false;
    EXPECT_EQ(relay_tx_to_peers(config, Transaction{}).value(), 0u);
    EXPECT_EQ(rebroadcast_tx_by_id(config, Hash32{}).value(), 0u);
}

// A relay counts a target only when the target took every line and then
// closed cleanly; one that closes before it greets is sent nothing.
TEST(Relay, ADeliveryCountsOnlyWhenTheReceiverReadItAllAndClosed) {
    Config config = vove::testing::regtest_config(vove::testing::fresh_dir("relay-delivery"));
    config.p2p.enabled = true;
    auto chain = SyntheticChain::start(config).value();
    ASSERT_TRUE(chain.add_block());
    const auto& blocks = chain.state().blocks;
    const Transaction tx = blocks[1].transactions[0];
    const auto greeting = vove::testing::peer_version(config, blocks);

    // Greets, then reads until the relay half-closes, then closes.
    FakePeer reads_all({.version = greeting, .mode = FakePeer::Mode::silent});
    // Closes at once, unanswered, as a node with no free inbound slot does.
    FakePeer closes({.mode = FakePeer::Mode::close});
    // Greets, takes one line, and resets the connection.
    FakePeer resets({.version = greeting, .mode = FakePeer::Mode::script,
                     .script = [](FakeConnection& connection, FakePeer& peer) {
                         (void)peer.read_line(connection, 3s);
                         const linger abort{1, 0};
                         ::setsockopt(connection.stream().fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                     }});
    // Greets, reads everything, and never closes.
    FakePeer holds_open({.version = greeting, .mode = FakePeer::Mode::script,
                         .script = [](FakeConnection& connection, FakePeer& peer) {
                             while (!connection.closed() && !peer.stopping()) (void)peer.read_line(connection, 100ms);
                             while (!peer.stopping()) std::this_thread::sleep_for(10ms);
                         }});
    config.p2p.bootnodes = {reads_all.address(), closes.address(), resets.address(), holds_open.address()};

    EXPECT_EQ(relay_tx(config, tx, "", summarize_tip(blocks)).value(), 1u);
    EXPECT_EQ(reads_all.tags(), (std::vector<std::string>{"version", "tx"}));
    EXPECT_TRUE(closes.lines().empty());
    EXPECT_EQ(closes.connections(), 1u);
    EXPECT_EQ(holds_open.tags(), (std::vector<std::string>{"version", "tx"}));
}

}  // namespace
}  // namespace vove
