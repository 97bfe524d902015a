// Writes the seeds of the file-reader harnesses with vove's own writers:
//
//   build/fuzz/file_seeds fuzz/corpus
//
// corpus/peer_files/: a peer book, a registry (one record met here, one
// told of) and one of 260 records, past what a registry holds;
// corpus/node_identity/: a node id as the node makes it and a
// node-identity.json (a file vove only reads, written as an operator
// would); corpus/chain_validated/: the record and the snapshot of the
// harness's chain (validated_fixture.h); corpus/chain_open/: a chain.json
// written by the harness's own writer (fixture_chain.h) whose blocks hold
// 9 and 10 transactions (odd merkle levels up to two above the leaves)
// and payments of 2 and 7 inputs from a fan-out, and chains of Rurud
// vaults and claims (`rurud-campaign.json`, sound; `rurud-<rule>.json`,
// one a vault or claim rule, broken by the last block), under the
// chain_open harness's configuration; and the short schedule's chain
// (schedule_configs.h) as chain.json, record and snapshot. Run it again
// when a file's form changes.

#include <cstdio>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "ledger/data_dir_files.h"
#include "ledger/validated_chain.h"
#include "peers/node_identity.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "claim_fixtures.h"
#include "fixture_chain.h"
#include "regtest_config.h"
#include "schedule_configs.h"
#include "validated_fixture.h"

namespace {

namespace fs = std::filesystem;

// The chain_open harness's configuration: regtest, coinbases spendable a
// block on. Block 3 pays the coinbase of block 1 out to 32 coins; blocks 4
// and 5, of 9 and 10 transactions, spend them in payments of 2 and 7
// inputs and of one. On one line, so it stays within an input.
std::string many_inputs_chain_json() {
    using namespace vove;
    using namespace vove::fuzz;
    Config config = shipped_regtest_config();
    config.consensus.coinbase_maturity = 1;
    FixtureChain chain(config);
    chain.add_block();
    chain.add_block();
    const Transaction fan = chain.gather(std::vector<OutPoint>{chain.coinbase_coin(1)}, 100000, 32);
    chain.add_block({fan});
    std::uint32_t next = 0;
    const auto fanned = [&](std::size_t n) {
        std::vector<OutPoint> coins;
        for (std::size_t i = 0; i < n; ++i) coins.push_back(coin_of(fan, next++));
        return coins;
    };
    const auto payments = [&](std::vector<Transaction> txs, std::size_t total) {
        while (txs.size() + 1 < total) txs.push_back(chain.gather(fanned(1), 100000));
        return txs;
    };
    chain.add_block(payments({chain.gather(fanned(2), 100000), chain.gather(fanned(7), 100000)}, 9));
    chain.add_block(payments({}, 10));
    return FixtureChain::fixture_chain_json(chain.state(), false);
}

// The chain_open harness's configuration over five blocks, with each page
// of Rurud vaults and claims on them (claim_fixtures.h), by name: the sound
// campaign's chain.json, and one a rule, whose last block breaks it, each
// with the coins a node that took every block would hold. On one line
// each, so they stay within an input.
std::vector<std::pair<std::string, std::string>> rurud_chain_jsons() {
    using namespace vove;
    using namespace vove::fuzz;
    Config config = shipped_regtest_config();
    config.consensus.coinbase_maturity = 1;
    FixtureChain chain(config);
    for (int i = 0; i < 5; ++i) chain.add_block();
    const ChainRules rules = chain_rules_of(config);
    const RuleBlockSource source{config, rules, chain.state(), {1, 2, 3, 4}, 5, {}};
    const RuleBlockMaker maker(source);
    const std::vector<RuleBlock> pages = rurud_pages(maker, source);
    check_rurud_pages(chain.state().blocks, pages, rules);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        FixtureChain on = chain;
        const auto& page = pages[i].page;
        for (std::size_t b = 0; b + 1 < page.size(); ++b) on.push(page[b]);
        if (i == 0) {
            on.push(page.back());
        } else {
            // The coins as a node that took the block would hold them: the
            // full replay must refuse the block, not the coins stored.
            ChainState& state = on.state();
            const auto height = static_cast<std::uint32_t>(state.blocks.size());
            for (std::size_t t = 0; t < page.back().transactions.size(); ++t) {
                const Transaction& tx = page.back().transactions[t];
                if (t > 0)
                    for (const TxIn& in : tx.inputs) state.utxos.erase(in.previous_output);
                for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
                    state.utxos.insert_or_assign(coin_of(tx, v), CoinRecord{tx.outputs[v], height, t == 0});
            }
            state.blocks.push_back(page.back());
        }
        out.emplace_back(pages[i].rule, FixtureChain::fixture_chain_json(on.state(), false));
    }
    return out;
}

