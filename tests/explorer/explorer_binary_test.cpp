// `vove explorer-api` as a child process on a free loopback port, with the
// chain changed underneath it by other `vove` processes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>
#include <fstream>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "support/fake_peer.h"
#include "support/regtest.h"
#include "support/http_client.h"
#include "support/run_vove.h"
#include "support/vove_child.h"

namespace vove {
namespace {

using nlohmann::json;
using testing::http_body;
using testing::http_exchange;
using testing::http_status;
using testing::RunResult;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";

class ExplorerBinary : public testing::RegtestBinaryTest {
protected:
    // Starts the server and waits for its banner.
    void serve(std::optional<rlim_t> open_files = std::nullopt) {
        port_ = testing::free_loopback_port();
        const std::string bind = "127.0.0.1:" + std::to_string(port_);
        server_ = std::make_unique<testing::VoveChild>(
            dir_, std::vector<std::string>{"--config", "regtest.toml", "explorer-api", bind},
            std::vector<std::string>{}, open_files);
        ASSERT_TRUE(server_->started());
        ASSERT_EQ(server_->read_line(), "ZAV Explorer API listening on http://" + bind);
        ASSERT_EQ(server_->read_line(), "Network=regtest data_dir=" + (dir_ / "data").string());
        ASSERT_EQ(server_->read_line(),
                  "Read-only mode: every request reloads chain.json; no explorer database is used.");
    }
    void TearDown() override {
        server_.reset();
        RegtestBinaryTest::TearDown();
    }
    std::optional<std::string> raw(const std::string& request) { return http_exchange(port_, {request}); }
    std::optional<std::string> get(const std::string& target) {
        return raw("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    json get_json(const std::string& target, int status = 200) {
        const auto response = get(target);
        EXPECT_EQ(http_status(response), status) << target << "\n" << (response ? *response : "(no answer)");
        return response ? json::parse(http_body(*response), nullptr, false) : json();
    }
    std::string line_of(const std::string& out, const std::string& key) {
        const auto at = out.find(key + ": ");
        EXPECT_NE(at, std::string::npos) << out;
        return at == std::string::npos ? "" : out.substr(at + key.size() + 2, out.find('\n', at) - at - key.size() - 2);
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<testing::VoveChild> server_;
};

TEST_F(ExplorerBinary, FollowsTheChainAsOtherProcessesChangeIt) {
    serve();
    EXPECT_EQ(data("chain.json"), "(absent)");
    const json health = get_json("/api/v1/health/");
    EXPECT_TRUE(health["ok"].get<bool>());
    EXPECT_EQ(health["height"], 0);
    EXPECT_NE(data("chain.json"), "(absent)");

    const auto refused = raw("DELETE /api/v1/blocks HTTP/1.1\r\n\r\n");
    EXPECT_EQ(http_status(refused), 405);
    EXPECT_EQ(http_body(*refused), "{\n  \"error\": \"method_not_allowed\"\n}");
    EXPECT_EQ(http_body(*refused).size(), 35u);
    const auto options = raw("OPTIONS /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(*options,
              "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nAccess-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: GET, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
              "Connection: close\r\n\r\n{}");

    ASSERT_EQ(vove("mine 12", kOptIn).status, 0);
    const json page = get_json("/api/v1/blocks?limit=3&offset=%2B4");
    EXPECT_EQ(page["total"], 13);
    ASSERT_EQ(page["blocks"].size(), 3u);
    EXPECT_EQ(page["blocks"][0]["height"], 8);
    EXPECT_EQ(page["blocks"][2]["height"], 6);
    const json beyond = get_json("/api/v1/blocks?limit=+2&offset=13");
    EXPECT_EQ(beyond["limit"], 25);
    EXPECT_EQ(beyond["blocks"], json::array());
    const json tip = get_json("/api/v1/block/%2B012");
    EXPECT_TRUE(tip["next"].is_null());
    EXPECT_EQ(tip["confirmations"], 1);
    EXPECT_EQ(get_json("/api/v1/block/13", 400), json({{"error", "block not found"}}));
    const json found = get_json("/api/v1/search?q=%20%2012%20");
    EXPECT_EQ(found["type"], "block");
    EXPECT_EQ(found["height"], 12);

    const RunResult made = vove("wallet-new", kOptIn);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string b = line_of(made.out, "address");
    const RunResult sent = vove("send " + b + " 1.5");
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string txid = line_of(sent.out, "txid");
    const json pending = get_json("/api/v1/tx/" + txid);
    EXPECT_EQ(pending["status"], "mempool");
    EXPECT_EQ(pending["confirmations"], 0);
    const json waiting = get_json("/api/v1/address/" + b);
    EXPECT_EQ(waiting["history"][0]["kind"], "mempool_received");
    EXPECT_TRUE(waiting["history"][0]["height"].is_null());
    EXPECT_EQ(waiting["received_atoms"], 0);

    ASSERT_EQ(vove("mine 1").status, 0);
    const json confirmed = get_json("/api/v1/tx/" + txid);
    EXPECT_EQ(confirmed["tx"]["confirmations"], 1);
    const json paid = get_json("/api/v1/address/" + b);
    EXPECT_EQ(paid["balance_atoms"], 150000000);
    EXPECT_EQ(paid["utxo_count"], 1);
    const json input = confirmed["tx"]["inputs"][0];
    const json spent = get_json("/api/v1/tx/" + input["prev_txid"].get<std::string>());
    EXPECT_EQ(spent["tx"]["outputs"][input["prev_vout"].get<std::size_t>()]["spent_by"]["height"], 13);

    std::string upper = b;
    for (std::size_t i = b.find('1') + 1; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    EXPECT_EQ(get_json("/api/v1/search?q=" + upper)["type"], "address");
    EXPECT_EQ(get_json("/api/v1/address/" + upper)["received_atoms"], 0);

    EXPECT_EQ(server_->stderr_text(), "");
}

TEST_F(ExplorerBinary, DamagedChainFailsGetsButNotOptions) {
    ASSERT_EQ(vove("mine 1", kOptIn).status, 0);
    std::ofstream(dir_ / "data" / "chain.json") << "{ not json";
    const RunResult validate = vove("validate");
    ASSERT_EQ(validate.status, 1);
    // The outermost message of the error line ("error: " message ": " causes).
    std::string message = validate.err.substr(7, validate.err.find('\n') - 7);
    message = message.substr(0, message.find(": "));
    serve();
    const auto failed = get("/api/v1/health");
    EXPECT_EQ(http_status(failed), 400);
    EXPECT_EQ(json::parse(http_body(*failed))["error"], message);
    EXPECT_EQ(http_status(raw("OPTIONS /api/v1/summary HTTP/1.1\r\n\r\n")), 204);
    EXPECT_EQ(http_status(raw("HEAD / HTTP/1.1\r\n\r\n")), 405);
    // A client that connects and leaves is no error.
    EXPECT_EQ(http_exchange(port_, {}, {}, true), std::string());
    EXPECT_EQ(server_->stderr_text(), "");
}

// A writer that ignores the data-directory lock (an editor, a restore from a
// backup) rewrites chain.json in place, truncating it first, while requests
// arrive: each sees a whole chain or gets a 400 with an error, and the server
// lives on.
TEST_F(ExplorerBinary, ChainRewrittenInPlaceUnderRequests) {
    ASSERT_EQ(vove("mine 3", kOptIn).status, 0);
    const std::string shorter = data("chain.json");
    ASSERT_EQ(vove("mine 9").status, 0);
    const std::string longer = data("chain.json");
    serve();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300 && !done; ++i) {
            const std::string& text = i % 2 == 0 ? shorter : longer;
            std::ofstream out(dir_ / "data" / "chain.json", std::ios::binary | std::ios::trunc);
            for (std::size_t at = 0; at < text.size(); at += 4096)
                out.write(text.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(4096, text.size() - at)))
                    .flush();
        }
        done = true;
    });
    const auto ask = [&] {
        while (!done) {
            const auto answer = get("/api/v1/health");
            const json body = answer ? json::parse(http_body(*answer), nullptr, false) : json();
            if (http_status(answer) == 200) {
                EXPECT_TRUE(body["height"] == 3 || body["height"] == 12) << body;
            } else {
                EXPECT_EQ(http_status(answer), 400) << (answer ? *answer : "(no answer)");
                EXPECT_TRUE(body.contains("error") && body["error"].is_string()) << body;
                if (http_status(answer) != 400) done = true;  // the server is gone
            }
        }
    };
    std::thread other(ask);
    ask();
    other.join();
    writer.join();
    std::ofstream(dir_ / "data" / "chain.json", std::ios::binary | std::ios::trunc) << longer;
    EXPECT_EQ(get_json("/api/v1/health")["height"], 12);
}

TEST_F(ExplorerBinary, OutOfDescriptorsFewErrorLinesThenServiceResumes) {
    serve(24);
    ASSERT_EQ(http_status(get("/health")), 200);
    {
        // Silent clients until accept runs out of descriptors, held for a
        // while: the loop must wait between failures, not spin.
        std::vector<std::unique_ptr<testing::RawHttpClient>> flood;
        for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<testing::RawHttpClient>(port_));
        const std::uint64_t end = platform::monotonic_ms() + 1000;
        while (platform::monotonic_ms() < end && server_->stderr_text().empty()) platform::sleep_ms(20);
        platform::sleep_ms(500);
    }
    const std::string errors = server_->stderr_text();
    const auto lines = std::count(errors.begin(), errors.end(), '\n');
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 60) << errors.substr(0, 500);
    EXPECT_NE(errors.find("explorer api accept error: "), std::string::npos);
    // Once the flood is gone, requests are served again.
    std::optional<std::string> answer;
    const std::uint64_t end = platform::monotonic_ms() + 15000;
    while (platform::monotonic_ms() < end && http_status(answer = get("/health")) != 200) platform::sleep_ms(50);
    EXPECT_EQ(http_status(answer), 200);
}

