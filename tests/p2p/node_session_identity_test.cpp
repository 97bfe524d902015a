// Who a session's peer is: in process, a session on one end of a loopback
// pair and a fake peer on the other.

#include "p2p/node_session_fixture.h"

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

}  // namespace
}  // namespace vove