bool copy_seed(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) std::fprintf(stderr, "file_seeds: %s: %s\n", to.c_str(), ec.message().c_str());
    return !ec;
}

bool write(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    const bool ok = static_cast<bool>(out);
    if (!ok) std::fprintf(stderr, "file_seeds: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vove;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path scratch = fs::temp_directory_path() / ("vove-file-seeds-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(scratch, ec);
    auto fixture = fuzz::make_validated_fixture();
    if (!fixture) {
        std::fprintf(stderr, "file_seeds: %s\n", fixture.error().display_chain().c_str());
        return 1;
    }
    Config& config = fixture->config;
    config.node.data_dir = scratch.string();
    bool ok = true;

    ok = update_peer_book(config,
                          [](PeerAddrSet& stored) {
                              stored = {"127.0.0.1:18444", "10.2.3.4:18444", "[2001:db8::7]:18444",
                                        "seed.example:18444"};
                          })
             .has_value() &&
         copy_seed(peer_book_path(config), corpus / "peer_files" / "peers.json") && ok;
    P2PObservedPeer met{"0123456789abcdef0123456789abcdef", "10.2.3.4:50123", "10.2.3.4:18444", 3,
                        std::string(64, 'a'), "/ZAV Core:1.7.7/", "node", "", 1'700'000'000, true};
    P2PObservedPeer told = met;
    told.node_id = "fedcba9876543210fedcba9876543210";
    told.observed_addr = told.listen_addr = "[2001:db8::7]:18444";
    told.role = "miner";
    told.seen_here = false;
    ok = save_peer_registry(scratch, {met, told}).has_value() &&
         copy_seed(peer_registry_path(scratch), corpus / "peer_files" / "peer-registry.json") && ok;
    // More records than a registry holds, from three networks and some met
    // here, as a file of an earlier version may hold them: reading prunes.
    std::vector<P2PObservedPeer> crowd;
    for (unsigned i = 0; i < 260; ++i) {
        P2PObservedPeer record = i % 10 == 0 ? met : told;
        char id[33];
        std::snprintf(id, sizeof id, "%032x", 0xa0000000u + i);
        record.node_id = id;
        record.source_group = "10." + std::to_string(50 + i % 3);
        record.observed_addr = record.listen_addr =
            record.source_group + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":18444";
        record.last_seen_unix = 1'700'000'000 + i;
        crowd.push_back(record);
    }
    ok = save_peer_registry(scratch, crowd).has_value() &&
         copy_seed(peer_registry_path(scratch), corpus / "peer_files" / "peer-registry-over-cap.json") && ok;

    ok = load_or_create_node_id(scratch).has_value() &&
         copy_seed(data_dir_file(scratch, DataDirFile::node_id), corpus / "node_identity" / "node_id") && ok;
    ok = write(corpus / "node_identity" / "node-identity.json",
               "{\n  \"miner_address\": \"rzav179822583f4bfc21876e70f664247c35faecfbc1d87355b90\"\n}\n") &&
         ok;

    const ValidatedChainRecord record = validated_record_of(fixture->state, fixture->identity, config);
    ok = write(corpus / "chain_validated" / "chain-validated.json", validated_record_text(record)) && ok;
    ok = write(corpus / "chain_validated" / "chain-validated.bin",
               validated_snapshot_bytes(fixture->state, fixture->identity, config)) &&
         ok;
    ok = write(corpus / "chain_open" / "regtest-many-inputs.json", many_inputs_chain_json()) && ok;
    for (const auto& [name, text] : rurud_chain_jsons())
        ok = write(corpus / "chain_open" / ("rurud-" + name + ".json"), text) && ok;

    auto schedule = fuzz::make_schedule_validated_fixture();
    if (!schedule) {
        std::fprintf(stderr, "file_seeds: %s\n", schedule.error().display_chain().c_str());
        return 1;
    }
    schedule->config.node.data_dir = scratch.string();
    ok = write(corpus / "chain_validated" / "sched-chain-validated.json",
               validated_record_text(validated_record_of(schedule->state, schedule->identity, schedule->config))) &&
         ok;
    ok = write(corpus / "chain_validated" / "sched-chain-validated.bin",
               validated_snapshot_bytes(schedule->state, schedule->identity, schedule->config)) &&
         ok;
    ok = write(corpus / "chain_open" / "sched-halvings-retargets.json",
               fuzz::FixtureChain::fixture_chain_json(schedule->state, false)) &&
         ok;
    fs::remove_all(scratch, ec);
    return ok ? 0 : 1;
}
