// Who a session's peer is, and how fast what it says of itself reaches the
// node's peer files: in process, a session on one end of a loopback pair
// and a fake peer on the other.

#include <sys/socket.h>

#include <array>

#include "p2p/node_session_fixture.h"
#include "platform/poller.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using namespace vove::testing;

// A Version of this node's network at its own tip, so the node answers it
// with its Inv alone.
msg::Version peer_version(const Config& config, NodeState& state, std::string node_id) {
    TipSummary tip;
    {
        auto guard = state.chain_mutex.lock();
        tip = state.tip;
    }
    auto version = build_version(config, tip).value();
    version.node_id = std::move(node_id);
    version.listen_addr = "";
    return version;
}

// The tags of what the peer hears until `last`.
std::vector<std::string> tags_until(FakeConnection& peer, const std::string& last,
                                    std::vector<std::string>* rejects = nullptr) {
    std::vector<std::string> tags;
    for (auto line = peer.read_line(10s); line && *line != last; line = peer.read_line(10s)) {
        tags.push_back(tag_of(line));
        if (rejects != nullptr && tags.back() == "reject")
            rejects->push_back(std::get<msg::Reject>(decode_wire_message(*line).value()).reason);
    }
    return tags;
}

// Ids are not authenticated, and a session used to take every Version's id:
// one session could speak for every id GetPeerList handed out. The first
// Version that passes its checks names the session's peer for good.
TEST_F(NodeSession, ASessionKeepsTheNodeIdOfItsFirstGoodVersion) {
    auto state = open_node();
    Running& s = start(state);
    skip_greeting(s.peer);
    msg::Version wrong_protocol = peer_version(config_, *state, "zero");
    wrong_protocol.protocol = 1;
    std::string burst = line_of(wrong_protocol) + "\n";
    for (const char* id : {"first", "second", "first"}) burst += line_of(peer_version(config_, *state, id)) + "\n";
    ASSERT_TRUE(s.peer.write_raw(burst + line_of(msg::Ping{1}) + "\n"));
    std::vector<std::string> rejects;
    const auto tags = tags_until(s.peer, line_of(msg::Pong{1}), &rejects);
    EXPECT_EQ(rejects, (std::vector<std::string>{"unsupported protocol 1", "node id differs from the session's"}));
    EXPECT_EQ(std::ranges::count(tags, "inv"), 2);
    std::vector<std::string> ids;
    for (const P2PObservedPeer& record : state->registry.records()) ids.push_back(record.node_id);
    EXPECT_EQ(ids, std::vector<std::string>{"first"});
    EXPECT_FALSE(s.done.load());  // two failures of three allowed: the session goes on
}

// A stream of Versions, each with a fresh listen port, used to add every
// port to the book and update the registry per Version: 8 sessions filled
// the book with one IP in 10 s. What the peer says of itself now reaches the
// files at most once a second, and the registry step after other messages
// keeps that pace; every Version still gets its Inv.
TEST_F(NodeSession, VersionsChangeTheBookAndRegistryAtMostOnceASecond) {
    auto state = open_node();
    Running& s = start(state);
    skip_greeting(s.peer);
    msg::Version version = peer_version(config_, *state, "streamer");
    std::string burst;
    for (int port = 40001; port <= 40020; ++port) {
        version.listen_addr = "127.0.0.1:" + std::to_string(port);
        burst += line_of(version) + "\n";
        if (port == 40002) burst += line_of(msg::Ping{1}) + "\n";
    }
    ASSERT_TRUE(s.peer.write_raw(burst + line_of(msg::Ping{2}) + "\n"));
    const auto tags = tags_until(s.peer, line_of(msg::Pong{2}));
    EXPECT_EQ(std::ranges::count(tags, "inv"), 20);
    {
        const std::lock_guard lock(state->book.mutex);
        EXPECT_EQ(state->book.peers, PeerAddrSet{"127.0.0.1:40001"});
    }
    const auto records = state->registry.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].listen_addr, "127.0.0.1:40001");

    // A second later the peer's word is taken again.
    version.listen_addr = "127.0.0.1:40100";
    EXPECT_TRUE(testing::eventually(
        [&] {
            if (!s.peer.write_line(line_of(version))) return false;
            (void)s.peer.read_line(300ms);
            const std::lock_guard lock(state->book.mutex);
            return state->book.peers.contains("127.0.0.1:40100");
        },
        10000));
    EXPECT_EQ(state->registry.records()[0].listen_addr, "127.0.0.1:40100");
}

// A session used to ask its socket for the peer's address once the peer
// had spoken: after a reset, or a close with the greeting unread (which
// resets too), the socket no longer tells it, and the peer was filed under
// no network. The group is that of the address the connection came from.
TEST_F(NodeSession, APeerThatResetsIsFiledUnderItsNetwork) {
    struct Case {
        const char* id;
        bool reads_greeting_first;  // closes once the greeting is there, unread
    };
    for (const Case& c : {Case{"reset", false}, Case{"unread", true}}) {
        SCOPED_TRACE(c.id);
        auto state = open_node();
        FakeListener listener;
        FakeConnection peer = FakeConnection::dial(listener.address());
        FakeConnection server = listener.accept();
        const platform::SocketAddress remote = peer.stream().local_address().value();
        ASSERT_TRUE(peer.write_line(line_of(peer_version(config_, *state, c.id))));
        const linger abort{1, 0};
        if (!c.reads_greeting_first) {
            ASSERT_EQ(::setsockopt(peer.stream().fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
            peer.close();
        }
        std::thread session([&, stream = std::move(server.stream())]() mutable {
            (void)run_peer_session(std::move(stream), platform::format_socket_address(remote), remote,
                                   SessionDirection::inbound, config_, state, timing_);
        });
        if (c.reads_greeting_first) {
            auto poller = platform::Poller::create().value();
            ASSERT_TRUE(poller.add(peer.stream().fd(), platform::poll_readable, 0));
            std::array<platform::PollReady, 1> ready;
            EXPECT_EQ(poller.wait(ready, 10s).value(), 1u);
            peer.close();
        }
        session.join();
        const auto records = state->registry.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].node_id, c.id);
        EXPECT_EQ(records[0].source_group, "127.0.0.0/16");
    }
}

}  // namespace
}  // namespace vove
