#pragma once
// What the explorer's bodies must say of the chain it was given, worked out
// here from the blocks and the mempool rather than by the explorer's views
// (explorer_fuzz.cpp): each block's hash, neighbours and transaction ids,
// where each transaction stands and what it pays, and each address's coins
// and totals. A body of the block, transaction or address route is held to
// it:
//
//   ChainTruth truth(state, config);                // once
//   check_body(truth, request_bytes, parsed_body);  // after a 200

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "driver.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "chain_oracle.h"
#include "chain_text.h"
#include "oracle_bytes.h"

namespace vove::fuzz {

class ChainTruth {
public:
    struct Output {
        std::uint64_t value;
        std::optional<Hash20> payee;  // a pay-to-key-hash output's
        std::uint32_t height;
        bool coinbase;
        bool spent = false;  // by a transaction of the chain
    };
    struct Placed {
        const Transaction* tx;
        std::optional<std::uint32_t> height;  // none: waiting in the mempool
    };

    ChainTruth() = default;
    ChainTruth(ChainState state, const Config& config)
        : state_(std::move(state)), maturity_(config.consensus.coinbase_maturity) {
        const auto& blocks = state_.blocks;
        for (std::uint32_t h = 0; h < blocks.size(); ++h) {
            hashes_.push_back(judge::hex_of(oracle_header_hash(blocks[h].header)));
            txids_.emplace_back();
            for (std::size_t t = 0; t < blocks[h].transactions.size(); ++t) {
                const Transaction& tx = blocks[h].transactions[t];
                const std::string txid = judge::hex_of(judge::txid(tx));
                txids_.back().push_back(txid);
                placed_.try_emplace(txid, Placed{&tx, h});
                for (const TxIn& in : tx.inputs) {
                    if (in.previous_output.is_null()) continue;
                    const auto spent = outputs_.find({hash_to_hex(in.previous_output.txid), in.previous_output.vout});
                    if (spent != outputs_.end()) spent->second.spent = true;
                }
                for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
                    outputs_[{txid, v}] =
                        Output{tx.outputs[v].value, judge::paid_key_hash(tx.outputs[v].script_pubkey), h, t == 0};
            }
        }
        for (const Transaction& tx : state_.mempool) placed_.try_emplace(judge::hex_of(judge::txid(tx)), Placed{&tx, std::nullopt});
        // Every address the chain or the mempool pays, as the explorer writes it.
        const auto name = [&](const std::optional<Hash20>& payee) {
            if (payee) addresses_.try_emplace(format_address(Address{config.network.address_prefix, *payee}), *payee);
        };
        for (const auto& [key, out] : outputs_) name(out.payee);
        for (const Transaction& tx : state_.mempool)
            for (const TxOut& out : tx.outputs) name(judge::paid_key_hash(out.script_pubkey));
    }