// A descriptor limit raised for the life of a test that holds many sockets.
class DescriptorLimit {
public:
    // True when at least `wanted` descriptors are allowed now.
    bool raise_to(rlim_t wanted) {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return false;
        raised_ = true;
        if (saved_.rlim_cur >= wanted) return true;
        rlimit more = saved_;
        more.rlim_cur = std::min(wanted, saved_.rlim_max);
        return ::setrlimit(RLIMIT_NOFILE, &more) == 0 && more.rlim_cur >= wanted;
    }
    ~DescriptorLimit() {
        if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    bool raised_ = false;
};

TEST_F(ExplorerBinary, HonestRequestsAreAnsweredBesideSlowAndIdleCrowds) {
    constexpr int kSlow = 300;
    constexpr int kIdle = 1000;
    DescriptorLimit limit;
    if (!limit.raise_to(kSlow + kIdle + 200)) GTEST_SKIP() << "the descriptor limit is below " << kSlow + kIdle + 200;
    serve();
    ASSERT_EQ(http_status(get("/health")), 200);

    // Opening the crowd is bounded as a whole: a server that lets its
    // backlog fill leaves later connects hanging. Ten openers at a time, so
    // that connects waiting for a retry overlap.
    const auto address = *platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(port_));
    const std::uint64_t crowd_end = platform::monotonic_ms() + 8000;
    const auto open_some = [&](std::vector<platform::TcpStream>& into, int count, std::string_view first) {
        std::mutex mutex;
        std::vector<std::thread> openers;
        for (int t = 0; t < 10; ++t)
            openers.emplace_back([&] {
                for (int i = 0; i < count / 10 && platform::monotonic_ms() < crowd_end; ++i) {
                    // Long enough for one retry of a connect that met a full backlog.
                    auto stream = platform::TcpStream::connect(address, std::chrono::milliseconds(1100));
                    if (!stream) continue;
                    if (!first.empty()) (void)stream->write_all(first);
                    std::lock_guard lock(mutex);
                    into.push_back(std::move(*stream));
                }
            });
        for (auto& o : openers) o.join();
    };
    // Slowloris: a request line that never ends, one byte at a time.
    std::vector<platform::TcpStream> slow;
    open_some(slow, kSlow, "GET /api/v1/health");
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        while (!done) {
            for (auto& s : slow) (void)s.write("x", 1);
            platform::sleep_ms(200);
        }
    });
    std::vector<platform::TcpStream> idle;
    open_some(idle, kIdle, "");

    std::uint64_t worst = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t start = platform::monotonic_ms();
        const auto answer = get("/api/v1/health");
        worst = std::max(worst, platform::monotonic_ms() - start);
        EXPECT_EQ(http_status(answer), 200) << "request " << i;
    }
    done = true;
    dripper.join();
    EXPECT_LT(worst, 2000u) << slow.size() << " slow and " << idle.size() << " idle connections";
    EXPECT_EQ(server_->stderr_text(), "");
}

