#include <gtest/gtest.h>

#include "config/chain_params.h"
#include "config/fork_heights.h"

namespace vove {
namespace {

ChainParams named(const char* name) {
    ChainParams params;
    params.network.name = name;
    return params;
}

// Each network reads its own table, by exact name only.
TEST(ForkHeights, ByNetwork) {
    struct Case {
        const char* network;
        std::uint32_t blast;
        std::uint32_t per_block_retarget;
        std::uint32_t infusion;
    };
    const Case cases[] = {
        {"mainnet", 10600, 10500, 16777},
        {"testnet", 3420, 3330, kNeverHeight},
        {"regtest", 1, kNeverHeight, kNeverHeight},
        {"Mainnet", 1, kNeverHeight, kNeverHeight},
        {"mainnet ", 1, kNeverHeight, kNeverHeight},
    };
    for (const Case& c : cases) {
        const ForkHeights& heights = fork_heights(named(c.network));
        EXPECT_EQ(heights.blast, c.blast) << c.network;
        EXPECT_EQ(heights.per_block_retarget, c.per_block_retarget) << c.network;
        EXPECT_EQ(heights.infusion, c.infusion) << c.network;
    }
}

// A fork a network never takes stays off even at the last u32 height.
TEST(ForkHeights, NeverIsNeverActive) {
    EXPECT_FALSE(fork_active(kNeverHeight, 0xffffffffu));
    EXPECT_FALSE(fork_active(24000, 23999));
    EXPECT_TRUE(fork_active(24000, 24000));
    EXPECT_TRUE(fork_active(1, 0xffffffffu));
}

}  // namespace
}  // namespace vove
