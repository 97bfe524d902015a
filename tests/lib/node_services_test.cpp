// The catch-up every command runs first: when it runs, with what, and what a
// failure prints.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/node_services.h"

namespace vove {
namespace {

// Records every catch-up and fails it with a message and a cause.
class FailingCatchUp final : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config&, std::uint64_t budget_ms, bool full) const override {
        calls.push_back({budget_ms, full});
        return fail(Error("no peer reachable", {"connect refused"}));
    }
    Result<std::uint64_t> relay_tx(const Config&, const Transaction&) const override { return 0; }
    Result<std::uint64_t> rebroadcast_tx(const Config&, const Hash32&) const override { return 0; }
    Result<std::uint64_t> relay_block(const Config&, const Block&) const override { return 0; }

    mutable std::vector<std::pair<std::uint64_t, bool>> calls;
};

// stderr of `run`.
template <class F>
std::string stderr_of(F&& run) {
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    run();
    std::cerr.rdbuf(old);
    return captured.str();
}

TEST(CatchUpBeforeCommand, RunsOnlyWithP2pAndNeverStopsTheCommand) {
    Config config;
    FailingCatchUp node;
    config.p2p.enabled = false;
    EXPECT_EQ(stderr_of([&] { catch_up_with_warning(config, node, kCommandCatchUpBudgetMs, "pre-send"); }), "");
    EXPECT_TRUE(node.calls.empty());

    config.p2p.enabled = true;
    EXPECT_EQ(stderr_of([&] { catch_up_with_warning(config, node, kCommandCatchUpBudgetMs, "pre-send"); }),
              "p2p pre-send sync warning: no peer reachable: connect refused\n");
    EXPECT_EQ(stderr_of([&] { catch_up_in_silence(config, node); }), "");  // silent writers
    EXPECT_EQ(stderr_of([&] { catch_up_with_warning(config, node, 6'000, "post-send"); }),
              "p2p post-send sync warning: no peer reachable: connect refused\n");
    const std::vector<std::pair<std::uint64_t, bool>> expected{{8'000, false}, {8'000, false}, {6'000, false}};
    EXPECT_EQ(node.calls, expected);
}

}  // namespace
}  // namespace vove
