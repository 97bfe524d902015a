// Session tests that need a failure of the system (no thread to be had),
// raised by the system-call seam of this test program alone.

#include "p2p/node_session_fixture.h"
#include "support/system_faults.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vove::testing;

TEST_F(NodeSession, ThreadsThatCannotStartLeaveNothingBehind) {
    auto state = open_node();
    FakeListener live;
    state->book.peers = {live.address()};
    NodeMainLoop loop(config_, state);
    auto no_thread = std::make_optional<testing::NoThreadToBeHad>();
    EXPECT_EQ(loop.dial_peers(), 0u);
    EXPECT_EQ(state->outbound_sessions.load(), 0u);
    {
        auto guard = state->active_mutex.lock();
        EXPECT_TRUE(state->dialling.empty());  // dialled again by a later pass
    }
    EXPECT_FALSE(live.accept(300ms).connected());  // no dial without its thread

    // The accept loop closes the connection and gives its slot back (the
    // loop runs on for the rest of the test program, on a thread started
    // while there is one to be had).
    auto listener = platform::TcpListener::bind(testing::loopback_v4()).value();
    const std::string address = platform::format_socket_address(listener.local_address().value());
    ::testing::internal::CaptureStderr();
    no_thread.reset();
    std::thread(p2p_accept_loop, std::move(listener), config_, state, std::function<std::uint64_t()>{}).detach();
    no_thread.emplace();
    FakeConnection refused = FakeConnection::dial(address);
    EXPECT_TRUE(refused.wait_closed(5s));
    EXPECT_EQ(refused.pending(), "");
    EXPECT_EQ(state->inbound_sessions.load(), 0u);

    // Start-up fails instead of running without its accept thread.
    config_.p2p.bind = "127.0.0.1:0";
    auto started = run_p2p_node(config_);
    no_thread.reset();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "failed to start the p2p accept thread");

    // After its one-second pause the loop serves again.
    FakeConnection served = FakeConnection::dial(address);
    EXPECT_EQ(tag_of(served.read_line(5s)), "version");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "p2p accept error: failed to start a session thread\n");
}

}  // namespace
}  // namespace vove
