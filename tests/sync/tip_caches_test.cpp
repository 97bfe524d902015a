#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "config/config.h"
#include "platform/clock.h"
#include "sync/tip_caches.h"
#include "official_fixture.h"
#include "support/network.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(TipCaches, ValidatedTipIsFreshForExactlyFortyFiveSeconds) {
    platform::ManualMonotonicClock clock;
    const Config config = official_config("caches-validated");
    const SyntheticChain chain = official_chain(config, 50);
    const auto& blocks = chain.state().blocks;
    const std::span<const Block> shorter(blocks.data(), 50);

    // The notes are process-wide: start from one about another tip.
    record_validated_tip(testing::on_network("testnet"), shorter);
    EXPECT_FALSE(validated_tip_recent("testnet", blocks));
    record_validated_tip(testing::on_network("regtest"), blocks);
    EXPECT_FALSE(validated_tip_recent("regtest", blocks));
    record_validated_tip(testing::on_network("testnet"), blocks);
    EXPECT_TRUE(validated_tip_recent("testnet", blocks));
    EXPECT_FALSE(validated_tip_recent("mainnet", blocks));
    EXPECT_FALSE(validated_tip_recent("testnet", shorter));
    clock.advance(45s);
    EXPECT_TRUE(validated_tip_recent("testnet", blocks));
    clock.advance(1ns);
    EXPECT_FALSE(validated_tip_recent("testnet", blocks));
    // A later recording replaces the whole note.
    record_validated_tip(testing::on_network("mainnet"), shorter);
    EXPECT_TRUE(validated_tip_recent("mainnet", shorter));
    EXPECT_FALSE(validated_tip_recent("testnet", blocks));
}

TEST(TipCaches, LivenessGreenlightOnTestnetForNineHundredSeconds) {
    platform::ManualMonotonicClock clock;
    const Config config = official_config("caches-liveness");
    const SyntheticChain chain = official_chain(config, 50);
    const auto& blocks = chain.state().blocks;

    record_liveness_greenlight(testing::on_network("testnet"), std::span<const Block>(blocks.data(), 10), 99);  // another tip
    for (const char* network : {"mainnet", "regtest"}) record_liveness_greenlight(testing::on_network(network), blocks, 60);
    EXPECT_FALSE(liveness_greenlight_covers("mainnet", blocks, 51));
    record_liveness_greenlight(testing::on_network("testnet"), blocks, 50);  // not behind: nothing to excuse
    EXPECT_FALSE(liveness_greenlight_covers("testnet", blocks, 50));
    record_liveness_greenlight(testing::on_network("testnet"), blocks, 51);
    EXPECT_TRUE(liveness_greenlight_covers("testnet", blocks, 51));
    EXPECT_TRUE(liveness_greenlight_covers("testnet", blocks, 40));
    EXPECT_FALSE(liveness_greenlight_covers("testnet", blocks, 52));
    EXPECT_FALSE(liveness_greenlight_covers("testnet", std::span<const Block>(blocks.data(), 50), 51));
    clock.advance(900s);
    EXPECT_TRUE(liveness_greenlight_covers("testnet", blocks, 51));
    clock.advance(1ms);
    EXPECT_FALSE(liveness_greenlight_covers("testnet", blocks, 51));
}

TEST(TipCaches, APoisonedNoteStoresNothingAndFindsNothing) {
    TipNote<int> note("test note");
    note.replace(1);
    EXPECT_TRUE(note.holds([](int value) { return value == 1; }));
    // A holder that leaves by an exception poisons the lock, as any would.
    EXPECT_THROW((void)note.holds([](int) -> bool { throw std::runtime_error("left while holding"); }),
                 std::runtime_error);
    note.replace(2);
    EXPECT_FALSE(note.holds([](int) { return true; }));
}

}  // namespace
}  // namespace vove
