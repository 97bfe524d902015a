#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/sync_report.h"
#include "support/regtest.h"

namespace vove {
namespace {

const std::string A(64, 'a');
const std::string B(64, 'b');

TEST(SyncReportFold, TipRuleOfMerge) {
    struct Case {
        std::uint32_t ours_height;
        std::string ours_hash;
        std::uint32_t other_height;
        std::string other_hash;
        std::uint32_t height;
        std::string hash;
    };
    const Case cases[] = {
        {10, A, 10, "", 10, A},    // a blank incoming hash keeps ours
        {10, A, 10, " \t", 10, A}, // white space is blank too
        {10, A, 10, B, 10, B},     // the incoming report wins a tie
        {10, A, 9, B, 10, A},      // lower: ours stays
        {9, A, 10, "", 10, ""},    // higher: taken with its hash, even blank
    };
    for (const Case& c : cases) {
        SyncReport ours{.height = c.ours_height, .tip_hash = c.ours_hash};
        merge_sync_report(ours, SyncReport{.height = c.other_height, .tip_hash = c.other_hash});
        EXPECT_EQ(ours.height, c.height) << c.other_height;
        EXPECT_EQ(ours.tip_hash, c.hash) << c.other_height;
    }
}

TEST(SyncReportFold, CountersSaturateAndBestHeightIsTheGreater) {
    SyncReport ours{UINT64_MAX, 2, 50, 0, 3, 4, 10, A};
    merge_sync_report(ours, SyncReport{5, 1, 40, 1, UINT64_MAX, 1, 9, B});
    EXPECT_EQ(ours, (SyncReport{UINT64_MAX, 3, 50, 1, UINT64_MAX, 5, 10, A}));
    SyncReport low{.best_peer_height = 40};
    merge_sync_report(low, SyncReport{.best_peer_height = 50});
    EXPECT_EQ(low.best_peer_height, 50u);

    // A later step's tip replaces ours even when it is lower.
    SyncReport running{1, 0, 60, 1, 2, 0, 30, A};
    absorb_step_report(running, SyncReport{1, 1, 40, 0, 0, UINT64_MAX, 20, B});
    EXPECT_EQ(running, (SyncReport{2, 1, 60, 1, 2, UINT64_MAX, 20, B}));
}

TEST(SyncReportFinish, StampsTheStoredTipAndFailsWithTheFullLoader) {
    const auto dir = vove::testing::fresh_dir("sync-report-finish");
    const Config config = vove::testing::regtest_config(dir);
    const SyncReport counted{3, 1, 7, 0, 0, 2, 99, B};
    const SyncReport finished = finish_sync_report(config, counted).value();
    const Block genesis = build_genesis_block(config).value();
    EXPECT_EQ(finished, (SyncReport{3, 1, 7, 0, 0, 2, 0, hash_to_hex(hash_block_header(genesis.header))}));

    std::filesystem::resize_file(storage_paths(config).chain, 10);
    const auto broken = finish_sync_report(config, counted);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().display_chain().find("line"), std::string::npos) << broken.error().display_chain();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
