#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/config.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "sync/node_periodic.h"
#include "support/chains.h"
#include "official_fixture.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(NodePeriodic, ScheduleOnTheClockItIsHanded) {
    platform::MonotonicInstant now = 1h;
    const auto clock = [&] { return now; };
    PeriodicSchedule tick(kNodeTickEvery, clock);
    PeriodicSchedule catch_up(kNodeCatchUpEvery, clock);
    auto pass = [&] { return std::pair(tick.take_if_due(), catch_up.take_if_due()); };
    EXPECT_EQ(pass(), std::pair(true, true));  // both due on the first pass
    now += 5900ms;
    EXPECT_EQ(pass(), std::pair(false, false));
    now += 100ms;  // 6 s
    EXPECT_EQ(pass(), std::pair(true, false));
    now += 12s;  // 18 s
    EXPECT_EQ(pass(), std::pair(true, true));
}

TEST(NodePeriodic, TickAnnouncesTheLowest96Keys) {
    Config config = regtest_config(fresh_dir("node-tick"));
    config.consensus.coinbase_maturity = 1;
    config.mempool.max_transactions = 1000;
    SyntheticChain chain = official_chain(config, 121);
    LoadedChain held = loaded(chain.state(), config);
    Hash20 to{};
    to.fill(3);
    for (std::uint32_t h = 1; h <= 120; ++h) {
        auto pay = chain.pay(outpoint_of(chain.state().blocks[h].transactions[0], 0),
                             Address{config.network.address_prefix, to}, {1000}, 1000);
        ASSERT_TRUE(pay);
        ASSERT_TRUE(accept_to_mempool(held, *pay, config));
    }
    ASSERT_EQ(held.state.mempool.size(), 120u);
    const auto picked = select_tick_announcements(config, held);
    ASSERT_EQ(picked.size(), 96u);
    std::vector<TxOrderKey> keys;
    for (const Transaction& tx : held.state.mempool) keys.push_back(tx_order_key(feature_hooks(), config, tx));
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < picked.size(); ++i)
        EXPECT_EQ(tx_order_key(feature_hooks(), config, picked[i]), keys[i]) << i;
}

// An outbox behind a link to nothing: the tick leaves it as it is and hands
// the failure back for the node to tell, announcing all the same.
TEST(NodePeriodic, TickHandsBackAnOutboxItCannotRead) {
    const auto dir = fresh_dir("node-tick-outbox");
    Config config = regtest_config(dir);
    SyntheticChain chain = official_chain(config, 2);
    LoadedChain held = loaded(chain.state(), config);
    std::filesystem::create_directories(dir);
    const auto outbox = dir / "wallet-pending-txs.json";
    std::filesystem::create_symlink(dir / "unmounted" / "outbox.json", outbox);
    const NodeTickOutcome outcome = run_node_tick(config, held);
    ASSERT_TRUE(outcome.outbox_error);
    EXPECT_EQ(outcome.outbox_error->display_chain(),
              outbox.string() + " cannot be read; the outbox is left as it is: " + outbox.string() +
                  " is a symbolic link to " + (dir / "unmounted" / "outbox.json").string() + ", which does not exist");
    EXPECT_FALSE(outcome.chain_changed);
    EXPECT_EQ(std::filesystem::read_symlink(outbox), dir / "unmounted" / "outbox.json");
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
}

}  // namespace
}  // namespace vove
