#include "config/config.h"
#include "support/synthetic_yov.h"

#include "assets/yov_sale.h"

namespace vove {
namespace {

TxOut marker_output(const std::string& text, std::uint64_t atoms) {
    return TxOut{atoms, Bytes(text.begin(), text.end())};
}

}  // namespace

Result<Transaction> synthetic_yov_purchase(const SyntheticChain& chain, const Config& config,
                                           const OutPoint& coin, std::uint32_t listing,
                                           u128 amount_units, std::uint64_t extra_fee) {
    const std::uint64_t price = VOVE_TRY(yov_sale_price(config, listing, amount_units));
    const std::uint64_t half = sale_fee_half(price);
    const Address protocol =
        VOVE_TRY(parse_network_address(config.yov.protocol_address, config.network.address_prefix));
    const TxOut marker = marker_output(cat("YOVSWAP1|sale-buy|v1|", format_address(chain.miner()), "|",
                                           listing, "|", amount_units, "|", price, "|", half),
                                       config.yov_swap.marker_output_atoms);
    return chain.pay(coin, protocol, {price + half}, half + extra_fee, std::span(&marker, 1));
}

Result<Transaction> synthetic_yov_transfer(const SyntheticChain& chain, const Config& config,
                                           const OutPoint& coin, const Address& to,
                                           u128 amount_units, u128 fee_units,
                                           std::string_view fee_asset, std::uint64_t zav_fee) {
    const TxOut marker = marker_output(cat("YOV1|transfer|", format_address(chain.miner()), "|",
                                           format_address(to), "|", amount_units, "|", fee_units, "|",
                                           fee_asset),
                                       config.yov.marker_output_atoms);
    return chain.pay(coin, chain.miner(), {}, zav_fee, std::span(&marker, 1));
}

Result<Transaction> synthetic_yov_conversion(const SyntheticChain& chain, const Config& config,
                                             const OutPoint& coin, std::string_view bridge_address,
                                             u128 amount_units, u128 fee_units,
                                             std::string_view fee_asset, std::uint64_t zav_fee) {
    const TxOut marker = marker_output(cat("YOV1|convert-token|", format_address(chain.miner()), "|",
                                           bridge_address, "|", amount_units, "|", fee_units, "|",
                                           fee_asset),
                                       config.yov.marker_output_atoms);
    return chain.pay(coin, chain.miner(), {}, zav_fee, std::span(&marker, 1));
}

}  // namespace vove
