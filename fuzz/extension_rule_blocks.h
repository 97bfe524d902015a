#pragma once
// Rule blocks (rule_blocks.h) for the block rules of names, the library and
// governance: each page ends in a block that passes the block checks and
// every feature rule before the one it breaks.
//
// The records are written here as text, in the forms the node reads
// ("ZNS1|", "LIB1|", "VGOV1|"), so a change to the node's readers that
// stops reading them shows as a block the rule no longer refuses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "oracle_bytes.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

inline std::vector<RuleBlock> extension_rule_blocks(const RuleBlockMaker& m, const RuleBlockSource& source) {
    const auto marker = [&](std::string_view record) { return marker_output(record, 1); };
    const Config& config = source.config;
    const std::string me = format_address(Address{config.network.address_prefix, m.own_key_hash()});
    std::vector<RuleBlock> out;

    {  // one name registered by two transactions of one block, each alone
       // sound and leaving the miner its share of the price
        const std::string name = "twice.zav";
        const auto price = zns_price(config.zns, name);
        const auto protocol = parse_address(config.zns.protocol_address);
        check(price && protocol, "the harness's name settings do not read");
        const std::uint64_t to_protocol = *price / 2, to_miner = *price - *price / 2;
        const auto registration = [&](const RuleCoin& c) {
            check(c.value > *price + 1, "a coin below a name's price");
            return m.spend({c.at}, {TxOut{to_protocol, judge::pay_to_key_hash(protocol->hash160)},
                                    marker("ZNS1|" + name + "|" + me), m.own(c.value - *price - 1)});
        };
        out.push_back({"zns-name-twice-in-block",
                       {m.block({registration(m.coin(0)), registration(m.coin(1))}, 2 * to_miner, "zns-twice")}});
    }
    {  // a post whose author is an address none of its inputs spends from,
       // paying the miner its whole library fee
        const std::string author = format_address(Address{config.network.address_prefix, stranger_key_hash()});
        const std::string title = "title", category = "news", page = "not mine";
        const std::uint64_t bytes = title.size() + category.size() + page.size();
        const std::uint64_t fee = config.library.base_post_fee_atoms + config.library.byte_fee_atoms * bytes;
        const RuleCoin c = m.coin(0);
        const Transaction post = m.spend({c.at}, {marker("LIB1|post|v1|" + author + "|" + record_hex(title) + "|" +
                                                         record_hex(category) + "|0|1|" + record_hex(page)),
                                                  m.own(c.value - 1 - fee)});
        out.push_back({"library-post-by-another-author", {m.block({post}, fee, "lib-author")}});
    }
    {  // a governance vote locking a YOV unit its voter does not hold (the
       // key has bought none), its lock long enough
        const std::uint32_t until = m.height() + config.verified_governance.min_lock_blocks + 10;
        const RuleCoin c = m.coin(0);
        const Transaction vote =
            m.spend({c.at}, {marker("VGOV1|vote|" + me + "|proposal|p1|yes|1|0|" + std::to_string(until)),
                             m.own(c.value - 1 - RuleBlockMaker::kFee)});
        out.push_back({"governance-lock-without-yov", {m.block({vote}, RuleBlockMaker::kFee, "gov-lock")}});
    }
    return out;
}

}  // namespace vove::fuzz
