#pragma once
// The chains the harnesses start from and serve, built by the harness's own
// code: the genesis block from the settings, coinbases, signed payments of
// the fixture key (reseal.h's Sealer) and headers carrying the version,
// bits and proof of work the judge (chain_oracle.h) requires, over its own
// byte forms and digests (oracle_bytes.h). Nothing here calls the node's
// consensus, signing or chain-writing code, so a fault there cannot be
// baked into a fixture the node is then judged against. chain.json is
// written by chain_text.h.
//
//   FixtureChain chain(config);
//   chain.add_block();
//   const Transaction tx = chain.pay(chain.coinbase_coin(1), chain.own_script(), {1000000}, 100000);
//   chain.add_block({tx});
//   const std::string text = chain.chain_json();

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "chain_oracle.h"
#include "chain_text.h"
#include "driver.h"
#include "oracle_bytes.h"
#include "reseal.h"

namespace vove::fuzz {

// The genesis block of a network, built from its settings: one transaction
// whose one input spends nothing and carries "ZAV genesis:<network>", the
// header naming that transaction's id as its merkle root.
inline Block fixture_genesis(const Config& config) {
    Transaction tx;
    tx.version = 1;
    tx.locktime = 0;
    const std::string script = "ZAV genesis:" + config.network.name;
    tx.inputs.push_back(TxIn{OutPoint{Hash32{}, 0xffffffffu}, Bytes(script.begin(), script.end()), 0xffffffffu});
    Block block;
    block.header.version = config.consensus.version;
    block.header.prev_block_hash = Hash32{};
    block.header.merkle_root = judge::txid(tx);
    block.header.time = config.consensus.genesis_time;
    block.header.bits = oracle_bits_setting(config.consensus.genesis_bits);
    block.header.nonce = config.consensus.genesis_nonce;
    block.transactions.push_back(std::move(tx));
    return block;
}

// Output `vout` of `tx`.
inline OutPoint coin_of(const Transaction& tx, std::uint32_t vout) { return OutPoint{judge::txid(tx), vout}; }

// Searches a nonce from the header's own until its hash meets the target
// its bits name; the merkle root made the transactions' first.
inline void seal_fully(Block& block) {
    for (std::uint32_t rounds = 0; !Sealer::seal(block); ++rounds)
        check(rounds < (1u << 15) && oracle_target(block.header.bits).has_value(), "a fixture block found no nonce");
}

class FixtureChain {
public:
    explicit FixtureChain(const Config& config)
        : config_(&config), rules_(chain_rules_of(config)), sealer_(&fixture_sealer()) {
        state_.network = config.network.name;
        state_.blocks.push_back(fixture_genesis(config));
    }

    // The blocks 0..`height` of `base`, their coins made again.
    static FixtureChain cut(const Config& config, const ChainState& base, std::uint32_t height) {
        FixtureChain chain(config);
        for (std::uint32_t h = 1; h <= height; ++h) chain.push(base.blocks.at(h));
        return chain;
    }

    const ChainState& state() const { return state_; }
    ChainState& state() { return state_; }
    const ChainRules& rules() const { return rules_; }
    std::uint32_t next_height() const { return static_cast<std::uint32_t>(state_.blocks.size()); }
    const Bytes& own_script() const { return sealer_->own_script(); }
    const judge::Digest20& own_key_hash() const { return sealer_->own_key_hash(); }
    Address own_address() const {
        Address a{config_->network.address_prefix, {}};
        std::ranges::copy(own_key_hash(), a.hash160.begin());
        return a;
    }
    TxOut own(std::uint64_t value) const { return TxOut{value, own_script()}; }
    OutPoint coinbase_coin(std::uint32_t height) const { return coin_of(state_.blocks.at(height).transactions.at(0), 0); }
    std::uint64_t value_of(const OutPoint& at) const {
        const auto it = state_.utxos.find(at);
        check(it != state_.utxos.end(), "a fixture spends a coin its chain does not hold");
        return it->second.tx_out.value;
    }

