// The server loop in process, with short limits, against clients that split,
// trickle, stall, flood or half-close.

#include "config/config.h"
#include "explorer/server.h"
#include "ledger/loaded_chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "support/chains.h"
#include "support/http_client.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using testing::http_body;
using testing::http_exchange;
using testing::http_status;
using testing::RawHttpClient;

class ServerTest : public ::testing::Test {
protected:
    void start(ExplorerServerOptions options) {
        config_ = testing::regtest_config(testing::fresh_dir("explorer-server"));
        auto sc = SyntheticChain::start(config_);
        ASSERT_TRUE(sc);
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(sc->add_block());
        auto chain = std::make_shared<const ExplorerChain>(std::make_shared<LoadedChain>(testing::loaded(sc->state(), config_)), config_);
        ExplorerSources sources;
        sources.chain = [chain]() -> Result<std::shared_ptr<const ExplorerChain>> { return chain; };
        sources.peers = [] { return std::optional<PeerCounts>(); };
        auto bound = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
        ASSERT_TRUE(bound);
        listener_ = std::move(*bound);
        port_ = listener_.local_address()->port;
        server_ = std::thread([this, options, sources] { EXPECT_TRUE(serve_explorer(config_, listener_, options, stop_, sources)); });
    }
    void TearDown() override {
        stop_ = true;
        if (server_.joinable()) server_.join();
    }
    static ExplorerServerOptions short_limits() {
        ExplorerServerOptions o;
        o.first_line_deadline = 1500ms;
        o.line_idle = 300ms;
        o.send_timeout = 1000ms;
        o.drain_wait = 300ms;
        return o;
    }
    nlohmann::json body_of(const std::optional<std::string>& response) {
        EXPECT_EQ(http_status(response), 200) << (response ? *response : "(no answer)");
        return response ? nlohmann::json::parse(http_body(*response), nullptr, false) : nlohmann::json();
    }

    Config config_;
    platform::TcpListener listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

TEST_F(ServerTest, RequestLineArrivingInPiecesIsReadWhole) {
    start(short_limits());
    // Two segments: a single receive would have answered block 1.
    EXPECT_EQ(body_of(http_exchange(port_, {"GET /api/v1/block/1", "2 HTTP/1.1\r\n\r\n"}, 50ms))["height"], 12);
    // No line feed: the client's shutdown ends the line, and so does a pause.
    EXPECT_EQ(body_of(http_exchange(port_, {"GET /api/v1/block/7"}, {}, true))["height"], 7);
    EXPECT_EQ(body_of(http_exchange(port_, {"GET /api/v1/block/5"}))["height"], 5);
    // A client that connects and leaves gets nothing.
    EXPECT_EQ(http_exchange(port_, {}, {}, true), std::string());
}

TEST_F(ServerTest, StalledClientsDoNotHoldOthersAndAreClosed) {
    start(short_limits());
    RawHttpClient silent(port_);
    RawHttpClient trickle(port_);
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        const std::string line = "GET /api/v1/health";
        for (std::size_t i = 0; i < line.size() && !done; ++i) {
            trickle.send(line.substr(i, 1));
            std::this_thread::sleep_for(100ms);
        }
    });
    const std::uint64_t before = platform::monotonic_ms();
    EXPECT_EQ(body_of(http_exchange(port_, {"GET /health HTTP/1.1\r\n"}))["height"], 12);
    EXPECT_LT(platform::monotonic_ms() - before, 1000u);
    // Past the first-line deadline both are closed without an answer.
    EXPECT_EQ(silent.read_to_eof(5s), std::string());
    EXPECT_EQ(trickle.read_to_eof(5s), std::string());
    done = true;
    dripper.join();
}

// A whole GET head closes at once after the answer; bytes after the head
// (a body, a second request in the same segment) are drained first. Either
// way the client reads the whole answer to the server's close.
TEST_F(ServerTest, AnswersCloseCleanlyWhateverFollowsTheHead) {
    start(short_limits());
    const std::string head = "GET /api/v1/block/2 HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const std::string& request : {head, head + "body", head + "GET /api/v1/block/3 HTTP/1.1\r\n\r\n"}) {
        RawHttpClient client(port_);
        client.send(request);
        EXPECT_EQ(body_of(client.read_to_eof(5s))["height"], 2) << request;
    }
}

