// The official seeds by their compiled names: inside a network and mount
// namespace of the test's own, /etc/hosts maps the built-in seed hosts to
// 127.0.0.2-4, where small servers greet at the network's fixed port.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "p2p/framing.h"
#include "support/fixture_writers.h"
#include "sync/peer_agreement.h"
#include "sync/seed_probes.h"
#include "sync/tip_caches.h"
#include "support/fake_curl.h"
#include "support/fake_peer.h"
#include "support/netns.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace testing;

// Greets every connection on `address` with `version`, then closes it.
class GreetingSeed {
public:
    GreetingSeed(const std::string& address, msg::Version version) {
        auto bound = platform::TcpListener::bind(*platform::parse_socket_address_literal(address));
        EXPECT_TRUE(bound) << address << ": " << (bound ? "" : bound.error().display_chain());
        if (!bound) return;
        listener_ = std::move(*bound);
        thread_ = std::thread([this, line = encode_wire_message(version) + "\n"] {
            while (!stop_) {
                auto accepted = listener_.accept_within(std::chrono::milliseconds(100));
                if (!accepted) continue;
                (void)accepted->stream.write_all(line);
                (void)accepted->stream.shutdown(platform::ShutdownHow::write);
                char sink[4096];
                (void)accepted->stream.set_read_timeout(std::chrono::milliseconds(500));
                while (true) {
                    auto n = accepted->stream.read(sink, sizeof sink);
                    if (!n || *n == 0) break;
                }
            }
        });
    }
    ~GreetingSeed() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    platform::TcpListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(OfficialNamespace, BuiltInSeedsAnswerByName) {
    if (!inside_test_namespace()) {
        const std::string hosts = seed_hosts_file("netns-hosts");
        rerun_in_namespace("ip link set lo up && mount --bind " + hosts + " /etc/hosts");
        std::filesystem::remove_all(std::filesystem::path(hosts).parent_path());
        return;
    }
    Config config = official_config("netns-seeds");
    config.p2p.enabled = true;
    const SyntheticChain chain = official_chain(config, 20);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const auto& blocks = chain.state().blocks;
    msg::Version version = peer_version(config, blocks);
    version.height = 17;
    version.tip_hash = hash_to_hex(hash_block_header(blocks[17].header));
    GreetingSeed first("127.0.0.2:18444", version);
    GreetingSeed second("127.0.0.3:18444", version);
    FakeCurl curl("netns-seeds");

    // Testnet asks its two seeds, the second host first.
    const auto rows = probe_seed_tips(config, 900);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].height, 17u);
    EXPECT_EQ(rows[1].height, 17u);
    SyncReport report;
    EXPECT_TRUE(check_direct_peer_agreement(config, report, blocks, 700));
    EXPECT_EQ(report.peers_contacted, 2u);
    EXPECT_TRUE(validated_tip_recent("testnet", blocks));
    EXPECT_TRUE(curl.calls().empty());  // the seeds decided; no tip file needed
}

}  // namespace
}  // namespace vove
