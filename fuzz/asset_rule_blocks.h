#pragma once
// Rule blocks (rule_blocks.h) for the block rules of the second asset and its
// public sale: each page ends in a block that passes the block checks and
// every feature rule before the one it breaks.
//
// Connecting a block runs the asset's block pass over the whole block on
// one running ledger, then the sale's pass, then, after the pools and the
// library, every transaction through the asset's per-transaction rule on a
// ledger that the governance rule locks units in as it goes. So each page
// breaks a rule that only its own step holds at that point:
//   - the block pass: a transfer from an account that holds YOV but that
//     the transaction spends no coin of (the per-transaction pass would
//     refuse it too, later; no earlier step looks at YOV records);
//   - the sale's pass: a purchase that declares a price below its
//     listing's, and one that pays the protocol one atom short (the block
//     pass only moves the units, and the fee rule asks the miner's share
//     of the listing's own price);
//   - the per-transaction pass: a governance vote that locks some of an
//     account's YOV, then a transfer of all of it in the same block (the
//     block pass knows no governance, so it sees the whole balance).
// The YOV comes from a purchase in a leading block of the page.

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/address.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

namespace asset_rules {

// One whole YOV in units.
inline constexpr std::uint64_t kYovUnits = 1'000'000'000'000'000'000ull;

// What a purchase of whole YOV from one listing costs: the listing's price
// per YOV times the YOV, and the half of the 10 bps protocol fee (rounded
// up) that the protocol and the miner each receive on top.
struct SalePrice {
    std::uint64_t price;
    std::uint64_t half;
};

inline SalePrice sale_price(const Config& config, std::uint32_t listing, std::uint64_t whole_yov) {
    const std::uint64_t per =
        config.yov_swap.sale_start_price_atoms_per_yov + listing * config.yov_swap.sale_step_price_atoms_per_yov;
    const std::uint64_t price = per * whole_yov;
    return {price, (price * 5 + 9999) / 10000};
}

// The transactions the pages are made of, all spending the key's coins.
class AssetTxs {
public:
    AssetTxs(const RuleBlockMaker& m, const Config& config)
        : m_(m), config_(config), me_(format_address(Address{config.network.address_prefix, m.own_key_hash()})) {
        other_ = format_address(Address{config.network.address_prefix, stranger_key_hash()});
        const auto protocol = parse_address(config.yov.protocol_address);
        check(protocol.has_value(), "the harness's YOV protocol address does not read");
        protocol_script_ = judge::pay_to_key_hash(protocol->hash160);
    }

    const std::string& me() const { return me_; }
    const std::string& other() const { return other_; }

    // A purchase by the key of one YOV from listing 0 that declares `price`
    // and `half`, pays the protocol `paid` and leaves `miner` to the block.
    Transaction purchase(const RuleCoin& c, std::uint64_t price, std::uint64_t half, std::uint64_t paid,
                         std::uint64_t miner) const {
        const std::uint64_t atoms = config_.yov_swap.marker_output_atoms;
        const std::string record = "YOVSWAP1|sale-buy|v1|" + me_ + "|0|" + std::to_string(kYovUnits) + "|" +
                                   std::to_string(price) + "|" + std::to_string(half);
        check(c.value > paid + atoms + miner, "a coin below a purchase");
        return m_.spend({c.at}, {TxOut{paid, protocol_script_}, marker_output(record, atoms),
                                 m_.own(c.value - paid - atoms - miner)});
    }

    // A sound purchase of one YOV from listing 0; its block fee is `fee()`.
    Transaction purchase(const RuleCoin& c) const {
        const SalePrice p = sale_price(config_, 0, 1);
        return purchase(c, p.price, p.half, p.price + p.half, p.half);
    }
    std::uint64_t purchase_fee() const { return sale_price(config_, 0, 1).half; }

    // A transfer of `units` YOV units from `from` to `to` (its fee in ZAV:
    // the block's kFee), paid for by the key's coin `c`.
    Transaction transfer(const RuleCoin& c, const std::string& from, const std::string& to,
                         std::uint64_t units) const {
        const std::uint64_t atoms = config_.yov.marker_output_atoms;
        const std::string record = "YOV1|transfer|" + from + "|" + to + "|" + std::to_string(units) + "|0|ZAV";
        return m_.spend({c.at}, {marker_output(record, atoms), m_.own(c.value - atoms - RuleBlockMaker::kFee)});
    }

    // A governance vote by the key that locks `units` of its YOV until
    // `until` (its fee: the block's kFee).
    Transaction vote(const RuleCoin& c, std::uint64_t units, std::uint32_t until) const {
        const std::uint64_t atoms = config_.verified_governance.marker_output_atoms;
        const std::string record =
            "VGOV1|vote|" + me_ + "|proposal|rule-blocks|yes|" + std::to_string(units) + "|0|" + std::to_string(until);
        return m_.spend({c.at}, {marker_output(record, atoms), m_.own(c.value - atoms - RuleBlockMaker::kFee)});
    }

private:
    const RuleBlockMaker& m_;
    const Config& config_;
    std::string me_;
    std::string other_;
    Bytes protocol_script_;
};

}  // namespace asset_rules

inline std::vector<RuleBlock> asset_rule_blocks(const RuleBlockMaker& m, const RuleBlockSource& source) {
    using asset_rules::kYovUnits;
    constexpr std::uint64_t fee = RuleBlockMaker::kFee;
    const asset_rules::AssetTxs yov(m, source.config);
    std::vector<RuleBlock> out;

    {  // the block pass: YOV moved out of an account the transaction spends no coin of
        const Block funded =
            m.block({yov.purchase(m.coin(0)), yov.transfer(m.coin(1), yov.me(), yov.other(), kYovUnits)},
                    yov.purchase_fee() + fee, "yovfund");
        out.push_back({"yov-transfer-unauthorized",
                       {funded, m.block({yov.transfer(m.coin(2), yov.other(), yov.me(), kYovUnits)}, fee,
                                        "yovunauth", {funded})}});
    }
    {  // the sale's pass: a price one atom below the listing's declared, or the protocol paid one atom short
        const asset_rules::SalePrice p = asset_rules::sale_price(source.config, 0, 1);
        out.push_back({"yov-sale-price-mismatch",
                       {m.block({yov.purchase(m.coin(0), p.price - 1, p.half, p.price + p.half, p.half)}, p.half,
                                "saleprice")}});
        out.push_back({"yov-sale-underpayment",
                       {m.block({yov.purchase(m.coin(0), p.price, p.half, p.price + p.half - 1, p.half)}, p.half,
                                "saleshort")}});
    }
    {  // the per-transaction pass: a unit locked by a vote, then the whole balance sent
        const Block bought = m.block({yov.purchase(m.coin(0))}, yov.purchase_fee(), "yovbuy");
        const std::uint32_t until = m.height() + 1 + source.config.verified_governance.min_lock_blocks + 20;
        out.push_back({"yov-transfer-of-locked-units",
                       {bought, m.block({yov.vote(m.coin(1), 1, until),
                                         yov.transfer(m.coin(2), yov.me(), yov.other(), kYovUnits)},
                                        2 * fee, "yovlocked", {bought})}});
    }
    return out;
}

}  // namespace vove::fuzz
