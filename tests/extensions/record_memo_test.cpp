// The collectors remember a thread's last reads of each record: a record
// read again under settings that change its reading must be read anew.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/governance_records.h"
#include "extensions/library_records.h"
#include "extensions/zns_marker.h"
#include "ledger/address.h"
#include "support/regtest.h"

namespace vove {
namespace {

std::string owner_of(const std::string& prefix) {
    Hash20 hash{};
    hash.fill(7);
    return format_address(Address{prefix, hash});
}

TEST(RecordMemo, ARecordReadUnderOtherSettingsIsReadAnew) {
    const Config shipped = testing::regtest_config("/nonexistent-record-memo-test");
    const std::string owner = owner_of(shipped.network.address_prefix);
    // "zz" in hex: a two-byte title.
    const std::string post = cat("LIB1|post|v1|", owner, "|7a7a|6e|0|1|70");
    const struct {
        const char* what;
        std::string record;
        std::function<void(Config&)> change;  // makes the record unreadable
        std::function<std::size_t(std::span<const TxOut>, const Config&)> count;
    } cases[] = {
        {"name label too long", cat("ZNS1|abcd|", owner), [](Config& c) { c.zns.max_label_chars = 3; },
         [](auto outs, const Config& c) { return collect_zns_registrations(outs, c).size(); }},
        {"name owner of another network", cat("ZNS1|abcd|", owner),
         [](Config& c) { c.network.address_prefix = "zav"; },
         [](auto outs, const Config& c) { return collect_zns_registrations(outs, c).size(); }},
        {"library title too long", post, [](Config& c) { c.library.max_title_bytes = 1; },
         [](auto outs, const Config& c) { return collect_library_actions(outs, c).size(); }},
        {"governance reference too long", cat("VGOV1|mod_apply|", owner, "|", std::string(64, 'a'), "|6162|1|9"),
         [](Config& c) { c.verified_governance.max_evidence_ref_bytes = 1; },
         [](auto outs, const Config& c) { return collect_governance_actions(outs, c).size(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config changed = shipped;
        c.change(changed);
        const TxOut out{1, Bytes(c.record.begin(), c.record.end())};
        const std::span<const TxOut> outs(&out, 1);
        // Alternately, so that each read finds the other's remembered.
        EXPECT_EQ(c.count(outs, shipped), 1u);
        EXPECT_EQ(c.count(outs, changed), 0u);
        EXPECT_EQ(c.count(outs, shipped), 1u);
        // The same settings in another object read as the first did.
        const Config copy = changed;
        EXPECT_EQ(c.count(outs, copy), 0u);
    }
}

// Records read ahead on another thread stand in for a read only of the very
// bytes they were read from, under the very settings object they were read
// with: anything else is read as usual.
TEST(RecordMemo, ReadAheadRecordsServeOnlyTheirOwnBytesAndSettings) {
    const Config shipped = testing::regtest_config("/nonexistent-record-memo-test");
    const std::string record = cat("ZNS1|abcd|", owner_of(shipped.network.address_prefix));
    Transaction tx;
    tx.outputs = {TxOut{1, Bytes(record.begin(), record.end())}, TxOut{1, Bytes{'Z', 'e', 'b', 'r', 'a'}},
                  TxOut{5, Bytes{0x76, 0xa9}}};
    const Block block{{}, {tx}};
    const auto preread = preread_zns_records(std::span(&block, 1), shipped);
    ASSERT_NE(preread, nullptr);
    EXPECT_EQ(preread_zns_records(std::span(&block, 0), shipped), nullptr);

    Config shorter = shipped;
    shorter.zns.max_label_chars = 3;
    const Config copy = shipped;
    const std::span<const TxOut> outs = block.transactions[0].outputs;
    const std::span<const std::uint8_t> script = outs[0].script_pubkey;
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        const ScopedPrereadRecords read_ahead(installed ? preread.get() : nullptr);
        const auto found = collect_zns_registrations(outs, shipped);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].registration.name, "abcd.zav");
        EXPECT_EQ(collect_zns_registrations(outs, shorter).size(), 0u);
        EXPECT_EQ(collect_zns_registrations(outs, copy).size(), 1u);
        const TxOut elsewhere = outs[0];  // equal bytes in another buffer
        EXPECT_EQ(collect_zns_registrations(std::span(&elsewhere, 1), shipped).size(), 1u);
        // The same first bytes, shorter: no longer a record.
        EXPECT_FALSE(read_zns_marker_remembered(script.first(script.size() - 1), shipped).has_value());
        EXPECT_FALSE(read_zns_marker_remembered(script.first(9), shipped).has_value());
    }
}

}  // namespace
}  // namespace vove
