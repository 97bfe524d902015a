#include <gtest/gtest.h>

#include "sync/sync_report.h"

namespace vove {
namespace {

TEST(SyncReportJson, MembersInRecordOrderNumbersUnquoted) {
    EXPECT_EQ(sync_report_json(SyncReport{2, 1, 9, 1, 4, 3, 9, "ab"}),
              "{\n"
              "  \"peers_contacted\": 2,\n"
              "  \"peer_errors\": 1,\n"
              "  \"best_peer_height\": 9,\n"
              "  \"chains_adopted\": 1,\n"
              "  \"blocks_connected\": 4,\n"
              "  \"txs_accepted\": 3,\n"
              "  \"height\": 9,\n"
              "  \"tip_hash\": \"ab\"\n"
              "}");
}

}  // namespace
}  // namespace vove