TEST_F(ExplorerBinary, CurlFetchesABlockAndTheSummary) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
    ASSERT_EQ(vove("mine 2", kOptIn).status, 0);
    serve();
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    const std::string out = (dir_ / "curl.txt").string();
    ASSERT_EQ(std::system(("curl -s -f --max-time 30 -o '" + out + "' " + base + "/api/v1/block/2").c_str()), 0);
    EXPECT_EQ(json::parse(testing::slurp(out))["height"], 2);
    ASSERT_EQ(std::system(("curl -s -f --max-time 30 -o '" + out + "' " + base + "/api/v1/summary").c_str()), 0);
    const json summary = json::parse(testing::slurp(out));
    EXPECT_EQ(summary["height"], 2);
    EXPECT_EQ(summary["peer_snapshot"], json({{"known_peers", 0}, {"reachable_peers", 0}}));
}

TEST_F(ExplorerBinary, SummaryCountsThePeersTheOverviewReaches) {
    const Config config = testing::regtest_config(dir_ / "unused");
    const Block genesis = build_genesis_block(config).value();
    testing::FakePeer peer({.version = testing::peer_version(config, std::span(&genesis, 1))});
    std::string text = testing::slurp(dir_ / "regtest.toml");
    testing::set_config_line(text, "enabled =", "enabled = true");
    testing::set_config_line(text, "bind =", "bind = \"127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "\"");
    testing::set_config_line(text, "bootnodes =", "bootnodes = [\"" + peer.address() + "\", \"127.0.0.1:" +
                                                       std::to_string(testing::closed_loopback_port()) + "\"]");
    std::ofstream(dir_ / "regtest.toml") << text;
    serve();
    EXPECT_EQ(get_json("/api/v1/summary")["peer_snapshot"], json({{"known_peers", 2}, {"reachable_peers", 1}}));
}

}  // namespace
}  // namespace vove
