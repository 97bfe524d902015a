#include "explorer/chain_index.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"

namespace vove {
namespace {


}  // namespace

ExplorerChain::ExplorerChain(std::shared_ptr<const LoadedChain> chain, const Config& config)
    : chain_(std::move(chain)),
      config_(config),
      prefix_(config.network.address_prefix),
      maturity_(config.consensus.coinbase_maturity) {}

std::uint32_t ExplorerChain::tip_height() const {
    return chain_->state.blocks.empty() ? 0 : static_cast<std::uint32_t>(chain_->state.blocks.size() - 1);
}

void ExplorerChain::build_ids() const {
    ids_once_.run([this] {
        const auto& blocks = chain_->state.blocks;
        block_hashes_.reserve(blocks.size());
        txids_.resize(blocks.size());
        height_by_hash_.reserve(blocks.size());
        for (std::uint32_t h = 0; h < blocks.size(); ++h) {
            block_hashes_.push_back(hash_block_header(blocks[h].header));
            height_by_hash_.try_emplace(block_hashes_.back(), h);
            auto& ids = txids_[h];
            ids.reserve(blocks[h].transactions.size());
            for (std::uint32_t i = 0; i < blocks[h].transactions.size(); ++i) {
                ids.push_back(compute_txid(blocks[h].transactions[i]));
                place_by_txid_.try_emplace(ids.back(), TxPlace{h, i});
            }
        }
        mempool_txids_.reserve(chain_->state.mempool.size());
        for (const auto& tx : chain_->state.mempool) mempool_txids_.push_back(compute_txid(tx));
    });
}

const Hash32& ExplorerChain::block_hash(std::uint32_t height) const {
    build_ids();
    return block_hashes_.at(height);
}

Hash32 ExplorerChain::tip_hash() const {
    if (chain_->state.blocks.empty()) return Hash32{};
    return block_hash(tip_height());
}

std::optional<std::uint32_t> ExplorerChain::find_block(const Hash32& hash) const {
    build_ids();
    const auto it = height_by_hash_.find(hash);
    if (it == height_by_hash_.end()) return std::nullopt;
    return it->second;
}

const Hash32& ExplorerChain::txid(TxPlace place) const {
    build_ids();
    return txids_.at(place.height).at(place.index);
}

const Transaction& ExplorerChain::tx(TxPlace place) const {
    return chain_->state.blocks.at(place.height).transactions.at(place.index);
}

std::optional<TxPlace> ExplorerChain::find_tx(const Hash32& id) const {
    build_ids();
    const auto it = place_by_txid_.find(id);
    if (it == place_by_txid_.end()) return std::nullopt;
    return it->second;
}

const std::vector<Hash32>& ExplorerChain::mempool_txids() const {
    build_ids();
    return mempool_txids_;
}

void ExplorerChain::build_outputs() const {
    build_ids();
    outputs_once_.run([this] {
        const auto& blocks = chain_->state.blocks;
        for (std::uint32_t h = 0; h < blocks.size(); ++h) {
            const auto& txs = blocks[h].transactions;
            for (std::uint32_t i = 0; i < txs.size(); ++i) {
                const Hash32& id = txids_[h][i];
                for (std::uint32_t v = 0; v < txs[i].outputs.size(); ++v)
                    outputs_.insert_or_assign(OutPoint{id, v}, IndexedOutput{TxPlace{h, i}, v, std::nullopt});
                for (const auto& in : txs[i].inputs) {
                    if (in.previous_output.is_null()) continue;
                    // The spender is known even when the output is not (a
                    // damaged or foreign chain); only indexed outputs are
                    // ever shown, so such spends are dropped.
                    const auto it = outputs_.find(in.previous_output);
                    if (it != outputs_.end()) it->second.spender = TxPlace{h, i};
                }
            }
        }
    });
}

const IndexedOutput* ExplorerChain::output(const OutPoint& outpoint) const {
    build_outputs();
    const auto it = outputs_.find(outpoint);
    return it == outputs_.end() ? nullptr : &it->second;
}

void ExplorerChain::build_addresses() const {
    build_outputs();
    addresses_once_.run([this] {
        const std::uint32_t tip = tip_height();
        std::string text;
        for (const auto& [outpoint, out] : outputs_) {
            const Transaction& creating = tx(out.place);
            const TxOut& o = creating.outputs[out.vout];
            const auto hash = p2pkh_script_hash(o.script_pubkey);
            if (!hash) continue;
            text.clear();
            append_address(text, Address{prefix_, *hash});
            AddressSummary& s = addresses_[text];
            const bool coinbase = out.place.index == 0;
            const AddressEvent received{false, out.place.height, out.place, outpoint, o.value, coinbase};
            s.received_atoms = saturating_add(s.received_atoms, o.value);
            if (out.spender) {
                s.spent_atoms = saturating_add(s.spent_atoms, o.value);
                s.history.push_back(AddressEvent{true, out.spender->height, *out.spender, outpoint,
                                                 o.value, coinbase});
            } else {
                s.balance_atoms = saturating_add(s.balance_atoms, o.value);
                const std::uint32_t age = tip >= out.place.height ? tip - out.place.height : 0;
                if (coinbase && age < maturity_) s.immature_atoms = saturating_add(s.immature_atoms, o.value);
                s.coins.push_back(received);
            }
            s.history.push_back(received);
        }
        const auto key = [this](const AddressEvent& e) {
            return std::make_tuple(std::numeric_limits<std::uint32_t>::max() - e.height,
                                   std::cref(txids_[e.tx.height][e.tx.index]), e.spent,
                                   std::cref(e.outpoint.txid), e.outpoint.vout);
        };
        const auto before = [&key](const AddressEvent& a, const AddressEvent& b) { return key(a) < key(b); };
        for (auto& [_, s] : addresses_) {
            std::sort(s.history.begin(), s.history.end(), before);
            std::sort(s.coins.begin(), s.coins.end(), before);
        }
    });
}

const AddressSummary* ExplorerChain::address(std::string_view text) const {
    build_addresses();
    const auto it = addresses_.find(std::string(text));
    return it == addresses_.end() ? nullptr : &it->second;
}

void ExplorerChain::build_figures() const {
    figures_once_.run([this] {
        for (const auto& block : chain_->state.blocks) figures_.confirmed_txs += block.transactions.size();
        figures_.utxo_count = chain_->state.utxos.size();
        for (const auto& [_, coin] : chain_->state.utxos)
            figures_.supply_atoms = saturating_add(figures_.supply_atoms, coin.tx_out.value);
        auto work = compute_chain_work(chain_->state.blocks);
        figures_.total_work_hex = work ? work->get_str(16) : "0";
    });
}

const Result<ZnsNames>& ExplorerChain::registered_names() const {
    names_once_.run([this] {
        ZnsNames names;
        const auto& blocks = chain_->state.blocks;
        for (std::uint32_t h = 0; h < blocks.size(); ++h) {
            if (auto folded = fold_zns_block(names, blocks[h], h, config_); !folded) {
                names_ = std::unexpected(std::move(folded).error());
                return;
            }
        }
        names_ = std::move(names);
    });
    return names_;
}

const ChainFigures& ExplorerChain::figures() const {
    build_figures();
    return figures_;
}

}  // namespace vove
