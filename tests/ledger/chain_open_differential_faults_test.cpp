// The loader's pipeline when no thread can be started, raised by the
// system-call seam of this test program alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "chain_open_differential_fixture.h"
#include "support/system_faults.h"

namespace vove {
namespace {

using namespace differential;
using testing::fresh_dir;

// When no thread can be started, the workers and the checker run one after
// another on the caller's thread: the pipeline still ends, with the plain
// road's chain, or none for a chain that fails.
TEST(ChainOpenDifferential, PipelineOnTheCallerAlone) {
    for (const Case& c : {Case{"valid"}, Case{"bad signature", 9}}) {
        SCOPED_TRACE(c.name);
        const auto dir = fresh_dir("differential-alone");
        const Config config = write_chain(c, dir);
        auto plain = plain_open(config);
        auto mapped = platform::map_file_checked(storage_paths(config).chain).value();
        auto blocks = parse_chain_json(testing::read_file(storage_paths(config).chain).value()).value().blocks;
        std::optional<LoadedChain> pipelined;
        Result<LoadedChain> built = fail("not built");
        {
            const testing::NoThreadToBeHad none;
            pipelined = open_chain_pipelined(mapped, config, feature_hooks(), nullptr, 20'000);
            // Pages prepared on the caller's thread as they are added.
            BlockPreparer preparer(feature_hooks(), config, nullptr);
            preparer.add({blocks.begin(), blocks.begin() + 10});
            preparer.add({blocks.begin() + 10, blocks.end()});
            built = build_candidate_chain_prepared(preparer, config, feature_hooks());
        }
        ASSERT_EQ(pipelined.has_value(), plain.has_value());
        ASSERT_EQ(built.has_value(), plain.has_value());
        if (pipelined) {
            EXPECT_EQ(pipelined->state, plain->state);
            EXPECT_TRUE(pipelined->features == plain->features);
            EXPECT_EQ(built->state, plain->state);
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace vove
