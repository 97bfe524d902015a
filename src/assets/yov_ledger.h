#pragma once
// The YOV account ledger: balances in units keyed by the address text that
// the records write, with its two primitives (debit, credit) and the ledger
// side of transfers, conversions and infusion actions.
//
// Rules never copy the chain's balances: they read through a `YovLedger`
// and write into a `YovDelta` on top of it, which the caller merges when
// every rule has passed or drops otherwise (like UtxoOverlay for coins).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assets/infusion_state.h"
#include "assets/yov_records.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// Balances in units by address text. Keys compare byte for byte.
using YovBalances = std::map<std::string, u128>;

// Read and write access to balances. A key never written reads 0; a key
// once written stays, even at 0.
class YovLedger {
public:
    virtual u128 balance(std::string_view key) const = 0;
    virtual void set_balance(std::string_view key, u128 units) = 0;

protected:
    ~YovLedger() = default;
};

// A ledger that writes straight into a balance map.
class YovBalanceMap final : public YovLedger {
public:
    explicit YovBalanceMap(YovBalances& map) : map_(map) {}
    u128 balance(std::string_view key) const override;
    void set_balance(std::string_view key, u128 units) override;

private:
    YovBalances& map_;
};

// A read-only balance map seen through a ledger, for a delta's base, with
// the units that governance locks (when given) taken off.
class YovBalanceReader final : public YovLedger {
public:
    explicit YovBalanceReader(const YovBalances& map, const YovBalances* locks = nullptr)
        : map_(map), locks_(locks) {}
    u128 balance(std::string_view key) const override;
    // A reader is only ever a base: writes go to a delta above it.
    void set_balance(std::string_view, u128) override {}

private:
    const YovBalances& map_;
    const YovBalances* locks_;
};

// Changes on top of a base ledger that is left untouched until `commit_to`.
class YovDelta final : public YovLedger {
public:
    explicit YovDelta(const YovLedger& base) : base_(&base) {}
    u128 balance(std::string_view key) const override;
    void set_balance(std::string_view key, u128 units) override;
    // Writes every change into `target` (normally the base).
    void commit_to(YovLedger& target) const;
    void clear() { changes_.clear(); }
    bool empty() const { return changes_.empty(); }

private:
    const YovLedger* base_;
    std::map<std::string, u128, std::less<>> changes_;
};

// "insufficient YOV balance" when the key holds less than `units`.
Status yov_debit(YovLedger& ledger, std::string_view key, u128 units);
// "YOV balance overflow".
Status yov_credit(YovLedger& ledger, std::string_view key, u128 units);

// Debits the amount (plus a YOV fee) from the source, credits the amount to
// the destination and a non-zero YOV fee to `payout` when there is one.
// "YOV fee overflow" and the primitives' messages.
Status apply_yov_transfer(YovLedger& ledger, const YovTransfer& transfer,
                          const std::optional<std::string>& payout);
// As a transfer, the amount going to the protocol account. "YOV conversion
// fee overflow".
Status apply_yov_conversion(YovLedger& ledger, const YovConversion& conversion,
                            std::string_view protocol, const std::optional<std::string>& payout);

// The infusion arithmetic and its ledger side: an infusion moves units from
// the address to the vault, a melt pays the vault's units for the burned
// atoms to the address. On mainnet the lifetime total may never fall below
// the active one ("HF116 infusion accounting invariant failed").
Status apply_infusion_action(NetworkKind network, YovLedger& ledger, InfusionState& state,
                             const InfusionAction& action);

// The one-time HF116 bootstrap: marks `state` bootstrapped and, on mainnet,
// moves 42,000,000 YOV from the protocol account to the vault and raises the
// infusion figures by the same. Does nothing on an already bootstrapped
// state. On error the ledger and state may be half-changed: callers work on
// a delta and copies.
Status apply_hf116_bootstrap(const ChainParams& params, YovLedger& ledger, InfusionState& state);
Status apply_hf116_bootstrap(const ChainParams& params, YovBalances& balances, InfusionState& state);

}  // namespace vove
