#include "lib/node_services.h"

#include <iostream>

#include "config/config.h"

namespace vove {
namespace {

// Only while p2p is on, never the full snapshot.
Result<SyncReport> run_command_catch_up(const Config& config, const NodeServices& node,
                                        std::uint64_t budget_ms) {
    if (!config.p2p.enabled) return SyncReport{};
    return node.catch_up(config, budget_ms, false);
}

}  // namespace

void catch_up_with_warning(const Config& config, const NodeServices& node, std::uint64_t budget_ms,
                           std::string_view step) {
    const auto report = run_command_catch_up(config, node, budget_ms);
    if (!report) std::cerr << "p2p " << step << " sync warning: " << report.error().display_chain() << '\n';
}

void catch_up_in_silence(const Config& config, const NodeServices& node, std::uint64_t budget_ms) {
    (void)run_command_catch_up(config, node, budget_ms);
}

}  // namespace vove
