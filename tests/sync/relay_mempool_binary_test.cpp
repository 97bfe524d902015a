#include <gtest/gtest.h>

#include <fstream>

#include "config/config.h"
#include "ledger/storage.h"
#include "p2p/framing.h"
#include "support/fake_peer.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::closed_loopback_port;

class RelayMempoolBinary : public vove::testing::RegtestBinaryTest {
protected:
    // A chain with two transactions waiting in its mempool, and p2p on with
    // one bootnode.
    void prepare(const std::string& bootnode) {
        std::string text = vove::testing::slurp(dir_ / "regtest.toml");
        const auto p2p = text.find("[p2p]");
        text.replace(text.find("enabled = false", p2p), 15, "enabled = true");
        text.replace(text.find("bootnodes = []", p2p), 14, "bootnodes = [\"" + bootnode + "\"]");
        std::ofstream(dir_ / "regtest.toml") << text;

        Config config = parse_config_text(text).value();
        auto chain = SyntheticChain::start(config).value();
        ASSERT_TRUE(chain.add_block());
        ASSERT_TRUE(chain.add_block());
        const Address payee{config.network.address_prefix, Hash20{}};
        for (std::size_t b = 1; b <= 2; ++b) {
            const auto& coinbase = chain.state().blocks[b].transactions[0];
            chain.state().mempool.push_back(chain.pay(outpoint_of(coinbase, 0), payee, {100000}, 1000).value());
        }
        ASSERT_TRUE(save_chain_state(config, chain.state()));
    }
};

TEST_F(RelayMempoolBinary, PushesEveryMempoolTransaction) {
    vove::testing::FakePeer sink(vove::testing::relay_receiver());
    prepare(sink.address());
    const auto run = vove("relay-mempool");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "mempooltx: 2\nrelayed_to_peers_total: 2\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sink.connections(), 2u);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"version", "tx", "version", "tx"}));
}

TEST_F(RelayMempoolBinary, NoPeerReachedIsAWarningNotAFailure) {
    prepare("127.0.0.1:" + std::to_string(closed_loopback_port()));
    const auto run = vove("relay-mempool");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "mempooltx: 2\nrelayed_to_peers_total: 0\n");
    EXPECT_EQ(run.err, "WARNING: no peers accepted outbound relay; check peers/connectivity or keep this node mining.\n");
}

}  // namespace
}  // namespace vove
