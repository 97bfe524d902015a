#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/zns_resolve.h"
#include "ledger/hash.h"

namespace vove {
namespace {

TEST(ResolveRecipient, AddressesAndNames) {
    Config config;  // the service off: no names at all
    config.network.address_prefix = "rzav";
    config.zns.max_label_chars = 8;
    const FeatureState chain;  // no registrations
    Hash20 hash{};
    hash[0] = 7;
    const Address own{"rzav", hash};
    EXPECT_EQ(resolve_recipient(config, chain, " " + format_address(own) + "\n").value(), own);
    EXPECT_EQ(resolve_recipient(config, chain, format_address(Address{"zav", hash})).error().display(),
              "address prefix mismatch");
    EXPECT_EQ(resolve_recipient(config, chain, "nope").error().display(), "address missing separator");
    // Names: canonicalised first (its rule's error), then looked up.
    EXPECT_EQ(resolve_recipient(config, chain, " Alice.ZAV ").error().display(),
              "ZNS name not found: Alice.ZAV");
    EXPECT_EQ(resolve_recipient(config, chain, "much-too-long-label.zav").error().display(),
              "ZNS label too long; max 8 chars");

    // An address never looks at names: a registry that cannot even be built
    // (a broken reserved name) does not stand in its way.
    config.zns.enabled = true;
    config.zns.protocol_name = "...";
    EXPECT_EQ(resolve_recipient(config, chain, format_address(own)).value(), own);
    EXPECT_EQ(resolve_recipient(config, chain, "alice.zav").error().display(), "ZNS name is empty");
}

}  // namespace
}  // namespace vove
