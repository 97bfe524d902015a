#include "support/synthetic_extensions.h"

#include <optional>
#include <string>
#include <vector>

#include "extensions/zns_name.h"
#include "ledger/encoding.h"
#include "support/synthetic_yov.h"
#include "util/text.h"

namespace vove {
namespace {

// A marker output of `atoms`, or the same bytes no longer a record.
TxOut marker_output(const std::string& record, std::uint64_t atoms, bool is_record) {
    Bytes script(record.begin(), record.end());
    if (!is_record) script.front() = 'X';
    return TxOut{atoms, std::move(script)};
}

Address payee_of(const Config& config) {
    Hash20 hash{};
    hash.fill(0x42);
    return Address{config.network.address_prefix, hash};
}

}  // namespace

std::string record_hex(std::string_view text) {
    return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

OutPoint change_of(const Transaction& tx) {
    return outpoint_of(tx, static_cast<std::uint32_t>(tx.outputs.size() - 1));
}

Result<SyntheticChain> make_synthetic_library_chain(const Config& config, std::uint32_t blocks,
                                                    bool records) {
    SyntheticChain chain = VOVE_TRY(SyntheticChain::start(config));
    const std::string me = format_address(chain.miner());
    const Address payee = payee_of(config);
    const std::uint32_t maturity = config.consensus.coinbase_maturity;
    std::optional<OutPoint> coin;
    std::string last_post;
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<Transaction> txs;
        if (!coin && h > maturity) coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
        if (h == maturity + 2) {
            // YOV for the governance votes to lock.
            const OutPoint bought = outpoint_of(chain.state().blocks[2].transactions[0], 0);
            txs.push_back(VOVE_TRY(synthetic_yov_purchase(chain, config, bought, 3, 1'000'000'000'000'000'000, 0)));
        } else if (coin && h % 10 == 0 && h > maturity + 2) {
            std::vector<std::string> texts{
                cat("LIB1|post|v1|", me, "|", record_hex("title"), "|", record_hex("news"), "|0|1|", record_hex(cat("post ", h)))};
            if (!last_post.empty()) {
                texts.push_back(cat("LIB1|comment|v1|", last_post, "|-|", me, "|", record_hex(cat("comment ", h))));
                texts.push_back(cat("LIB1|vote|v1|post|", last_post, "|", me, "|up"));
            }
            texts.push_back(cat("VGOV1|vote|", me, "|proposal|p", h, "|yes|1|0|", h + 10));
            for (const std::string& text : texts) {
                const TxOut marker = marker_output(text, 1, records);
                Transaction tx = VOVE_TRY(chain.pay(*coin, chain.miner(), {}, 20'000, std::span(&marker, 1)));
                // One coin feeds the next, within the block too.
                coin = change_of(tx);
                chain.state().utxos.emplace(*coin, CoinRecord{tx.outputs.back(), h, false});
                if (text.starts_with("LIB1|post")) last_post = hash_to_hex_string(compute_txid(tx));
                txs.push_back(std::move(tx));
            }
        } else if (coin) {
            Transaction payment = VOVE_TRY(chain.pay(*coin, payee, {1000}, 1000));
            coin = outpoint_of(payment, 1);
            txs.push_back(std::move(payment));
        }
        // The change coins made above are put in again by the block itself.
        for (const Transaction& tx : txs) chain.state().utxos.erase(change_of(tx));
        VOVE_TRY(chain.add_block(std::move(txs)));
    }
    return chain;
}

Result<SyntheticChain> make_synthetic_names_chain(const Config& config, std::uint32_t blocks,
                                                  bool records) {
    SyntheticChain chain = VOVE_TRY(SyntheticChain::start(config));
    const Address protocol = VOVE_TRY(parse_address(config.zns.protocol_address));
    const std::uint32_t maturity = config.consensus.coinbase_maturity;
    const std::string owner = format_address(payee_of(config));
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<Transaction> txs;
        if (h > maturity) {
            const std::string name = cat("name", h, ".zav");
            const std::uint64_t price = VOVE_TRY(zns_price(config.zns, name));
            const TxOut marker = marker_output(cat("ZNS1|", name, "|", owner), 1, records);
            const OutPoint coin = outpoint_of(chain.state().blocks[h - maturity].transactions[0], 0);
            txs.push_back(VOVE_TRY(
                chain.pay(coin, protocol, {price / 2}, price - price / 2 + 1000, std::span(&marker, 1))));
        }
        VOVE_TRY(chain.add_block(std::move(txs)));
    }
    return chain;
}

}  // namespace vove
