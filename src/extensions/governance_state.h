#pragma once
// The verified-governance state of a chain: verification applications,
// moderator candidates, reports, votes and the YOV locks they hold.
//
// The state is folded block by block (it lives in the extensions' part of
// the feature fold). Instead of the list of every lock ever taken it keeps
// the totals of the locks still active at the fold's tip and their expiry
// heights, and instead of rescanning every vote it keeps the running "yes"
// totals of moderator votes and the set of (kind, proposal, voter) that have
// voted. Block checks, the mempool and the template work on a
// GovernanceWork, a delta over a state that is never copied.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/yov_ledger.h"
#include "config/chain_params.h"
#include "extensions/governance_records.h"
#include "ledger/records.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

enum class VerificationStatus : std::uint8_t { Pending, Active, Expired };

struct GovernanceLock {
    u128 units = 0;
    std::string address;  // as written in the marker
    std::string reason;   // "wallet_verification", "pool_verification", "report_bond", ...
    std::uint32_t until_height = 0;  // active while the tip is below it
    bool operator==(const GovernanceLock&) const = default;
};

struct WalletVerification {
    std::string address;
    std::string display_name;
    std::optional<GovernanceAvatar> avatar;
    u128 bond_units = 0;
    std::uint32_t lock_until = 0;
    std::uint32_t applied_height = 0;
    VerificationStatus status = VerificationStatus::Pending;
    bool operator==(const WalletVerification&) const = default;
};

struct PoolVerification {
    Hash32 pool_id{};
    std::string owner;
    std::string display_name;
    std::optional<GovernanceAvatar> avatar;
    u128 bond_units = 0;
    std::uint32_t lock_until = 0;
    std::uint32_t applied_height = 0;
    VerificationStatus status = VerificationStatus::Pending;
    bool operator==(const PoolVerification&) const = default;
};

struct ModeratorCandidate {
    std::string candidate;
    std::string statement_hash;
    std::string statement_reference;
    u128 bond_units = 0;
    std::uint32_t lock_until = 0;  // end of the bond lock and of the candidacy
    u128 yes_weight = 0;
    std::uint32_t yes_votes = 0;
    std::optional<std::uint32_t> activated_height;
    VerificationStatus status = VerificationStatus::Pending;
    bool operator==(const ModeratorCandidate&) const = default;
};

struct GovernanceReport {
    std::string id;  // "{txid hex}:{vout}"
    std::string reporter;
    std::string target_kind;
    std::string target_id;
    std::string category;
    std::string severity;
    std::string evidence_hash;
    std::string evidence_reference;
    u128 bond_units = 0;
    std::string status;  // "open", a decision word, or "rejected"
    std::uint32_t created_height = 0;
    std::optional<std::uint32_t> decided_height;
    bool operator==(const GovernanceReport&) const = default;
};

// Running sum of the "yes" moderator votes naming one candidate address.
struct YesTally {
    u128 weight = 0;  // saturating
    std::uint32_t votes = 0;  // saturating
    bool operator==(const YesTally&) const = default;
};

// An exact sum of lock units with the number of locks in it; `carries`
// counts wraps past the u128 maximum so that expiring a lock subtracts
// exactly, and `saturated()` is the sum the locks rule reads.
struct LockTotal {
    u128 units = 0;
    std::uint64_t carries = 0;
    std::uint64_t locks = 0;
    u128 saturated() const { return carries != 0 ? ~u128{0} : units; }
    void add(u128 amount);
    void remove(u128 amount);
    bool operator==(const LockTotal&) const = default;
};

struct GovernanceState {
    std::unordered_map<std::string, WalletVerification> wallets;
    std::map<Hash32, PoolVerification> pools;
    std::map<std::string, ModeratorCandidate> moderators;
    std::unordered_map<std::string, GovernanceReport> reports;
    // "{kind}|{proposal id}|{voter}" of every vote: one vote per voter and
    // proposal (no field can hold "|", so the key is unambiguous).
    std::unordered_set<std::string> voted;
    std::unordered_map<std::string, YesTally> moderator_yes;  // by proposal id
    // What a tally must visit besides the candidate voted for: candidates
    // not yet Expired by the end of their lock, and candidacies applied
    // since the last tally (their tally fields start at zero).
    std::set<std::pair<std::uint32_t, std::string>> open_candidacies;  // (lock_until, candidate)
    std::set<std::string> untallied;
    // Locks whose end is above the fold's tip, totalled by address, and
    // their ends (until height -> address and units) for expiring them.
    std::map<std::string, LockTotal> active_locks;
    std::multimap<std::uint32_t, std::pair<std::string, u128>> lock_ends;
    // The first replay error met while folding; the state stops there.
    std::optional<Error> error;
    bool operator==(const GovernanceState&) const = default;
};