    // A coinbase for `height` claiming `claim` to the key.
    Transaction coinbase(std::uint32_t height, std::uint64_t claim, std::string_view tag = "fixture") const {
        return sealer_->coinbase(height, claim, tag);
    }

    // What `txs` leave as fees: each input found among the chain's coins or
    // the outputs of a transaction before it, less the outputs.
    std::uint64_t fees_of(std::span<const Transaction> txs) const {
        std::map<std::pair<Hash32, std::uint32_t>, std::uint64_t> made;
        std::uint64_t fees = 0;
        for (const Transaction& tx : txs) {
            std::uint64_t in = 0, out = 0;
            for (const TxIn& i : tx.inputs) {
                if (const auto it = state_.utxos.find(i.previous_output); it != state_.utxos.end())
                    in += it->second.tx_out.value;
                else if (const auto m = made.find({i.previous_output.txid, i.previous_output.vout}); m != made.end())
                    in += m->second;
            }
            const Hash32 id = judge::txid(tx);
            for (std::uint32_t v = 0; v < tx.outputs.size(); ++v) {
                out += tx.outputs[v].value;
                made[{id, v}] = tx.outputs[v].value;
            }
            if (in > out) fees += in - out;
        }
        return fees;
    }

    // A block at the next height: a coinbase claiming the subsidy and the
    // fees of `txs`, then `txs`; stamped `time` (the genesis time and a
    // target spacing a height when none), sealed.
    Block make_block(std::vector<Transaction> txs, std::optional<std::uint32_t> time = std::nullopt) const {
        const std::uint32_t h = next_height();
        Transaction cb = coinbase(h, oracle_subsidy(rules_, h) + fees_of(txs));
        return make_block_with_coinbase(std::move(cb), std::move(txs), time);
    }

    Block make_block_with_coinbase(Transaction coinbase, std::vector<Transaction> txs,
                                   std::optional<std::uint32_t> time = std::nullopt) const {
        const std::uint32_t h = next_height();
        Block b;
        b.transactions.push_back(std::move(coinbase));
        for (Transaction& tx : txs) b.transactions.push_back(std::move(tx));
        b.header.version = oracle_block_version(rules_, h);
        b.header.prev_block_hash = oracle_header_hash(state_.blocks.back().header);
        b.header.time = time ? *time
                             : static_cast<std::uint32_t>(config_->consensus.genesis_time +
                                                          std::uint64_t{h} * config_->consensus.target_spacing_secs);
        b.header.bits = oracle_required_bits(rules_, state_.blocks, h);
        b.header.nonce = 0;
        seal_fully(b);
        return b;
    }

    // Appends a block and applies it to the coins, as the judge does:
    // a share changes none, a coinbase spends none, every output is a coin.
    void push(Block block) {
        const std::uint32_t h = next_height();
        for (std::size_t t = 0; t < block.transactions.size(); ++t) {
            const Transaction& tx = block.transactions[t];
            if (oracle_share_form(tx)) continue;
            if (t > 0)
                for (const TxIn& in : tx.inputs)
                    check(state_.utxos.erase(in.previous_output) == 1, "a fixture block spends a coin it does not hold");
            const Hash32 id = judge::txid(tx);
            for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
                check(state_.utxos.try_emplace(OutPoint{id, v}, CoinRecord{tx.outputs[v], h, t == 0}).second,
                      "a fixture block makes a coin twice");
        }
        state_.blocks.push_back(std::move(block));
    }

    const Block& add_block(std::vector<Transaction> txs = {}, std::optional<std::uint32_t> time = std::nullopt) {
        push(make_block(std::move(txs), time));
        return state_.blocks.back();
    }

    // Spends the key's `coins` (of this chain or not yet in it) to
    // `outputs`, every input signed.
    Transaction spend(std::span<const OutPoint> coins, std::vector<TxOut> outputs) const {
        return sealer_->spend(coins, std::move(outputs));
    }

