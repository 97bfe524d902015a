#include "extensions/governance_state.h"

#include <algorithm>
#include <limits>

#include "assets/yov_units.h"
#include "ledger/encoding.h"

namespace vove {

namespace {

constexpr u128 kU128Max = ~u128{0};

u128 saturating_add(u128 a, u128 b) { return a > kU128Max - b ? kU128Max : a + b; }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b
               ? std::numeric_limits<std::uint32_t>::max()
               : a + b;
}

template <class Map, class Key>
auto* find_in(const Map& map, const Key& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void LockTotal::add(u128 amount) {
    const u128 before = units;
    units += amount;
    if (units < before) ++carries;
    ++locks;
}

void LockTotal::remove(u128 amount) {
    if (units < amount) --carries;
    units -= amount;
    --locks;
}

const WalletVerification* GovernanceWork::wallet(const std::string& address) const {
    if (const auto* own = find_in(wallets_, address)) return own;
    return find_in(base_->wallets, address);
}

const PoolVerification* GovernanceWork::pool(const Hash32& id) const {
    if (const auto* own = find_in(pools_, id)) return own;
    return find_in(base_->pools, id);
}

const ModeratorCandidate* GovernanceWork::moderator(const std::string& address) const {
    if (const auto* own = find_in(moderators_, address)) return own;
    return find_in(base_->moderators, address);
}

const GovernanceReport* GovernanceWork::report(const std::string& id) const {
    if (const auto* own = find_in(reports_, id)) return own;
    return find_in(base_->reports, id);
}

std::size_t GovernanceWork::report_count() const {
    std::size_t count = base_->reports.size();
    for (const auto& [id, record] : reports_)
        if (!base_->reports.contains(id)) ++count;
    return count;
}

bool GovernanceWork::has_voted(const std::string& key) const {
    return voted_.contains(key) || base_->voted.contains(key);
}

void GovernanceWork::put_wallet(WalletVerification record) {
    auto key = record.address;
    wallets_.insert_or_assign(std::move(key), std::move(record));
}

void GovernanceWork::put_pool(PoolVerification record) {
    const Hash32 key = record.pool_id;
    pools_.insert_or_assign(key, std::move(record));
}

void GovernanceWork::put_moderator(ModeratorCandidate record) {
    untallied_.insert(record.candidate);
    auto key = record.candidate;
    moderators_.insert_or_assign(std::move(key), std::move(record));
}

void GovernanceWork::put_report(GovernanceReport record) {
    auto key = record.id;
    reports_.insert_or_assign(std::move(key), std::move(record));
}

YesTally GovernanceWork::yes_of(const std::string& candidate) const {
    if (const auto* own = find_in(yes_, candidate)) return *own;
    if (const auto* base = find_in(base_->moderator_yes, candidate)) return *base;
    return YesTally{};
}

void GovernanceWork::add_vote(std::string key, const GovernanceVote& vote, u128 weight) {
    voted_.insert(std::move(key));
    if (vote.proposal_kind != "moderator" || !vote.choice) return;
    YesTally tally = yes_of(vote.proposal_id);
    tally.weight = saturating_add(tally.weight, weight);
    if (tally.votes != std::numeric_limits<std::uint32_t>::max()) ++tally.votes;
    yes_.insert_or_assign(vote.proposal_id, tally);
    last_voted_ = vote.proposal_id;
}

void GovernanceWork::add_lock(GovernanceLock lock) { locks_.push_back(std::move(lock)); }

Status GovernanceWork::tally_moderator_votes(std::string_view moderator_bond_units,
                                             std::uint32_t height) {
    const u128 bond = VOVE_TRY(parse_yov_units(moderator_bond_units));
    const u128 threshold = saturating_add(bond, bond);
    // Returns the candidate as the tally leaves it, or none when unchanged,
    // so that only changed records are copied into the delta.
    const auto tallied = [&](const ModeratorCandidate& c) -> std::optional<ModeratorCandidate> {
        const YesTally yes = yes_of(c.candidate);
        const bool activate = c.status == VerificationStatus::Pending && yes.weight >= threshold &&
                              yes.votes >= 2 && height < c.lock_until;
        const bool expire = height >= c.lock_until && c.status != VerificationStatus::Expired;
        if (yes.weight == c.yes_weight && yes.votes == c.yes_votes && !activate && !expire)
            return std::nullopt;
        ModeratorCandidate next = c;
        next.yes_weight = yes.weight;
        next.yes_votes = yes.votes;
        if (activate) {
            next.status = VerificationStatus::Active;
            next.activated_height = height;
        }
        if (expire) next.status = VerificationStatus::Expired;
        return next;
    };
    // Only these can change: the candidate just voted for, candidacies not
    // tallied since they were applied, and open candidacies whose lock has
    // ended. Every other candidate already holds its totals, cannot reach
    // the threshold without a vote for it, and keeps its status.
    // Each candidate's tally stands alone, so the order of the visits does
    // not matter; the names point into this work and its base, which the
    // loop below changes only through moderators_ records already listed.
    std::vector<std::string_view> visit;
    if (last_voted_) visit.push_back(*last_voted_);
    visit.insert(visit.end(), untallied_.begin(), untallied_.end());
    if (!base_untallied_done_) visit.insert(visit.end(), base_->untallied.begin(), base_->untallied.end());
    for (auto it = base_->open_candidacies.begin();
         it != base_->open_candidacies.end() && it->first <= height; ++it)
        visit.push_back(it->second);
    for (const auto& [address, candidate] : moderators_)
        if (candidate.lock_until <= height && candidate.status != VerificationStatus::Expired)
            visit.push_back(address);
    std::ranges::sort(visit);
    visit.erase(std::ranges::unique(visit).begin(), visit.end());
    std::vector<std::pair<std::string, ModeratorCandidate>> changed;
    for (const std::string_view name : visit) {
        const std::string address(name);
        const ModeratorCandidate* current = moderator(address);
        if (current == nullptr) continue;
        if (auto next = tallied(*current)) changed.emplace_back(address, std::move(*next));
    }
    // Written after the visits: the names above point into moderators_.
    for (auto& [address, next] : changed) moderators_.insert_or_assign(std::move(address), std::move(next));
    untallied_.clear();
    base_untallied_done_ = true;
    last_voted_.reset();
    return {};
}

void GovernanceWork::commit(GovernanceState& state) && {
    if (base_untallied_done_) state.untallied.clear();
    state.untallied.insert(untallied_.begin(), untallied_.end());
    // One lookup per changed candidate: its place in the state gives both
    // the record it replaces (to move its open candidacy) and the slot.
    for (auto& [key, record] : moderators_) {
        const auto [slot, added] = state.moderators.try_emplace(key);
        if (!added && slot->second.status != VerificationStatus::Expired)
            state.open_candidacies.erase({slot->second.lock_until, key});
        if (record.status != VerificationStatus::Expired)
            state.open_candidacies.emplace(record.lock_until, key);
        slot->second = std::move(record);
    }
    for (auto& [key, record] : wallets_) state.wallets.insert_or_assign(key, std::move(record));
    for (auto& [key, record] : pools_) state.pools.insert_or_assign(key, std::move(record));
    for (auto& [key, record] : reports_) state.reports.insert_or_assign(key, std::move(record));
    state.voted.merge(voted_);
    for (auto& [key, tally] : yes_) state.moderator_yes.insert_or_assign(key, tally);
    for (auto& lock : locks_) {
        state.active_locks[lock.address].add(lock.units);
        state.lock_ends.emplace(lock.until_height, std::pair(std::move(lock.address), lock.units));
    }
}

std::optional<u128> conviction_multiplier(std::uint8_t conviction) {
    static constexpr std::uint8_t kMultipliers[] = {1, 2, 3, 4, 6};
    if (conviction > 4) return std::nullopt;
    return kMultipliers[conviction];
}

std::string governance_vote_key(const GovernanceVote& vote) {
    return cat(vote.proposal_kind, '|', vote.proposal_id, '|', vote.voter);
}

Status apply_governance_effects(GovernanceWork& work, const GovernanceAction& action,
                                std::string_view txid_hex, std::size_t vout,
                                std::uint32_t height, const ChainParams& params) {
    const auto& g = params.verified_governance;
    if (const auto* a = std::get_if<GovernanceWallet>(&action)) {
        auto avatar = VOVE_TRY(parse_avatar_fields(a->avatar_hash, a->avatar_mime, a->avatar_size,
                                                   a->avatar_reference, params));
        work.add_lock({a->bond_units, a->address, "wallet_verification", a->lock_until});
        work.put_wallet({a->address, a->display_name, std::move(avatar), a->bond_units,
                         a->lock_until, height, VerificationStatus::Pending});
    } else if (const auto* a = std::get_if<GovernancePool>(&action)) {
        auto avatar = VOVE_TRY(parse_avatar_fields(a->avatar_hash, a->avatar_mime, a->avatar_size,
                                                   a->avatar_reference, params));
        work.add_lock({a->bond_units, a->owner, "pool_verification", a->lock_until});
        work.put_pool({a->pool_id, a->owner, a->display_name, std::move(avatar), a->bond_units,
                       a->lock_until, height, VerificationStatus::Pending});
    } else if (const auto* a = std::get_if<GovernanceReportAction>(&action)) {
        work.add_lock({a->bond_units, a->reporter, "report_bond",
                       saturating_add(height, g.appeal_window_blocks)});
        work.put_report({cat(txid_hex, ':', vout), a->reporter, a->target_kind, a->target_id,
                         a->category, a->severity, to_ascii_lower(a->evidence_hash),
                         a->evidence_reference, a->bond_units, "open", height, std::nullopt});
    } else if (const auto* a = std::get_if<GovernanceModApply>(&action)) {
        work.add_lock({a->bond_units, a->candidate, "moderator_candidate", a->lock_until});
        work.put_moderator({a->candidate, to_ascii_lower(a->statement_hash),
                            a->statement_reference, a->bond_units, a->lock_until, 0, 0,
                            std::nullopt, VerificationStatus::Pending});
    } else if (const auto* a = std::get_if<GovernanceVote>(&action)) {
        // The rules never let a conviction above 4 or an overflowing weight
        // into a block; a replay that meets one stops like any replay error.
        const auto multiplier = conviction_multiplier(a->conviction);
        if (!multiplier) return fail("conviction must be 0..4");
        if (a->lock_units > kU128Max / *multiplier) return fail("vote power overflow");
        work.add_lock({a->lock_units, a->voter, "governance_vote", a->lock_until});
        work.add_vote(governance_vote_key(*a), *a, a->lock_units * *multiplier);
        VOVE_CHECK(work.tally_moderator_votes(g.moderator_bond_units, height));
    } else if (const auto* a = std::get_if<GovernanceDecision>(&action)) {
        if (const auto* found = work.report(a->report_id)) {
            GovernanceReport decided = *found;
            decided.status = a->decision == "reject" ? std::string("rejected") : a->decision;
            decided.decided_height = height;
            work.put_report(std::move(decided));
        }
    }
    return {};
}

namespace {

void expire_locks(GovernanceState& state, std::uint32_t tip) {
    auto it = state.lock_ends.begin();
    for (; it != state.lock_ends.end() && it->first <= tip; ++it) {
        const auto total = state.active_locks.find(it->second.first);
        total->second.remove(it->second.second);
        if (total->second.locks == 0) state.active_locks.erase(total);
    }
    state.lock_ends.erase(state.lock_ends.begin(), it);
}

Status fold_block(GovernanceState& state, std::span<const Transaction> txs, std::uint32_t height,
                  const ChainParams& params) {
    const auto& g = params.verified_governance;
    GovernanceWork work(state);
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const auto entries = collect_governance_actions(txs[i].outputs, params);
        if (entries.empty()) continue;
        const std::string txid = hash_to_hex_string(compute_txid(txs[i]));
        for (const auto& entry : entries) {
            if (entry.output_atoms != g.marker_output_atoms)
                return fail(cat("Verified Governance marker output must be exactly ",
                                g.marker_output_atoms, " atom(s)"));
            VOVE_CHECK(apply_governance_effects(work, entry.action, txid, entry.output_index,
                                                height, params));
        }
    }
    std::move(work).commit(state);
    return {};
}

}  // namespace

void advance_governance_state(GovernanceState& state, std::span<const Transaction> txs,
                              std::uint32_t height, const ChainParams& params) {
    if (state.error) return;
    const auto& g = params.verified_governance;
    if (g.enabled && height != 0 && height >= g.activation_height) {
        if (auto folded = fold_block(state, txs, height, params); !folded) {
            state.error = std::move(folded).error();
            return;
        }
    }
    expire_locks(state, height);
}

Status lock_governance_yov(YovLedger& balances, GovernanceWork& work,
                           const std::string& address, u128 units, std::uint32_t until,
                           std::uint32_t height, std::string_view reason,
                           const ChainParams& params) {
    if (units == 0) return fail("YOV lock must be non-zero");
    const auto min_blocks = params.verified_governance.min_lock_blocks;
    if (until < saturating_add(height, min_blocks))
        return fail(cat("YOV lock must last at least ", min_blocks, " blocks"));
    const u128 available = balances.balance(address);
    if (available < units)
        return fail(cat("insufficient unlocked YOV for verified governance lock: required ", units,
                        ", available ", available));
    balances.set_balance(address, available - units);
    work.add_lock({units, address, std::string(reason), until});
    return {};
}

Result<YovBalances> governance_locked_units(const YovBalances& balances, const ChainParams& params,
                                            const GovernanceState& state, std::uint32_t tip) {
    YovBalances locked;
    const auto& g = params.verified_governance;
    if (!g.enabled || tip < g.activation_height) return locked;
    if (state.error) return fail(*state.error);
    // In address order, so the error names the smallest failing address.
    for (const auto& [address, total] : state.active_locks) {
        const auto it = balances.find(address);
        const u128 available = it == balances.end() ? 0 : it->second;
        if (available < total.saturated())
            return fail(cat("verified governance lock exceeds YOV balance for ", address));
        locked.emplace_hint(locked.end(), address, total.saturated());
    }
    return locked;
}

Status apply_governance_locks(YovBalances& balances, const ChainParams& params,
                              const GovernanceState& state, std::uint32_t tip) {
    const YovBalances locked = VOVE_TRY(governance_locked_units(balances, params, state, tip));
    for (const auto& [address, units] : locked) balances[address] -= units;
    return {};
}

std::uint64_t count_active_moderators(const std::map<std::string, ModeratorCandidate>& moderators) {
    std::uint64_t count = 0;
    for (const auto& [address, candidate] : moderators)
        if (candidate.status == VerificationStatus::Active) ++count;
    return count;
}

}  // namespace vove
