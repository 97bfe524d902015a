#pragma once
// What the wallet and the miner ask of the running network: a bounded
// catch-up before (and after) a command, and the relay of transactions and
// blocks. Declared here, below the wallet and mining; implemented by peer
// synchronisation and handed in by the command table, so that neither the
// wallet nor the miner depends on the network stack and tests can hand in a
// fake. Every call is a no-op while `p2p.enabled` is false.

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/sync_report.h"
#include "util/error.h"

namespace vove {

// What the mining gates ask of the network (lib/gate_steps.h); declared
// only, so that users of NodeServices do not see the gates' types.
class GateSteps;

class NodeServices {
public:
    virtual ~NodeServices() = default;

    // Brings chain.json up to date with peers and official sources within
    // about `budget_ms`. May rewrite chain.json; callers open the chain after.
    virtual Result<SyncReport> catch_up(const Config& config, std::uint64_t budget_ms,
                                        bool full_snapshot) const = 0;
    // Sends one signed transaction to the relay targets; the number of peers
    // that took it.
    virtual Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx) const = 0;
    // Finds the transaction in the stored mempool or the wallet outbox and
    // relays it; the number of peers reached (0 when it is found nowhere).
    virtual Result<std::uint64_t> rebroadcast_tx(const Config& config, const Hash32& txid) const = 0;
    // Pushes a block just mined (already saved in chain.json) to the relay
    // targets; the number of peers that took it.
    virtual Result<std::uint64_t> relay_block(const Config& config, const Block& block) const = 0;
    // What the mining gates ask of the network on the public networks; none
    // while this build cannot answer every step, and the gates then refuse
    // to mine there rather than pass unchecked.
    virtual const GateSteps* gate_steps() const { return nullptr; }
};

// The bounded catch-up a command runs before (or after) it acts, while
// `p2p.enabled` is on. A failure never stops the command: it is printed on
// stderr as "p2p {step} sync warning: {error chain}" and the command goes on
// with the chain as it stands.
void catch_up_with_warning(const Config& config, const NodeServices& node, std::uint64_t budget_ms,
                           std::string_view step);

// The budget of the catch-up a transaction-building command runs first.
inline constexpr std::uint64_t kCommandCatchUpBudgetMs = 8'000;

// The same catch-up for the commands that drop its outcome in silence (the
// pool, name and library writers): a failure prints nothing.
void catch_up_in_silence(const Config& config, const NodeServices& node,
                         std::uint64_t budget_ms = kCommandCatchUpBudgetMs);

}  // namespace vove