    // A payment from the key's `coin`: `amounts` to `to` in order, then
    // `extra`, the rest less `fee` back to the key as a last output (left
    // out when 0).
    Transaction pay(const OutPoint& coin, const Bytes& to, const std::vector<std::uint64_t>& amounts,
                    std::uint64_t fee, std::span<const TxOut> extra = {}) const {
        return pay_from(coin, value_of(coin), to, amounts, fee, extra);
    }
    Transaction pay(const OutPoint& coin, const Address& to, const std::vector<std::uint64_t>& amounts,
                    std::uint64_t fee, std::span<const TxOut> extra = {}) const {
        return pay(coin, pay_to(to), amounts, fee, extra);
    }
    // The same from a coin of `value` the chain need not hold yet.
    Transaction pay_from(const OutPoint& coin, std::uint64_t value, const Bytes& to,
                         const std::vector<std::uint64_t>& amounts, std::uint64_t fee,
                         std::span<const TxOut> extra = {}) const {
        std::vector<TxOut> outputs;
        std::uint64_t spent = fee;
        for (const std::uint64_t a : amounts) outputs.push_back(TxOut{a, to}), spent += a;
        for (const TxOut& o : extra) outputs.push_back(o), spent += o.value;
        check(spent <= value, "a fixture payment spends more than its coin");
        if (value > spent) outputs.push_back(own(value - spent));
        return spend(std::span(&coin, 1), std::move(outputs));
    }

    // The key's `coins` gathered into `outputs` coins of the key, less
    // `fee`: one input a coin, one output of equal share each (the last
    // takes what does not divide).
    Transaction gather(std::span<const OutPoint> coins, std::uint64_t fee, std::size_t outputs = 1) const {
        std::uint64_t total = 0;
        for (const OutPoint& at : coins) total += value_of(at);
        return split(coins, total, fee, outputs);
    }
    // The same over coins of `total` the chain need not hold yet.
    Transaction split(std::span<const OutPoint> coins, std::uint64_t total, std::uint64_t fee,
                      std::size_t outputs) const {
        check(outputs >= 1 && total > fee + outputs, "a fixture gathers too little");
        const std::uint64_t each = (total - fee) / outputs;
        std::vector<TxOut> out(outputs, own(each));
        out.back().value += (total - fee) - each * outputs;
        return spend(coins, std::move(out));
    }

    static Bytes pay_to(const Address& to) {
        judge::Digest20 hash{};
        std::ranges::copy(to.hash160, hash.begin());
        return judge::pay_to_key_hash(hash);
    }

    // chain.json of the chain, its coins and mempool, by the harness's writer.
    std::string chain_json() const { return fixture_chain_json(state_); }

    static std::string fixture_chain_json(const ChainState& state, bool pretty = true) {
        judge::ChainFile file{state.network, state.blocks, {}, state.mempool};
        for (const auto& [at, coin] : state.utxos)
            file.utxos.push_back(judge::FileCoin{at, coin.tx_out, coin.height, coin.is_coinbase});
        return judge::chain_text(file, pretty);
    }

private:
    const Config* config_;
    ChainRules rules_;
    const Sealer* sealer_;
    ChainState state_;
};

// A chain's tip as a peer announces it: height, hash and the work the
// judge sums, in lowercase hex without leading zeros.
inline TipSummary fixture_tip(const ChainState& chain, const ChainRules& rules) {
    const Hash32 genesis = oracle_header_hash(chain.blocks.front().header);
    const JudgedChain judged = judge_chain(chain.blocks, genesis, rules);
    return TipSummary{chain.tip_height(), judge::hex_of(judged.tip), judged.work.get_str(16)};
}

inline std::string fixture_hash_hex(const Block& block) { return judge::hex_of(oracle_header_hash(block.header)); }

}  // namespace vove::fuzz
