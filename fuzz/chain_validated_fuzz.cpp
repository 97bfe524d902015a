// The record and the snapshot left beside chain.json, as bytes vove did not
// write: the input is both chain-validated.json and chain-validated.bin, read
// against a small chain and a fixed chain.json identity
// (validated_fixture.h), and against the short schedule's chain and rules
// (schedule_configs.h) under an identity of its own.
//
// A record that reads vouches only when its network, its rules digest and
// every part of the identity are the reader's; one that vouches never does
// under other rules or for a chain.json of another identity; its text written back
// reads to the same record. A snapshot is accepted only when its header
// vouches, never under other rules or for another identity, and an
// accepted one holds exactly the chain it was written from: the fuzzer
// cannot forge the SHA-256 of a changed header or section, so anything else
// accepted is a digest that was not checked.

#include <array>
#include <string>

#include "driver.h"
#include "file_scratch.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/storage.h"
#include "ledger/validated_chain.h"
#include "validated_fixture.h"

namespace vove::fuzz {

namespace {

struct Harness {
    ValidatedFixture fixture;
    // The same network under a changed consensus rule.
    Config other_rules;
    // The identity with each of its parts changed in turn.
    std::array<platform::FileIdentity, 5> other_identities;
    StoragePaths paths;
};

// Each fixture reads its files in the process's one scratch directory, in
// turn.
Harness make_harness(Result<ValidatedFixture> fixture) {
    Harness made;
    if (!fixture) give_up(fixture.error().display_chain());
    made.fixture = std::move(*fixture);
    made.fixture.config.node.data_dir = scratch_data_dir("chain-validated").string();
    made.other_rules = made.fixture.config;
    made.other_rules.consensus.coinbase_maturity += 1;
    if (chain_rules_digest(made.other_rules) == chain_rules_digest(made.fixture.config))
        give_up("the changed rule does not change the rules digest");
    for (auto& other : made.other_identities) other = made.fixture.identity;
    made.other_identities[0].device += 1;
    made.other_identities[1].inode += 1;
    made.other_identities[2].size += 1;
    made.other_identities[3].modified_ns += 1;
    made.other_identities[4].changed_ns += 1;
    made.paths = storage_paths(made.fixture.config);
    return made;
}

const std::array<Harness, 2>& harnesses() {
    static const std::array<Harness, 2> h{make_harness(make_validated_fixture()),
                                          make_harness(make_schedule_validated_fixture())};
    return h;
}

void check_record(const Harness& h, std::string_view input) {
    const ValidatedFixture& f = h.fixture;
    write_scratch_file(validated_record_path(h.paths), input);
    const auto record = read_validated_record(h.paths);
    if (!record) return;
    const bool vouches = record_vouches_for(*record, f.config, f.identity);
    if (vouches) {
        accepted();
        check(record->network == f.config.network.name && record->rules == hash_to_hex(chain_rules_digest(f.config)) &&
                  record->device == f.identity.device && record->inode == f.identity.inode &&
                  record->size == f.identity.size &&
                  record->modified_ns == static_cast<std::uint64_t>(f.identity.modified_ns) &&
                  record->changed_ns == static_cast<std::uint64_t>(f.identity.changed_ns),
              "a record vouches though it names other rules, network or identity");
    }
    // One that vouches here vouches nowhere else.
    if (vouches) {
        check(!record_vouches_for(*record, h.other_rules, f.identity), "a record vouches under other rules");
        for (const auto& other : h.other_identities)
            check(!record_vouches_for(*record, f.config, other), "a record vouches for another chain.json");
    }
    write_scratch_file(validated_record_path(h.paths), validated_record_text(*record));
    const auto again = read_validated_record(h.paths);
    check(again && *again == *record, "a record written back reads differently");
}

void check_snapshot(const Harness& h, std::string_view input) {
    const ValidatedFixture& f = h.fixture;
    const auto snapshot = read_validated_snapshot(input, f.config, f.identity);
    check(!read_validated_snapshot(input, h.other_rules, f.identity), "a snapshot is read under other rules");
    for (const auto& other : h.other_identities)
        check(!read_validated_snapshot(input, f.config, other), "a snapshot is read for another chain.json");
    if (!snapshot) return;
    accepted();
    check(snapshot_vouches_for(input, f.config, f.identity), "a snapshot is read though its header does not vouch");
    check(snapshot->state.blocks == f.state.blocks, "a snapshot read to other blocks than were written");
    check(snapshot->state.mempool == f.state.mempool, "a snapshot read to another mempool than was written");
    check(snapshot->coins == coin_tally_of(f.state.utxos), "a snapshot read to another coin tally than was written");
    std::size_t n = 0;
    for (const Block& block : f.state.blocks)
        for (const Transaction& tx : block.transactions) {
            check(n < snapshot->txids.size() && snapshot->txids[n] == judge::txid(tx), "a snapshot's txids differ");
            ++n;
        }
    check(n == snapshot->txids.size(), "a snapshot holds more txids than transactions");
}

}  // namespace

void run_one(std::string_view input) {
    for (const Harness& h : harnesses()) {
        check_record(h, input);
        check_snapshot(h, input);
    }
}

}  // namespace vove::fuzz