    std::uint32_t tip() const { return static_cast<std::uint32_t>(hashes_.size() - 1); }
    std::uint32_t confirmations(std::uint32_t height) const { return tip() - height + 1; }
    const std::vector<std::string>& hashes() const { return hashes_; }
    const std::vector<std::vector<std::string>>& txids() const { return txids_; }
    const std::map<std::string, Placed>& placed() const { return placed_; }
    const std::map<std::pair<std::string, std::uint32_t>, Output>& outputs() const { return outputs_; }
    const std::map<std::string, Hash20>& addresses() const { return addresses_; }
    std::uint32_t maturity() const { return maturity_; }

private:
    ChainState state_;
    std::uint32_t maturity_ = 0;
    std::vector<std::string> hashes_;
    std::vector<std::vector<std::string>> txids_;
    std::map<std::string, Placed> placed_;
    std::map<std::pair<std::string, std::uint32_t>, Output> outputs_;
    std::map<std::string, Hash20> addresses_;
};

namespace explorer_truth_detail {

inline bool is_u64(const nlohmann::json& j) { return j.is_number_unsigned(); }

inline bool equals(const nlohmann::json& j, std::uint64_t n) { return is_u64(j) && j.get<std::uint64_t>() == n; }

inline bool equals(const nlohmann::json& j, const std::string& text) {
    return j.is_string() && j.get<std::string>() == text;
}

inline const nlohmann::json& at(const nlohmann::json& object, const char* key) {
    static const nlohmann::json missing;
    if (!object.is_object() || !object.contains(key)) return missing;
    return object[key];
}

inline bool all_of(std::string_view text, std::string_view chars) {
    return !text.empty() && text.find_first_not_of(chars) == std::string_view::npos;
}

// The request line when it is plainly `GET|HEAD <target> HTTP/1.1`: the
// target's path (before any "?", trailing "/" removed); none otherwise.
inline std::optional<std::string> plain_path(std::string_view request) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view target;
    if (line.starts_with("GET ")) target = line.substr(4);
    else if (line.starts_with("HEAD ")) target = line.substr(5);
    else return std::nullopt;
    if (!target.ends_with(" HTTP/1.1")) return std::nullopt;
    target.remove_suffix(9);
    if (!target.starts_with('/') || target.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    std::string_view path = target.substr(0, target.find('?'));
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

inline void check_block(const ChainTruth& truth, std::string_view id, const nlohmann::json& body) {
    const nlohmann::json& height = at(body, "height");
    check(is_u64(height) && height.get<std::uint64_t>() <= truth.tip(), "a block view names no block of the chain");
    const auto h = static_cast<std::uint32_t>(height.get<std::uint64_t>());
    // An id of digits alone is a height (leading zeros too); 64 lowercase
    // hex digits, a hash.
    if (all_of(id, "0123456789") && id.size() <= 19)
        check(h == std::stoull(std::string(id)), "a block view shows another height than the one asked for");
    else if (id.size() == 64 && all_of(id, "0123456789abcdef"))
        check(truth.hashes()[h] == id, "a block view shows another block than the hash asked for");
    check(equals(at(body, "hash"), truth.hashes()[h]), "a block view's hash is not its block's");
    check(h == 0 ? at(body, "prev").is_null() : equals(at(body, "prev"), truth.hashes()[h - 1]),
          "a block view's prev is not the block below");
    check(h == truth.tip() ? at(body, "next").is_null() : equals(at(body, "next"), truth.hashes()[h + 1]),
          "a block view's next is not the block above");
    check(equals(at(body, "confirmations"), truth.confirmations(h)), "a block view's confirmations are wrong");
    const std::vector<std::string>& txids = truth.txids()[h];
    check(equals(at(body, "tx_count"), txids.size()), "a block view's tx_count is not its block's");
    const nlohmann::json& txs = at(body, "transactions");
    check(txs.is_array() && txs.size() == txids.size(), "a block view does not list its block's transactions");
    for (std::size_t i = 0; i < txids.size(); ++i)
        check(equals(at(txs[i], "txid"), txids[i]), "a block view lists another transaction than its block holds");
}

inline void check_tx(const ChainTruth& truth, std::string_view id, const nlohmann::json& body) {
    const nlohmann::json& tx = at(body, "tx");
    const nlohmann::json& txid = at(tx, "txid");
    check(txid.is_string(), "a transaction view names no transaction");
    const auto placed = truth.placed().find(txid.get<std::string>());
    check(placed != truth.placed().end(), "a transaction view shows a transaction of neither the chain nor the mempool");
    if (id.size() == 64 && all_of(id, "0123456789abcdef"))
        check(txid.get<std::string>() == id, "a transaction view shows another transaction than the one asked for");
    const auto& [held, height] = placed->second;
    if (height) {
        check(equals(at(body, "status"), std::string("confirmed")) && equals(at(body, "height"), *height) &&
                  equals(at(body, "block_hash"), truth.hashes()[*height]) &&
                  equals(at(body, "confirmations"), truth.confirmations(*height)) && equals(at(tx, "height"), *height),
              "a transaction view misplaces a confirmed transaction");
    } else {
        check(equals(at(body, "status"), std::string("mempool")) && equals(at(body, "confirmations"), 0) &&
                  at(tx, "height").is_null(),
              "a transaction view misplaces a mempool transaction");
    }
    const nlohmann::json& outputs = at(tx, "outputs");
    check(outputs.is_array() && outputs.size() == held->outputs.size() &&
              equals(at(tx, "output_count"), held->outputs.size()) && equals(at(tx, "input_count"), held->inputs.size()),
          "a transaction view's outputs are not the transaction's");
    std::uint64_t sum = 0;
    for (std::size_t v = 0; v < held->outputs.size(); ++v) {
        sum += held->outputs[v].value;
        check(equals(at(outputs[v], "vout"), v) && equals(at(outputs[v], "value_atoms"), held->outputs[v].value),
              "a transaction view's output shows another value or index than the transaction's");
    }
    check(equals(at(tx, "output_sum_atoms"), sum), "a transaction view's output sum is not its outputs'");
}

inline void check_address(const ChainTruth& truth, const nlohmann::json& body) {
    const nlohmann::json& text = at(body, "address");
    check(text.is_string(), "an address view names no address");
    // Only the address's text as the explorer writes it is paid: any other
    // spelling holds nothing.
    const auto known = truth.addresses().find(text.get<std::string>());
    std::uint64_t received = 0, spent = 0, balance = 0, immature = 0, coins = 0;
    if (known != truth.addresses().end()) {
        for (const auto& [key, out] : truth.outputs()) {
            if (out.payee != known->second) continue;
            received += out.value;
            if (out.spent) {
                spent += out.value;
                continue;
            }
            balance += out.value;
            ++coins;
            if (out.coinbase && truth.tip() - out.height < truth.maturity()) immature += out.value;
        }
    }
    check(equals(at(body, "height"), truth.tip()), "an address view's height is not the tip's");
    check(equals(at(body, "received_atoms"), received), "an address view's received total is not the chain's");
    check(equals(at(body, "spent_atoms"), spent), "an address view's spent total is not the chain's");
    check(equals(at(body, "balance_atoms"), balance), "an address view's balance is not the chain's");
    check(equals(at(body, "immature_atoms"), immature), "an address view's immature total is not the chain's");
    check(equals(at(body, "spendable_atoms"), balance - immature), "an address view's spendable total is wrong");
    check(equals(at(body, "utxo_count"), coins), "an address view's coin count is not the chain's");
}

}  // namespace explorer_truth_detail

// `body`: the JSON of a 200 answer to `request`. Judged when the request
// line is plain and its path a block's, a transaction's or an address's.
inline void check_body(const ChainTruth& truth, std::string_view request, const nlohmann::json& body) {
    namespace d = explorer_truth_detail;
    const auto path = d::plain_path(request);
    if (!path) return;
    const auto rest = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!std::string_view(*path).starts_with(prefix) || path->size() == prefix.size()) return std::nullopt;
        return std::string_view(*path).substr(prefix.size());
    };
    if (const auto id = rest("/api/v1/block/")) d::check_block(truth, *id, body);
    else if (const auto txid = rest("/api/v1/tx/")) d::check_tx(truth, *txid, body);
    else if (rest("/api/v1/address/")) d::check_address(truth, body);
}

}  // namespace vove::fuzz
