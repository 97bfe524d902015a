#pragma once
// Rule blocks (rule_blocks.h) for the block rules of mining pools: each page
// ends in a block that passes the block checks and every feature rule
// before the one it breaks.
//
// A pool block needs a pool with shares in its window, so those pages begin
// with sound blocks that create a pool (paid from the fixture key's coin,
// managed by another address that takes a commission) and confirm a share
// of the fixture key as its miner.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "pools/records.h"
#include "util/text.h"
#include "chain_oracle.h"
#include "oracle_bytes.h"
#include "reseal.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

// The pool actions and shares the pool pages are made of.
class PoolRuleMaker {
public:
    PoolRuleMaker(const RuleBlockMaker& m, const RuleBlockSource& source)
        : m_(m), s_(source), prefix_(source.config.network.address_prefix) {
        const auto protocol = parse_address(source.config.pools.protocol_address);
        check(protocol.has_value(), "the harness's pool protocol address does not read");
        protocol_script_ = judge::pay_to_key_hash(protocol->hash160);
        manager_ = format_address(Address{prefix_, stranger_key_hash()});
        miner_ = format_address(Address{prefix_, m.own_key_hash()});
    }

    // The price of a pool of the base capacity.
    std::uint64_t price() const { return s_.config.pools.base_create_atoms; }

    // Whether coin `i` pays a pool's price, its marker and the fee, with change.
    bool affordable(std::size_t i) const {
        const auto& p = s_.config.pools;
        return p.enabled && p.activation_height <= m_.height() && price() >= 2 && price() <= s_.rules.max_money &&
               m_.coin(i).value > price() + p.marker_output_atoms + RuleBlockMaker::kFee;
    }

    // A pool of the base capacity and a commission of 1%, paid from coin
    // `i`: half the price to the protocol less `short_by`, the rest and the
    // ordinary fee left as fee.
    Transaction create(std::size_t i, std::uint64_t short_by = 0) const {
        const auto& p = s_.config.pools;
        const std::string record = pool_create_record("rule pool", manager_, 100, p.base_capacity_slots);
        const RuleCoin c = m_.coin(i);
        const std::uint64_t to_protocol = price() / 2 - short_by;
        return m_.spend({c.at}, {TxOut{to_protocol, protocol_script_},
                                 TxOut{p.marker_output_atoms, Bytes(record.begin(), record.end())},
                                 m_.own(c.value - to_protocol - p.marker_output_atoms - create_fee())});
    }
    std::uint64_t create_fee() const { return price() - price() / 2 + RuleBlockMaker::kFee; }

    // A rename of `pool` paid from coin `i`, whose record names the pool's
    // manager; only the fixture key signs it.
    Transaction rename(std::size_t i, const Hash32& pool) const {
        const std::string record = pool_rename_record(pool, manager_, "renamed pool");
        const RuleCoin c = m_.coin(i);
        const std::uint64_t marker = s_.config.pools.marker_output_atoms;
        return m_.spend({c.at}, {TxOut{marker, Bytes(record.begin(), record.end())},
                                 m_.own(c.value - marker - RuleBlockMaker::kFee)});
    }

    // A share of the fixture key for `pool` on the block `parent` at
    // `parent_height` (the first nonce whose work meets the share target);
    // `spoil` signs the work digest in place of the signature digest.
    Transaction share(const Hash32& pool, const Block& parent, std::uint32_t parent_height, bool spoil = false) const {
        const std::string fields = cat(hash_to_hex(pool), "|", miner_, "|", parent_height, "|",
                                       hash_to_hex(oracle_header_hash(parent.header)), "|");
        const auto target = oracle_target(oracle_bits_setting(s_.config.pools.share_target_bits));
        check(target.has_value(), "the share target does not read");
        std::uint64_t nonce = 0;
        while (oracle_hash_number(text_digest(cat("POOLSHARE-WORK-v1|", fields, nonce))) > *target) ++nonce;
        const std::string work = cat("POOLSHARE-WORK-v1|", fields, nonce);
        const Hash32 digest = text_digest(spoil ? work : cat("POOLSHARE-SIG-v1|", fields, nonce));
        const std::string record = cat("POOLSHARE1|", fields, nonce, "|", encode_hex(fixture_sealer().own_key()), "|",
                                       encode_hex(fixture_sealer().sign(digest)));
        Transaction tx;
        tx.version = kOracleShareVersion;
        tx.inputs.push_back(TxIn{OutPoint::null(), Bytes(record.begin(), record.end()), 0xffffffffu});
        return tx;
    }

    // The tag of a pool block's coinbase for `pool`.
    static std::string pool_block_tag(const Hash32& pool) { return "/POOLBLOCK1|" + hash_to_hex(pool); }

private:
    static Hash32 text_digest(std::string_view text) {
        return judge::double_sha({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    const RuleBlockMaker& m_;
    const RuleBlockSource& s_;
    std::string prefix_;
    Bytes protocol_script_;
    std::string manager_;
    std::string miner_;
};

inline std::vector<RuleBlock> pool_rule_blocks(const RuleBlockMaker& m, const RuleBlockSource& source) {
    std::vector<RuleBlock> out;
    const PoolRuleMaker pools(m, source);
    // A fixture whose coins cannot pay for a pool gets none of these.
    if (!pools.affordable(0)) return out;
    const std::uint32_t h = m.height();

    // One atom short of half the price to the protocol.
    out.push_back({"pool-create-underpaid", {m.block({pools.create(0, 1)}, pools.create_fee(), "poolshort")}});

    const Transaction create = pools.create(0);
    const Hash32 pool = judge::txid(create);
    const Block created = m.block({create}, pools.create_fee(), "poolmade");
    // A rename that names the manager but spends none of its coins.
    out.push_back({"pool-rename-unauthorized",
                   {created, m.block({pools.rename(1, pool)}, RuleBlockMaker::kFee, "poolrename", {created})}});
    // A share signed over its work digest: right key, wrong message.
    out.push_back({"pool-share-bad-signature",
                   {created, m.block({pools.share(pool, created, h, true)}, 0, "poolbadsig", {created})}});

    // The pool's one miner has a share in the window; its pool block pays
    // it the whole reward, the manager's commission too.
    const Block shared = m.block({pools.share(pool, created, h)}, 0, "poolshare", {created});
    out.push_back({"pool-payout-mismatch",
                   {created, shared, m.block({}, 0, PoolRuleMaker::pool_block_tag(pool), {created, shared})}});
    return out;
}

}  // namespace vove::fuzz