// A working delta over a state: what the block pass, the mempool check and
// the template change, without copying the state. `commit` carries it into
// a state (the fold's own step uses the same road).
class GovernanceWork {
public:
    explicit GovernanceWork(const GovernanceState& base) : base_(&base) {}

    const WalletVerification* wallet(const std::string& address) const;
    const PoolVerification* pool(const Hash32& id) const;
    const ModeratorCandidate* moderator(const std::string& address) const;
    const GovernanceReport* report(const std::string& id) const;
    std::size_t report_count() const;
    bool has_voted(const std::string& key) const;

    void put_wallet(WalletVerification record);
    void put_pool(PoolVerification record);
    void put_moderator(ModeratorCandidate record);
    void put_report(GovernanceReport record);
    void add_vote(std::string key, const GovernanceVote& vote, u128 weight);
    void add_lock(GovernanceLock lock);

    // Every candidate takes its running yes totals; a Pending one with a
    // weight of at least twice the moderator bond from two votes before its
    // lock ends becomes Active; any at or after its lock end becomes Expired.
    Status tally_moderator_votes(std::string_view moderator_bond_units, std::uint32_t height);

    // Carries the delta into `state` (the state this work was made over).
    void commit(GovernanceState& state) &&;

private:
    YesTally yes_of(const std::string& candidate) const;

    const GovernanceState* base_;
    std::unordered_map<std::string, WalletVerification> wallets_;
    std::map<Hash32, PoolVerification> pools_;
    std::map<std::string, ModeratorCandidate> moderators_;
    std::unordered_map<std::string, GovernanceReport> reports_;
    std::unordered_set<std::string> voted_;
    std::unordered_map<std::string, YesTally> yes_;
    std::vector<GovernanceLock> locks_;
    std::set<std::string> untallied_;      // applied in this work since its last tally
    bool base_untallied_done_ = false;     // a tally in this work covered the base's
    std::optional<std::string> last_voted_;
};

// The conviction multiplier 0..4 -> 1, 2, 3, 4, 6; none above 4.
std::optional<u128> conviction_multiplier(std::uint8_t conviction);

// "{kind}|{proposal id}|{voter}": the duplicate-vote key.
std::string governance_vote_key(const GovernanceVote& vote);

// Applies one recorded action's effects at `height` without any check (the
// block carrying it passed the rules). `txid_hex` and `vout` name a report.
Status apply_governance_effects(GovernanceWork& work, const GovernanceAction& action,
                                std::string_view txid_hex, std::size_t vout,
                                std::uint32_t height, const ChainParams& params);

// Folds one block's governance records (the block at `height`); on a
// replay error the error is kept in the state, which stops advancing.
void advance_governance_state(GovernanceState& state, std::span<const Transaction> txs,
                              std::uint32_t height, const ChainParams& params);

// Locks `units` of `address` until `until`: the balance loses them and the
// work records the lock. Messages: "YOV lock must be non-zero", "YOV lock
// must last at least {} blocks", "insufficient unlocked YOV for verified
// governance lock: required {}, available {}".
Status lock_governance_yov(YovLedger& balances, GovernanceWork& work,
                           const std::string& address, u128 units, std::uint32_t until,
                           std::uint32_t height, std::string_view reason,
                           const ChainParams& params);

// The units locked per address at `tip` (the fold's tip height), checked
// against the replayed balances: "verified governance lock exceeds YOV
// balance for {}" names the smallest failing address. Empty while
// governance is off or below its activation height.
Result<YovBalances> governance_locked_units(const YovBalances& balances, const ChainParams& params,
                                            const GovernanceState& state, std::uint32_t tip);
// Subtracts those locks from replayed balances; a failure changes nothing.
Status apply_governance_locks(YovBalances& balances, const ChainParams& params,
                              const GovernanceState& state, std::uint32_t tip);

std::uint64_t count_active_moderators(const std::map<std::string, ModeratorCandidate>& moderators);

}  // namespace vove
