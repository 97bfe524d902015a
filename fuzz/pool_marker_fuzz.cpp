// The pool records. Any script goes into the one-dispatch parser and each of
// the four kind parsers, which must agree; an accepted record written back
// as the pool commands write it parses to the same action. The same bytes
// as a share's input script must parse, or not, without harm, and a parsed
// share's key must not depend on white space around its fields.

#include "config/config.h"
#include "driver.h"
#include "ledger/encoding.h"
#include "ledger/tx_checks.h"
#include "pools/records.h"
#include "pools/shares.h"

namespace vove::fuzz {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

const Config& config() {
    static const Config c = [] {
        Config made;
        made.network.address_prefix = "rzav";
        made.pools.max_name_chars = 32;
        made.pools.max_name_bytes = 128;
        return made;
    }();
    return c;
}

}  // namespace

void run_one(std::string_view input) {
    const Config& c = config();
    const Bytes script = bytes_of(input);
    const auto any = parse_pool_marker(script, c);
    const auto create = parse_pool_create_marker(script, c);
    const auto top_up = parse_pool_topup_marker(script, "rzav");
    const auto commission = parse_pool_commission_marker(script, "rzav");
    const auto rename = parse_pool_rename_marker(script, c);
    const int kinds = create.has_value() + top_up.has_value() + commission.has_value() +
                      rename.has_value();
    check(kinds <= 1, "one script parsed as two record kinds");
    check(any.has_value() == (kinds == 1), "the dispatch disagrees with the kind parsers");
    if (create) {
        accepted();
        check(validate_pool_name(create->name, 32, 128).value_or("") == create->name,
              "a parsed name is not its own validated form");
        const std::string text = pool_create_record(create->name, create->manager_address,
                                                    create->commission_bps, create->capacity_slots);
        check(parse_pool_create_marker(bytes_of(text), c) == create, "create does not round-trip");
    }
    if (top_up) {
        accepted();
        const std::string text = pool_topup_record(top_up->pool_id, top_up->manager_address,
                                                   top_up->extra_capacity_slots);
        check(parse_pool_topup_marker(bytes_of(text), "rzav") == top_up, "top-up does not round-trip");
    }
    if (commission) {
        accepted();
        const std::string text = pool_commission_record(commission->pool_id, commission->manager_address,
                                                        commission->new_commission_bps);
        check(parse_pool_commission_marker(bytes_of(text), "rzav") == commission,
              "commission does not round-trip");
    }
    if (rename) {
        accepted();
        const std::string text = pool_rename_record(rename->pool_id, rename->manager_address, rename->new_name);
        check(parse_pool_rename_marker(bytes_of(text), c) == rename, "rename does not round-trip");
    }

    Transaction share_tx;
    share_tx.version = kPoolShareTxVersion;
    share_tx.inputs.push_back(TxIn{OutPoint::null(), script, 0});
    if (const auto share = parse_pool_share(share_tx)) {
        accepted();
        const std::string text = cat("POOLSHARE1| ", hash_to_hex(share->pool_id), " | ", share->miner_address,
                                     " |", share->parent_height, "| ", to_ascii_upper(hash_to_hex(share->parent_hash)),
                                     " |", share->nonce, "| ", share->pubkey_hex, " | ", share->signature_hex, " ");
        share_tx.inputs[0].signature_script = bytes_of(text);
        const auto again = parse_pool_share(share_tx);
        check(again.has_value(), "a padded share no longer parses");
        if (again) check(pool_share_key(*again) == pool_share_key(*share), "white space changed a share key");
    }
}

}  // namespace vove::fuzz
