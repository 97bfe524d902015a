// The fixture of the node's session tests: a session runs in process on one
// end of a loopback pair, a fake peer scripts the other. Shared by the
// ordinary session tests and those that use the system-call seam.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <filesystem>
#include <thread>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/node/chain_page.h"
#include "p2p/node/node.h"
#include "p2p/node/session.h"
#include "p2p/node/session_relays.h"
#include "p2p/handshake.h"
#include "peers/peer_address.h"
#include "peers/peer_book.h"
#include "platform/clock.h"
#include "support/bounded_waits.h"
#include "support/chains.h"
#include "support/fake_peer.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/netns.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "sync/replies.h"

namespace vove::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string line_of(const WireMessage& message) { return encode_wire_message(message); }

inline std::string tag_of(const std::optional<std::string>& line) {
    if (!line) return "(none)";
    auto message = decode_wire_message(*line);
    return message ? std::string(wire_message_tag(*message)) : "(bad)";
}

// Reads lines until `wanted` comes; false when the peer closes or goes quiet
// first, or keeps talking past the deadline.
inline bool read_until(FakeConnection& peer, const std::string& wanted, std::uint64_t deadline_ms = 10000) {
    const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
    while (platform::monotonic_ms() < end) {
        auto line = peer.read_line(5s);
        if (!line) return false;
        if (*line == wanted) return true;
    }
    return false;
}

// A clock the test moves; the node's threads read it (NodeTiming::clock).
class SteppedClock {
public:
    platform::MonotonicClock clock() const {
        return [now = now_] { return platform::MonotonicInstant(now->load()); };
    }
    void advance(std::chrono::milliseconds by) { now_->fetch_add(platform::MonotonicInstant(by).count()); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(platform::MonotonicInstant(std::chrono::hours(1)).count());
};

class NodeSession : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = testing::fresh_dir(std::string("node-session-") + info->name());
        config_ = testing::regtest_config(dir_);
        config_.p2p.enabled = true;
        config_.p2p.bind = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
        config_.p2p.max_peer_errors = 3;
        config_.consensus.coinbase_maturity = 1;
    }
    void TearDown() override {
        // Closing the fake ends each session at its next read.
        for (auto& s : sessions_) s->peer.close();
        for (auto& s : sessions_)
            if (s->thread.joinable()) s->thread.join();
        fs::remove_all(dir_);
    }

    // A chain of `blocks` blocks above genesis saved in the data directory.
    SyntheticChain save_chain(int blocks) {
        auto chain = SyntheticChain::start(config_).value();
        for (int i = 0; i < blocks; ++i) EXPECT_TRUE(chain.add_block());
        EXPECT_TRUE(save_chain_state(config_, chain.state()));
        return chain;
    }

    std::shared_ptr<NodeState> open_node(NodeTiming timing = {}) {
        return std::make_shared<NodeState>(open_stored_chain(config_, feature_hooks()).value(), PeerAddrSet{},
                                           kPartialLineBudgetBytes, PartialLineBudget::Clock{}, std::move(timing));
    }

    struct Running {
        FakeConnection peer;
        std::string addr;  // the session's peer address text
        std::thread thread;
        Status result;
        std::atomic<bool> done{false};
    };

    // A session (inbound unless told) over a fresh loopback pair.
    Running& start(const std::shared_ptr<NodeState>& state, SessionDirection direction = SessionDirection::inbound,
                   std::string addr = "") {
        return start_with(config_, state, direction, std::move(addr));
    }
    Running& start_with(const Config& config, const std::shared_ptr<NodeState>& state,
                        SessionDirection direction = SessionDirection::inbound, std::string addr = "") {
        FakeListener listener;
        auto running = std::make_unique<Running>();
        running->peer = FakeConnection::dial(listener.address());
        FakeConnection server = listener.accept();
        const platform::SocketAddress remote = running->peer.stream().local_address().value();
        running->addr = addr.empty() ? platform::format_socket_address(remote) : addr;
        Running* r = running.get();
        r->thread = std::thread([r, state, direction, config, remote, timing = timing_,
                                 stream = std::move(server.stream())]() mutable {
            r->result = run_peer_session(std::move(stream), r->addr, remote, direction, config, state, timing);
            r->done = true;
        });
        sessions_.push_back(std::move(running));
        return *r;
    }

    // Reads and drops the greeting (Version, GetAddr, GetPeerList, GetMempool).
    static void skip_greeting(FakeConnection& peer) {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(peer.read_line(5s));
    }

    // Joins a session that is expected to end; one still running after the
    // deadline is a failure, and closing its peer ends it so the test can
    // never hang on the join.
    static void finish(Running& r) {
        if (!testing::eventually([&] { return r.done.load(); }, 20000)) {
            ADD_FAILURE() << "session of " << r.addr << " still running";
            r.peer.close();
        }
        if (r.thread.joinable()) r.thread.join();
    }

    fs::path dir_;
    Config config_;
    SessionTiming timing_;  // of the sessions started from here on
    std::vector<std::unique_ptr<Running>> sessions_;
};

// A refresh that never comes within a test: what a peer hears, only an
// announcement explains.
inline constexpr std::uint64_t kNeverRefreshSecs = std::uint64_t{1} << 40;

}  // namespace vove::testing
