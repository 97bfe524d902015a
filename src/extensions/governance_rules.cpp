#include "extensions/governance_rules.h"

#include "assets/yov_units.h"
#include "extensions/fold.h"
#include "extensions/hooks.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "pools/fold.h"

namespace vove {

namespace {

// Every action acts for one address: it must be of this network and some
// input must spend a coin paying it.
Status authorize(const Transaction& tx, const std::string& sender, const GovernanceContext& ctx,
                 const ChainParams& params, std::string_view refusal) {
    const Address address = VOVE_TRY(parse_address(sender));
    if (address.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    if (!tx_spends_from_address(tx.inputs, ctx.coins, address)) return fail(std::string(refusal));
    return {};
}

Status check_bond(u128 bond, const std::string& minimum_text, std::string_view refusal) {
    const u128 minimum = VOVE_TRY(parse_yov_units(minimum_text));
    if (bond < minimum) return fail(std::string(refusal));
    return {};
}

bool blocks_new_application(VerificationStatus status) {
    return status == VerificationStatus::Pending || status == VerificationStatus::Active;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < a ? 0xffffffffu : sum;
}

using Balances = YovLedger;

Status check_wallet(const Transaction& tx, const GovernanceWallet& a, GovernanceWork& work,
                    Balances& balances, const GovernanceContext& ctx, const ChainParams& params) {
    const auto& g = params.verified_governance;
    VOVE_CHECK(authorize(tx, a.address, ctx, params,
                         "verified wallet application must be authorized by a ZAV input from that wallet"));
    VOVE_CHECK(check_bond(a.bond_units, g.wallet_bond_units, "wallet verification bond below minimum"));
    auto avatar = VOVE_TRY(parse_avatar_fields(a.avatar_hash, a.avatar_mime, a.avatar_size,
                                               a.avatar_reference, params));
    if (const auto* known = work.wallet(a.address); known && blocks_new_application(known->status))
        return fail("wallet already has active/pending verification");
    VOVE_CHECK(lock_governance_yov(balances, work, a.address, a.bond_units, a.lock_until,
                                   ctx.height, "wallet_verification", params));
    work.put_wallet({a.address, a.display_name, std::move(avatar), a.bond_units, a.lock_until,
                     ctx.height, VerificationStatus::Pending});
    return {};
}

Status check_pool(const Transaction& tx, const GovernancePool& a, GovernanceWork& work,
                  Balances& balances, const GovernanceContext& ctx, const ChainParams& params) {
    const auto& g = params.verified_governance;
    VOVE_CHECK(authorize(tx, a.owner, ctx, params,
                         "verified pool application must be authorized by a ZAV input from the pool owner"));
    const auto manager = VOVE_TRY(ctx.pool_manager(a.pool_id));
    if (!manager) return fail("verified pool application target pool not found");
    if (*manager != a.owner) return fail("verified pool application owner must match pool manager");
    VOVE_CHECK(check_bond(a.bond_units, g.pool_bond_units, "pool verification bond below minimum"));
    auto avatar = VOVE_TRY(parse_avatar_fields(a.avatar_hash, a.avatar_mime, a.avatar_size,
                                               a.avatar_reference, params));
    if (const auto* known = work.pool(a.pool_id); known && blocks_new_application(known->status))
        return fail("pool already has active/pending verification");
    VOVE_CHECK(lock_governance_yov(balances, work, a.owner, a.bond_units, a.lock_until, ctx.height,
                                   "pool_verification", params));
    work.put_pool({a.pool_id, a.owner, a.display_name, std::move(avatar), a.bond_units,
                   a.lock_until, ctx.height, VerificationStatus::Pending});
    return {};
}

Status check_report(const Transaction& tx, const GovernanceReportAction& a, std::size_t vout,
                    GovernanceWork& work, Balances& balances, const GovernanceContext& ctx,
                    const ChainParams& params) {
    const auto& g = params.verified_governance;
    VOVE_CHECK(authorize(tx, a.reporter, ctx, params, "report must be authorized by reporter-owned ZAV input"));
    // Decided reports count too: the limit is on report records, not open cases.
    if (work.report_count() >= g.max_active_reports)
        return fail("too many open verified-governance reports");
    VOVE_CHECK(check_bond(a.bond_units, g.report_bond_units, "report bond below minimum"));
    auto evidence = VOVE_TRY(parse_hash_field(a.evidence_hash, "evidence"));
    VOVE_CHECK(lock_governance_yov(balances, work, a.reporter, a.bond_units,
                                   saturating_add(ctx.height, g.appeal_window_blocks), ctx.height,
                                   "report_bond", params));
    work.put_report({cat(hash_to_hex_string(compute_txid(tx)), ':', vout), a.reporter,
                     a.target_kind, a.target_id, a.category, a.severity, std::move(evidence),
                     a.evidence_reference, a.bond_units, "open", ctx.height, std::nullopt});
    return {};
}

Status check_mod_apply(const Transaction& tx, const GovernanceModApply& a, GovernanceWork& work,
                       Balances& balances, const GovernanceContext& ctx, const ChainParams& params) {
    const auto& g = params.verified_governance;
    VOVE_CHECK(authorize(tx, a.candidate, ctx, params,
                         "moderator application must be authorized by candidate-owned ZAV input"));
    VOVE_CHECK(check_bond(a.bond_units, g.moderator_bond_units, "moderator bond below minimum"));
    auto statement = VOVE_TRY(parse_hash_field(a.statement_hash, "statement"));
    if (const auto* known = work.moderator(a.candidate);
        known && blocks_new_application(known->status))
        return fail("moderator candidate already active/pending");
    VOVE_CHECK(lock_governance_yov(balances, work, a.candidate, a.bond_units, a.lock_until,
                                   ctx.height, "moderator_candidate", params));
    work.put_moderator({a.candidate, std::move(statement), a.statement_reference, a.bond_units,
                        a.lock_until, 0, 0, std::nullopt, VerificationStatus::Pending});
    return {};
}

Status check_vote(const Transaction& tx, const GovernanceVote& a, GovernanceWork& work,
                  Balances& balances, const GovernanceContext& ctx, const ChainParams& params) {
    VOVE_CHECK(authorize(tx, a.voter, ctx, params, "governance vote must be authorized by voter-owned ZAV input"));
    if (a.lock_units == 0) return fail("vote lock must be non-zero");
    if (a.proposal_kind == "moderator" && work.moderator(a.proposal_id) == nullptr)
        return fail("moderator vote target is not a candidate");
    const auto multiplier = conviction_multiplier(a.conviction);
    if (!multiplier) return fail("conviction must be 0..4");
    if (a.lock_units > ~u128{0} / *multiplier) return fail("vote power overflow");
    // The lock comes before the duplicate test, so a duplicate vote that
    // cannot lock its units reports the lock.
    VOVE_CHECK(lock_governance_yov(balances, work, a.voter, a.lock_units, a.lock_until, ctx.height,
                                   "governance_vote", params));
    std::string key = governance_vote_key(a);
    if (work.has_voted(key)) return fail("duplicate governance vote");
    work.add_vote(std::move(key), a, a.lock_units * *multiplier);
    return work.tally_moderator_votes(params.verified_governance.moderator_bond_units, ctx.height);
}

Status check_decision(const Transaction& tx, const GovernanceDecision& a, GovernanceWork& work,
                      const GovernanceContext& ctx, const ChainParams& params) {
    const auto& g = params.verified_governance;
    VOVE_CHECK(authorize(tx, a.moderator, ctx, params, "report decision must be authorized by moderator-owned ZAV input"));
    const auto* moderator = work.moderator(a.moderator);
    if (moderator == nullptr) return fail("unknown moderator");
    if (moderator->status != VerificationStatus::Active || ctx.height >= moderator->lock_until)
        return fail("moderator is not active");
    // The slash is only bounded; nothing keeps it.
    if (a.slash_bps > g.max_initial_slash_bps)
        return fail(cat("slash exceeds HF101 maximum ", g.max_initial_slash_bps, " bps"));
    const auto* report = work.report(a.report_id);
    if (report == nullptr) return fail("unknown report id");
    if (report->status != "open") return fail("report already decided");
    static constexpr std::string_view kWords[] = {"minor", "major", "warning", "suspend", "reject", "revoke"};
    if (std::find(std::begin(kWords), std::end(kWords), a.decision) == std::end(kWords))
        return fail("unsupported decision");
    GovernanceReport decided = *report;
    decided.status = a.decision == "reject" ? std::string("rejected") : a.decision;
    decided.decided_height = ctx.height;
    work.put_report(std::move(decided));
    return {};
}

}  // namespace

Status check_tx_governance(const Transaction& tx, GovernanceWork& work, Balances& balances,
                           const GovernanceContext& ctx, const ChainParams& params) {
    const auto entries = collect_governance_actions(tx.outputs, params);
    if (entries.empty()) return {};
    const auto& g = params.verified_governance;
    if (!g.enabled || ctx.height < g.activation_height)
        return fail(cat("Verified Governance v1 activates at block #", g.activation_height));
    if (is_coinbase_shaped(tx)) return fail("coinbase cannot carry verified governance markers");
    if (entries.size() > 1) return fail("a transaction may contain exactly one verified governance action");
    const auto& entry = entries.front();
    if (entry.output_atoms != g.marker_output_atoms)
        return fail(cat("Verified Governance marker output must be exactly ", g.marker_output_atoms,
                        " atom(s)"));
    return std::visit(
        [&](const auto& a) -> Status {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, GovernanceWallet>)
                return check_wallet(tx, a, work, balances, ctx, params);
            else if constexpr (std::is_same_v<T, GovernancePool>)
                return check_pool(tx, a, work, balances, ctx, params);
            else if constexpr (std::is_same_v<T, GovernanceReportAction>)
                return check_report(tx, a, entry.output_index, work, balances, ctx, params);
            else if constexpr (std::is_same_v<T, GovernanceModApply>)
                return check_mod_apply(tx, a, work, balances, ctx, params);
            else if constexpr (std::is_same_v<T, GovernanceVote>)
                return check_vote(tx, a, work, balances, ctx, params);
            else
                return check_decision(tx, a, work, ctx, params);
        },
        entry.action);
}

Result<const GovernanceState*> build_governance_state(const ChainParams&,
                                                      const FeatureState& features) {
    const GovernanceState& state = features.get<ExtensionFold>().governance;
    if (state.error) return fail(*state.error);
    return &state;
}

namespace {

std::uint32_t tip_of(const FeatureState& features) {
    return features.blocks == 0 ? 0 : features.blocks - 1;
}

}  // namespace

Status apply_governance_locks(YovBalances& balances, const ChainParams& params,
                              const FeatureState& features) {
    return apply_governance_locks(balances, params, features.get<ExtensionFold>().governance,
                                  tip_of(features));
}

Result<YovBalances> governance_locked_units(const YovBalances& raw, const ChainParams& params,
                                            const FeatureState& features) {
    return governance_locked_units(raw, params, features.get<ExtensionFold>().governance,
                                   tip_of(features));
}

namespace {

// The manager of a pool in the fold's registry below the block.
PoolManagerLookup pool_managers(const FeatureState& features) {
    return [&features](const Hash32& id) -> Result<std::optional<std::string>> {
        const PoolFold& pools = features.get<PoolFold>();
        if (pools.registry_error) return fail(*pools.registry_error);
        const PoolRecord* record = pools.registry.find(id);
        if (record == nullptr) return std::optional<std::string>();
        return std::optional<std::string>(record->manager_address);
    };
}

}  // namespace

Status check_tx_governance(const Transaction& tx, GovernanceWork& governance, YovLedger& balances,
                           const CoinView& coins, const ChainBefore& before,
                           const ChainParams& params) {
    const PoolManagerLookup managers = pool_managers(before.features);
    return check_tx_governance(tx, governance, balances,
                               GovernanceContext{coins, before.height, managers}, params);
}

// Against the chain alone: two mempool transactions may each pass here and
// the second fail inside a block.
Status validate_governance_tx_in_context(const Transaction& tx, const ChainState& chain,
                                         const FeatureState& at_tip, std::uint32_t height,
                                         const ChainParams& params) {
    if (collect_governance_actions(tx.outputs, params).empty()) return {};
    const GovernanceState* state = VOVE_TRY(build_governance_state(params, at_tip));
    // The tip's balances (locks taken off) read through the fold, the
    // transaction's own locks written into a delta above them.
    const auto tip = VOVE_TRY(YovTipLedger::at(params, at_tip));
    GovernanceWork work(*state);
    YovDelta ledger(tip->ledger());
    const UtxoMapView coins(chain.utxos);
    const PoolManagerLookup managers = pool_managers(at_tip);
    return check_tx_governance(tx, work, ledger, GovernanceContext{coins, height, managers},
                               params);
}

}  // namespace vove