TEST_F(ServerTest, HugeHeadersStillGetTheWholeResponse) {
    start(short_limits());
    RawHttpClient client(port_);
    std::string request = "GET /api/v1/block/3 HTTP/1.1\r\n";
    for (int i = 0; request.size() < (1u << 20); ++i) request += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    request += "\r\n";
    // Everything is sent before the answer is read, as a client that writes
    // its whole request first does.
    client.send(request);
    EXPECT_EQ(body_of(client.read_to_eof(5s))["height"], 3);
}

TEST_F(ServerTest, AtTheCapTheConnectionThatDidLeastMakesRoom) {
    ExplorerServerOptions o = short_limits();
    o.max_connections = 3;
    o.eviction_grace = 50ms;
    o.line_idle = 5000ms;  // the partial line below stays partial
    o.first_line_deadline = 10000ms;
    start(o);
    RawHttpClient older(port_), newer(port_), partial(port_);
    ASSERT_TRUE(partial.send("GET /api/v1/bl"));
    // Each newcomer takes the slot of the oldest silent connection: these
    // two close `older` and `newer`, and the partial line is spared.
    RawHttpClient x(port_), y(port_);
    EXPECT_EQ(older.read_to_eof(2s), std::string());
    EXPECT_EQ(newer.read_to_eof(2s), std::string());
    EXPECT_EQ(partial.read_to_eof(100ms), std::nullopt);
    // An honest newcomer is answered at once, in place of `x`.
    const std::uint64_t before = platform::monotonic_ms();
    EXPECT_EQ(body_of(http_exchange(port_, {"GET /health HTTP/1.1\r\n\r\n"}))["height"], 12);
    EXPECT_LT(platform::monotonic_ms() - before, 1500u);
    EXPECT_EQ(x.read_to_eof(2s), std::string());
    EXPECT_EQ(y.read_to_eof(100ms), std::nullopt);
    // The line that was coming in is still read when it ends.
    ASSERT_TRUE(partial.send("ock/4\r\n\r\n"));
    EXPECT_EQ(body_of(partial.read_to_eof(5s))["height"], 4);
}

TEST_F(ServerTest, MoreClientsThanTheCapWaitTheirTurn) {
    ExplorerServerOptions o = short_limits();
    o.max_connections = 8;
    // Honest clients whose requests come late (a busy machine) are not
    // closed for others: past the cap, newcomers wait in the backlog.
    o.eviction_grace = 10s;
    start(o);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const auto r = http_exchange(port_, {"GET /api/v1/block/" + std::to_string((t + i) % 13) + " HTTP/1.1\r\n\r\n"});
                if (http_status(r) == 200) ++answered;
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered, 160);
}

// Once workers have answered, idle ones take newcomers themselves; what
// they cannot finish at once still meets the loop's limits.
TEST_F(ServerTest, NewcomersTakenByIdleWorkersKeepTheLimits) {
    ExplorerServerOptions o = short_limits();
    o.max_connections = 4;
    o.eviction_grace = 50ms;
    o.line_idle = 5000ms;
    o.first_line_deadline = 10000ms;
    start(o);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of(http_exchange(port_, {"GET /health HTTP/1.1\r\n\r\n"}))["height"], 12);
    RawHttpClient silent(port_), late(port_);
    // Later than a worker waits for it: the loop reads it.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(late.send("GET /api/v1/block/3 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(body_of(late.read_to_eof(5s))["height"], 3);
    // Up to the cap; the last slot is the loop's, which alone makes room.
    RawHttpClient x(port_), y(port_), z(port_);
    const std::uint64_t before = platform::monotonic_ms();
    EXPECT_EQ(body_of(http_exchange(port_, {"GET /health HTTP/1.1\r\n\r\n"}))["height"], 12);
    EXPECT_LT(platform::monotonic_ms() - before, 1500u);
    EXPECT_EQ(silent.read_to_eof(2s), std::string());
    EXPECT_EQ(x.read_to_eof(100ms), std::nullopt);
    EXPECT_EQ(z.read_to_eof(100ms), std::nullopt);
}
}  // namespace
}  // namespace vove
